// A 600-frame measurement on the simulated camera with the listeners the
// main window puts on it, beside the same measurement as vx-measure runs it
// (app/console.h): what the window's notifications cost a measurement.
//   ShellMeasure/ours     the document's sink, the window's notifications
//                         (camera and experiment records, on a window that
//                         draws nothing and an inactive message server) and
//                         the protocol page's start listener;
//   ShellMeasure/console  the document's sink and the protocol listener.
// Both run in this process after one start procedure (per-user folders of
// this run, the network camera search off); the time is the process's
// processor time, the camera's job included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/main_notifications.h"
#include "app/startup.h"
#include "app/tests/quiet_main_view.h"
#include "base/platform.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_data.h"

namespace {

// 600 frames, one every 20 ms.
const char* const kProtocol = "include default.inc\ninclude light.inc\nTS=20ms\n__gain=2.5\n"
                              "<0s..11.98s every 20ms>=>mflash\n";

// The started program, once per process.
struct Program {
    Program() {
        char templ[] = "/tmp/vxbench-shell-XXXXXX";
        if (!::mkdtemp(templ)) return;
        path = templ;
        std::filesystem::create_directories(path + "/config/OVU");
        std::ofstream(path + "/config/OVU/shell_bench.ini") << "[NetCam]\nNetworks=none\n";
        ::setenv("HOME", (path + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        // the program folder is this program's: the benchmarks lie in the bundle
        ko::setProgramBaseName("shell_bench");
        verdilux::initApplication();
        started = true;
    }
    ~Program() {
        if (started) verdilux::exitApplication();
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
    bool started = false;
};

Program& program() {
    static Program p;
    return p;
}

void measure(benchmark::State& state, bool withWindow) {
    if (!program().started) {
        state.SkipWithError("the program did not start");
        return;
    }
    verdilux::TVerdilux* camera = verdilux::GetVerdilux("verdilux");
    verdilux::TExperiment* exp = verdilux::GetExperiment();
    camera->writeLightInc();
    verdilux::TProtocolData protocol;
    protocol.setSource(kProtocol);
    if (!camera || !camera->compileProtocol(&protocol)) {
        state.SkipWithError("the protocol does not compile");
        return;
    }
    vxtest::TQuietMainView window;
    server::TInactiveMsgServer server;
    verdilux::TMainNotifications notifications(window, server);
    if (withWindow) {
        notifications.attachCamera();
        notifications.attachExperiment();
    }
    verdilux::TCameraCallback protocolPage;
    protocolPage.onMeasureStart = [&] { exp->document.Protocol.setProtocol(protocol); };
    camera->addCallback(&protocolPage);
    int64_t frames = 0;
    for (auto _ : state) {
        if (camera->getMeasure().start(&protocol, &exp->document) != 0) {
            state.SkipWithError("the measurement did not start");
            break;
        }
        camera->getMeasure().wait();
        frames += exp->document.Frames.count();
    }
    camera->removeCallback(&protocolPage);
    notifications.detach();
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK_CAPTURE(measure, ours, true)
    ->Name("ShellMeasure/ours")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(measure, console, false)
    ->Name("ShellMeasure/console")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
