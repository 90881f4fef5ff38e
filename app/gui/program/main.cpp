// Verdilux7: the main program. One instance at a time: a second start asks
// the first to raise its window and ends. The window program makes its
// application object first, then runs the start procedure with the GUI's
// form rows and hooks (the main-thread bridge, the "Select Camera" form),
// shows the main window until it closes, and runs the exit procedure. A
// lock that cannot be taken at all (its folder is missing) is no running
// instance: the program says why on stderr and ends with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/main_form.h"
#include "app/gui/startup_forms.h"
#include "app/gui/window_command.h"
#include "app/startup.h"
#include "app/startup_rows.h"
#include "base/instance_lock.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/sync.h"
#include "devices/gui/camera_dialogs.h"
#include "devices/gui/device_dlg.h"
#include "devices/gui/laser_sort_calib.h"
#include "devices/gui/usbcam_form.h"
#include "devices/other/lucam/gui/lucam_form.h"
#include "devices/own/netcam/gui/netcam_form.h"
#include "devices/own/netcam/gui/select_form.h"
#include "gui/application.h"
#include "gui/cp1252.h"
#include "gui/first_paint.h"
#include "gui/sync_bridge.h"
#include "imaging/gui/area_rename_dlg.h"
#include "imaging/gui/palette_dlg.h"

namespace {

// The end of the session (SIGTERM), an interrupt (SIGINT) or the hang-up of
// the terminal the program was started from (SIGHUP) reaches the window
// through this pipe and ends the program as Exit does, without a question:
// nobody may be there to answer one (a terminal, a virtual display), so the
// unsaved work goes to recovery files.
int endPipe[2] = {-1, -1};

extern "C" void onEndSignal(int signal) {
    // the byte is the signal's number (every signal's fits), for the log
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(endPipe[1], &byte, 1);
}

// Empties the pipe; the ends asked for, a signal number each. Signals that
// came while the main thread was busy are read together: each is served, so
// a second one is said too.
std::vector<int> takeEndRequests() {
    char bytes[16];
    std::vector<int> asked;
    for (ssize_t n; (n = ::read(endPipe[0], bytes, sizeof bytes)) > 0;)
        for (ssize_t i = 0; i < n; ++i) asked.push_back(static_cast<unsigned char>(bytes[i]));
    return asked;
}

// The signals caught, for the last look to stop catching.
std::vector<int> caught;

void catchEndSignals() {
    if (::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction was = {};
        // a start that was told to outlive its terminal (nohup) keeps to that
        if (signal == SIGHUP && (sigaction(SIGHUP, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)) continue;
        if (sigaction(signal, &sa, nullptr) == 0) caught.push_back(signal);
    }
}

// The ends asked for during the exit procedure, after the window that
// says them has gone. From here on the end signals are ignored, so that
// each one the program served is said: a signal sent to the process is
// taken, as a rule, by its main thread, which runs this, so a handler that
// ran has written its byte before the switch, and a signal still pending
// is dropped by it. One that comes later finds the program in its last
// steps (the log's "Done", the application object's end) and changes
// nothing: ignored, it neither kills the program (its status and last log
// line lost) nor is served without a word.
std::vector<int> takeLastEndRequests() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : caught) sigaction(signal, &ignore, nullptr);
    return takeEndRequests();
}

}  // namespace

