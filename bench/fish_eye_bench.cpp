// The fish-eye correction of a 1360 x 1024 frame beside a plain multiply and
// bilinear loop over the same table (within 1.3 times), and `setParams` with
// unchanged values, which must cost next to nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/frame_data.h"
#include "imaging/fish_eye.h"

namespace {

// Times a correction object and a hand-written loop on the same pseudo-random 12-bit frame, whose
// seed is fixed so that runs compare. The loop borrows the factor and source-position tables the
// object holds after setParams, so both sides work from one geometry. Two further rows time
// setParams itself, with values that stay the same and with one that moves at every call.
constexpr int32_t kW = 1360, kH = 1024;

ko::TFrameData randomFrame() {
    ko::TFrameData f(kW, kH, 12, 2);
    std::mt19937 rng(3);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < f.pixelCount(); ++i) p[i] = uint16_t(rng() & 0xFFF);
    return f;
}

void FishEyeApply(benchmark::State& state) {
    WrapFishEye fish;
    fish.setParams(kW, kH, 1.0, -0.12, 0.0012, 2.9);
    const ko::TFrameData source = randomFrame();
    ko::TFrameData frame(source);
    for (auto _ : state) {
        fish.apply(frame);
        benchmark::DoNotOptimize(frame.pixels());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void PlainMultiplyBilinear(benchmark::State& state) {
    WrapFishEye fish;
    fish.setParams(kW, kH, 1.0, -0.12, 0.0012, 2.9);
    const ko::TFrameData source = randomFrame();
    ko::TFrameData frame(source);
    std::vector<double> work(size_t(kW) * kH);
    const double* factors = fish.factors();
    const double* sources = fish.sources();
    for (auto _ : state) {
        auto* p = reinterpret_cast<uint16_t*>(frame.pixels());
        // All products must be stored before the second pass, which reads neighbours from
        // elsewhere in the frame while it overwrites p in place.
        for (int64_t k = 0; k < int64_t(kW) * kH; ++k) work[size_t(k)] = p[k] * factors[k];
        for (int64_t k = 0; k < int64_t(kW) * kH; ++k) {
            const double sx = sources[2 * k], sy = sources[2 * k + 1];
            uint32_t v = 0;
            // Strict bounds keep the right and lower neighbours inside the frame: sx = 1358.9
            // gives ix = 1358 and reads columns 1358 and 1359, the last one. A position outside
            // leaves v at 0.
            if (sx > 0 && sy > 0 && sx < kW - 1 && sy < kH - 1) {
                const int32_t ix = int32_t(sx), iy = int32_t(sy);
                const double fx = sx - ix, fy = sy - iy;
                const double* r0 = &work[size_t(iy) * kW + size_t(ix)];
                const double* r1 = r0 + kW;
                // With fx = 0.25 and fy = 0.5 the weights are 0.375, 0.125, 0.125 and 0.375; the
                // added 0.5 makes the truncating cast round.
                v = uint32_t(r0[0] * (1 - fx) * (1 - fy) + r0[1] * fx * (1 - fy) + r1[1] * fx * fy + r1[0] * (1 - fx) * fy + 0.5);
            }
            p[k] = uint16_t(v < 4095u ? v : 4095u);
        }
        benchmark::DoNotOptimize(frame.pixels());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void FishEyeSetParamsUnchanged(benchmark::State& state) {
    WrapFishEye fish;
    fish.setParams(kW, kH, 1.0, -0.12, 0.0012, 2.9);
    for (auto _ : state) {
        fish.setParams(kW, kH, 1.0, -0.12, 0.0012, 2.9);
        benchmark::DoNotOptimize(fish.builds());
    }
}

void FishEyeBuild(benchmark::State& state) {
    WrapFishEye fish;
    double k2 = 2.9;
    for (auto _ : state) {
        // The step is far above the spacing of doubles near 2.9, so each call gets a new value.
        k2 += 1e-9;
        fish.setParams(kW, kH, 1.0, -0.12, 0.0012, k2);
        benchmark::DoNotOptimize(fish.factors());
    }
}

}  // namespace

BENCHMARK(FishEyeApply)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMultiplyBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(FishEyeSetParamsUnchanged);
BENCHMARK(FishEyeBuild)->Unit(benchmark::kMillisecond);
