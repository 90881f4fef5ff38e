/*
 * Turns the text of a numeric field into a number and back. Two scanners check the whole text
 * before the C library converts it, so a half-read number is refused. Reading takes the parsed
 * number, or the entry value when the text is none, and with range checking on clamps it and
 * rewrites the text. Changing a bound sends the current value through that same path, so text and
 * bounds stay in step.
 */
#include "controls/edit_value.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace Lmedit {

// The bounds may come in either order: clampInt(12, 10, 0) sorts them to 0 and 10 and gives 10.
int32_t clampInt(int32_t v, int32_t a, int32_t b) {
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (v < lo) return lo;
    return v < hi ? v : hi;
}

double clampReal(double v, double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    if (v < lo) return lo;
    return v < hi ? v : hi;
}

bool isValidIntChar(char c) {
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return true;
    // The cast matters where char is signed: a byte above 127 would be negative there and pass as
    // a control character.
    return static_cast<unsigned char>(c) < 32 && c != '\r';
}

bool isValidRealChar(char c) { return isValidIntChar(c) || c == 'E' || c == 'e'; }

namespace {
size_t skipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}
size_t digits(const std::string& s, size_t i) {
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}
}  // namespace

bool parseIntText(const std::string& text, int32_t& value) {
    size_t i = skipBlanks(text, 0);
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t d = digits(text, i);
    // At least one digit is needed and the digits must reach the end, so "12 " is refused here,
    // while parseRealText skips trailing blanks.
    if (d == i || d != text.size()) return false;
    const long long v = std::strtoll(text.c_str() + start, nullptr, 10);
    // strtoll stops at the 64-bit limits on overflow, which the range test then catches. The digit
    // count includes leading zeros but no sign.
    if (d - i > 11 || v < INT32_MIN || v > INT32_MAX) return false;
    value = int32_t(v);
    return true;
}

bool parseRealText(const std::string& text, long double& value) {
    size_t i = skipBlanks(text, 0);
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t d = digits(text, i);
    bool any = d > i;
    if (d < text.size() && text[d] == '.') {
        const size_t f = digits(text, d + 1);
        any = any || f > d + 1;
        d = f;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, a lone "." does not.
    if (!any) return false;
    if (d < text.size() && (text[d] == 'e' || text[d] == 'E')) {
        size_t e = d + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const size_t ed = digits(text, e);
        if (ed == e) return false;
        d = ed;
    }
    if (skipBlanks(text, d) != text.size()) return false;
    const long double v = std::strtold(text.c_str() + start, nullptr);
    // An exponent too large for the type gives infinity, which counts as no number; value is then
    // left untouched.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string realText(long double value) { return ko::formatGeneral(double(value), 15); }

// Integer fields hold 32-bit bounds; wider numbers are cut to them here so
// that no conversion leaves the integer range.
namespace {
long double intBound(long double v) {
    // The negated test also catches NaN, which would slip past both plain comparisons.
    if (!(v >= INT32_MIN)) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return std::trunc(v);
}
}  // namespace

bool TNumericEditValue::parse(long double& value) const {
    if (m_integer) {
        int32_t v = 0;
        if (!parseIntText(m_text, v)) return false;
        value = v;
        return true;
    }
    return parseRealText(m_text, value);
}

long double TNumericEditValue::GetValue() {
    long double v = 0;
    // The entry value goes back as it is, without a clamp, and the text stays.
    if (!parse(v)) return m_entry;
    if (CheckRange) {
        if (m_integer)
            v = clampInt(int32_t(v), int32_t(m_min), int32_t(m_max));
        else
            v = clampReal(double(v), double(m_min), double(m_max));
        SetValue(v);
    }
    return v;
}

void TNumericEditValue::SetValue(long double value) {
    if (m_integer) {
        int32_t v = int32_t(intBound(value));
        if (CheckRange) v = clampInt(v, int32_t(m_min), int32_t(m_max));
        m_text = std::to_string(v);
    } else {
        if (CheckRange) value = clampReal(double(value), double(m_min), double(m_max));
        m_text = realText(value);
    }
}

void TNumericEditValue::SetMinValue(long double value) {
    m_min = m_integer ? intBound(value) : value;
    // Reading and writing back fits the text to the new bound. With the maximum still 0, a minimum
    // of 5 is harmless, as the clamp sorts the pair.
    SetValue(GetValue());
}

void TNumericEditValue::SetMaxValue(long double value) {
    m_max = m_integer ? intBound(value) : value;
    SetValue(GetValue());
}

void TNumericEditValue::enter() {
    long double v = 0;
    m_entry = parse(v) ? v : m_min;
}

}  // namespace Lmedit
