#include "gui/command_failure.h"

#include <QApplication>
#include <QThread>
#include <exception>

#include "base/logger.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TfmMain");
    return log;
}

// the main thread's only: commands run there
TCommandScope& commandScope() {
    static TCommandScope scope;
    return scope;
}

}  // namespace

void setCommandScope(TCommandScope scope) { commandScope() = std::move(scope); }

void reportCommandFailure(QWidget* parent, const std::string& what, const std::string& reason) {
    channel().error("%s -> %s", what.c_str(), reason.c_str());
    if (QThread::currentThread() == qApp->thread()) {
        ko::showError(parent, ko::fromCp1252(reason));
        return;
    }
    // a failure on another thread: the box belongs to the main thread
    QMetaObject::invokeMethod(
        qApp, [reason] { ko::showError(QApplication::activeWindow(), ko::fromCp1252(reason)); },
        Qt::QueuedConnection);
}

bool runCommand(QWidget* parent, const char* command, const std::function<void()>& handler) {
    // copies: a command may set another scope (the window that goes)
    const TCommandScope scope = commandScope();
    if (scope.begins && !scope.begins()) {
        channel().debug("%sClick -> not run: the program is ending", command);
        return false;
    }
    bool done = false;
    try {
        handler();
        done = true;
    } catch (const std::exception& e) {
        reportCommandFailure(parent, std::string(command) + "Click", e.what());
    } catch (...) {
        reportCommandFailure(parent, std::string(command) + "Click", "Unknown failure");
    }
    if (scope.ends) scope.ends();
    return done;
}

}  // namespace verdilux
