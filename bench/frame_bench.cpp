// Whole-frame operations over a 2048 x 2048 16-bit frame, each beside a plain
// loop doing the same work: the frame's own operations should stay within
// 1.5 times the plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "base/frame_data.h"

namespace {

// Times dark subtraction, the range scan and the range scan with per-value counts, once through
// ko::TFrameData and once as a bare loop over the pixel memory. Both rows of a pair build their
// inputs from randomFrame with the same seeds, so they start from identical pixels. The inputs are
// made before the timed loop, and each pass hands its result to DoNotOptimize so that the compiler
// cannot drop the work. All rows report the same byte count per pass, which keeps their rates
// comparable.
constexpr int32_t kSide = 2048;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

// Equal seeds give equal frames, and source and dark take different seeds so that they differ. The
// mask keeps pixels within 0 to 4095, matching the 12-bit depth; PlainMinMaxCounts relies on this
// when it indexes 4096 counters by pixel value.
ko::TFrameData randomFrame(uint32_t seed) {
    ko::TFrameData f(kSide, kSide, 12, 2);
    std::mt19937 rng(seed);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < kPixels; ++i) p[i] = uint16_t(rng() & 0xFFF);
    return f;
}

void FrameSubtract(benchmark::State& state) {
    const ko::TFrameData source = randomFrame(1), dark = randomFrame(2);
    ko::TFrameData work(source);
    for (auto _ : state) {
        work.subtract(dark);
        benchmark::DoNotOptimize(work.pixels());
    }
    // Two bytes a pixel, 8,388,608 bytes a pass; the reads of the dark frame are not counted.
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

void PlainSubtract(benchmark::State& state) {
    const ko::TFrameData source = randomFrame(1), dark = randomFrame(2);
    std::vector<uint16_t> work(reinterpret_cast<const uint16_t*>(source.pixels()),
                               reinterpret_cast<const uint16_t*>(source.pixels()) + kPixels);
    const auto* d = reinterpret_cast<const uint16_t*>(dark.pixels());
    for (auto _ : state) {
        uint16_t* a = work.data();
        // The test clamps at 0: without it 5 - 7 would wrap to 65534 in uint16_t.
        for (int64_t i = 0; i < kPixels; ++i) a[i] = a[i] >= d[i] ? uint16_t(a[i] - d[i]) : 0;
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

void FrameMinMax(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(3);
    uint16_t lo = 0, hi = 0;
    for (auto _ : state) {
        f.getMinMax(lo, hi);
        benchmark::DoNotOptimize(lo + hi);
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

void PlainMinMax(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(3);
    const auto* p = reinterpret_cast<const uint16_t*>(f.pixels());
    for (auto _ : state) {
        uint16_t lo = p[0], hi = p[0];
        for (int64_t i = 0; i < kPixels; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        benchmark::DoNotOptimize(lo + hi);
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

void FrameMinMaxCounts(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(4);
    uint16_t lo = 0, hi = 0;
    types::array<int32_t> counts;
    for (auto _ : state) {
        f.getMinMax(lo, hi, &counts);
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

void PlainMinMaxCounts(benchmark::State& state) {
    const ko::TFrameData f = randomFrame(4);
    const auto* p = reinterpret_cast<const uint16_t*>(f.pixels());
    std::vector<int32_t> counts;
    for (auto _ : state) {
        // Zeroes the counters for each pass; only the first pass allocates, as the vector keeps
        // its capacity.
        counts.assign(4096, 0);
        uint16_t lo = p[0], hi = p[0];
        for (int64_t i = 0; i < kPixels; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
            ++counts[p[i]];
        }
        benchmark::DoNotOptimize(counts.data());
        benchmark::DoNotOptimize(lo + hi);
    }
    state.SetBytesProcessed(state.iterations() * kPixels * 2);
}

}  // namespace

BENCHMARK(FrameSubtract);
BENCHMARK(PlainSubtract);
BENCHMARK(FrameMinMax);
BENCHMARK(PlainMinMax);
BENCHMARK(FrameMinMaxCounts);
BENCHMARK(PlainMinMaxCounts);
