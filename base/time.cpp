#include "base/time.h"

#include <limits>

#include "base/exception.h"

namespace ko {

namespace {

using u128 = unsigned __int128;

// Digits past these are read but do not change the value: 19 digits already
// exceed the count's range, 18 fraction digits are far below a microsecond.
constexpr int kMaxIntegerDigits = 20;
constexpr int kMaxFractionDigits = 18;

struct TNumber {
    bool negative = false;
    bool anyDigit = false;
    bool overflow = false;
    u128 integer = 0;
    u128 fraction = 0;  // the fraction digits as an integer
    u128 fractionScale = 1;
    size_t end = 0;  // the first byte after the number
};

TNumber scanNumber(const std::string& text, size_t at) {
    TNumber n;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) n.negative = text[at++] == '-';
    int digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        n.anyDigit = true;
        if (n.integer == 0 && text[at] == '0') continue;
        if (++digits > kMaxIntegerDigits)
            n.overflow = true;
        else
            n.integer = n.integer * 10 + unsigned(text[at] - '0');
    }
    if (at < text.size() && text[at] == '.') {
        size_t after = at + 1;
        int fractionDigits = 0;
        bool fractionDigit = false;
        for (; after < text.size() && text[after] >= '0' && text[after] <= '9'; ++after) {
            fractionDigit = true;
            if (++fractionDigits > kMaxFractionDigits) continue;
            n.fraction = n.fraction * 10 + unsigned(text[after] - '0');
            n.fractionScale *= 10;
        }
        // a point belongs to the number only next to a digit
        if (n.anyDigit || fractionDigit) {
            n.anyDigit = true;
            at = after;
        }
    }
    n.end = at;
    return n;
}

// The count of the number in the unit; false when it leaves the range.
bool toCount(const TNumber& n, int64_t unit, int64_t& out) {
    constexpr u128 kMax = u128(std::numeric_limits<int64_t>::max());
    if (n.overflow) return false;
    const u128 u = u128(unit);
    u128 whole = n.integer * u;
    // rounded to the nearest microsecond, halves away from zero
    whole += (n.fraction * u * 2 + n.fractionScale) / (n.fractionScale * 2);
    if (whole > kMax + (n.negative ? 1 : 0)) return false;
    out = n.negative ? int64_t(-whole) : int64_t(whole);
    return true;
}

int64_t unitOf(const std::string& text, size_t at) {
    if (at >= text.size()) return 1000;
    if (text[at] == 's') return 1000000;
    if (text[at] == 'm') return 1000;
    return 1;
}

}  // namespace

TIME TIME::fromText(const std::string& text) {
    const TNumber n = scanNumber(text, 0);
    if (!n.anyDigit) return TIME(0);
    int64_t v = 0;
    if (!toCount(n, unitOf(text, n.end), v))
        v = n.negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return TIME(v);
}

bool TIME::tryParse(const std::string& text, TIME& out) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == ' ') ++first;
    while (last > first && text[last - 1] == ' ') --last;
    const std::string t = text.substr(first, last - first);
    const TNumber n = scanNumber(t, 0);
    if (!n.anyDigit) return false;
    const std::string unit = t.substr(n.end);
    if (!unit.empty() && unit != "s" && unit != "ms" && unit != "us") return false;
    int64_t v = 0;
    if (!toCount(n, unitOf(t, n.end), v)) return false;
    out = TIME(v);
    return true;
}

TIME TIME::fromUserText(const std::string& text) {
    TIME t;
    if (!tryParse(text, t))
        throw Exception("TIME::fromUserText -> '" + text +
                        "' is not a time: a number with the unit s, ms or us (a number alone is ms)");
    return t;
}

}  // namespace ko
