#include "processing/lma.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "base/exception.h"
#include "base/matrix.h"

namespace zi {

namespace {

constexpr double kMax = DBL_MAX;
const double kLnMax = std::log(DBL_MAX);
const double kLnSmall = std::log(1e-6);
const double kSqrtMax = std::sqrt(DBL_MAX);
constexpr double kSmall = 1e-6;

constexpr int32_t kMaxIterations = 100;
constexpr double kTolerance = 1e-6;
constexpr double kMinIteration = 25.0;
// The damping factor has always been a single-precision 1.2; the fitted
// values depend on its exact double value 1.2000000476837158.
constexpr float kDampingFactor = 1.2f;
constexpr double kStartDamping = 0.01;

// The exponent of the model's exponential term: -p1 x for model 1, -x/p1
// for models 2 and 3. Not a number when the division faults.
double exponentOf(int32_t model, double x, const std::vector<double>& p) {
    if (model == 1) return -p[1] * x;
    if (p[1] == 0.0) return NAN;
    return -x / p[1];
}

// Computations that fault (division by zero, overflow, invalid operation)
// give 0, as the guards promise; here a result that is no finite number.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

bool enoughParams(int32_t model, const std::vector<double>& p) {
    return int32_t(p.size()) >= LMA::paramCount(model);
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

bool LMA::checkValue(int32_t model, double x, const std::vector<double>& p) {
    if (model < 1 || model > 3) return true;
    if (!enoughParams(model, p)) return false;
    const double exponent = exponentOf(model, x, p);
    if (std::isnan(exponent)) return false;
    if (exponent > kLnMax) return false;
    const double e = std::exp(exponent);
    if (std::fabs(e) > kSmall && std::fabs(p[0]) > kMax / e) return false;
    if (model == 1) return kMax - p[0] * e >= p[2];
    if (p[0] * e >= 0) return true;
    return kMax - p[0] * e >= (model == 2 ? p[0] : p[0] + p[2]);
}

bool LMA::checkDerivative(int32_t k, int32_t model, double x, const std::vector<double>& p) {
    if (model == 1) {
        if (!enoughParams(model, p)) return false;
        const double exponent = -p[1] * x;
        if (k == 0) return exponent <= kLnMax;
        if (k != 1) return true;
        if (exponent > kLnMax) return false;
        const double e = std::exp(exponent);
        return !(std::fabs(e) > kSmall && std::fabs(p[0] * x) > kMax / e);
    }
    if (model == 2 || model == 3) {
        if (!enoughParams(model, p)) return false;
        if (k != 0 && k != 1) return true;
        if (std::fabs(p[1]) <= kSmall) return true;
        const double exponent = -x / p[1];
        if (k == 0) return exponent <= kLnMax;
        if (exponent > kLnMax) return false;
        const double e = std::exp(exponent);
        return !(std::fabs(e) > kSmall && std::fabs(p[0] * x / (p[1] * p[1])) > kMax / e);
    }
    return true;
}

double LMA::value(int32_t model, double x, const std::vector<double>& p) {
    if (!enoughParams(model, p) || !checkValue(model, x, p)) return 0.0;
    switch (model) {
        case 1:
        case 2:
        case 3: {
            const double exponent = exponentOf(model, x, p);
            if (!std::isfinite(exponent)) return 0.0;
            if (exponent < kLnSmall) return model == 1 ? p[2] : model == 2 ? p[0] : p[0] + p[2];
            const double e = std::exp(exponent);
            if (model == 1) return finiteOr0(p[0] * e + p[2]);
            if (model == 2) return finiteOr0(p[0] * (1.0 - e));
            return finiteOr0(p[0] * (1.0 - e) + p[2]);
        }
        case 4: {
            if (p[1] == 0.0 || p[3] == 0.0) return 0.0;
            return finiteOr0(p[0] * (1.0 - std::exp(-x / p[1])) + p[2] * (1.0 - std::exp(-x / p[3])) + p[4]);
        }
        case 5: {
            const double a = p[1] * x;
            if (!(a > 0.0) || !std::isfinite(a)) return 0.0;
            return finiteOr0(p[0] * std::log(a) + p[2]);
        }
        default: return 0.0;
    }
}

double LMA::derivative(int32_t k, int32_t model, double x, const std::vector<double>& p) {
    if (!enoughParams(model, p) || !checkDerivative(k, model, x, p)) return 0.0;
    double d = 0.0;
    switch (model) {
        case 1: {
            const double e = std::exp(-p[1] * x);
            d = k == 0 ? -e : k == 1 ? p[0] * x * e : k == 2 ? -1.0 : 0.0;
            break;
        }
        case 2:
        case 3: {
            if (k == 2) {
                d = model == 3 ? -1.0 : 0.0;
                break;
            }
            if (k != 0 && k != 1) break;
            if (p[1] == 0.0) return 0.0;
            const double e = std::exp(-x / p[1]);
            d = k == 0 ? e - 1.0 : e * p[0] * x / (p[1] * p[1]);
            break;
        }
        case 4: {
            if (k == 4) {
                d = -1.0;
                break;
            }
            if (k < 0 || k > 3) break;
            const int32_t scale = k < 2 ? 1 : 3;  // p1 or p3
            if (p[size_t(scale)] == 0.0) return 0.0;
            const double e = std::exp(-x / p[size_t(scale)]);
            d = (k & 1) == 0 ? e - 1.0 : e * p[size_t(scale - 1)] * x / (p[size_t(scale)] * p[size_t(scale)]);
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
    return std::fabs(d) < kSmall ? 0.0 : d;
}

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
    m_params.resize(size_t(k));

    double lambda = kStartDamping;
    bool recompute = true;
    double chi2 = 0.0;

    std::vector<double> current, trialValues, trialResiduals;  // per point
    std::vector<double> trial(static_cast<size_t>(k));
    ko::TDoubleMatrix J, Jt, r, A, D, N, inverse, g, delta;
    try {
        current.resize(size_t(n));
        trialValues.resize(size_t(n));
        trialResiduals.resize(size_t(n));
        J.resize(k, n);
        Jt.resize(n, k);
        r.resize(1, n);
        A.resize(k, k);
        D.resize(k, k);
        N.resize(k, k);
        g.resize(1, k);
        delta.resize(1, k);
    } catch (const std::bad_alloc&) {
        return FIT_NO_MEMORY;
    } catch (const Exception&) {
        return FIT_NO_MEMORY;
    }
    for (int32_t j = 0; j < n; ++j) current[size_t(j)] = value(model, data[size_t(j)].x, m_params);

    int32_t t = 0;
    for (; t < kMaxIterations; ++t) {
        if (recompute) {
            for (int32_t j = 0; j < n; ++j) {
                double* row = J.getRow(j);
                for (int32_t i = 0; i < k; ++i) row[i] = derivative(i, model, data[size_t(j)].x, m_params);
                *r.at(0, j) = data[size_t(j)].y - current[size_t(j)];
            }
            J.transpose(Jt);
            ko::TDoubleMatrix::multiply(Jt, J, A);
            ko::TDoubleMatrix::multiply(Jt, r, g);
            if (t == 0) {
                chi2 = 0.0;
                for (int32_t j = 0; j < n; ++j) {
                    const double v = *r.at(0, j);
                    if (std::fabs(v) < kSqrtMax) chi2 += v * v;
                }
            }
        }
        D.setIdentity(k, k);
        D *= lambda;
        N = A;
        N += D;
        if (N.inverse(inverse) != 0) {
            m_iterations = t + 1;
            return FIT_SINGULAR;
        }
        inverse *= -1.0;
        ko::TDoubleMatrix::multiply(inverse, g, delta);
        for (int32_t i = 0; i < k; ++i) trial[size_t(i)] = m_params[size_t(i)] + *delta.at(0, i);

        double chi2Trial = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            trialValues[size_t(j)] = value(model, data[size_t(j)].x, trial);
            const double s = data[size_t(j)].y - trialValues[size_t(j)];
            trialResiduals[size_t(j)] = s;
            if (std::fabs(s) < kSqrtMax) chi2Trial += s * s;
        }
        if (std::fabs(chi2Trial - chi2) < kTolerance && t > kMinIteration) break;
        if (chi2Trial >= chi2) {
            recompute = false;
            lambda *= double(kDampingFactor);
        } else {
            lambda /= double(kDampingFactor);
            m_params.swap(trial);
            current.swap(trialValues);
            chi2 = chi2Trial;
            recompute = true;
        }
    }
    m_iterations = t < kMaxIterations ? t + 1 : kMaxIterations;
    result.insert(result.end(), m_params.begin(), m_params.end());
    return FIT_OK;
}

}  // namespace zi
