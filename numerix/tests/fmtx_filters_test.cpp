/*
 * Checks the 7 x 7 Gaussian and the rank filter of `ko::TFMtxNumerix` against slow, plain
 * recomputations. `reference` builds the weight table for the impulse and corner tests, and
 * `rankBySort` sorts a whole window to find the value the selection must return. The two filters
 * differ at the border: the Gaussian counts pixels outside the image as zero, while the rank
 * filter copies the source pixel. Several tests reuse one destination across calls, so results
 * left from an earlier call would show up as failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "numerix/tests/fmtx_test_util.h"

namespace {

using nxtest::constant;
using nxtest::makeMatrix;

// The normalised 7 x 7 Gaussian, written out independently.
std::vector<double> reference(double sigma) {
    std::vector<double> w(49);
    double sum = 0;
    for (int k = 0; k < 7; ++k)
        for (int m = 0; m < 7; ++m) {
            const double d2 = (m - 3) * (m - 3) + (k - 3) * (k - 3);
            w[size_t(k * 7 + m)] = std::exp(-d2 / (2 * sigma * sigma)) / (2 * M_PI * sigma * sigma);
            sum += w[size_t(k * 7 + m)];
        }
    // The window cuts off the tails, so the samples are scaled to sum to 1; the constant factor
    // above cancels out here.
    for (double& x : w) x /= sum;
    return w;
}

TEST(GaussFilter, ImpulseGivesTheWeightTable) {
    ko::TFloatMatrix src = constant(15, 15, 0), dst;
    src.set(7, 7, 1.0f);
    // Sigma enters only squared, so -1.5 must give the table of 1.5.
    for (double sigma : {1.0, 1.5, -1.5}) {
        ko::TFMtxNumerix::gauss(src, dst, sigma);
        ASSERT_EQ(dst.width(), 15);
        const std::vector<double> w = reference(std::fabs(sigma));
        // The pixel at offset (dx, dy) sees the impulse at (-dx, -dy) in its own window, hence the
        // mirrored index: dx = 2 reads column 1.
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                EXPECT_NEAR(*dst.at(7 + dx, 7 + dy), w[size_t((3 - dy) * 7 + (3 - dx))], 1e-7) << sigma;
        EXPECT_EQ(*dst.at(7 + 4, 7), 0.0f);  // outside the window
        EXPECT_EQ(*dst.at(6, 7), *dst.at(7, 8));  // equal distances, equal values
        EXPECT_GT(*dst.at(7, 7), *dst.at(6, 7));
    }
}

TEST(GaussFilter, EdgesArePulledTowardZero) {
    ko::TFloatMatrix src = constant(9, 8, 2), dst;
    ko::TFMtxNumerix::gauss(src, dst, 1.0);
    // On 9 x 8 pixels, (3, 3) and (5, 4) are the first and last centres whose whole window lies
    // inside, so the weights sum to 1.
    EXPECT_FLOAT_EQ(*dst.at(3, 3), 2.0f);
    EXPECT_FLOAT_EQ(*dst.at(5, 4), 2.0f);
    const std::vector<double> w = reference(1.0);
    double quarter = 0;
    for (int k = 3; k < 7; ++k)
        for (int m = 3; m < 7; ++m) quarter += w[size_t(k * 7 + m)];
    // At the corner only offsets 0..3 in x and y hit the image. The missing weights are not made
    // up for, so the result stays below 2.
    EXPECT_NEAR(*dst.at(0, 0), 2.0 * quarter, 1e-6);
    // An empty source gives an empty destination.
    ko::TFloatMatrix empty;
    // The destination still holds 9 x 8 pixels here and must be emptied.
    ko::TFMtxNumerix::gauss(empty, dst, 1.0);
    EXPECT_EQ(dst.count(), 0);
}

// Sigma 0, NaN and infinity have no Gaussian: all three take the box weights,
// whatever was computed before.
TEST(GaussFilter, SigmaWithoutGaussianUsesTheBoxWeights) {
    auto src = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(9, 9, [](int32_t x, int32_t y) { return float(x * 9 + y); }));
    double neighbourhood = 0;
    for (int y = 1; y <= 7; ++y)
        for (int x = 1; x <= 7; ++x) neighbourhood += *src->at(x, y);
    ko::TFloatMatrix dst;
    // Sigmas 2 and 1 are run without a check; they only put other weights in front of the box
    // cases.
    for (double sigma : {2.0, 0.0, 1.0, std::nan(""), double(INFINITY), -0.0}) {
        ko::TFMtxNumerix::gauss(*src, dst, sigma);
        if (sigma == 0 || !std::isfinite(sigma)) {
            // The 49 values average 40 and sum to 1960, so the expected pixel is about 40.002. A
            // plain mean of 40 would fail this comparison.
            EXPECT_FLOAT_EQ(*dst.at(4, 4), float(0.02040916 * neighbourhood)) << sigma;
        }
    }
}

TEST(GaussFilter, ConcurrentSigmasDoNotMix) {
    auto src = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(20, 20, [](int32_t x, int32_t y) { return float((x * 7 + y * 3) % 11); }));
    // Both references are computed before any thread starts, so they can't be affected by a
    // concurrent call.
    ko::TFloatMatrix ref1, ref3;
    ko::TFMtxNumerix::gauss(*src, ref1, 1.0);
    ko::TFMtxNumerix::gauss(*src, ref3, 3.0);
    auto run = [&](double sigma, const ko::TFloatMatrix& expected, bool& same) {
        same = true;
        ko::TFloatMatrix out;
        for (int i = 0; i < 50; ++i) {
            ko::TFMtxNumerix::gauss(*src, out, sigma);
            // All 400 pixels are compared by bits, so even a single weight taken from the other
            // sigma would show.
            if (std::memcmp(out.elements(), expected.elements(), sizeof(float) * 400) != 0) same = false;
        }
    };
    // The flags start false and are read only after the joins, so a thread that never ran fails
    // the test.
    bool same1 = false, same3 = false;
    std::thread a(run, 1.0, std::cref(ref1), std::ref(same1));
    std::thread b(run, 3.0, std::cref(ref3), std::ref(same3));
    a.join();
    b.join();
    EXPECT_TRUE(same1);
    EXPECT_TRUE(same3);
}

// The value of rank window / 2 (NaN after every number) by a full sort.
float rankBySort(const ko::TFloatMatrix& m, int32_t x, int32_t y, int32_t window) {
    const int32_t half = window / 2;
    std::vector<float> v;
    for (int32_t r = y - half; r < y - half + window; ++r)
        for (int32_t c = x - half; c < x - half + window; ++c) v.push_back(*m.at(c, r));
    // A plain `<` is no valid ordering once NaN is present, and std::sort needs one. Here every
    // number precedes NaN and two NaNs are equal.
    std::sort(v.begin(), v.end(), [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    // The rank counts from the low end and is not the middle of the window: window 3 takes index 1
    // of 9 values, window 4 index 2 of 16.
    return v[size_t(half)];
}

TEST(RankFilter, SmallCases) {
    auto m3 = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(3, 3, [](int32_t x, int32_t y) { return float(9 - x - 3 * y); }));
    ko::TFloatMatrix dst;
    ko::TFMtxNumerix::median(*m3, dst, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(*dst.at(x, y), x == 1 && y == 1 ? 2.0f : *m3->at(x, y));  // second smallest of 1..9

    auto m2 = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(2, 2, [](int32_t x, int32_t y) { return float(x + 2 * y); }));
    // Windows 3 and 5 fit around no pixel of a 2 x 2 image, and window 1 holds just the pixel
    // itself, so each returns the source.
    for (int32_t window : {3, 1, 5}) {
        ko::TFMtxNumerix::median(*m2, dst, window);
        EXPECT_EQ(std::memcmp(dst.elements(), m2->elements(), 4 * sizeof(float)), 0) << window;
    }
    ko::TFMtxNumerix::median(*m3, dst, 1);
    EXPECT_EQ(std::memcmp(dst.elements(), m3->elements(), 9 * sizeof(float)), 0);

    // Window 4 on 6 x 6: pixels 2..3 change, from columns and rows x-2 .. x+1.
    auto m6 = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(6, 6, [](int32_t x, int32_t y) { return float((x * 5 + y * 11) % 17); }));
    ko::TFMtxNumerix::median(*m6, dst, 4);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            // Pixel 4 would have a full window of 2..5, yet it keeps its source value: the border
            // is window / 2 wide on both sides.
            const bool inner = x >= 2 && x <= 3 && y >= 2 && y <= 3;
            EXPECT_EQ(*dst.at(x, y), inner ? rankBySort(*m6, x, y, 4) : *m6->at(x, y)) << x << "," << y;
        }

    for (int32_t bad : {0, -3}) {
        try {
            ko::TFMtxNumerix::median(*m3, dst, bad);
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, "TFMtxNumerix::median -> window " + std::to_string(bad) + " is below 1");
        }
    }
}

TEST(RankFilter, SelectionMatchesSortWithNaNPixels) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> value(0, 40);
    auto m = std::unique_ptr<ko::TFloatMatrix>(makeMatrix(23, 17, [&](int32_t, int32_t) {
        const int v = value(rng);
        return v < 6 ? std::nanf("") : float(v - 20);  // about one pixel in seven is NaN
    }));
    // A block of NaN: windows inside it have no number at all.
    for (int32_t y = 10; y < 17; ++y)
        for (int32_t x = 14; x < 23; ++x) m->set(x, y, std::nanf(""));
    ko::TFloatMatrix dst;
    for (int32_t window : {3, 4, 5, 9}) {
        ko::TFMtxNumerix::median(*m, dst, window);
        const int32_t half = window / 2;
        // Centres stay window / 2 away from the borders, which also keeps `rankBySort` inside the
        // matrix.
        for (int32_t y = half; y < 17 - half; ++y)
            for (int32_t x = half; x < 23 - half; ++x) {
                const float want = rankBySort(*m, x, y, window);
                const float got = *dst.at(x, y);
                // NaN never equals itself, so it needs its own check. It is expected when a window
                // holds no more than window / 2 numbers.
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << window << " " << x << "," << y;
                else
                    EXPECT_EQ(got, want) << window << " " << x << "," << y;
            }
    }
}

}  // namespace
