// The thermal camera's frame path on 640 x 512 frames of 14 bits:
// `TThermalView::onThermalFrame` (smallest and largest value, contrast
// stretch, calibrated range, the copy into the eight-frame ring and the
// kept frames) followed by `paintThermal` through the 16384-entry colour
// table, beside a plain loop that finds the range, stretches every pixel
// and looks it up in the same table, writing blue, green, red.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/live/thermal_view.h"
#include "experiment/bitmap24.h"

namespace {

constexpr int32_t kW = 640;
constexpr int32_t kH = 512;

struct ThermalBenchSurface : verdilux::TRgbSurface {
    verdilux::TBitmap24 bitmap;
    void setSize(int32_t w, int32_t h) override {
        if (w != bitmap.width || h != bitmap.height) bitmap.setSize(w, h);
    }
    uint8_t* row(int32_t y) override { return reinterpret_cast<uint8_t*>(&bitmap.at(0, y)); }
};

// A scene of 14 bits: a slope with noise, as a thermal camera sees a bench.
ko::TFrameData scene(uint32_t seed) {
    ko::TFrameData f(kW, kH, 14, 2);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 400);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) p[y * kW + x] = uint16_t(6000 + x * 4 + y * 3 + noise(rng));
    return f;
}

std::vector<ko::RGB_PIXEL> table() {
    std::vector<ko::RGB_PIXEL> t(verdilux::TThermalView::kTableSize);
    for (size_t i = 0; i < t.size(); ++i) {
        t[i].blue = uint8_t(i);
        t[i].green = uint8_t(i >> 3);
        t[i].red = uint8_t(i >> 6);
    }
    return t;
}

void ThermalOurs(benchmark::State& state) {
    const ko::TFrameData frames[2] = {scene(1), scene(2)};
    verdilux::TThermalView view;
    view.thermal.irColorTable = table();
    const verdilux::TIrCalibration calibration{true, 0.01f, -20.0f, 0.0f};
    ThermalBenchSurface surface;
    int i = 0;
    for (auto _ : state) {
        view.onThermalFrame(frames[i ^= 1], false, calibration);
        const verdilux::TThermalRange r = view.paintThermal(surface);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(surface.bitmap.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void ThermalPlain(benchmark::State& state) {
    const ko::TFrameData frames[2] = {scene(1), scene(2)};
    const std::vector<ko::RGB_PIXEL> colours = table();
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    int i = 0;
    for (auto _ : state) {
        const auto* src = reinterpret_cast<const uint16_t*>(frames[i ^= 1].pixels());
        const int64_t n = int64_t(kW) * kH;
        uint16_t lo = src[0], hi = src[0];
        for (int64_t k = 0; k < n; ++k) {
            lo = std::min(lo, src[k]);
            hi = std::max(hi, src[k]);
        }
        const float scale = hi > lo ? 16383.0f / float(hi - lo) : 0.0f;
        uint8_t* dst = out.data();
        for (int64_t k = 0; k < n; ++k) {
            const ko::RGB_PIXEL& c = colours[size_t(float(src[k] - lo) * scale)];
            dst[3 * k] = c.blue;
            dst[3 * k + 1] = c.green;
            dst[3 * k + 2] = c.red;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

BENCHMARK(ThermalOurs)->Name("Thermal640/ours");
BENCHMARK(ThermalPlain)->Name("Thermal640/plain");
