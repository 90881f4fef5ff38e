// The kinetic fit over a 64 x 64 area of a 40-frame stack, beside a
// hand-written three-parameter Levenberg-Marquardt with the same constants,
// stop rule and preallocated storage: the fit should stay within twice the
// hand-written one. Both receive their kinetics through the same callbacks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "processing/kfitting.h"

namespace {

// Fits a saturating exponential with an offset to 4096 synthetic pixel kinetics, once through the
// fitting class and once through a fixed-size solver. One stack of curves is built on first use
// and shared. bind hangs it on the callbacks of a fitting object and has to run before compute;
// the hand-written side binds an object too, but calls its callbacks directly.
constexpr int32_t kSide = 64, kFrames = 40;

struct Stack {
    std::vector<float> times;
    std::vector<std::vector<float>> pixels;
    // Pixels are stored row by row, as bind looks them up with y * kSide + x. The true values run
    // from 4 to 7.15 for a, 12 to 24.6 for t and 2 to 5.78 for off; times run from 0 to 78.
    Stack() {
        for (int32_t i = 0; i < kFrames; ++i) times.push_back(2.0f * float(i));
        uint32_t seed = 7;
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const double a = 4.0 + 0.05 * x, t = 12.0 + 0.2 * y, off = 2.0 + 0.03 * (x + y);
                std::vector<float> k(kFrames);
                for (int32_t i = 0; i < kFrames; ++i) {
                    // Unsigned wrap-around serves as the generator's modulus. The upper 24 bits
                    // give a fraction in [0, 1), so noise lies in [-0.02, 0.02).
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.04;
                    k[size_t(i)] = float(a * (1.0 - std::exp(-times[size_t(i)] / t)) + off + noise);
                }
                pixels.push_back(std::move(k));
            }
    }
};

// Static storage keeps the references held by bind's lambdas valid after bind returns.
const Stack& stack() {
    static const Stack s;
    return s;
}

void bind(verdilux::TkFitting& fit) {
    const Stack& s = stack();
    fit.OnGetLabelMap = [](ko::TIntMatrix& m) {
        m.resize(kSide, kSide);
        m.fill(1);
        return true;
    };
    fit.OnGetTimes = [&s](ko::TFloatVector& v) { v.items() = s.times; };
    fit.OnGetPixelKinetic = [&s](int32_t x, int32_t y, ko::TFloatVector& v) { v.items() = s.pixels[size_t(y * kSide + x)]; };
    fit.OnGetAreaCount = [] { return 0; };
    fit.OnGetAreaKinetic = [](int32_t, ko::TFloatVector&) {};
    // startFit gets 0 and any other name 39, the last frame index. OnTimeToFrame returns a time's
    // microsecond count as the frame number, without regard to the 2.0 spacing of times.
    fit.OnFindCheck = [](const std::string& name, verdilux::TFsCheck& c) {
        c.time = name == "startFit" ? 0 : kFrames - 1;
        return true;
    };
    fit.OnTimeToFrame = [](ko::TIME t) { return int32_t(t.microseconds()); };
    fit.OnProgress = [](int32_t) {};
}

