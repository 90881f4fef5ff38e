/*
 * Tests the least-squares fitter for its five curve models, from the single value up to the whole
 * fit. Value and derivative are static and are checked against formulas written out here; the fit
 * tests then use the value function to make their points. A fit returns a status, appends the
 * parameters it found to the caller's list and keeps them in the object, which can be reused.
 * Because points made by the fitter's own function cannot show an error in the minimum under
 * noise, the last test compares with scipy.
 */
#include "processing/lma.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/tests/python_util.h"
#include "base/tests/test_util.h"

using zi::LMA;
using zi::SrcData;

namespace {

// The points come from the model function itself, so at the parameters p every residual is exactly
// 0. They begin at x = 0, where model 5 would take the logarithm of 0.
std::vector<SrcData> onCurve(int32_t model, const std::vector<double>& p, int32_t n, double step = 1.0) {
    std::vector<SrcData> points;
    for (int32_t i = 0; i < n; ++i) points.emplace_back(i * step, LMA::value(model, i * step, p));
    return points;
}

}  // namespace

TEST(Lma, ParameterCountsAndConstruction) {
    // The numbers 1 to 5 are models; 0, 6 and negative numbers have no parameters.
    const std::pair<int32_t, int32_t> counts[] = {{1, 3}, {2, 2}, {3, 3}, {4, 5}, {5, 3}, {0, 0}, {6, 0}, {-1, 0}};
    for (auto [model, n] : counts) EXPECT_EQ(LMA::paramCount(model), n) << model;
    const LMA plain;
    EXPECT_EQ(plain.model(), 3);
    EXPECT_EQ(plain.count(), 3);
    EXPECT_EQ(plain.initial(), (std::vector<double>{1, 1, 1}));
    EXPECT_TRUE(plain.params().empty());
    const LMA four(4, {1, 2, 3, 4, 5});
    EXPECT_EQ(four.count(), 5);
    EXPECT_EQ(four.initial().size(), 5u);
}

TEST(Lma, ModelValues) {
    // Long enough for model 4, which takes five. The other models read the first two or three and
    // ignore the rest.
    const std::vector<double> p = {2.0, 0.5, 1.0, 3.0, 0.25};
    const double x = 1.5;
    EXPECT_DOUBLE_EQ(LMA::value(1, x, p), 2.0 * std::exp(-0.5 * x) + 1.0);
    EXPECT_DOUBLE_EQ(LMA::value(2, x, p), 2.0 * (1 - std::exp(-x / 0.5)));
    EXPECT_DOUBLE_EQ(LMA::value(3, x, p), 2.0 * (1 - std::exp(-x / 0.5)) + 1.0);
    EXPECT_DOUBLE_EQ(LMA::value(4, x, p), 2.0 * (1 - std::exp(-x / 0.5)) + 1.0 * (1 - std::exp(-x / 3.0)) + 0.25);
    EXPECT_DOUBLE_EQ(LMA::value(5, x, p), 2.0 * std::log(0.5 * x) + 1.0);
    EXPECT_EQ(LMA::value(7, x, p), 0.0);
    // far into the decay (p1 x above about 13.8) the value is exactly the
    // offset, and for models 2 and 3 exactly the plateau
    EXPECT_EQ(LMA::value(1, 30.0, {7.0, 0.5, 1.25}), 1.25);
    // exp(-20) is about 2e-9 and would still show in a double next to 8.25. Equality holds because
    // the model drops exponentials this small.
    EXPECT_EQ(LMA::value(3, 100.0, {7.0, 5.0, 1.25}), 8.25);
    EXPECT_EQ(LMA::value(2, 100.0, {7.0, 5.0}), 7.0);
}

