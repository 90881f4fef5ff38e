// The time stamp of kinetics and formula time series: one signed 64-bit count
// of microseconds, eight bytes and nothing else, so that a vector of them is
// stored as the raw counts.
//
// Text form: written as the count followed by "us" ("1500000us", "-5us").
// Read as an optional sign, a decimal number (digits, optionally a point and
// more digits) and a unit: "s" seconds, "ms" milliseconds, "us"
// microseconds, none milliseconds ("250" is 250 ms, "1.5s" 1.5 s). A
// fraction finer than a microsecond is rounded to the nearest one.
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
    // The stored form of archives and exports: never refuses. It reads the
    // number as above; the first byte after it decides the unit ('s'
    // seconds, 'm' milliseconds, the end of the text milliseconds, any
    // other byte microseconds) and the rest is not looked at, which is how
    // every archive time has always been read ("2s", "15us", "7ms", "250").
    // A text without digits gives 0; a value beyond the count's range is
    // held at its limit.
    static TIME fromText(const std::string& text);
    // Text a person typed (dialogs, check-point files): blanks around it are
    // allowed, the unit must be "s", "ms", "us" or none. False, with `out`
    // untouched, for any other text or a value beyond the count's range.
    static bool tryParse(const std::string& text, TIME& out);
    // As tryParse; raises Exception with a message that says what is
    // expected when the text is no time.
    static TIME fromUserText(const std::string& text);
    // The count in decimal followed by "us", as "/data.xml" stores times;
    // both readers give the same count back.
    std::string toString() const { return std::to_string(value) + "us"; }
    friend auto operator<=>(const TIME&, const TIME&) = default;

    int64_t value = 0;
};

static_assert(sizeof(TIME) == 8 && std::is_trivially_copyable_v<TIME>, "stored as the raw 64-bit count");

}  // namespace ko
