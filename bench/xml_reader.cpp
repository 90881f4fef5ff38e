// Loading a 10 MB "/data.xml"-like document beside `xmllint --noout` of
// the same file, and writing it back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "xml_document.h"

namespace {

// The statics are built once, on the first call. `scratch` stands before `path` because the lambda
// writes into its directory.
const std::string& document() {
    static const vxtest::TempDir scratch;  // removed when the program ends
    static const std::string path = [] {
        const std::string p = scratch.path() + "/data.xml";
        vxbench::writeXmlDocument(p, 60000);
        return p;
    }();
    return path;
}

void BM_LoadFromFile(benchmark::State& state) {
    // The first call to document() writes the file, here before the loop, so its generation stays
    // out of the timing.
    const int64_t bytes = int64_t(std::filesystem::file_size(document()));
    for (auto _ : state) {
        ko::TXmlTree tree;
        tree.loadFromFile(document());
        benchmark::DoNotOptimize(tree.count());
    }
    // Ten iterations over a 10,000,000-byte file count as 100,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Each iteration starts a shell and a new xmllint process, so the time holds their start-up
// besides the parsing.
void BM_XmllintNoout(benchmark::State& state) {
    const int64_t bytes = int64_t(std::filesystem::file_size(document()));
    const std::string command = "xmllint --noout '" + document() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("xmllint failed");
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_WriteToString(benchmark::State& state) {
    ko::TXmlTree tree;
    // Loaded once before the loop, so only the writing is timed.
    tree.loadFromFile(document());
    for (auto _ : state) benchmark::DoNotOptimize(tree.toString().size());
}

}  // namespace

BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteToString)->Unit(benchmark::kMillisecond);
