// Loading a 9.4 MB "/data.xml"-like document into a tree, as a whole
// process (bench/tools/xml_load), beside `xmllint --stream --noout` of the
// same file. Run with bench/ratios, which interleaves the two and repeats.
#include <benchmark/benchmark.h>

#include <string>

#include "base/stream.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "xml_document.h"
#include "bench_process.h"

namespace {

constexpr int kFrames = 56000;

const std::string& document() {
    static const vxtest::TempDir scratch;  // removed when the program ends
    static const std::string path = [] {
        const std::string p = scratch.path() + "/data.xml";
        vxbench::writeXmlDocument(p, kFrames);
        return p;
    }();
    return path;
}

void ours(benchmark::State& state) {
    const std::string expected = std::to_string(3 + 2 * kFrames);  // declaration, root, camera, frames, events
    for (auto _ : state)
        if (vxbench::firstLine(vxbench::runChecked(state, {VX_BENCH_BIN_DIR "/xml_load", document()})) != expected &&
            !state.error_occurred())
            state.SkipWithError("unexpected node count");
}

void xmllint(benchmark::State& state) {
    for (auto _ : state) vxbench::runChecked(state, {"/usr/bin/xmllint", "--stream", "--noout", document()});
}

}  // namespace

BENCHMARK(ours)->Name("XmlTree9MB/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(xmllint)->Name("XmlTree9MB/xmllint")->Unit(benchmark::kMillisecond)->UseManualTime();
