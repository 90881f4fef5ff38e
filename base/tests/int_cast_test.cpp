// Doubles from outside turned into integers: truncated toward zero, held at
// the integer's limits beyond them, NaN as 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/int_cast.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(IntCast, ThirtyTwoBitsHoldAtTheLimits) {
    const struct {
        double value;
        int32_t expected;
    } cases[] = {
        {std::nan(""), 0},          {kInf, INT32_MAX},          {-kInf, INT32_MIN},
        {1e308, INT32_MAX},         {-1e308, INT32_MIN},        {2147483647.0, INT32_MAX},
        {2147483648.0, INT32_MAX},  {2147483646.9, 2147483646}, {-2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN}, {-2147483647.9, -2147483647}, {-0.9, 0},
        {2.9, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(ko::truncToInt32(c.value), c.expected) << c.value;
}

TEST(IntCast, SixtyFourBitsHoldAtTheLimits) {
    // 2^63 is the first double beyond the range, the one below it lies 1024 lower.
    const double top = 9223372036854775808.0;
    const struct {
        double value;
        int64_t expected;
    } cases[] = {
        {std::nan(""), 0},
        {kInf, INT64_MAX},
        {-kInf, INT64_MIN},
        {1e308, INT64_MAX},
        {-1e308, INT64_MIN},
        {top, INT64_MAX},
        {std::nextafter(top, 0.0), INT64_MAX - 1023},
        {-top, INT64_MIN},
        {std::nextafter(-top, -kInf), INT64_MIN},
        {std::nextafter(-top, 0.0), INT64_MIN + 1024},
        {-1.5, -1},
        {1e18 + 0.5, 1000000000000000000},
    };
    for (const auto& c : cases) EXPECT_EQ(ko::truncToInt64(c.value), c.expected) << c.value;
}

}  // namespace
