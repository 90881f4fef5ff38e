// The time stamp of kinetics and formula time series: one signed 64-bit count
// of microseconds, eight bytes and nothing else, so that a vector of them is
// stored as the raw counts.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

namespace ko {

struct TIME {
    TIME() = default;
    TIME(int64_t microseconds) : value(microseconds) {}  // NOLINT: built from a count everywhere

    int64_t microseconds() const { return value; }
    // Leading decimal digits; a following 's' means seconds, 'm'
    // milliseconds, any other character microseconds; digits alone are
    // milliseconds ("250" 250 ms, "2s", "15us"). No digits give 0.
    static TIME fromText(const std::string& text) {
        int64_t v = 0;
        size_t i = 0;
        // Up to 10^12 seconds; further digits are read but not counted.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (v < 1000000000000LL) v = v * 10 + (text[i] - '0');
        if (i >= text.size()) return TIME(v * 1000);
        if (text[i] == 's') return TIME(v * 1000000);
        if (text[i] == 'm') return TIME(v * 1000);
        return TIME(v);
    }
    // The count in decimal followed by "us", as "/data.xml" stores times.
    std::string toString() const { return std::to_string(value) + "us"; }
    friend auto operator<=>(const TIME&, const TIME&) = default;

    int64_t value = 0;
};

static_assert(sizeof(TIME) == 8 && std::is_trivially_copyable_v<TIME>, "stored as the raw 64-bit count");

}  // namespace ko