// What cannot be computed comes back as 0, not as infinity or NaN. exp overflows above about
// 709.78, which the exponent 1000 passes. exp(700) is about 1e304 and still fits, but times 1e10
// it is beyond the largest double, about 1.8e308, so the factor has to be checked as well.
TEST(Lma, OverflowAndFaultsGiveZero) {
    // -x / p1 beyond ln(DBL_MAX): the exponential would overflow
    EXPECT_FALSE(LMA::checkValue(3, 1000.0, {1.0, -1.0, 0.0}));
    EXPECT_EQ(LMA::value(3, 1000.0, {1.0, -1.0, 0.0}), 0.0);
    EXPECT_EQ(LMA::derivative(0, 3, 1000.0, {1.0, -1.0, 0.0}), 0.0);
    EXPECT_EQ(LMA::value(1, -1000.0, {1.0, 1.0, 0.0}), 0.0);
    // p0 e beyond the double range
    EXPECT_FALSE(LMA::checkValue(1, -700.0, {1e10, 1.0, 0.0}));
    EXPECT_TRUE(LMA::checkValue(1, 1.0, {1.0, 1.0, 0.0}));
    // the sum would pass the largest double
    EXPECT_FALSE(LMA::checkValue(1, 1.0, {DBL_MAX / 2, 0.0, DBL_MAX}));
    // Here p1 is 0, so the exponential is 1 and both terms fit a double; only their sum, 1.5 times
    // the largest one, does not.
    EXPECT_EQ(LMA::value(1, 1.0, {DBL_MAX / 2, 0.0, DBL_MAX}), 0.0);
    // divisions and logarithms that fault
    EXPECT_EQ(LMA::value(3, 1.0, {1.0, 0.0, 0.0}), 0.0);
    // The logarithm of -2, then that of 0.
    EXPECT_EQ(LMA::value(5, 1.0, {1.0, -2.0, 0.0}), 0.0);
    EXPECT_EQ(LMA::value(5, 0.0, {1.0, 2.0, 0.0}), 0.0);
    // Model 5 divides p0 by p1 here, and model 3 divides by the square of p1, so a p1 of 0 has to
    // be caught in the derivatives too.
    EXPECT_EQ(LMA::derivative(1, 5, 1.0, {1.0, 0.0, 0.0}), 0.0);
    EXPECT_EQ(LMA::derivative(1, 3, 1.0, {1.0, 0.0, 0.0}), 0.0);
    // too few parameters for the model
    EXPECT_EQ(LMA::value(4, 1.0, {1.0, 2.0, 3.0}), 0.0);
}

