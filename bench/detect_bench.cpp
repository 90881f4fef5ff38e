// Interval detection over a 2048 x 2048 image with about 500 regions of
// three classes: the classification and labelling steps beside a plain
// two-pass 4-connected labelling of the same classes (the steps should stay
// within 2 times it), and the building of the areas from the labels in one
// pass beside one scan of the label image per region.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "bench/labelling.h"
#include "imaging/interval_detect.h"

namespace {

// Builds one synthetic image with three chained detection parts and times them against plain
// loops. The mask part turns codes into classes, the solid part labels that mask, and the area
// part works from the labels, each through a pointer to the result before it. The rows share this
// one scene: a row clears the valid flag of the parts it reruns and leaves the other results as
// they are. The input stays unchanged after construction, so the rows do not depend on their
// order.
constexpr int32_t kSide = 2048;
constexpr int32_t kCells = 23;  // 23 x 23 blobs, some merging: about 500 regions

// The parts point at members of the same object, so a Scene has to stay where it was built; a copy
// would still point into the old one.
struct Scene {
    Scene() {
        source.codes.resize(kSide, kSide);
        source.codes.fill(100);
        std::mt19937 rng(3);
        // Through the lookup table below, 1500 becomes class 1, 2500 class 2 and 4050 class 4. The
        // fill value 100 lies under 1000 and becomes 0.
        const uint16_t codes[] = {1500, 2500, 4050};
        const int32_t cell = kSide / kCells;
        for (int32_t cy = 0; cy < kCells; ++cy)
            for (int32_t cx = 0; cx < kCells; ++cx) {
                // cell is 2048 / 23 = 89, so a centre lies at 22 * 89 + 88 = 2046 at the most,
                // inside the image. Radii run from 15 to 44, so neighbouring discs can overlap,
                // and the later one overwrites the earlier. The loops clip discs at the image
                // edge.
                const int32_t r = 15 + int32_t(rng() % 30);
                const int32_t x0 = cx * cell + int32_t(rng() % uint32_t(cell)), y0 = cy * cell + int32_t(rng() % uint32_t(cell));
                const uint16_t code = codes[rng() % 3];
                for (int32_t y = std::max(0, y0 - r); y <= std::min(kSide - 1, y0 + r); ++y)
                    for (int32_t x = std::max(0, x0 - r); x <= std::min(kSide - 1, x0 + r); ++x)
                        if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r) *source.codes.at(x, y) = code;
            }
        source.lookup.assign(4096, 0);
        for (int c = 1000; c < 4096; ++c) source.lookup[size_t(c)] = c < 2000 ? 1 : c < 3000 ? 2 : c < 4000 ? 0 : 4;
        source.boundaries = true;
        source.minSize = 20;
        source.wizard = &namer;
        maskPart.source = &source;
        solidPart.source = &source;
        solidPart.mask = &maskPart.mask;
        areaPart.source = &source;
        areaPart.regions = &solidPart.labels;
        // The mask has to come before the labels, which are made from it, and the region count can
        // be copied only after both.
        maskPart.run(nullptr);
        solidPart.run(nullptr);
        areaPart.regionCount = solidPart.count;
    }

    verdilux::TIntervalDetect namer;
    verdilux::TDetectSource source;
    verdilux::TIntervalMaskPart maskPart;
    verdilux::TIntervalSolidPart solidPart;
    verdilux::TIntervalAreaPart areaPart;
};

// Built at the first call and then kept. The rows call it ahead of their timed loops, so the
// construction is not measured.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_IntervalClassifyAndLabel(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.maskPart.valid = false;
        s.solidPart.valid = false;
        s.maskPart.run(nullptr);
        s.solidPart.run(nullptr);
        benchmark::DoNotOptimize(s.solidPart.labels.elements());
    }
    state.counters["regions"] = double(s.solidPart.count);
}
BENCHMARK(BM_IntervalClassifyAndLabel)->Unit(benchmark::kMillisecond);

// The two steps alone.
void BM_IntervalMaskStep(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.maskPart.valid = false;
        s.maskPart.run(nullptr);
        benchmark::DoNotOptimize(s.maskPart.mask.elements());
    }
}
BENCHMARK(BM_IntervalMaskStep)->Unit(benchmark::kMillisecond);

void BM_IntervalSolidStep(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.solidPart.valid = false;
        s.solidPart.run(nullptr);
        benchmark::DoNotOptimize(s.solidPart.labels.elements());
    }
}
BENCHMARK(BM_IntervalSolidStep)->Unit(benchmark::kMillisecond);

// The same classes labelled plainly.
void BM_PlainTwoPassLabelling(benchmark::State& state) {
    Scene& s = scene();
    std::vector<int32_t> labels, parent;
    int32_t n = 0;
    for (auto _ : state) {
        // Takes the mask as it stands, so this row times labelling alone, while
        // BM_IntervalClassifyAndLabel also pays for filling the mask.
        n = vxbench::twoPass(s.maskPart.mask, labels, parent);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["regions"] = double(n);
}
BENCHMARK(BM_PlainTwoPassLabelling)->Unit(benchmark::kMillisecond);

void BM_IntervalAreasOnePass(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.areaPart.valid = false;
        s.areaPart.run(nullptr);
        benchmark::DoNotOptimize(s.areaPart.areas.data());
    }
    state.counters["areas"] = double(s.areaPart.count());
}
BENCHMARK(BM_IntervalAreasOnePass)->Unit(benchmark::kMillisecond);

// The areas as one scan of the whole label image per region.
void BM_IntervalAreasPassPerRegion(benchmark::State& state) {
    Scene& s = scene();
    const int32_t n = std::min(s.solidPart.count, verdilux::TIntervalAreaPart::kMaxAreas);
    for (auto _ : state) {
        std::vector<ko::iptr<ko::TArea>> areas;
        // Labels count from 1, hence r + 1. About 500 regions mean some 500 * 2048 * 2048 = 2.1
        // billion label reads a round.
        for (int32_t r = 0; r < n; ++r) areas.emplace_back(new ko::TArea(s.solidPart.labels, r + 1));
        benchmark::DoNotOptimize(areas.data());
    }
    state.counters["areas"] = double(n);
}
BENCHMARK(BM_IntervalAreasPassPerRegion)->Unit(benchmark::kMillisecond);

}  // namespace

