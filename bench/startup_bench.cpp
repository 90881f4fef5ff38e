// A start and stop of the main program, Verdilux7 of the program folder, on
// the wall clock: what the user waits for. The program runs without a
// display and is ended (SIGTERM, as Exit) once its log says its window is
// drawn with its pages ("Window drawn"): the start a person waits for, its
// start-up, the window's first activation and its first paint, then the
// shut-down. A row for bench/ratios:
//   StartStop/ours     the program as it is;
//   StartStop/nofsync  the same program with every sync to disk made a no-op
//                      (bench/preload/nofsync.c preloaded), the floor that
//                      durable saves can approach;
//   StartStop/emptywindow  an empty main window of Qt Widgets started, shown,
//                      drawn once and ended (bench/tools/empty_window.cpp): what the
//                      toolkit alone costs at the moment, the floor of any
//                      window program. On a machine whose processors are
//                      shared per thread (busy processes started from the
//                      benchmark's own session, with the kernel's autogroup
//                      on) a process gets a fraction of a processor, and
//                      this floor alone takes most of a start's time.
//   StartStop/labelwindow  the same window with one label drawn
//                      (bench/tools/empty_window.cpp built with
//                      VX_ONE_LABEL): the floor of a window that shows
//                      text, which sets up the font database from
//                      fontconfig and loads a font.
// The per-user folders are a fresh folder of this run (the network camera
// search off), kept over the iterations: every start after the first finds
// its settings, data folder and session in place, as a user's start does.
// The manual time of each iteration is the child's time on the wall; the
// counters give its processor time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/platform.h"
#include "bench_process.h"

namespace {

struct Folders {
    Folders() {
        char templ[] = "/tmp/vxbench-start-XXXXXX";
        if (!::mkdtemp(templ)) return;
        path = templ;
        std::filesystem::create_directories(path + "/config/OVU");
        std::ofstream(path + "/config/OVU/Verdilux7.ini") << "[NetCam]\nNetworks=none\n";
        ::setenv("HOME", (path + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path + "/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~Folders() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

void startStop(benchmark::State& state, bool withoutSync) {
    Folders folders;
    const std::string exe = ko::programDir() + "/Verdilux7";
    std::vector<std::string> env;
    if (withoutSync) env.push_back(std::string("LD_PRELOAD=") + VX_BENCH_BIN_DIR + "/libvx_nofsync.so");
    double cpuTotal = 0;
    auto once = [&] {
        double cpu = 0;
        const auto t0 = std::chrono::steady_clock::now();
        vxbench::runWindowProcess({exe}, env, folders.path + "/state/OVU/Verdilux7/log", cpu);
        cpuTotal += cpu;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    try {
        once();  // the first start seeds the folders
        cpuTotal = 0;
        for (auto _ : state) state.SetIterationTime(once());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["cpu_ms"] = benchmark::Counter(1e3 * cpuTotal / double(state.iterations()));
}

// The baseline windows quit by themselves once their event loop has run;
// they get per-user folders of their own as the program does.
void startStopBaseline(benchmark::State& state, const char* program) {
    Folders folders;
    const std::string exe = std::string(VX_BENCH_BIN_DIR) + "/" + program;
    double cpuTotal = 0;
    try {
        for (auto _ : state) {
            double cpu = 0;
            const auto t0 = std::chrono::steady_clock::now();
            vxbench::runProcess({exe}, {"QT_QPA_PLATFORM=offscreen"}, cpu);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            cpuTotal += cpu;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["cpu_ms"] = benchmark::Counter(1e3 * cpuTotal / double(state.iterations()));
}

void BM_StartStopEmptyWindow(benchmark::State& state) { startStopBaseline(state, "empty_window"); }
void BM_StartStopLabelWindow(benchmark::State& state) { startStopBaseline(state, "label_window"); }

void BM_StartStop(benchmark::State& state) { startStop(state, false); }
void BM_StartStopNoSync(benchmark::State& state) { startStop(state, true); }
BENCHMARK(BM_StartStop)->Name("StartStop/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StartStopNoSync)->Name("StartStop/nofsync")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StartStopEmptyWindow)->Name("StartStop/emptywindow")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_StartStopLabelWindow)->Name("StartStop/labelwindow")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
