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

}  // namespace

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
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        reportCommandFailure(parent, std::string(command) + "Click", e.what());
    } catch (...) {
        reportCommandFailure(parent, std::string(command) + "Click", "Unknown failure");
    }
    return false;
}

}  // namespace verdilux
