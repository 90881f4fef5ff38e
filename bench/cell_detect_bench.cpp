// The laser sorter's cell detection on a 1392 x 1040 16-bit frame with
// about 300 cells: the whole chain (level mask, labelling with the small
// pieces dropped, the cells with their means, tracking against the cells of
// the frame before) beside a plain threshold, two-pass 4-connected
// labelling and one pass that sums every label's pixel count and values.
// Aim: the chain within 1.5 times the plain side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/labelling.h"
#include "devices/other/cell_detect.h"

namespace {

constexpr int32_t kWidth = 1392, kHeight = 1040;
constexpr uint16_t kLevel = 800;

struct CellScene {
    CellScene() : frame(kWidth, kHeight, 12, 2) {
        auto* px = reinterpret_cast<uint16_t*>(frame.pixels());
        std::mt19937 rng(11);
        for (int64_t i = 0; i < frame.pixelCount(); ++i) px[i] = uint16_t(100 + rng() % 400);
        // a grid of 20 x 15 discs of radius 8 to 20 at jittered places
        const int32_t cw = kWidth / 20, ch = kHeight / 15;
        for (int32_t gy = 0; gy < 15; ++gy)
            for (int32_t gx = 0; gx < 20; ++gx) {
                const int32_t r = 8 + int32_t(rng() % 13);
                const int32_t x0 = gx * cw + cw / 2 + int32_t(rng() % 11) - 5;
                const int32_t y0 = gy * ch + ch / 2 + int32_t(rng() % 11) - 5;
                const uint16_t base = uint16_t(1000 + rng() % 2000);
                for (int32_t y = std::max(0, y0 - r); y <= std::min(kHeight - 1, y0 + r); ++y)
                    for (int32_t x = std::max(0, x0 - r); x <= std::min(kWidth - 1, x0 + r); ++x)
                        if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r)
                            px[int64_t(y) * kWidth + x] = uint16_t(base + rng() % 100);
            }
    }
    ko::TFrameData frame;
};

const CellScene& cellScene() {
    static CellScene s;
    return s;
}

void CellChainOurs(benchmark::State& state) {
    const CellScene& s = cellScene();
    ko::TLevelDetect level;
    ko::TSolidDetect solid;
    ko::TAreaDetect areas;
    ko::TCompareDetect tracked;
    const ko::TSortRule rule(200, 1000);
    level.level = kLevel;
    for (auto _ : state) {
        level.detect(s.frame);
        solid.detect(level);
        areas.detect(solid, s.frame);
        tracked.compare(areas, &rule);
        benchmark::DoNotOptimize(tracked.getAreas().get());
    }
    state.counters["cells"] = double(tracked.getAreas()->count());
}
BENCHMARK(CellChainOurs)->Name("CellChain1392/ours")->Unit(benchmark::kMillisecond);

void CellChainTwoPass(benchmark::State& state) {
    const CellScene& s = cellScene();
    ko::TByteMatrix mask(kWidth, kHeight);
    std::vector<int32_t> labels, parent;
    std::vector<int64_t> counts;
    std::vector<double> sums;
    int32_t kept = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            const auto* px = reinterpret_cast<const uint16_t*>(s.frame.getRow(y));
            uint8_t* m = mask.getRow(y);
            for (int32_t x = 0; x < kWidth; ++x) m[x] = px[x] > kLevel ? 1 : 0;
        }
        const int32_t n = vxbench::twoPass(mask, labels, parent);
        counts.assign(size_t(n) + 1, 0);
        sums.assign(size_t(n) + 1, 0.0);
        const auto* px = reinterpret_cast<const uint16_t*>(s.frame.pixels());
        for (size_t i = 0; i < labels.size(); ++i) {
            const int32_t l = labels[i];
            ++counts[size_t(l)];
            sums[size_t(l)] += px[i];
        }
        kept = 0;
        for (int32_t i = 1; i <= n; ++i) kept += counts[size_t(i)] >= 200;
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["cells"] = double(kept);
}
BENCHMARK(CellChainTwoPass)->Name("CellChain1392/twopass")->Unit(benchmark::kMillisecond);

}  // namespace
