// Row AvgKinetic600: the Pre-processing page's averaged kinetics of a
// half-frame mask over 600 frames of 1360 x 1024, read one at a time through
// a source into one reused matrix and handed to the main thread point by
// point, beside a plain single-pass mean over the same frames on one thread
// (time on the wall for both: the kinetics run on a pool job; aim within
// 1.5 times). Row AvgKineticHandOver: 600 frames of one pixel, so the time
// per point is the main-thread hand-over (counter s_per_point).
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/preprocess/avg_kinetic.h"
#include "app/preprocess/source.h"
#include "base/sync.h"
#include "base/thread.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"

namespace {

// Frames made on request: the same cheap pattern for both sides.
class PatternSource : public verdilux::TSource {
public:
    PatternSource(int32_t w, int32_t h, int32_t n) : width(w), height(h), frames(n) { hasFrames = true; }
    void getFrame(int32_t index, ko::TFloatMatrix& frame) override { fill(index, frame); }
    void getFrameAt(ko::TIME, ko::TFloatMatrix&) override {}
    void getKinetic(int32_t, int32_t, std::vector<float>&) override {}
    int32_t count() override { return frames; }
    ko::TTimeVector times() override {
        ko::TTimeVector t;
        for (int32_t i = 0; i < frames; ++i) t.add(ko::TIME(int64_t(i) * 20000));
        return t;
    }
    ko::TIME time(int32_t index) override { return ko::TIME(int64_t(index) * 20000); }

    void fill(int32_t index, ko::TFloatMatrix& frame) const {
        if (frame.width() != width || frame.height() != height) frame.resize(width, height);
        for (int32_t y = 0; y < height; ++y) {
            float* row = frame.getRow(y);
            for (int32_t x = 0; x < width; ++x) row[x] = float((x + y + index) & 4095);
        }
    }
    int32_t width, height, frames;
};

struct Runtime {
    Runtime() {
        ko::initSync();
        ko::initThreads();
    }
};

ko::TByteMatrix halfMask(int32_t w, int32_t h) {
    ko::TByteMatrix mask(w, h);
    mask.fill(0);
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w; ++x) *mask.at(x, y) = 1;
    return mask;
}

void runAverager(benchmark::State& state, int32_t w, int32_t h, int32_t n, bool perPoint) {
    static Runtime runtime;
    PatternSource source(w, h, n);
    ko::TVxChart chart;
    ko::TVxLinAxis yAxis, xAxis;
    ko::TVxLineSeries series(&chart, &yAxis, &xAxis);
    verdilux::TAvgKinetic avg;
    avg.setMask(h == 1 ? [&] {
        ko::TByteMatrix one(w, h);
        one.fill(1);
        return one;
    }()
                       : halfMask(w, h));
    avg.setSource(&source);
    avg.setSeries(&series);
    for (auto _ : state) {
        avg.start();
        while (series.xValues.size() < size_t(n)) ko::pumpSyncRequests(50);
        avg.cancel();
        state.PauseTiming();
        series.xValues.clear();
        series.yValues.clear();
        state.ResumeTiming();
    }
    if (perPoint) state.counters["s_per_point"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                                     benchmark::Counter::kIsRate |
                                                                         benchmark::Counter::kInvert);
}

void AvgKineticOurs(benchmark::State& state) { runAverager(state, 1360, 1024, 600, false); }

void AvgKineticPlainMean(benchmark::State& state) {
    PatternSource source(1360, 1024, 600);
    const ko::TByteMatrix mask = halfMask(1360, 1024);
    std::vector<double> means(600);
    ko::TFloatMatrix frame;
    for (auto _ : state) {
        for (int32_t i = 0; i < 600; ++i) {
            source.fill(i, frame);
            double sum = 0;
            int64_t count = 0;
            for (int32_t y = 0; y < 1024; ++y) {
                const uint8_t* m = mask.getRow(y);
                const float* v = frame.getRow(y);
                for (int32_t x = 0; x < 1360; ++x)
                    if (m[x]) {
                        sum += v[x];
                        ++count;
                    }
            }
            means[size_t(i)] = sum / double(count);
        }
        benchmark::DoNotOptimize(means.data());
    }
}

void AvgKineticHandOver(benchmark::State& state) { runAverager(state, 1, 1, 600, true); }

}  // namespace

BENCHMARK(AvgKineticOurs)->Name("AvgKinetic600/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AvgKineticPlainMean)->Name("AvgKinetic600/plainmean")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AvgKineticHandOver)->Name("AvgKineticHandOver")->Unit(benchmark::kMillisecond)->UseRealTime();
