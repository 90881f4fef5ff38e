// Histogram compute over a 2048 x 2048 16-bit frame and over a float image of
// that size, each beside a plain loop doing the same min/max and binning: the
// histogram should stay within 1.5 times the plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/histogram.h"

namespace {

// Times ko::THistogram::compute on 12-bit pixels and on floats, each against plainHistogram run on
// the same data. The images come from fixed seeds and are built before the timed loop, so both
// rows of a pair bin identical values. The histogram object and the plain bins live across passes,
// and each pass ends by handing over a result that keeps the work from being optimized away.
constexpr int32_t kSide = 2048;
constexpr int64_t kPixels = int64_t(kSide) * kSide;
constexpr int32_t kBins = 67;  // the suggested count for this many pixels

ko::TFrameData randomFrame() {
    ko::TFrameData f(kSide, kSide, 12, 2);
    std::mt19937 rng(5);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < kPixels; ++i) p[i] = uint16_t(rng() & 0xFFF);
    return f;
}

ko::TFloatMatrix randomImage() {
    ko::TFloatMatrix m(kSide, kSide);
    std::mt19937 rng(6);
    // The range crosses zero, so the binning has to subtract a negative minimum.
    std::uniform_real_distribution<float> d(-2.0f, 3.0f);
    for (int64_t i = 0; i < kPixels; ++i) m.elements()[i] = d(rng);
    return m;
}

// The same binning as the histogram's, written out plainly.
template <class T>
void plainHistogram(const T* v, int64_t n, std::vector<int32_t>& bins) {
    // Starting from the first value requires n to be at least 1.
    T lo = v[0], hi = v[0];
    for (int64_t i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    std::fill(bins.begin(), bins.end(), 0);
    const double span = double(hi) - double(lo), k = double(bins.size());
    for (int64_t i = 0; i < n; ++i) {
        // Maps lo..hi linearly onto the bins: with lo 0, hi 4095 and 67 bins, 2048 gives 33.5 and
        // goes to bin 33. A constant image has span 0 and goes wholly to bin 0, which avoids 0 /
        // 0.
        int32_t idx = span == 0 ? 0 : int32_t((double(v[i]) - lo) * k / span);
        // The maximum maps to k itself, 4095 * 67 / 4095 = 67, one past the end, so it is counted
        // in the last bin, 66.
        if (idx >= int32_t(k)) --idx;
        ++bins[size_t(idx)];
    }
}

void HistogramFrame(benchmark::State& state) {
    const ko::TFrameData f = randomFrame();
    ko::THistogram h;
    for (auto _ : state) {
        h.compute(f, kBins);
        benchmark::DoNotOptimize(h.at(0));
    }
    // Counts pixels, not bytes, so the 16-bit and float rows can be compared per pixel.
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void PlainFrame(benchmark::State& state) {
    const ko::TFrameData f = randomFrame();
    std::vector<int32_t> bins(kBins);
    for (auto _ : state) {
        plainHistogram(reinterpret_cast<const uint16_t*>(f.pixels()), kPixels, bins);
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void HistogramFloat(benchmark::State& state) {
    const ko::TFloatMatrix m = randomImage();
    ko::THistogram h;
    for (auto _ : state) {
        h.compute(m, kBins);
        benchmark::DoNotOptimize(h.at(0));
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void PlainFloat(benchmark::State& state) {
    const ko::TFloatMatrix m = randomImage();
    std::vector<int32_t> bins(kBins);
    for (auto _ : state) {
        plainHistogram(m.elements(), kPixels, bins);
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

BENCHMARK(HistogramFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(HistogramFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainFloat)->Unit(benchmark::kMillisecond);
