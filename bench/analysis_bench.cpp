// The analysis of a 600-frame experiment of 512x256 frames with 10 areas and
// the parameters Fo, Fm and Fv/Fm: label map, averaged kinetics and the
// Numerix computation, beside a hand-written frame-major loop that computes
// the same area means per frame and the same Fv/Fm image and area means.
// Rows AvgKinetics600 and AvgKinetics600x4 (below) time the averaged
// kinetics alone beside a hand-written loop of area means.
// A further benchmark averages the kinetics pixel by pixel through the corrected
// pixels of every frame, the way a kinetic per pixel would walk them.
// Before timing, the rows' results are compared: they must be equal.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/ordered_work.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/error_show.h"
#include "experiment/exp_data.h"
#include "imaging/area.h"
#include "tools/framegen/frame_gen.h"

namespace {

constexpr int kFrames = 600;
constexpr int kAreas = 10;

const char* const kDefinitions = R"(<NUMERIX><ITEM type="none">
  <FORMULA var="Fo" term="frame{0}"/>
  <FORMULA var="Fm" term="frame{fm}"/>
  <FORMULA var="Fv/Fm" term="(Fm-Fo)/Fm"/>
</ITEM></NUMERIX>)";

framegen::TSettings settings() {
    framegen::TSettings s;
    s.discs = kAreas;
    return s;
}

const std::string& workDir() {
    static const vxtest::TempDir scratch;
    return scratch.path();
}

