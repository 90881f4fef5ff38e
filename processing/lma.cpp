/*
 * Fits five curve formulas to points by damped least squares (Levenberg-Marquardt). termOf
 * computes the shared exponential, the check functions decide whether a formula can be evaluated
 * without overflow, and valueWith and derivativeWith give 0 where it cannot. The public static
 * functions wrap these after checking the parameter count. fit calls the inner functions directly,
 * having checked the count once, and repeats linearise, solve, try and accept or reject until the
 * error settles or the iterations run out.
 */
#include "processing/lma.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "base/exception.h"
#include "base/matrix.h"

namespace zi {

namespace {

constexpr double kMax = DBL_MAX;
// About 709.78; the exponential of anything larger overflows a double.
const double kLnMax = std::log(DBL_MAX);
// About -13.8; below this exponent the exponential is under 1e-6 and valueWith takes the curve's
// limit instead.
const double kLnSmall = std::log(1e-6);
// A residual of this size or more would overflow when squared, so the error sums leave it out.
const double kSqrtMax = std::sqrt(DBL_MAX);
constexpr double kSmall = 1e-6;

constexpr int32_t kMaxIterations = 100;
constexpr double kTolerance = 1e-6;
// The loop may stop early only when t exceeds this, so at least 27 steps are tried unless the
// matrix turns out singular.
constexpr double kMinIteration = 25.0;
// The damping factor has always been a single-precision 1.2; the fitted
// values depend on its exact double value 1.2000000476837158.
constexpr float kDampingFactor = 1.2f;
constexpr double kStartDamping = 0.01;

// The exponential term of models 1 to 3, computed once per point and
// parameter set and shared by the guards, the value and the derivatives:
// the exponent (-p1 x for model 1, -x / p1 for models 2 and 3; not a number
// when the division faults) and its exponential.
struct Term {
    double exponent = NAN;
    double e = NAN;
};

// Models 4 and 5 get a term that is not a number and work out their own exponentials or logarithm.
Term termOf(int32_t model, double x, const double* p) {
    Term t;
    if (model < 1 || model > 3) return t;
    if (model == 1)
        t.exponent = -p[1] * x;
    else if (p[1] != 0.0)
        t.exponent = -x / p[1];
    if (!std::isnan(t.exponent)) t.e = std::exp(t.exponent);
    return t;
}

// Computations that fault (division by zero, overflow, invalid operation)
// give 0, as the guards promise; here a result that is no finite number.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

// The inner functions index a raw pointer without bounds checks, so this test has to come first.
// An unknown model needs 0 parameters and passes; its value is then 0.
bool enoughParams(int32_t model, const std::vector<double>& p) {
    return int32_t(p.size()) >= LMA::paramCount(model);
}

bool checkValueWith(int32_t model, const double* p, const Term& t) {
    if (model < 1 || model > 3) return true;
    if (std::isnan(t.exponent) || t.exponent > kLnMax) return false;
    const double e = t.e;
    // With e at most 1, kMax / e is at least kMax and no finite p0 passes
    // it: the division is needed only beyond that (the decaying kinetics
    // never get there).
    if (std::fabs(e) > kSmall && !(e <= 1.0 && std::fabs(p[0]) <= kMax) && std::fabs(p[0]) > kMax / e) return false;
    // The sum p0 * e + p2 is tested against the maximum in rearranged form, so that the test
    // itself does not overflow.
    if (model == 1) return kMax - p[0] * e >= p[2];
    if (p[0] * e >= 0) return true;
    return kMax - p[0] * e >= (model == 2 ? p[0] : p[0] + p[2]);
}

bool checkDerivativeWith(int32_t k, int32_t model, double x, const double* p, const Term& t) {
    if (model == 1) {
        if (k == 0) return t.exponent <= kLnMax;
        if (k != 1) return true;
        if (t.exponent > kLnMax) return false;
        return !(std::fabs(t.e) > kSmall && std::fabs(p[0] * x) > kMax / t.e);
    }
    if (model == 2 || model == 3) {
        if (k != 0 && k != 1) return true;
        // A tiny p1 passes here because derivativeWith handles it: p1 = 0 returns 0, and a
        // quotient that overflows is turned into 0 by finiteOr0.
        if (std::fabs(p[1]) <= kSmall) return true;
        if (k == 0) return t.exponent <= kLnMax;
        if (t.exponent > kLnMax) return false;
        return !(std::fabs(t.e) > kSmall && std::fabs(p[0] * x / (p[1] * p[1])) > kMax / t.e);
    }
    return true;
}

// For model 3 with p = (5, 20, 4), x = 20 gives exponent -1 and 5 * (1 - 0.3679) + 4, about 7.16.
// At x = 300 the exponent is -15, below kLnSmall, and the result is the plateau 5 + 4 = 9.
double valueWith(int32_t model, double x, const double* p, const Term& t) {
    if (!checkValueWith(model, p, t)) return 0.0;
    switch (model) {
        case 1:
        case 2:
        case 3: {
            if (!std::isfinite(t.exponent)) return 0.0;
            if (t.exponent < kLnSmall) return model == 1 ? p[2] : model == 2 ? p[0] : p[0] + p[2];
            if (model == 1) return finiteOr0(p[0] * t.e + p[2]);
            if (model == 2) return finiteOr0(p[0] * (1.0 - t.e));
            return finiteOr0(p[0] * (1.0 - t.e) + p[2]);
        }
        case 4: {
            // Either time constant being zero makes the whole value 0, not just its own term.
            if (p[1] == 0.0 || p[3] == 0.0) return 0.0;
            return finiteOr0(p[0] * (1.0 - std::exp(-x / p[1])) + p[2] * (1.0 - std::exp(-x / p[3])) + p[4]);
        }
        case 5: {
            const double a = p[1] * x;
            // The logarithm needs a positive argument, so p1 and x must have the same sign;
            // otherwise the value is 0.
            if (!(a > 0.0) || !std::isfinite(a)) return 0.0;
            return finiteOr0(p[0] * std::log(a) + p[2]);
        }
        default: return 0.0;
    }
}

// Gives the derivative of the residual y - f, which is the negative of the curve's own slope: the
// constant offset yields -1, not 1. fit relies on this sign when it negates the inverse matrix.
double derivativeWith(int32_t k, int32_t model, double x, const double* p, const Term& t) {
    if (!checkDerivativeWith(k, model, x, p, t)) return 0.0;
    double d = 0.0;
    switch (model) {
        case 1: d = k == 0 ? -t.e : k == 1 ? p[0] * x * t.e : k == 2 ? -1.0 : 0.0; break;
        case 2:
        case 3: {
            if (k == 2) {
                d = model == 3 ? -1.0 : 0.0;
                break;
            }
            if (k != 0 && k != 1) break;
            if (p[1] == 0.0) return 0.0;
            d = k == 0 ? t.e - 1.0 : t.e * p[0] * x / (p[1] * p[1]);
            break;
        }
        case 4: {
            if (k == 4) {
                d = -1.0;
                break;
            }
            if (k < 0 || k > 3) break;
            // Parameters come in pairs of amplitude and time constant. k = 2 uses p3 in e - 1, and
            // k = 3 uses p2 as amplitude with p3 as time constant.
            const int32_t scale = k < 2 ? 1 : 3;  // p1 or p3
            if (p[scale] == 0.0) return 0.0;
            const double e = std::exp(-x / p[scale]);
            d = (k & 1) == 0 ? e - 1.0 : e * p[scale - 1] * x / (p[scale] * p[scale]);
            break;
        }
        case 5: {
            if (k == 0) {
                const double a = p[1] * x;
                if (!(a > 0.0) || !std::isfinite(a)) return 0.0;
                d = -std::log(a);
            } else if (k == 1) {
                if (p[1] == 0.0) return 0.0;
                d = -p[0] / p[1];
            } else if (k == 2) {
                d = -1.0;
            }
            break;
        }
        default: break;
    }
    d = finiteOr0(d);
    // Slopes under 1e-6 count as none. If that holds at every point, the parameter's row in A and
    // its entry in g are 0, so the step leaves that parameter unchanged.
    return std::fabs(d) < kSmall ? 0.0 : d;
}

}  // namespace

LMA::LMA() : m_initial{1.0, 1.0, 1.0} {}

LMA::LMA(int32_t model, const std::vector<double>& start) : m_initial(start) { setModel(model); }

void LMA::setModel(int32_t model) {
    m_model = model;
    m_count = paramCount(model);
}

int32_t LMA::paramCount(int32_t model) {
    switch (model) {
        case 1:
        case 3:
        case 5: return 3;
        case 2: return 2;
        case 4: return 5;
        default: return 0;
    }
}

// Only models 1 to 3 are checked; others return true even with too few parameters, while value
// returns 0 for those.
bool LMA::checkValue(int32_t model, double x, const std::vector<double>& p) {
    if (model < 1 || model > 3) return true;
    if (!enoughParams(model, p)) return false;
    return checkValueWith(model, p.data(), termOf(model, x, p.data()));
}

bool LMA::checkDerivative(int32_t k, int32_t model, double x, const std::vector<double>& p) {
    if (model < 1 || model > 3) return true;
    if (!enoughParams(model, p)) return false;
    return checkDerivativeWith(k, model, x, p.data(), termOf(model, x, p.data()));
}

double LMA::value(int32_t model, double x, const std::vector<double>& p) {
    if (!enoughParams(model, p)) return 0.0;
    return valueWith(model, x, p.data(), termOf(model, x, p.data()));
}

double LMA::derivative(int32_t k, int32_t model, double x, const std::vector<double>& p) {
    if (!enoughParams(model, p)) return 0.0;
    return derivativeWith(k, model, x, p.data(), termOf(model, x, p.data()));
}

// On success the parameters are appended to result, so a caller reusing the vector must clear it;
// on failure result is untouched. FIT_OK also comes back when the iterations run out, so it does
// not prove that the fit converged.
int32_t LMA::fit(int32_t model, const std::vector<SrcData>& data, std::vector<double>& result,
                 const std::vector<double>& start) {
    m_model = model;
    m_initial = start;
    m_params = start;
    m_count = paramCount(model);
    m_iterations = 0;
    const int32_t k = m_count;
    const int32_t n = int32_t(data.size());
    // Fewer points than parameters leave the fit undetermined: the start
    // values would come back as if they had been fitted.
    if (n < k || int32_t(start.size()) < k) return FIT_SINGULAR;
    if (k == 0) return FIT_OK;  // a model without parameters: nothing to fit
    // Start values beyond the model's count are dropped.
    m_params.resize(size_t(k));

    double lambda = kStartDamping;
    bool recompute = true;
    double chi2 = 0.0;

    std::vector<double> current, trialValues, trialResiduals;  // per point
    std::vector<double> trial(static_cast<size_t>(k));
    ko::TDoubleMatrix J, Jt, r, A, N, inverse, g, delta;
    try {
        current.resize(size_t(n));
        trialValues.resize(size_t(n));
        trialResiduals.resize(size_t(n));
        // Sizes and positions are given column first: J has a column per parameter and a row per
        // point.
        J.resize(k, n);
        Jt.resize(n, k);
        r.resize(1, n);
        A.resize(k, k);
        N.resize(k, k);
        g.resize(1, k);
        delta.resize(1, k);
    } catch (const std::bad_alloc&) {
        return FIT_NO_MEMORY;
    } catch (const Exception&) {
        return FIT_NO_MEMORY;
    }
    for (int32_t j = 0; j < n; ++j) {
        const double x = data[size_t(j)].x;
        current[size_t(j)] = valueWith(model, x, m_params.data(), termOf(model, x, m_params.data()));
    }

    int32_t t = 0;
    for (; t < kMaxIterations; ++t) {
        // After a rejected step m_params is unchanged, so J, r, A and g still hold and only the
        // damping differs.
        if (recompute) {
            for (int32_t j = 0; j < n; ++j) {
                const double x = data[size_t(j)].x;
                const Term term = termOf(model, x, m_params.data());
                double* row = J.getRow(j);
                for (int32_t i = 0; i < k; ++i) row[i] = derivativeWith(i, model, x, m_params.data(), term);
                *r.at(0, j) = data[size_t(j)].y - current[size_t(j)];
            }
            J.transpose(Jt);
            ko::TDoubleMatrix::multiply(Jt, J, A);
            ko::TDoubleMatrix::multiply(Jt, r, g);
            // Needed once: later on, chi2 is carried over from each accepted trial.
            if (t == 0) {
                chi2 = 0.0;
                for (int32_t j = 0; j < n; ++j) {
                    const double v = *r.at(0, j);
                    if (std::fabs(v) < kSqrtMax) chi2 += v * v;
                }
            }
        }
        // N = A + lambda I, element by element as the sum of the two
        // matrices, into storage that stays allocated
        for (int32_t y = 0; y < k; ++y)
            for (int32_t x = 0; x < k; ++x) *N.at(x, y) = *A.at(x, y) + (x == y ? lambda : 0.0);
        if (N.inverse(inverse) != 0) {
            m_iterations = t + 1;
            return FIT_SINGULAR;
        }
        // This minus sign cancels the negated derivatives in J. Changing the sign in one place
        // alone would send the steps uphill.
        inverse *= -1.0;
        ko::TDoubleMatrix::multiply(inverse, g, delta);
        for (int32_t i = 0; i < k; ++i) trial[size_t(i)] = m_params[size_t(i)] + *delta.at(0, i);

        double chi2Trial = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            const double x = data[size_t(j)].x;
            trialValues[size_t(j)] = valueWith(model, x, trial.data(), termOf(model, x, trial.data()));
            const double s = data[size_t(j)].y - trialValues[size_t(j)];
            trialResiduals[size_t(j)] = s;
            if (std::fabs(s) < kSqrtMax) chi2Trial += s * s;
        }
        // Stops before the trial is accepted, so the last, nearly equal set is discarded and
        // m_params stays.
        if (std::fabs(chi2Trial - chi2) < kTolerance && t > kMinIteration) break;
        // A step that does not lower the error is retried with more damping, from 0.01 to about
        // 0.012; an accepted one lowers it, from 0.01 to about 0.0083.
        if (chi2Trial >= chi2) {
            recompute = false;
            lambda *= double(kDampingFactor);
        } else {
            lambda /= double(kDampingFactor);
            // The swaps leave old values in trial and trialValues, which the next pass overwrites
            // in full before reading them.
            m_params.swap(trial);
            current.swap(trialValues);
            chi2 = chi2Trial;
            recompute = true;
        }
    }
    // A stop at t = 26 counts as 27 iterations; a loop that runs out counts as 100.
    m_iterations = t < kMaxIterations ? t + 1 : kMaxIterations;
    result.insert(result.end(), m_params.begin(), m_params.end());
    return FIT_OK;
}

}  // namespace zi
