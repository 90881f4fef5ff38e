// The curve fitter: Levenberg-Marquardt over five fixed models, with its own
// numerical guards. Every model value and partial derivative is first tested
// against the double range and gives 0 when it would overflow; derivatives
// below 1e-6 count as 0, and residuals too large to square stay out of the
// sum of squares. Kinetic fits (processing/kfitting.h) use model 3.
//
//   model 1: p0 e^(-p1 x) + p2                                (3 parameters)
//   model 2: p0 (1 - e^(-x/p1))                                (2)
//   model 3: p0 (1 - e^(-x/p1)) + p2                           (3)
//   model 4: p0 (1 - e^(-x/p1)) + p2 (1 - e^(-x/p3)) + p4      (5)
//   model 5: p0 ln(p1 x) + p2                                  (3)
#pragma once

#include <cstdint>
#include <vector>

namespace zi {

struct SrcData {
    double x = 0.0;
    double y = 0.0;

    SrcData() = default;
    SrcData(double px, double py) : x(px), y(py) {}
};

class LMA : public SrcData {
public:
    // Answers of `fit`.
    enum : int32_t {
        FIT_OK = 0,
        // The damped normal matrix could not be inverted, or there are fewer
        // points than parameters (or fewer start values than parameters).
        FIT_SINGULAR = -1,
        FIT_NO_MEMORY = 8,
    };

    LMA();  // model 3, starting values 1, 1, 1
    LMA(int32_t model, const std::vector<double>& start);

    void setModel(int32_t model);
    // 3 for models 1, 3 and 5; 2 for model 2; 5 for model 4; 0 otherwise.
    static int32_t paramCount(int32_t model);

    // Overflow tests of the value and of the derivative number k.
    static bool checkValue(int32_t model, double x, const std::vector<double>& p);
    static bool checkDerivative(int32_t k, int32_t model, double x, const std::vector<double>& p);
    // f(x); 0 when the test fails or the computation does not give a number.
    static double value(int32_t model, double x, const std::vector<double>& p);
    // d(y - f)/dp_k, the residual's derivative; 0 when the test fails, the
    // computation does not give a number, or its magnitude is below 1e-6.
    static double derivative(int32_t k, int32_t model, double x, const std::vector<double>& p);

    // Fits the model to the points from the first paramCount(model) values of
    // `start` and appends the fitted parameters to `result` (FIT_OK); any
    // other answer leaves `result` as it was. At least 27 and at most 100
    // iterations.
    int32_t fit(int32_t model, const std::vector<SrcData>& data, std::vector<double>& result,
                const std::vector<double>& start);

    int32_t model() const { return m_model; }
    int32_t count() const { return m_count; }
    const std::vector<double>& initial() const { return m_initial; }
    const std::vector<double>& params() const { return m_params; }
    // Iterations the last fit ran (t = 0 up to the one that ended it).
    int32_t iterations() const { return m_iterations; }

private:
    int32_t m_count = 3;
    std::vector<double> m_initial;
    std::vector<double> m_params;
    int32_t m_model = 3;
    int32_t m_iterations = 0;
};

}  // namespace zi
