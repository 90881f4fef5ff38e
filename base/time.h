// The time stamp of kinetics and formula time series: one signed 64-bit count
// of microseconds, eight bytes and nothing else, so that a vector of them is
// stored as the raw counts.
#pragma once

#include <compare>
#include <cstdint>
#include <type_traits>

namespace ko {

struct TIME {
    TIME() = default;
    TIME(int64_t microseconds) : value(microseconds) {}  // NOLINT: built from a count everywhere

    int64_t microseconds() const { return value; }
    friend auto operator<=>(const TIME&, const TIME&) = default;

    int64_t value = 0;
};

static_assert(sizeof(TIME) == 8 && std::is_trivially_copyable_v<TIME>, "stored as the raw 64-bit count");

}  // namespace ko
