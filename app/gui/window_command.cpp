#include "app/gui/window_command.h"

#include <exception>
#include <string>

#include "base/logger.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TfmMain");
    return log;
}

void report(QWidget* parent, const char* command, const std::string& reason) {
    channel().error("%sClick -> %s", command, reason.c_str());
    ko::showError(parent, ko::fromCp1252(reason));
}

}  // namespace

void runCommand(QWidget* parent, const char* command, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        report(parent, command, e.what());
    } catch (...) {
        report(parent, command, "Unknown failure");
    }
}

}  // namespace verdilux
