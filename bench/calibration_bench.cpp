// The light calibration's 3 x 3 smoothing and the size calibration's pixel
// count over a 1360 x 1024 frame, beside a plain separable box-sum loop over
// the same frame (aim: within 1.5 times; the calibration loops follow the
// frame rate).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/frame_data.h"
#include "processing/plate_calibration.h"

namespace {

constexpr int32_t kW = 1360, kH = 1024;

// A plate's picture: a bright disc on a noisy dark background, 12 bits.
ko::TFrameData platePicture() {
    ko::TFrameData f(kW, kH, 12, 2);
    std::mt19937 rng(7);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const int32_t dx = x - kW / 2, dy = y - kH / 2;
            const uint16_t base = dx * dx + dy * dy < 300 * 300 ? 3000 : 200;
            p[int64_t(y) * kW + x] = uint16_t(base + (rng() & 0x7F));
        }
    return f;
}

void SmoothAndCount(benchmark::State& state) {
    const ko::TFrameData source = platePicture();
    ko::TFrameData out;
    for (auto _ : state) {
        verdilux::smoothCalibrationFrame(source, out);
        benchmark::DoNotOptimize(verdilux::TSizeCalibrationNumber::countPixels(source));
        benchmark::DoNotOptimize(out.pixels());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Rows of three summed, then columns of three, rounded ninths.
void PlainBoxSum(benchmark::State& state) {
    const ko::TFrameData source = platePicture();
    ko::TFrameData out(kW, kH, 12, 2);
    std::vector<uint32_t> rows(size_t(kW) * kH);
    for (auto _ : state) {
        const auto* p = reinterpret_cast<const uint16_t*>(source.pixels());
        for (int32_t y = 0; y < kH; ++y) {
            const uint16_t* r = p + int64_t(y) * kW;
            uint32_t* s = rows.data() + int64_t(y) * kW;
            s[0] = 2u * r[1] + r[0];
            for (int32_t x = 1; x < kW - 1; ++x) s[x] = uint32_t(r[x - 1]) + r[x] + r[x + 1];
            s[kW - 1] = 2u * r[kW - 2] + r[kW - 1];
        }
        auto* o = reinterpret_cast<uint16_t*>(out.pixels());
        for (int32_t y = 0; y < kH; ++y) {
            const uint32_t* up = rows.data() + int64_t(y > 0 ? y - 1 : 0) * kW;
            const uint32_t* mid = rows.data() + int64_t(y) * kW;
            const uint32_t* down = rows.data() + int64_t(y < kH - 1 ? y + 1 : kH - 1) * kW;
            uint16_t* d = o + int64_t(y) * kW;
            for (int32_t x = 0; x < kW; ++x) d[x] = uint16_t((2 * (up[x] + mid[x] + down[x]) + 9) / 18);
        }
        benchmark::DoNotOptimize(out.pixels());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

BENCHMARK(SmoothAndCount)->Name("CalibrationSmoothCount/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(PlainBoxSum)->Name("CalibrationSmoothCount/boxsum")->Unit(benchmark::kMillisecond);
