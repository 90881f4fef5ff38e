// Loading a 9.4 MB "/data.xml"-like document into a tree, as a whole
// process (bench/tools/xml_load), beside pugixml loading the same file into
// its tree (bench/tools/xml_load_pugixml) and `xmllint --stream --noout`
// reading it. Run with bench/ratios, which interleaves the sides and
// repeats; each side also reports its peak resident memory ("peak_MiB"),
// which bench/ratios compares as well.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "xml_document.h"
#include "bench_process.h"

namespace {

constexpr int kFrames = 56000;

// The document is written by a child process: a child started later
// inherits this process's peak memory as the start of its own, and the tree
// the writer builds would otherwise be the floor of every side's peak.
const std::string& document() {
    static const vxtest::TempDir scratch;  // removed when the program ends
    static const std::string path = [] {
        const std::string p = scratch.path() + "/data.xml";
        const pid_t pid = ::fork();
        if (pid == 0) {
            int code = 0;
            try {
                vxbench::writeXmlDocument(p, kFrames);
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("cannot write the document");
        return p;
    }();
    return path;
}

// Runs one side: the child's processor time is the iteration's time, its
// peak memory the counter; the printed element count is checked.
void runSide(benchmark::State& state, const std::vector<std::string>& args) {
    const std::string expected = std::to_string(3 + 2 * kFrames);  // declaration, root, camera, frames, events
    double peak = 0;
    for (auto _ : state) {
        try {
            double cpu = 0;
            long kib = 0;
            const std::string out = vxbench::runProcess(args, {}, cpu, &kib);
            state.SetIterationTime(cpu);
            peak = std::max(peak, double(kib) / 1024.0);
            if (vxbench::firstLine(out) != expected) {
                state.SkipWithError("unexpected node count");
                return;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["peak_MiB"] = peak;
}

void ours(benchmark::State& state) { runSide(state, {VX_BENCH_BIN_DIR "/xml_load", document()}); }

void pugixml(benchmark::State& state) { runSide(state, {VX_BENCH_BIN_DIR "/xml_load_pugixml", document()}); }

void xmllint(benchmark::State& state) {
    for (auto _ : state) vxbench::runChecked(state, {"/usr/bin/xmllint", "--stream", "--noout", document()});
}

}  // namespace

BENCHMARK(ours)->Name("XmlTree9MB/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(pugixml)->Name("XmlTree9MB/pugixml")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(xmllint)->Name("XmlTree9MB/xmllint")->Unit(benchmark::kMillisecond)->UseManualTime();
