// A 600-frame measurement of the own USB camera on the controller simulator
// (UsbSim of the program folder, its 20 ms step), on the wall clock, with
// "Device Information" open on the same controller beside the same run with
// the window closed. A row for bench/ratios:
//   Info600/ours    the window shown, its 10 ms tick reading the status
//                   (the "Bank Switch" row) while the camera's jobs move
//                   the frame blocks; Qt's event loop serves both;
//   Info600/closed  the same run, no window.
// An iteration whose run delivers other than 600 frames, or ends otherwise
// than well, ends the benchmark with an error: no frame may be lost. The
// counters say how many ticks came during the runs ("ticks"), how many of
// all found the controller held by a job and skipped ("skipped"), and the
// load average before the last run ("load1").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/thread.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "devices/device.h"
#include "devices/gui/device_dlg.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usbcam.h"
#include "gui/sync_bridge.h"
#include "protocol/protocol_manager.h"

namespace {

constexpr int kFrames = 600;

std::string folder;
ko::TUsbDevices* devices = nullptr;
verdilux::TUsbcam* camera = nullptr;

// Counts what the measurement hands over.
class Document : public verdilux::TSinkOnlyDocument {
public:
    void getSink(verdilux::TCameraCallback& out) override {
        out.onMeasureFrame = [this](int, int, ko::TFrameData*) { ++frames; };
        out.onMeasureEnd = [this](int s) {
            ended = true;
            status = s;
            if (loop) loop->quit();
        };
    }
    int frames = 0;
    int status = -1;
    bool ended = false;
    QEventLoop* loop = nullptr;
};

double loadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

void run(benchmark::State& state, bool open) {
    std::unique_ptr<TDeviceDlg> form;
    int ticks = 0, skipped = 0;
    if (open) {
        form = std::make_unique<TDeviceDlg>();
        form->setDeviceList(devices);
        form->watchDeviceList();
        form->show();
        if (!form->Timer->isActive()) {
            state.SkipWithError("the window reads no controller");
            return;
        }
        QObject::connect(form->Timer, &QTimer::timeout, form.get(), [&] { ++ticks; });
    }
    std::vector<uint16_t> low(kFrames, 1), high(kFrames, 1);
    double load = 0;
    int reads = 0;
    for (auto _ : state) {
        verdilux::TProtocolData p;
        p.setLowWords(low.data(), kFrames);
        p.setHighWords(high.data(), kFrames);
        p.setCompiled(true);
        Document doc;
        QEventLoop loop;
        doc.loop = &loop;
        load = loadAverage();
        const int before = ticks;
        const auto t0 = std::chrono::steady_clock::now();
        if (camera->getMeasure().start(&p, &doc) != 0) {
            state.SkipWithError(("the run does not start: " + camera->getErrorText()).c_str());
            break;
        }
        if (!doc.ended) loop.exec();
        camera->waitJobsEnded();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        reads += ticks - before;
        if (doc.frames != kFrames || doc.status != 0) {
            state.SkipWithError(("the run delivered " + std::to_string(doc.frames) + " frames, status " +
                                 std::to_string(doc.status))
                                    .c_str());
            break;
        }
    }
    if (form) skipped = form->view().skippedTicks();
    state.counters["ticks"] = reads;
    state.counters["skipped"] = skipped;
    state.counters["load1"] = load;
}

void BM_Open(benchmark::State& state) { run(state, true); }
void BM_Closed(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_Open)->Name("Info600/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Closed)->Name("Info600/closed")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The simulator in the fresh folder, ended with the benchmark.
struct Sim {
    Sim() {
        path = folder + "/usb/bench";
        pid = ::fork();
        if (pid == 0) {
            const std::string prog = ko::programDir() + "/UsbSim";
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(prog.c_str(), "UsbSim", "--dir", (folder + "/usb").c_str(), "--name", "bench",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && ::access((path + "/lock").c_str(), F_OK) != 0; ++i) ::usleep(10000);
        ::usleep(50000);
    }
    ~Sim() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::string path;
    pid_t pid = -1;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char templ[] = "/tmp/vxbench-usbinfo-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    folder = templ;
    ::setenv("HOME", (folder + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ko::makeDirs(folder + "/usb", 0700);
    QApplication app(argc, argv);
    ko::setNumericLocale();
    ko::setProgramBaseName("Verdilux7");
    verdilux::setProgramDir(ko::programDir());
    int status = 0;
    ko::initSync();
    {
        ko::TQtSyncBridge bridge;
        ko::initThreads();
        var::createRoot();
        dynamic_cast<ko::TDynVar*>(var::root())->setEnabled(true);
        ko::TFactories::instance();
        ko::registerFrameClasses();
        verdilux::registerConfigClasses();
        verdilux::registerProtocolClasses();
        verdilux::registerDeviceClasses();
        verdilux::folders().createFolders();
        Sim sim;
        devices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(folder + "/usb"));
        if (devices->count() != 1) {
            std::fprintf(stderr, "usb_info_bench: the controller simulator did not start\n");
            status = 1;
        } else {
            ko::iptr<verdilux::TUsbcam> hold(
                camera = new verdilux::TUsbcam(ko::checkedCast<ko::TUsbCamera>(devices->getDevice(devices->getPath(0)))));
            camera->open(dynamic_cast<ko::TDynVar*>(var::root()));
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            camera->close();
        }
        delete devices;
        devices = nullptr;
        ko::stopThreads();
        ko::freeThreads();
        var::destroyRoot();
    }
    ko::doneSync();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
