// Formula engine speed beside hand-written loops of the same arithmetic:
// compiling and evaluating a scalar formula of 20 operators, and integral
// and average over a 10,000-point series.
#include <benchmark/benchmark.h>

#include "numerix/map_var.h"
#include "numerix/numerix.h"

namespace {

// Holds the same expression as the hand-written loop in BM_FormulaByHand. Change both together, or
// the two rows no longer time the same arithmetic.
const char* kFormula = "((a + 2) * 3 - b / 5 + 6 * 7 - 8 + 9 / c * 11 - 12 + 13 * 14 - a / 16 + 17 - 18 * b + 20 - 21)";

void BM_FormulaEngine(benchmark::State& state) {
    ko::TNumerix e;
    ko::TNumerix::registerDefaults(e);
    e.setVar("a", new ko::TDoubleVar(1.5));
    e.setVar("b", new ko::TDoubleVar(2.5));
    e.setVar("c", new ko::TDoubleVar(3.5));
    for (auto _ : state) {
        e.evaluate(kFormula);
        ko::TDoubleVar* d = nullptr;
        // Each pass takes its result off the engine's stack, so results do not pile up from one
        // pass to the next.
        ko::popValue(e.stack(), d);
        benchmark::DoNotOptimize(d->value);
        // Comes after the value is read, because d must not be used once its reference is given
        // up.
        d->release();
    }
}
BENCHMARK(BM_FormulaEngine);

void BM_FormulaByHand(benchmark::State& state) {
    // Volatile makes the loop load the inputs again on every pass. With plain constants the
    // compiler could work out r once, about 213.19, and leave nothing to time.
    volatile double va = 1.5, vb = 2.5, vc = 3.5;
    for (auto _ : state) {
        const double a = va, b = vb, c = vc;
        double r = ((a + 2) * 3 - b / 5 + 6 * 7 - 8 + 9 / c * 11 - 12 + 13 * 14 - a / 16 + 17 - 18 * b + 20 - 21);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FormulaByHand);

constexpr int kPoints = 10000;

struct Series {
    Series() {
        ko::TNumerix::registerDefaults(engine);
        auto* m = new ko::TMapVar;
        for (int i = 0; i < kPoints; ++i) {
            // Times run from 0 to 9,999,000 in steps of 1000. The hand loop's factor of 0.000001
            // makes that 0 to 9.999 s, so the 10 s range in the engine's terms reaches past the
            // last point.
            times.push_back(int64_t(i) * 1000);
            values.push_back(i % 17);
            m->add(ko::TIME(times.back()), new ko::TDoubleVar(values.back()));
        }
        engine.setVar("m", m);
    }
    ko::TNumerix engine;
    std::vector<int64_t> times;
    std::vector<double> values;
};

// The series is built before the timed loop, so its 10,000 allocations stay out of the result.
void runTerm(benchmark::State& state, const char* term) {
    Series s;
    for (auto _ : state) {
        s.engine.evaluate(term);
        ko::TDoubleVar* d = nullptr;
        ko::popValue(s.engine.stack(), d);
        benchmark::DoNotOptimize(d->value);
        d->release();
    }
}

void BM_IntegralEngine(benchmark::State& state) { runTerm(state, "integral(m, 0, 10 s)"); }
void BM_AverageEngine(benchmark::State& state) { runTerm(state, "average(m, 0, 10 s)"); }
BENCHMARK(BM_IntegralEngine)->Name("SeriesIntegral10k/ours");
BENCHMARK(BM_AverageEngine)->Name("SeriesAverage10k/ours");

void BM_IntegralByHand(benchmark::State& state) {
    Series s;
    for (auto _ : state) {
        double sum = 0;
        // Starts at 1 because each trapezoid needs the point before it, giving 9,999 of them. The
        // first adds (1 + 0) * 0.5 * 0.001 = 0.0005.
        for (int i = 1; i < kPoints; ++i)
            sum += (s.values[i] + s.values[i - 1]) * 0.5 * ((s.times[i] - s.times[i - 1]) * 0.000001);
        benchmark::DoNotOptimize(sum);
    }
}
void BM_AverageByHand(benchmark::State& state) {
    Series s;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPoints; ++i) sum += s.values[i];
        benchmark::DoNotOptimize(sum / kPoints);
    }
}
BENCHMARK(BM_IntegralByHand)->Name("SeriesIntegral10k/hand");
BENCHMARK(BM_AverageByHand)->Name("SeriesAverage10k/hand");

}  // namespace
