// The reason of a failure read from a text of many "Cannot open file '"
// without one, on one line and on lines of their own, at 64 KiB, 256 KiB and
// 1 MiB, the reason on the line after them: a read in one pass grows with
// the text, not with its square (docs/gui.md gives the figures).
#include <benchmark/benchmark.h>

#include <string>

#include "base/file_failure.h"

namespace {

std::string manyVerbs(size_t bytes, bool lines) {
    std::string text;
    while (text.size() < bytes) text += lines ? "Cannot open file 'a\n" : "Cannot open file '";
    // the reason on a line of its own after them: each verb before finds
    // none on its line
    return text + "\nCannot open file 'a' mode=r: Permission denied";
}

void reasonOfManyVerbs(benchmark::State& state) {
    const std::string text = manyVerbs(size_t(state.range(0)) << 10, state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(ko::failureReason(text));
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(reasonOfManyVerbs)
    ->ArgsProduct({{64, 256, 1024}, {0, 1}})
    ->ArgNames({"KiB", "lines"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