void KineticFitCompute(benchmark::State& state) {
    verdilux::TkFitting fit;
    bind(fit);
    for (auto _ : state) {
        fit.compute();
        benchmark::DoNotOptimize(fit.results()[0].elements());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The same method for model 3 written for three parameters: fixed arrays,
// a 3 x 3 Gauss-Jordan inverse, no guards.
class HandLm {
public:
    // p carries the starting guess in and the last accepted values out, even when the result is
    // false. n may be at most kFrames, the size of the member arrays, and p[1] must not be 0, as
    // it is a divisor. Using up all 100 passes still returns true; false means the damped matrix
    // could not be inverted.
    bool fit(const double* x, const double* y, int32_t n, double p[3]) {
        double lambda = 0.01, chi2 = 0.0;
        bool recompute = true;
        for (int32_t j = 0; j < n; ++j) m_cur[j] = value(x[j], p);
        for (int32_t t = 0; t < 100; ++t) {
            if (recompute) {
                double a[3][3] = {}, g[3] = {};
                for (int32_t j = 0; j < n; ++j) {
                    const double e = std::exp(-x[j] / p[1]);
                    // Derivatives of the residual y - value, not of the model: hence -1.0 for the
                    // offset, and the minus sign in the step to trial.
                    const double d[3] = {e - 1.0, e * p[0] * x[j] / (p[1] * p[1]), -1.0};
                    const double r = y[j] - m_cur[j];
                    for (int32_t u = 0; u < 3; ++u) {
                        g[u] += d[u] * r;
                        for (int32_t v = 0; v < 3; ++v) a[u][v] += d[u] * d[v];
                    }
                    // Summed on the first pass alone; later passes carry chi2 over from the
                    // accepted trial.
                    if (t == 0) chi2 += r * r;
                }
                std::copy(&a[0][0], &a[0][0] + 9, &m_a[0][0]);
                std::copy(g, g + 3, m_g);
            }
            double m[3][6];
            for (int32_t u = 0; u < 3; ++u)
                for (int32_t v = 0; v < 6; ++v) m[u][v] = v < 3 ? m_a[u][v] + (u == v ? lambda : 0.0) : (v - 3 == u ? 1.0 : 0.0);
            if (!invert(m)) return false;
            double trial[3];
            for (int32_t u = 0; u < 3; ++u)
                trial[u] = p[u] - (m[u][3] * m_g[0] + m[u][4] * m_g[1] + m[u][5] * m_g[2]);
            double chi2Trial = 0.0;
            for (int32_t j = 0; j < n; ++j) {
                m_trial[j] = value(x[j], trial);
                const double s = y[j] - m_trial[j];
                chi2Trial += s * s;
            }
            // Can first stop at t = 26, the 27th pass. It stands before the acceptance below, so
            // the final trial is dropped.
            if (std::fabs(chi2Trial - chi2) < 1e-6 && t > 25) break;
            // After a trial that is no better, p is unchanged, so m_a and m_g still hold and just
            // the damping grows, for example from 0.01 to about 0.012.
            if (chi2Trial >= chi2) {
                recompute = false;
                lambda *= double(1.2f);
            } else {
                lambda /= double(1.2f);
                std::copy(trial, trial + 3, p);
                // The trial's model values become the current ones, which saves evaluating the
                // model again for the next residuals.
                std::copy(m_trial, m_trial + n, m_cur);
                chi2 = chi2Trial;
                recompute = true;
            }
        }
        return true;
    }

private:
    static double value(double x, const double* p) { return p[0] * (1.0 - std::exp(-x / p[1])) + p[2]; }
    static bool invert(double m[3][6]) {
        for (int32_t c = 0; c < 3; ++c) {
            int32_t best = c;
            for (int32_t r = c + 1; r < 3; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
            // Even the largest entry left in the column is too small to divide by, so the matrix
            // counts as singular.
            if (std::fabs(m[best][c]) < 1e-12) return false;
            if (best != c)
                for (int32_t v = 0; v < 6; ++v) std::swap(m[c][v], m[best][v]);
            // Copied because the division loop overwrites m[c][c] with 1; f below is copied for
            // the same reason.
            const double d = m[c][c];
            for (int32_t v = 0; v < 6; ++v) m[c][v] /= d;
            for (int32_t r = 0; r < 3; ++r)
                if (r != c) {
                    const double f = m[r][c];
                    for (int32_t v = 0; v < 6; ++v) m[r][v] -= f * m[c][v];
                }
        }
        return true;
    }
    double m_a[3][3] = {};
    double m_g[3] = {};
    double m_cur[kFrames] = {};
    double m_trial[kFrames] = {};
};

void HandWrittenLm(benchmark::State& state) {
    // the same callbacks deliver the same data
    verdilux::TkFitting source;
    bind(source);
    HandLm lm;
    ko::TFloatVector kinetic, times;
    double x[kFrames], y[kFrames];
    std::vector<float> out(size_t(kSide) * kSide * 3);
    for (auto _ : state) {
        for (int32_t py = 0; py < kSide; ++py) {
            for (int32_t px = 0; px < kSide; ++px) {
                source.OnGetPixelKinetic(px, py, kinetic);
                source.OnGetTimes(times);
                for (int32_t i = 0; i < kFrames; ++i) {
                    x[i] = double(times[i]) - double(times[0]);
                    y[i] = double(kinetic[i]);
                }
                // Every pixel starts from the same guess, so no result depends on the pixel before
                // it.
                double p[3] = {5.0, 20.0, 4.0};
                // A failed fit leaves its three slots as they were, 0 at first. Pixel (2, 1) owns
                // slots 198 to 200.
                if (lm.fit(x, y, kFrames, p))
                    for (int32_t u = 0; u < 3; ++u) out[size_t((py * kSide + px) * 3 + u)] = float(p[u]);
            }
            source.OnProgress(py);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

}  // namespace

BENCHMARK(KineticFitCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(HandWrittenLm)->Unit(benchmark::kMillisecond);
