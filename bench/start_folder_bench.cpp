// A start against what the program folder holds: `vx-export` of a small
// archive (fvfm.p's frames, measured once by vx-measure), a whole process
// and so the whole start every program makes (the clean-up after
// installations included), from a program folder of its own: the build's
// files reached through links, `vx-export` itself copied there (a program's
// folder is its executable's). Rows for bench/ratios:
//   StartFolder/ours   that folder with 10,000 of a person's files below its
//                      top (100 folders of 100 files, as protocols and
//                      scripts a person keeps);
//   StartFolder/empty  the same folder without them;
//   StartTop/ours      that folder with 10,000 files at its top (none of
//                      them a backup), beside
//   StartTop/empty     the folder without them again.
// The clean-up lists the top of the program folder and the folders a
// journal names only, so the files below the top cost nothing; the top's
// are listed once a start. The manual time of each iteration is the child's
// processor time; "wall_ms" its time on the wall.
//
//     bench/ratios --filter 'StartFolder|StartTop' build-bench/bin/bench_start_folder_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/platform.h"
#include "bench_process.h"

namespace fs = std::filesystem;

namespace {

// The folders, the archive and the two program folders, made once.
struct TSetup {
    std::string root, archive, failure;

    TSetup() {
        const char* base = std::getenv("VX_BENCH_TMP");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vxbench-startfolder-XXXXXX";
        if (!::mkdtemp(templ.data())) {
            failure = "mkdtemp " + templ + ": " + std::strerror(errno);
            return;
        }
        root = templ;
        try {
            fs::create_directories(root + "/config/OVU");
            std::ofstream(root + "/config/OVU/vx-export.ini") << "[NetCam]\nNetworks=none\n";
            ::setenv("HOME", (root + "/home").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
            const std::string bin = ko::programDir();
            double cpu = 0;
            vxbench::runProcess({bin + "/vx-framegen", root + "/frames"}, {}, cpu);
            archive = root + "/exp.tar";
            vxbench::runProcess({bin + "/vx-measure", "--frames", root + "/frames", "--area",
                                 root + "/frames/disc0.mask", "--definitions", bin + "/protocols/fvfm.nmx",
                                 bin + "/protocols/fvfm.p", archive},
                                {}, cpu);
            for (const char* side : {"empty", "full", "top"}) {
                const std::string program = folder(side);
                fs::create_directories(program);
                for (const auto& e : fs::directory_iterator(bin)) {
                    const std::string name = e.path().filename().string();
                    if (name == "vx-export")
                        fs::copy_file(e.path(), program + "/" + name);
                    else
                        fs::create_symlink(e.path(), program + "/" + name);
                }
            }
            for (int d = 0; d < 100; ++d) {
                const std::string sub = folder("full") + "/mine/d" + std::to_string(d);
                fs::create_directories(sub);
                for (int f = 0; f < 100; ++f) std::ofstream(sub + "/f" + std::to_string(f) + ".p") << "a protocol\n";
            }
            for (int f = 0; f < 10000; ++f)
                std::ofstream(folder("top") + "/f" + std::to_string(f) + ".p") << "a protocol\n";
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    ~TSetup() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    std::string folder(const std::string& side) const { return root + "/program-" + side; }
};

TSetup& setup() {
    static TSetup s;
    return s;
}

void startFrom(benchmark::State& state, const char* side) {
    TSetup& s = setup();
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    const std::vector<std::string> args = {s.folder(side) + "/vx-export", s.archive,
                                           s.root + "/tables-" + side};
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        try {
            vxbench::runProcess(args, {}, cpu);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(cpu);
        wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["wall_ms"] = wall / double(state.iterations());
}

void StartFolder_ours(benchmark::State& state) { startFrom(state, "full"); }
void StartFolder_empty(benchmark::State& state) { startFrom(state, "empty"); }
void StartTop_ours(benchmark::State& state) { startFrom(state, "top"); }
BENCHMARK(StartFolder_ours)->Name("StartFolder/ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartFolder_empty)->Name("StartFolder/empty")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartTop_ours)->Name("StartTop/ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartFolder_empty)->Name("StartTop/empty")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
