// Stepsmith: offers the connected device's ready-made protocols and protocol
// wizards and writes the chosen or generated protocol text, then a byte 0,
// to standard output. Exit status 2 (a protocol), 1 (a wizard's text) or
// 255 (-1: cancelled or closed). See docs/stepsmith.md. It is a window:
// without a display it says so and ends as after a close (status 255).
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/visible_text.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"
#include "gui/sync_bridge.h"
#include "tools/stepsmith/gui/selector_form.h"
#include "tools/stepsmith/gui/wizard_form.h"

namespace {

// A request to end the program from outside (the session ending, the
// caller giving up) closes the window as its close button does: the caller
// still receives the byte 0 and the status -1. The signal handler only
// writes to a pipe; the event loop does the rest.
int g_closePipe[2] = {-1, -1};

void onCloseSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_closePipe[1], &byte, 1);
}

bool installCloseSignals() {
    if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action = {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return true;
}

// Closes every dialog on top of the selector (a wizard, a message box),
// then the selector itself.
void closeAll(TfmMain& form) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog != &form && dialog->isVisible()) dialog->reject();
    }
    form.close();
}

const char* const kUsage =
    "usage: Stepsmith [-p FILE] [-w FILE] [-v DEVICE-ID]\n"
    "  offers the device's ready-made protocols and protocol wizards in a window and writes the chosen\n"
    "  protocol text, then a byte 0, to standard output (status 2: a protocol, 1: a wizard's text,\n"
    "  255: cancelled). The lists are config/protocols.xml and config/wizards.xml of the program folder.\n"
    "  It needs a display; without one run it as QT_QPA_PLATFORM=offscreen Stepsmith ...\n";

// Ends as a closed window does (the byte 0, status 255) after saying why
// there is no window.
[[noreturn]] void endWithoutWindow(const char* why) {
    std::fprintf(stderr,
                 "Stepsmith: %s; it shows a window and needs a display (DISPLAY or WAYLAND_DISPLAY). Without one, "
                 "run it as: QT_QPA_PLATFORM=offscreen Stepsmith ...\n",
                 why);
    [[maybe_unused]] const ssize_t n = ::write(1, "", 1);
    ::_exit(exitStatus(-1));
}

bool hasValue(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Qt ends the process with abort() (and a core dump) when its display
// cannot be opened; that failure ends the program here instead.
void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::string line = text.toStdString();
    if (type == QtFatalMsg) {
        ko::tellConsole("Stepsmith: %s\n", line.c_str());
        endWithoutWindow("the window system could not be opened");
    }
    // Qt's words may quote the environment (a display's name)
    ko::tellConsole("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    // the platform Qt picks without QT_QPA_PLATFORM reads these
    if (!hasValue("QT_QPA_PLATFORM") && !hasValue("DISPLAY") && !hasValue("WAYLAND_DISPLAY"))
        endWithoutWindow("no display is set");
    const bool closeSignals = installCloseSignals();
    QtMessageHandler previous = qInstallMessageHandler(onQtMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // QApplication sets the locale from the environment; numbers are
    // written and read with '.' from here on.
    InitApplication();
    int result = -1;
    {
        ko::TQtSyncBridge bridge;
        TQtWzdUi ui;
        try {
            TfmMain form(ko::programDir(), &ui, std::vector<std::string>(argv + 1, argv + argc));
            std::unique_ptr<QSocketNotifier> closer;
            if (closeSignals) {
                closer = std::make_unique<QSocketNotifier>(g_closePipe[0], QSocketNotifier::Read);
                QObject::connect(closer.get(), &QSocketNotifier::activated, &form, [&form] {
                    char buf[16];
                    while (::read(g_closePipe[0], buf, sizeof buf) > 0) {
                    }
                    closeAll(form);
                });
            }
            form.exec();
            result = form.result();
        } catch (const std::exception& e) {
            ko::showError(nullptr, ko::fromCp1252(e.what()));
        }
    }
    ExitApplication();
    return exitStatus(result);
}
