// Stepsmith: offers the connected device's ready-made protocols and protocol
// wizards and writes the chosen or generated protocol text, then a byte 0,
// to standard output. Exit status 2 (a protocol), 1 (a wizard's text) or
// 255 (-1: cancelled or closed). See docs/stepsmith.md.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/platform.h"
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

}  // namespace

int main(int argc, char** argv) {
    const bool closeSignals = installCloseSignals();
    QApplication app(argc, argv);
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
