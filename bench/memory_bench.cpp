// Peak memory of whole programs at 600 frames, with the frame budget at its
// default (256 MiB). Each iteration runs one process; its peak resident
// memory (ru_maxrss from wait4) is the counter "peak_MiB" and its processor
// time the manual time. `bench/ratios` gives each row's
// ratio of peak memory in its second table.
//   Archive512/ours     bench/tools/archive_analyse.cpp on a 600-frame archive
//                       of 512x256 (150 MiB): opened as the program opens it,
//                       then analysed as the Analyse command does (averaged
//                       kinetics of the four disc areas over every frame, Fo,
//                       Fm, Fv/Fm);
//   Archive512/export   vx-export of the same archive: open (kinetics read
//                       from the archive, pictures computed) and the tables;
//   Archive512/numpy    bench/tools/analyse_archive.py: Debian's python3 with
//                       numpy reading the same archive frame by frame and
//                       computing the same kinetics and pictures;
//   Archive1392/...     the same over 600 frames of 1392x1040 (1,657 MiB);
//   Measure1392/ours    vx-measure of 600 frames of 1392x1040 on the simulated
//                       camera, with the areas and definitions, analysed and
//                       saved (the archive the Archive1392 rows read);
//   Measure1392/budget  no process: the budget plus 64 MiB as its "peak", the
//                       bound the measurement must stay under;
//   ExportWall512/...   vx-export of the 512x256 archive beside numpy doing
//                       the same export, on the wall (see below);
//   ExportFrames<w>/... the same on a copy of the archive without its stored
//                       averaged kinetics, which vx-export then computes from
//                       every frame, beside numpy computing them from every
//                       frame by slicing the areas out of it (see below).
// The counter "archive_MiB" gives the archive's size. The frames, masks and
// archives are made once per run in a folder of their own (about 2 GB; set
// VX_BENCH_TMP to put it elsewhere than /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/platform.h"
#include "protocol600.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TUsage {
    double cpuSeconds = 0;
    double peakMiB = 0;
};

// Runs the program with standard input and output on /dev/null; throws when
// it cannot start or ends with a status other than 0.
TUsage run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    TUsage u;
    u.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    u.peakMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    return u;
}


// The per-user folders of the programs (network camera search off) and the
// work of one size: frames, masks and the measured archive.
class Work {
public:
    static Work& get() {
        static Work w;
        return w;
    }
    ~Work() {
        std::error_code ec;
        if (!m_root.empty()) fs::remove_all(m_root, ec);
    }
    const std::string& root() const { return m_root; }