// The residual is y minus the model, so each derivative has the opposite sign of the model's own:
// the offset gives -1, not 1.
TEST(Lma, DerivativesOfTheResidual) {
    const std::vector<double> p = {2.0, 0.5, 1.0, 3.0, 0.25};
    const double x = 1.5, e = std::exp(-x / 0.5), e1 = std::exp(-0.5 * x), e2 = std::exp(-x / 3.0);
    // Here k is the index of the parameter. The divisors 0.25 and 9.0 are the squares of p1 = 0.5
    // and p3 = 3. An index past the model's parameters and an unknown model both give 0.
    const struct {
        int32_t model, k;
        double expected;
    } cases[] = {
        {1, 0, -e1},   {1, 1, 2.0 * x * e1}, {1, 2, -1.0}, {1, 3, 0.0},
        {2, 0, e - 1}, {2, 1, e * 2.0 * x / 0.25}, {2, 2, 0.0},
        {3, 0, e - 1}, {3, 1, e * 2.0 * x / 0.25}, {3, 2, -1.0},
        {4, 0, e - 1}, {4, 1, e * 2.0 * x / 0.25}, {4, 2, e2 - 1}, {4, 3, e2 * 1.0 * x / 9.0}, {4, 4, -1.0},
        {5, 0, -std::log(0.5 * x)}, {5, 1, -2.0 / 0.5}, {5, 2, -1.0},
        {0, 0, 0.0},   {6, 1, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LMA::derivative(c.k, c.model, x, p), c.expected) << c.model << "/" << c.k;
    // a derivative of magnitude 5e-7 counts as 0: -e with e = 5e-7
    const double p1 = -std::log(5e-7);
    ASSERT_NEAR(std::exp(-p1), 5e-7, 1e-20);
    EXPECT_EQ(LMA::derivative(0, 1, 1.0, {1.0, p1, 0.0}), 0.0);
    // Lowering p1 by 1 raises the magnitude by the factor e to about 1.36e-6, which is kept, so
    // the cutoff lies between the two values.
    EXPECT_NE(LMA::derivative(0, 1, 1.0, {1.0, p1 - 1.0, 0.0}), 0.0);
}

TEST(Lma, PointsOnTheCurveGiveTheirOwnParametersAfter27Iterations) {
    const std::vector<double> p = {5.0, 20.0, 4.0};
    LMA lma;
    std::vector<double> result;
    // The start values are the solution, so the sum of squares is already 0 and no step can lower
    // it. The fit still has to end by itself and report success.
    ASSERT_EQ(lma.fit(3, onCurve(3, p, 40), result, p), LMA::FIT_OK);
    EXPECT_EQ(result, p);  // exactly: every trial is rejected
    // With every trial rejected the count depends only on the damping and the stopping rule, so a
    // change to either shows here.
    EXPECT_EQ(lma.iterations(), 27);
    EXPECT_EQ(lma.params(), p);
    // reuse resets the state and appends to the caller's list
    result = {-1.0};
    const std::vector<double> q = {2.0, 0.5, 1.0};
    ASSERT_EQ(lma.fit(1, onCurve(1, q, 12, 0.25), result, q), LMA::FIT_OK);
    // The -1 in front stays: fit() appends, so a caller who wants only the new parameters has to
    // clear the list first.
    EXPECT_EQ(result, (std::vector<double>{-1.0, 2.0, 0.5, 1.0}));
    EXPECT_EQ(lma.model(), 1);
}

TEST(Lma, FitsFromOtherStartValues) {
    const struct {
        int32_t model;
        std::vector<double> truth, start;
        double step;
    } cases[] = {
        {3, {7.5, 12.0, 3.0}, {5.0, 20.0, 4.0}, 1.0},
        {1, {4.0, 0.3, 1.0}, {3.0, 0.5, 0.5}, 0.5},
        {2, {6.0, 8.0}, {5.0, 10.0}, 1.0},
        // p0 ln(p1 x) + p2 = p0 ln x + (p0 ln p1 + p2): only the curve is
        // determined, not p1 and p2 apart
        {5, {2.0, 3.0, 1.0}, {1.5, 2.0, 0.5}, 0.5},
    };
    for (const auto& c : cases) {
        std::vector<SrcData> points;
        // Starts at 1, because model 5 has no value at x = 0.
        for (int32_t i = 1; i <= 40; ++i) points.emplace_back(i * c.step, LMA::value(c.model, i * c.step, c.truth));
        LMA lma;
        std::vector<double> result;
        ASSERT_EQ(lma.fit(c.model, points, result, c.start), LMA::FIT_OK) << c.model;
        ASSERT_EQ(result.size(), c.truth.size());
        // The curve is compared for all models, since it is determined even where single
        // parameters are not.
        for (const SrcData& d : points) EXPECT_NEAR(LMA::value(c.model, d.x, result), d.y, 1e-3) << c.model;
        if (c.model != 5) {
            for (size_t i = 0; i < result.size(); ++i)
                EXPECT_NEAR(result[i], c.truth[i], 1e-3 * std::fabs(c.truth[i])) << c.model;
        }
        // 27 is the count when no trial is accepted, and a fit that makes progress needs at least
        // as many. The upper bound of 100 catches one that does not settle.
        EXPECT_GE(lma.iterations(), 27);
        EXPECT_LE(lma.iterations(), 100);
    }
}

TEST(Lma, FailuresLeaveTheResultAlone) {
    LMA lma;
    // A marker value: a failed fit must neither clear the list nor append to it.
    std::vector<double> result = {42.0};
    // fewer points than parameters: an empty range, a single point
    EXPECT_EQ(lma.fit(3, {}, result, {5, 20, 4}), LMA::FIT_SINGULAR);
    EXPECT_EQ(lma.fit(3, {SrcData(0.0, 1.0)}, result, {5, 20, 4}), LMA::FIT_SINGULAR);
    EXPECT_EQ(lma.fit(3, {SrcData(0.0, 1.0), SrcData(1.0, 2.0)}, result, {5, 20, 4}), LMA::FIT_SINGULAR);
    // fewer start values than parameters
    EXPECT_EQ(lma.fit(3, onCurve(3, {5, 20, 4}, 10), result, {5, 20}), LMA::FIT_SINGULAR);
    // a normal matrix that overflows cannot be inverted: derivatives just
    // below sqrt(DBL_MAX) whose squares add up beyond the largest double
    const std::vector<double> huge = {3.53e154, 1.0, 0.0};
    // The derivative is 3.53e154 / e, about 1.30e154, just below the root of about 1.34e154. One
    // square is about 1.69e308 and still fits; three of them add up to about 5.06e308 and
    // overflow.
    ASSERT_LT(std::fabs(LMA::derivative(1, 3, 1.0, huge)), std::sqrt(DBL_MAX));
    EXPECT_EQ(lma.fit(3, {SrcData(1.0, 0.0), SrcData(1.0, 0.0), SrcData(1.0, 0.0)}, result, huge), LMA::FIT_SINGULAR);
    EXPECT_EQ(result, std::vector<double>{42.0});
    // a model without parameters fits nothing and succeeds
    EXPECT_EQ(lma.fit(9, onCurve(3, {5, 20, 4}, 10), result, {}), LMA::FIT_OK);
    EXPECT_EQ(result, std::vector<double>{42.0});
}

// scipy's curve_fit is the oracle for the minimum itself: on well-conditioned
// noisy model-3 data both must land on the same least-squares parameters.
TEST(Lma, AgreesWithScipyCurveFit) {
    // Here noise is the largest deviation of a point from the curve: u lies between -0.5 and 0.5
    // and is multiplied by twice this value.
    const struct {
        std::vector<double> truth, start;
        double noise;
    } cases[] = {
        {{7.5, 12.0, 3.0}, {5.0, 20.0, 4.0}, 0.05},
        {{120.0, 6.0, 40.0}, {100.0, 8.0, 30.0}, 1.0},
        {{2.0, 25.0, 0.5}, {5.0, 20.0, 4.0}, 0.01},
    };
    vxtest::TempDir dir;
    for (const auto& c : cases) {
        std::vector<SrcData> points;
        // The same seed for every case, so each run sees the same points and a failure can be
        // repeated.
        uint32_t seed = 12345;
        std::ostringstream text;
        // 17 digits let Python read exactly the doubles that the fitter gets; otherwise the two
        // would solve slightly different problems.
        text.precision(17);
        for (int32_t i = 0; i < 60; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double u = double(seed >> 8) / double(1u << 24) - 0.5;
            const double x = i * 1.0;
            const double y = LMA::value(3, x, c.truth) + 2.0 * c.noise * u;
            points.emplace_back(x, y);
            text << x << " " << y << "\n";
        }
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before Python reads it. Each case overwrites the points of the one before.
        std::ofstream(dir / "points.txt") << text.str();
        LMA lma;
        std::vector<double> result;
        ASSERT_EQ(lma.fit(3, points, result, c.start), LMA::FIT_OK);
        std::ostringstream start;
        start.precision(17);
        start << c.start[0] << "," << c.start[1] << "," << c.start[2];
        const std::string out = vxtest::runPython(
            "import sys, numpy as np\n"
            "from scipy.optimize import curve_fit\n"
            "d = np.loadtxt(sys.argv[1])\n"
            "f = lambda x, a, t, off: a * (1 - np.exp(-x / t)) + off\n"
            "p, _ = curve_fit(f, d[:, 0], d[:, 1], p0=[float(v) for v in sys.argv[2].split(',')], maxfev=10000)\n"
            "print(' '.join(repr(float(v)) for v in p))\n",
            {dir / "points.txt", start.str()});
        std::istringstream in(out);
        std::vector<double> expected(3);
        ASSERT_TRUE(in >> expected[0] >> expected[1] >> expected[2]) << out;
        // Compared with scipy's parameters and not with the truth, from which the noise moves the
        // minimum. The small absolute part keeps the tolerance above 0 for a parameter near 0.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(result[i], expected[i], 1e-4 * std::fabs(expected[i]) + 1e-6) << i;
    }
}
