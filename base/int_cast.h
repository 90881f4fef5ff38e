#pragma once
// Numbers from protocols, scripts and peers turned into 32-bit integers. A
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

}  // namespace ko