    std::string folder(int width) const { return m_root + "/w" + std::to_string(width); }
    std::vector<std::string> masks(int width) const {
        std::vector<std::string> m;
        for (int i = 0; i < 4; ++i) m.push_back(folder(width) + "/frames/disc" + std::to_string(i) + ".mask");
        return m;
    }
    std::vector<std::string> measureArgs(int width) const {
        std::vector<std::string> a = {ko::programDir() + "/vx-measure", "--frames", folder(width) + "/frames"};
        for (const std::string& m : masks(width)) {
            a.push_back("--area");
            a.push_back(m);
        }
        for (const std::string& s : {std::string("--definitions"), ko::programDir() + "/protocols/fvfm.nmx",
                                     m_root + "/m600.p", folder(width) + "/exp.tar"})
            a.push_back(s);
        return a;
    }
    // A copy of the archive without its stored averaged kinetics, made once.
    std::string strippedArchive(int width) {
        const std::string path = folder(width) + "/exp-frames.tar";
        const std::string source = archive(width);
        if (m_stripped[width]) return path;
        run({"/usr/bin/python3", std::string(VX_BENCH_SOURCE_DIR) + "/tools/strip_kinetics.py", source, path});
        m_stripped[width] = true;
        return path;
    }
    // The archive of the size, measured once.
    std::string archive(int width) {
        const std::string path = folder(width) + "/exp.tar";
        if (m_made[width]) return path;
        fs::create_directories(folder(width));
        const int height = width == 512 ? 256 : 1040;
        run({ko::programDir() + "/vx-framegen", folder(width) + "/frames", "--width", std::to_string(width),
             "--height", std::to_string(height)});
        run(measureArgs(width));
        m_made[width] = true;
        return path;
    }

private:
    Work() {
        const char* base = std::getenv("VX_BENCH_TMP");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vxbench-memory-XXXXXX";
        if (!::mkdtemp(templ.data())) {
            // every row would measure programs that find no folder to work in
            std::fprintf(stderr, "memory_bench: cannot make the work folder %s: %s\n", templ.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
        m_root = templ;
        fs::create_directories(m_root + "/config/OVU");
        for (const char* program : {"vx-measure", "vx-export", "archive_analyse"})
            std::ofstream(m_root + "/config/OVU/" + program + ".ini") << "[NetCam]\nNetworks=none\n";
        std::ofstream(m_root + "/m600.p") << kProtocol600;
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_root + "/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
    }
    std::string m_root;
    std::map<int, bool> m_made;
    std::map<int, bool> m_stripped;
};

double archiveMiB(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) / (1 << 20) : 0.0;
}

void report(benchmark::State& state, const std::vector<std::string>& args, double archive) {
    double peak = 0;
    try {
        for (auto _ : state) {
            const TUsage u = run(args);
            state.SetIterationTime(u.cpuSeconds);
            peak = std::max(peak, u.peakMiB);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["peak_MiB"] = peak;
    state.counters["archive_MiB"] = archive;
}

// The 600-frame archive of this width, made on first use; empty (and the
// benchmark marked failed) when it cannot be made.
std::string archiveOrError(benchmark::State& state, int width) {
    try {
        return Work::get().archive(width);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

void archiveOurs(benchmark::State& state, int width) {
    const std::string path = archiveOrError(state, width);
    if (path.empty()) return;
    report(state, {std::string(VX_BENCH_BIN_DIR) + "/archive_analyse", path}, archiveMiB(path));
}

void archiveExport(benchmark::State& state, int width) {
    const std::string path = archiveOrError(state, width);
    if (path.empty()) return;
    report(state, {ko::programDir() + "/vx-export", path, Work::get().folder(width) + "/tables"}, archiveMiB(path));
}

void archiveNumpy(benchmark::State& state, int width) {
    const std::string path = archiveOrError(state, width);
    if (path.empty()) return;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VX_BENCH_SOURCE_DIR) + "/tools/analyse_archive.py",
                                     path, Work::get().folder(width) + "/numpy"};
    for (const std::string& m : Work::get().masks(width)) args.push_back(m);
    report(state, args, archiveMiB(path));
}

// Rows ExportWall512: vx-export of the 600-frame 512x256 archive (open,
// analysis, the tables) beside bench/tools/export_archive.py (numpy reading
// the same archive's stored kinetics and the Fo and Fm frames, computing
// Fv/Fm and the areas' figures and writing the same tables), both
// timed on the wall (the manual time is the child's time on the wall; the
// counter "cpu_ms" its processor time): what a user waits for.
void reportWall(benchmark::State& state, const std::vector<std::string>& args) {
    double cpu = 0;
    try {
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            const TUsage u = run(args);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            cpu += u.cpuSeconds;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["cpu_ms"] = 1e3 * cpu / double(state.iterations());
}

void BM_ExportWall512Ours(benchmark::State& state) {
    const std::string path = archiveOrError(state, 512);
    if (path.empty()) return;
    reportWall(state, {ko::programDir() + "/vx-export", path, Work::get().folder(512) + "/tables"});
}

void BM_ExportWall512Numpy(benchmark::State& state) {
    const std::string path = archiveOrError(state, 512);
    if (path.empty()) return;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VX_BENCH_SOURCE_DIR) + "/tools/export_archive.py",
                                     path, Work::get().folder(512) + "/numpy"};
    for (const std::string& m : Work::get().masks(512)) args.push_back(m);
    reportWall(state, args);
}

// Rows ExportFrames<width>: vx-export of an archive whose averaged kinetics
// are not stored (every frame read and summed over the areas), beside
// bench/tools/export_archive.py --frames (numpy reading every frame of the
// same archive and taking each area's mean from the slice of the frame the
// area covers), on the wall; the counter "cpu_ms" gives each side's
// processor time.
// The copy without stored kinetics, made on first use; empty (and the
// benchmark marked failed) when it cannot be made.
std::string strippedOrError(benchmark::State& state, int width) {
    try {
        return Work::get().strippedArchive(width);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return {};
    }
}

void exportFramesOurs(benchmark::State& state, int width) {
    const std::string path = strippedOrError(state, width);
    if (path.empty()) return;
    reportWall(state, {ko::programDir() + "/vx-export", path, Work::get().folder(width) + "/tables-frames"});
}

void exportFramesNumpy(benchmark::State& state, int width) {
    const std::string path = strippedOrError(state, width);
    if (path.empty()) return;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VX_BENCH_SOURCE_DIR) + "/tools/export_archive.py",
                                     "--frames", path, Work::get().folder(width) + "/numpy-frames"};
    for (const std::string& m : Work::get().masks(width)) args.push_back(m);
    reportWall(state, args);
}

void BM_ExportFrames512Ours(benchmark::State& state) { exportFramesOurs(state, 512); }
void BM_ExportFrames512Numpy(benchmark::State& state) { exportFramesNumpy(state, 512); }
void BM_ExportFrames1392Ours(benchmark::State& state) { exportFramesOurs(state, 1392); }
void BM_ExportFrames1392Numpy(benchmark::State& state) { exportFramesNumpy(state, 1392); }

void BM_Archive512Ours(benchmark::State& state) { archiveOurs(state, 512); }
void BM_Archive512Numpy(benchmark::State& state) { archiveNumpy(state, 512); }
void BM_Archive512Export(benchmark::State& state) { archiveExport(state, 512); }
void BM_Archive1392Export(benchmark::State& state) { archiveExport(state, 1392); }
void BM_Archive1392Ours(benchmark::State& state) { archiveOurs(state, 1392); }
void BM_Archive1392Numpy(benchmark::State& state) { archiveNumpy(state, 1392); }

void BM_Measure1392(benchmark::State& state) {
    try {
        Work::get().archive(1392);  // the frame files
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    report(state, Work::get().measureArgs(1392), 0);
    state.counters["archive_MiB"] = archiveMiB(Work::get().folder(1392) + "/exp.tar");
}

void BM_MeasureBound(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(1e-3);
    state.counters["peak_MiB"] = 256 + 64;
}

}  // namespace

BENCHMARK(BM_Archive512Ours)->Name("Archive512/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Archive512Numpy)->Name("Archive512/numpy")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Archive1392Ours)->Name("Archive1392/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Archive1392Numpy)
    ->Name("Archive1392/numpy")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Archive512Export)
    ->Name("Archive512/export")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Archive1392Export)
    ->Name("Archive1392/export")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_Measure1392)->Name("Measure1392/ours")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ExportWall512Ours)->Name("ExportWall512/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExportWall512Numpy)->Name("ExportWall512/numpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExportFrames512Ours)->Name("ExportFrames512/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExportFrames512Numpy)->Name("ExportFrames512/numpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExportFrames1392Ours)->Name("ExportFrames1392/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ExportFrames1392Numpy)->Name("ExportFrames1392/numpy")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MeasureBound)->Name("Measure1392/budget")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