int main(int argc, char** argv) {
    ko::setNumericLocale();
    ko::Logger log("Main");
    // One instance at a time: the lock lives as long as this process.
    const std::string lockPath = ko::instanceLockPath();
    std::string lockError;
    const int instance = ko::acquireInstanceLock(lockPath, &lockError);
    if (instance == ko::kInstanceLockFailed) {
        // no instance runs, yet none may start: before any log sink exists,
        // so the terminal hears it
        std::fprintf(stderr, "Verdilux7: %s\n", lockError.c_str());
        log.error("%s", lockError.c_str());
        return 1;
    }
    if (instance < 0) {
        // before any sink exists: in no log file
        log.debug("Found running Verdilux7");
        ko::sendInstanceRaise(lockPath);
        return 0;
    }
    catchEndSignals();
    ko::TApplication app(argc, argv);
    // until the window is drawn Qt's pool keeps to one thread: the start's
    // image conversions and scalings do not start a thread per core, which
    // a busy machine's start pays for; the live view has them all after
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // what a handler raises into the event loop is shown and logged, and
    // the program runs on with its experiment
    verdilux::installCommandBoundary();
    QApplication::setApplicationName(QStringLiteral("Verdilux"));
    // the application object sets the user's number format: back to '.'
    ko::setNumericLocale();
    log.debug("Verdilux7 run ...");
    verdilux::setStartupRow("ko::registerPaletteDialogs", &ko::registerPaletteDialogs);
    verdilux::setStartupRow("ko::registerAreaDialogs", &ko::registerAreaDialogs);
    verdilux::setStartupRow("verdilux::registerLucamDlg", &verdilux::registerLucamDlg);
    verdilux::setStartupRow("netcam::registerNetcamDlg", &netcam::registerNetcamDlg);
    verdilux::setStartupRow("verdilux::registerCameraDialogs", &verdilux::registerCameraDialogs);
    verdilux::setStartupRow("ko::registerUsbDevicesDlg", &ko::registerUsbDevicesDlg);
    verdilux::setStartupRow("verdilux::registerUsbcamDlg", &verdilux::registerUsbcamDlg);
    TfmLaserSortCalib::install();
    verdilux::setStartupRow("verdilux::createStartupForms", &verdilux::createStartupForms);
    std::unique_ptr<ko::TQtSyncBridge> bridge;
    verdilux::TStartupHooks hooks;
    hooks.afterSync = [&bridge] { bridge = std::make_unique<ko::TQtSyncBridge>(); };
    hooks.beforeDetection = [] { netcam::installSelectForm(); };
    try {
        verdilux::initApplication(hooks);
    } catch (const std::exception& e) {
        // e.g. a configuration file that cannot be read: say which, and stop
        std::fprintf(stderr, "Verdilux7: %s\n", e.what());
        bridge.reset();
        ko::releaseInstanceLock(instance);
        return 1;
    }
    int status = 0;
    bool bySignal = false;
    {
        verdilux::TfmMain window;
        window.endProgramOnClose();
        // a second start asks this window to come forward (a minimised
        // window stays minimised)
        ko::TInstanceRaise raising(lockPath, [&window, &log] {
            log.debug("raise");
            window.raise();
            window.activateWindow();
        });
        std::unique_ptr<QSocketNotifier> raiseRequests;
        if (raising.listening()) {
            raiseRequests = std::make_unique<QSocketNotifier>(raising.handle(), QSocketNotifier::Read);
            QObject::connect(raiseRequests.get(), &QSocketNotifier::activated, &window, [&raising] { raising.serve(); });
        }
        QSocketNotifier ending(endPipe[0], QSocketNotifier::Read);
        ending.setEnabled(false);
        // the end may wait for a running measurement's stop or an update:
        // the window says afterwards whether it ended so
        const auto endBySignal = [&window] {
            for (const int signal : takeEndRequests()) window.endBySignal(signal);
        };
        QObject::connect(&ending, &QSocketNotifier::activated, &window, endBySignal);
        // a person's start ends once the window is drawn with its pages
        ko::afterFirstPaint(&window, [&window] { return window.getStartup().started(); },
                            [&log, poolThreads] {
                                log.info("Window drawn");
                                QThreadPool::globalInstance()->setMaxThreadCount(poolThreads);
                            });
        window.showMaximized();
        // the end signals are served once the deferred start-up has run; one
        // that came during it is served at once, before the window is first
        // drawn (a window that closes is not painted)
        QTimer::singleShot(0, &window, [&ending, endBySignal] {
            ending.setEnabled(true);
            endBySignal();
        });
        // a remote client's end: the main loop ends without the close query
        ko::setTerminateHook([] { QMetaObject::invokeMethod(qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection); });
        status = app.exec();
        ko::setTerminateHook(nullptr);
        bySignal = window.endedBySignal();
        // a signal that came while the end kept the work and closed the
        // window (the main thread busy, the loop then over) is said too
        if (bySignal) endBySignal();
    }
    bridge.reset();
    // a signal that came while the program ended (the window's end, the
    // exit procedure) changes nothing, and is said as the window says one
    // that comes while its end is under way
    const std::string unsaved = verdilux::exitApplication([&log, &bySignal] {
        for ([[maybe_unused]] const int signal : takeLastEndRequests()) {
            std::fprintf(stderr, "%s: an end is already under way\n", ko::programBaseName().c_str());
            log.warn("an end is already under way");
            bySignal = true;
        }
    });
    if (!unsaved.empty()) {
        // this run's changed settings are lost: the person is told, and the
        // program ends with an error
        std::fprintf(stderr, "Verdilux7: %s\n", unsaved.c_str());
        // after a signal nobody is there to close the box
        if (!bySignal) QMessageBox::critical(nullptr, QStringLiteral("Verdilux7"), ko::fromCp1252(unsaved));
        if (status == 0) status = 1;
    }
    ko::releaseInstanceLock(instance);
    return status;
}
