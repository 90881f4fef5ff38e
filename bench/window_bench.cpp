// A 600-frame measurement on the simulated camera (bench/data/frames600.p,
// a frame every 20 ms), on the wall clock, with the archive saved. A row for
// bench/ratios:
//   Measure600/ours     through the main window without a display: "Start
//                       Experiment", the window's listeners (the
//                       notifications, the Protocols page's start listener)
//                       served by Qt's event loop, then Save As;
//   Measure600/console  vx-measure's run (runConsoleMeasurement) on the same
//                       protocol and camera, saved the same way.
// Both compile the protocol, measure and save. An iteration whose experiment
// holds other than 600 frames ends the benchmark with an error: no frame
// may be lost. The per-user folders are a fresh folder of this run (the
// network camera search off).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/console.h"
#include "app/gui/main_form.h"
#include "app/startup.h"
#include "base/platform.h"
#include "config/folders.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "gui/sync_bridge.h"
#include "protocol/protocol_manager.h"

namespace {

constexpr int32_t kFrames = 600;

std::string folder;

std::string protocolFile() { return std::string(VX_BENCH_SOURCE_DIR) + "/data/frames600.p"; }

// Save As answers with the archive of the run.
struct SaveTo : verdilux::TExperimentDialogs {
    std::string path;
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string& p) override {
        p = path;
        return true;
    }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string&) override {}
};

bool allFrames(benchmark::State& state) {
    const int32_t frames = verdilux::GetExpData()->Frames.count();
    if (frames == kFrames) return true;
    state.SkipWithError(("the experiment holds " + std::to_string(frames) + " frames").c_str());
    return false;
}

void BM_Window(benchmark::State& state) {
    using namespace verdilux;
    TVerdilux* camera = GetVerdilux("verdilux");
    auto window = std::make_unique<TfmMain>();
    window->show();
    window->applicationActivated();
    SaveTo dialogs;
    dialogs.path = folder + "/window.tar";
    GetExperiment()->setDialogs(&dialogs);
    QEventLoop loop;
    TCameraCallback end;
    end.onMeasureEnd = [&loop](int) { loop.quit(); };
    camera->addCallback(&end);
    for (auto _ : state) {
        if (!GetProtocols()->loadFromFile(protocolFile())) {
            state.SkipWithError("the protocol does not load");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        window->getCommands().btRunClick();
        loop.exec();
        const bool saved = window->getCommands().saveAsTar();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!saved) {
            state.SkipWithError("Save As failed");
            break;
        }
        if (!allFrames(state)) break;
    }
    camera->removeCallback(&end);
    window.reset();
    GetExperiment()->newExperiment();
}

void BM_Console(benchmark::State& state) {
    using namespace verdilux;
    TVerdilux* camera = GetVerdilux("verdilux");
    const std::string archive = folder + "/console.tar";
    for (auto _ : state) {
        // its line on the standard output would spoil the report
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(quiet, 1);
        const auto t0 = std::chrono::steady_clock::now();
        const int status = runConsoleMeasurement("vx-measure", camera, protocolFile(), archive);
        const auto t1 = std::chrono::steady_clock::now();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(quiet);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (status != 0) {
            state.SkipWithError("the console measurement failed");
            break;
        }
        if (!allFrames(state)) break;
    }
    GetExperiment()->newExperiment();
}

BENCHMARK(BM_Window)->Name("Measure600/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Console)->Name("Measure600/console")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char templ[] = "/tmp/vxbench-window-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    folder = templ;
    std::filesystem::create_directories(folder + "/config/OVU");
    std::ofstream(folder + "/config/OVU/" + ko::programBaseName() + ".ini") << "[NetCam]\nNetworks=none\n";
    ::setenv("HOME", (folder + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    QApplication app(argc, argv);
    ko::setNumericLocale();
    int status = 0;
    try {
        verdilux::initApplication();
        // the example protocol's definitions, whatever the settings name
        ko::getStringVar("cfg.experiment.numerix-file")->set(verdilux::getProgramDir() + "protocols/fvfm.nmx");
        {
            ko::TQtSyncBridge bridge;
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
        verdilux::exitApplication();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
