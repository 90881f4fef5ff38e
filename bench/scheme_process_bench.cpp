// The interpreter as whole processes beside tinyscheme and guile-3.0
// interpreting (--no-auto-compile, an empty cache), the same program files
// (bench/scheme/) for all: each run starts the program, evaluates the file
// and prints the result. Our side is bench/tools/scheme_run.
//
// The sieve has no tinyscheme side: Debian 12's tinyscheme rejects every
// index in vector-ref and string-ref ("index must be exact"), and its cell
// segments hold no vector of 30,001 slots.
//
// The baselines are installed by scripts/bench-setup. Run with
// bench/ratios, which interleaves the sides and repeats them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/tests/test_util.h"
#include "bench_process.h"

namespace {

const std::string kDir = VX_BENCH_SOURCE_DIR "/scheme/";

const std::string& cacheDir() {
    static const vxtest::TempDir dir;  // removed when the program ends
    return dir.path();
}

void check(benchmark::State& state, const std::string& got, const char* expected) {
    if (!state.error_occurred() && vxbench::firstLine(got) != expected) state.SkipWithError(("unexpected output " + got).c_str());
}

void ours(benchmark::State& state, const char* file, const char* expected) {
    const std::string prog = kDir + file;
    const std::string result = kDir + "result.scm";
    for (auto _ : state) check(state, vxbench::runChecked(state, {VX_BENCH_BIN_DIR "/scheme_run", prog, result}), expected);
}

void tinyscheme(benchmark::State& state, const char* file, const char* expected) {
    const std::string prog = kDir + file;
    const std::string show = kDir + "show.scm";
    for (auto _ : state) check(state, vxbench::runChecked(state, {"/usr/bin/tinyscheme", prog, show}), expected);
}

void runGuile(benchmark::State& state, const char* file, const char* expected, std::vector<std::string> env) {
    const std::string prog = kDir + file;
    const std::string show = kDir + "show.scm";
    env.push_back("XDG_CACHE_HOME=" + cacheDir());
    env.push_back("GUILE_AUTO_COMPILE=0");
    for (auto _ : state)
        check(state, vxbench::runChecked(state, {"/usr/bin/guile-3.0", "--no-auto-compile", "-l", prog, show}, env), expected);
}

void guile(benchmark::State& state, const char* file, const char* expected) { runGuile(state, file, expected, {}); }

// Guile's collector marks on a thread per core, and on a busy or a
// many-core machine those threads cost processor time of their own; with
// one marker the side's time is what the interpretation costs whatever the
// machine: the stricter baseline.
void guileOneMarker(benchmark::State& state, const char* file, const char* expected) {
    runGuile(state, file, expected, {"GC_MARKERS=1"});
}

struct Program {
    const char* row;
    const char* file;
    const char* expected;
    bool tiny;
};

const Program kPrograms[] = {
    {"SchemeFib25", "fib.scm", "75025", true},
    {"SchemeTak18_12_6", "tak.scm", "7", true},
    {"SchemeSieve30000", "sieve.scm", "3245", false},
    {"SchemeTailLoop1M", "loop.scm", "1000000", true},
};

int registerAll() {
    for (const Program& p : kPrograms) {
        const std::string row = p.row;
        benchmark::RegisterBenchmark((row + "/ours").c_str(), ours, p.file, p.expected)
            ->Unit(benchmark::kMillisecond)->UseManualTime();
        if (p.tiny)
            benchmark::RegisterBenchmark((row + "/tinyscheme").c_str(), tinyscheme, p.file, p.expected)
                ->Unit(benchmark::kMillisecond)->UseManualTime();
        benchmark::RegisterBenchmark((row + "/guile").c_str(), guile, p.file, p.expected)
            ->Unit(benchmark::kMillisecond)->UseManualTime();
        benchmark::RegisterBenchmark((row + "/guile_1marker").c_str(), guileOneMarker, p.file, p.expected)
            ->Unit(benchmark::kMillisecond)->UseManualTime();
    }
    return 0;
}
const int kRegistered = registerAll();

}  // namespace
