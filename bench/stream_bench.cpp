// Writing 64 MiB: through the typed operators, through a memory stream in
// large chunks, and as a plain memcpy of the same bytes for comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/stream.h"

namespace {

// Times four ways of filling a fresh 64 MiB destination. Each one builds its destination inside
// the timed loop, so allocating it counts as well as writing. The two chunked runs share one
// source buffer; the typed ones make their values from the loop counter.
constexpr int32_t TOTAL = 64 << 20;
// Must divide TOTAL exactly (here 1024 chunks), or the last copy would run past both buffers.
constexpr int32_t CHUNK = 64 << 10;

// Filled on the first call, which the callers make before their timed loop.
const std::vector<char>& source() {
    static const std::vector<char> bytes(TOTAL, 'v');
    return bytes;
}

void plainMemcpy(benchmark::State& state) {
    const auto& src = source();
    for (auto _ : state) {
        // The vector zeroes its 64 MiB before the copies overwrite it, and that is timed too.
        std::vector<char> out(TOTAL);
        for (int32_t at = 0; at < TOTAL; at += CHUNK) std::memcpy(out.data() + at, src.data() + at, CHUNK);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(TOTAL));
}
BENCHMARK(plainMemcpy)->Unit(benchmark::kMillisecond);

void memoryStreamChunks(benchmark::State& state) {
    const auto& src = source();
    for (auto _ : state) {
        ko::TMStream m;
        for (int32_t at = 0; at < TOTAL; at += CHUNK) m.write(src.data() + at, CHUNK);
        benchmark::DoNotOptimize(m.buffer());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(TOTAL));
}
BENCHMARK(memoryStreamChunks)->Unit(benchmark::kMillisecond);

void typedOperatorsInt(benchmark::State& state) {
    for (auto _ : state) {
        ko::TMStream m;
        for (int32_t i = 0; i < TOTAL / 4; ++i) m << i;
        benchmark::DoNotOptimize(m.buffer());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(TOTAL));
}
BENCHMARK(typedOperatorsInt)->Unit(benchmark::kMillisecond);

void typedOperatorsDouble(benchmark::State& state) {
    for (auto _ : state) {
        ko::TMStream m;
        // 8,388,608 values of 8 bytes; without the cast the int operator would be measured again.
        for (int32_t i = 0; i < TOTAL / 8; ++i) m << double(i);
        benchmark::DoNotOptimize(m.buffer());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(TOTAL));
}
BENCHMARK(typedOperatorsDouble)->Unit(benchmark::kMillisecond);

}  // namespace