// The experiment: the generator's files in playback order 0, 1, 2, 0, ...,
// a frame every 20 ms, "fm" at the second frame, the discs as areas.
verdilux::TExpData& experiment() {
    static verdilux::TExpData* doc = [] {
        ko::initSync();
        ko::registerMatrixClasses();
        verdilux::setErrorShow([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
        const framegen::TSettings s = settings();
        framegen::generate(s, workDir());
        std::vector<std::unique_ptr<ko::TFrameData>> files;
        for (int k = 0; k < s.files; ++k) {
            files.push_back(std::make_unique<ko::TFrameData>());
            ko::TFStream in(workDir() + "/" + std::to_string(k) + ".dumm", "r");
            files.back()->load(in);
        }
        auto* d = new verdilux::TExpData;
        verdilux::TCameraCallback sink;
        d->getSink(sink);
        sink.onMeasureStart();
        for (int i = 0; i < kFrames; ++i) {
            sink.onMeasureEvent(i * 20, 0x10000);
            sink.onMeasureFrame(i * 20, 0x10000, files[size_t(i % 4 == 3 ? 0 : i % 4)].get());
        }
        sink.onMeasureEnd(0);
        d->Checkpoints.add(verdilux::TFsCheck(ko::TIME(20000), "fm"));
        for (int i = 0; i < s.discs; ++i) {
            ko::TByteMatrix mask;
            ko::TFStream in(workDir() + "/disc" + std::to_string(i) + ".mask", "r");
            ko::TStream::loadObject(in, mask);
            d->Areas.add(new ko::TArea(mask));
        }
        d->Numerix.setDefinitions(kDefinitions);
        return d;
    }();
    return *doc;
}

void analyse(verdilux::TExpData& d) {
    d.Areas.compute();
    d.AvgKinetics.compute();
    d.Numerix.compute();
}

struct THandResult {
    std::vector<std::vector<float>> means;  // per area, per frame
    ko::TFloatMatrix fvfm;
    std::vector<float> fvfmMeans;           // per area
};

// Frame by frame: each corrected frame once, every area summed from it in
// the order of its runs; then Fv/Fm from the frames at 0 and 20 ms.
void handWritten(verdilux::TExpData& d, THandResult& r) {
    const int32_t areas = d.Areas.count(), n = d.Frames.count();
    r.means.assign(size_t(areas), std::vector<float>(size_t(n), 0.0f));
    ko::TFloatMatrix m;
    for (int32_t i = 0; i < n; ++i) {
        d.Frames.getCorrectedFrame(i, m);
        for (int32_t j = 0; j < areas; ++j) {
            float sum = 0;
            for (const ko::TAreaLine& l : d.Areas.getArea(j)->lines()) {
                const float* row = m.getRow(l.row);
                for (int32_t x = l.first; x <= l.last; ++x) sum += row[x];
            }
            r.means[size_t(j)][size_t(i)] = sum / float(d.Areas.getPixelCount(j));
        }
    }
    ko::TFloatMatrix fo, fm;
    d.Frames.getCorrectedFrame(0, fo);
    d.Frames.getCorrectedFrame(1, fm);
    r.fvfm.resize(fo.width(), fo.height());
    for (int64_t k = 0; k < fo.count(); ++k)
        r.fvfm.elements()[k] = (fm.elements()[k] - fo.elements()[k]) / fm.elements()[k];
    r.fvfmMeans.assign(size_t(areas), 0.0f);
    for (int32_t j = 0; j < areas; ++j) {
        double sum = 0;
        for (const ko::TAreaLine& l : d.Areas.getArea(j)->lines())
            for (int32_t x = l.first; x <= l.last; ++x) sum += *r.fvfm.at(x, l.row);
        r.fvfmMeans[size_t(j)] = float(sum / d.Areas.getPixelCount(j));
    }
}

// Pixel by pixel: each pixel's corrected value in every frame.
std::vector<std::vector<float>> pixelMajor(verdilux::TExpData& d) {
    const int32_t areas = d.Areas.count(), n = d.Frames.count();
    std::vector<std::vector<float>> means(size_t(areas), std::vector<float>(size_t(n), 0.0f));
    for (int32_t j = 0; j < areas; ++j) {
        std::vector<float>& v = means[size_t(j)];
        for (const ko::TAreaLine& l : d.Areas.getArea(j)->lines())
            for (int32_t x = l.first; x <= l.last; ++x)
                for (int32_t i = 0; i < n; ++i) v[size_t(i)] += d.Frames.getCorrectedPixel(i, x, l.row);
        for (float& e : v) e /= float(d.Areas.getPixelCount(j));
    }
    return means;
}

bool sameResults(benchmark::State& state) {
    verdilux::TExpData& d = experiment();
    analyse(d);
    THandResult hand;
    handWritten(d, hand);
    const auto slow = pixelMajor(d);
    const int32_t fvfm = d.Pictures.indexOf("Fv/Fm");
    ko::TFloatMatrix picture;
    if (fvfm < 0 || !d.Pictures.getMatrix(fvfm, picture) || d.AvgKinetics.count() != kAreas) {
        state.SkipWithError("the analysis gave no Fv/Fm picture or not one kinetic per area");
        return false;
    }
    for (int32_t j = 0; j < kAreas; ++j)
        if (d.AvgKinetics.getKinetic(j)->items() != hand.means[size_t(j)] || slow[size_t(j)] != hand.means[size_t(j)]) {
            state.SkipWithError("averaged kinetics differ");
            return false;
        }
    for (int64_t k = 0; k < picture.count(); ++k)
        if (!(picture.elements()[k] == hand.fvfm.elements()[k]) &&
            !(std::isnan(picture.elements()[k]) && std::isnan(hand.fvfm.elements()[k]))) {
            state.SkipWithError("Fv/Fm images differ");
            return false;
        }
    for (int32_t j = 0; j < kAreas; ++j)
        if (std::fabs(d.Pictures.getAreaResult(fvfm, j).mean - hand.fvfmMeans[size_t(j)]) > 1e-6f) {
            state.SkipWithError("Fv/Fm area means differ");
            return false;
        }
    return true;
}

void BM_Analysis(benchmark::State& state) {
    if (!sameResults(state)) return;
    verdilux::TExpData& d = experiment();
    for (auto _ : state) analyse(d);
}

void BM_HandWrittenFrameMajor(benchmark::State& state) {
    if (!sameResults(state)) return;
    verdilux::TExpData& d = experiment();
    THandResult r;
    for (auto _ : state) {
        d.Areas.compute();
        handWritten(d, r);
        benchmark::DoNotOptimize(r.fvfmMeans.data());
    }
}

void BM_AveragedKineticsPixelMajor(benchmark::State& state) {
    verdilux::TExpData& d = experiment();
    for (auto _ : state) benchmark::DoNotOptimize(pixelMajor(d));
}

void BM_AveragedKineticsFrameMajor(benchmark::State& state) {
    verdilux::TExpData& d = experiment();
    d.Areas.compute();
    for (auto _ : state) d.AvgKinetics.compute();
}

// Rows AvgKinetics600 and AvgKinetics600x4: the averaged kinetics of the
// 600 frames on one thread (processor time), and spread over four threads
// (time on the wall; the process needs four free processors), each beside
// the hand-written frame-major loop of area means on one thread; aims:
// within 1.1 times the loop on one thread, at most a third of its time on
// four. The "CPU" column of the spread side is the whole process's.
// The experiment has no calibrations: our side sums the stored pixels of
// frames that no correction changes, eight frames side by side, where the
// loop converts each frame into a corrected float frame first (as the
// analysis did before); the sums are the same to the bit.
void handMeans(verdilux::TExpData& d, std::vector<std::vector<float>>& means) {
    const int32_t areas = d.Areas.count(), n = d.Frames.count();
    means.assign(size_t(areas), std::vector<float>(size_t(n), 0.0f));
    ko::TFloatMatrix m;
    for (int32_t i = 0; i < n; ++i) {
        d.Frames.getCorrectedFrame(i, m);
        for (int32_t j = 0; j < areas; ++j) {
            float sum = 0;
            for (const ko::TAreaLine& l : d.Areas.getArea(j)->lines()) {
                const float* row = m.getRow(l.row);
                for (int32_t x = l.first; x <= l.last; ++x) sum += row[x];
            }
            means[size_t(j)][size_t(i)] = sum / float(d.Areas.getPixelCount(j));
        }
    }
}

// The averaged kinetics with work spread over at most `lanes` threads.
void AvgKineticsOurs(benchmark::State& state, int32_t lanes) {
    if (!sameResults(state)) return;
    verdilux::TExpData& d = experiment();
    d.Areas.compute();
    ko::setWorkLanesLimit(lanes);
    for (auto _ : state) d.AvgKinetics.compute();
    state.counters["lanes"] = ko::workLanes();
    ko::setWorkLanesLimit(0);
}

void AvgKineticsHandLoop(benchmark::State& state) {
    if (!sameResults(state)) return;
    verdilux::TExpData& d = experiment();
    d.Areas.compute();
    std::vector<std::vector<float>> means;
    for (auto _ : state) {
        handMeans(d, means);
        benchmark::DoNotOptimize(means.data());
    }
}

BENCHMARK_CAPTURE(AvgKineticsOurs, ours, 1)->Name("AvgKinetics600/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(AvgKineticsHandLoop)->Name("AvgKinetics600/handloop")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AvgKineticsOurs, ours, 4)
    ->Name("AvgKinetics600x4/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(AvgKineticsHandLoop)->Name("AvgKinetics600x4/handloop")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenFrameMajor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AveragedKineticsFrameMajor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AveragedKineticsPixelMajor)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
