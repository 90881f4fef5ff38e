#pragma once
// Numbers from protocols, scripts and peers turned into integers. A
// plain cast of a double outside the integer's range is undefined, and such
// numbers come from outside: they are held at the range's limits instead.
#include <cmath>
#include <cstdint>

namespace ko {

// `value` truncated toward zero; beyond the range it is held at the limit,
// and NaN counts as 0.
inline int32_t truncToInt32(double value) {
    const double x = std::trunc(value);
    if (!(x == x)) return 0;
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

// The same for 64-bit integers (microsecond counts). 2^63 is the first double
// beyond the range; the last one inside it lies 1024 below it.
inline int64_t truncToInt64(double value) {
    const double x = std::trunc(value);
    if (!(x == x)) return 0;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(x);
}

}  // namespace ko
