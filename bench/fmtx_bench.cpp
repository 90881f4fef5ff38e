// Parameter images over camera-sized frames (1392 x 1040): the image engine
// evaluating Fv/Fm and a four-operator formula, beside a hand-written fused
// loop (the limit: one pass, no intermediate image) and, where Eigen is
// installed, Eigen array expressions (rows "ImageFvFm" and "ImageFourOps"
// for bench/ratios). Also the rank filter by selection
// beside the same rank by a full sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerix/fmtx_numerix.h"

#if __has_include(<Eigen/Core>)
#include <Eigen/Core>
#define VX_BENCH_EIGEN 1
#endif

namespace {

constexpr int32_t kWidth = 1392, kHeight = 1040;

struct Images {
    Images() : f0(kWidth, kHeight), fm(kWidth, kHeight), out(kWidth, kHeight) {
        for (int64_t i = 0; i < f0.count(); ++i) {
            f0.elements()[i] = float(100 + i % 97);
            fm.elements()[i] = float(300 + i % 89);
        }
        engine.setVar("F0", new ko::TFloatMtxVar(new ko::TFloatMatrix(f0)));
        engine.setVar("Fm", new ko::TFloatMtxVar(new ko::TFloatMatrix(fm)));
    }
    ko::TFloatMatrix f0, fm, out;
    ko::TFMtxNumerix engine;
};

void engineRun(benchmark::State& state, const char* term) {
    Images im;
    for (auto _ : state) {
        im.engine.evaluate(term);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * im.f0.count() * 4 * 3);
}

void BM_FvFm_Engine(benchmark::State& state) { engineRun(state, "FvLFm = (Fm - F0) / Fm"); }
void BM_Four_Engine(benchmark::State& state) { engineRun(state, "P = (Fm - F0) / Fm * 2 + F0"); }

// The engine's element rules (0 for a faulting division), in one pass.
inline float quotient(float a, float b) {
    const float q = a / b;
    return std::fabs(q) <= 3.40282347e38f ? q : 0.0f;
}

void BM_FvFm_Fused(benchmark::State& state) {
    Images im;
    for (auto _ : state) {
        const float* a = im.f0.elements();
        const float* b = im.fm.elements();
        float* o = im.out.elements();
        for (int64_t i = 0, n = im.f0.count(); i < n; ++i) o[i] = quotient(b[i] - a[i], b[i]);
        benchmark::ClobberMemory();
    }
}

void BM_Four_Fused(benchmark::State& state) {
    Images im;
    for (auto _ : state) {
        const float* a = im.f0.elements();
        const float* b = im.fm.elements();
        float* o = im.out.elements();
        for (int64_t i = 0, n = im.f0.count(); i < n; ++i) o[i] = quotient(b[i] - a[i], b[i]) * 2.0f + a[i];
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FvFm_Engine)->Name("ImageFvFm/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FvFm_Fused)->Name("ImageFvFm/fused")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Four_Engine)->Name("ImageFourOps/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Four_Fused)->Name("ImageFourOps/fused")->Unit(benchmark::kMillisecond);

#ifdef VX_BENCH_EIGEN
using Map = Eigen::Map<Eigen::ArrayXf>;
using CMap = Eigen::Map<const Eigen::ArrayXf>;

// Plain IEEE division: no zero rule, so slightly less work than the engine.
void BM_FvFm_Eigen(benchmark::State& state) {
    Images im;
    const Eigen::Index n = im.f0.count();
    for (auto _ : state) {
        CMap a(im.f0.elements(), n), b(im.fm.elements(), n);
        Map o(im.out.elements(), n);
        o = (b - a) / b;
        benchmark::ClobberMemory();
    }
}

void BM_Four_Eigen(benchmark::State& state) {
    Images im;
    const Eigen::Index n = im.f0.count();
    for (auto _ : state) {
        CMap a(im.f0.elements(), n), b(im.fm.elements(), n);
        Map o(im.out.elements(), n);
        o = (b - a) / b * 2.0f + a;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FvFm_Eigen)->Name("ImageFvFm/eigen")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Four_Eigen)->Name("ImageFourOps/eigen")->Unit(benchmark::kMillisecond);
#endif

// Rank filter: selection (the filter) beside a full sort of every window.
void BM_Rank5_Selection(benchmark::State& state) {
    ko::TFloatMatrix small(256, 256), out;
    for (int64_t i = 0; i < small.count(); ++i) small.elements()[i] = float((i * 7919) % 1013);
    for (auto _ : state) {
        ko::TFMtxNumerix::median(small, out, 5);
        benchmark::ClobberMemory();
    }
}

void BM_Rank5_Sort(benchmark::State& state) {
    ko::TFloatMatrix small(256, 256), out(256, 256);
    for (int64_t i = 0; i < small.count(); ++i) small.elements()[i] = float((i * 7919) % 1013);
    std::vector<float> list;
    for (auto _ : state) {
        out = small;
        for (int32_t y = 2; y < 254; ++y)
            for (int32_t x = 2; x < 254; ++x) {
                list.clear();
                for (int32_t r = y - 2; r <= y + 2; ++r)
                    for (int32_t c = x - 2; c <= x + 2; ++c) list.push_back(*small.at(c, r));
                std::sort(list.begin(), list.end());
                out.set(x, y, list[2]);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rank5_Selection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rank5_Sort)->Unit(benchmark::kMillisecond);

}  // namespace
