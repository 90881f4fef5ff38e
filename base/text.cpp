/*
 * Converts between text and numbers, cuts text into fields, and holds a few geometry, colour and
 * hash helpers. Printf-style output runs through types::vformat, which sizes the string to fit;
 * ko::intToStr and most of the toText family reach it through types::format. The readers report
 * unusable input by returning 0, false or an empty string, so a caller cannot tell a bad number
 * from a real 0, except with parseNumber, which returns success separately. Apart from a constant
 * colour table, the functions keep no state between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"

namespace ko {

// The top left corner that centres a w by h box in the rectangle. A box wider than the rectangle
// starts left of it: width 10 and w 15 give an offset of -5 / 2 = -2, as the division rounds
// towards zero.
TPoint centerPoint(const TRect& r, int32_t w, int32_t h) {
    return TPoint{r.Left + (r.Right - r.Left - w) / 2, r.Top + (r.Bottom - r.Top - h) / 2};
}

// The terminating zero counts as a delimiter here, which ends the scans in getToken; strContains
// answers false for it. Both test it first because strchr would find the set's own terminator.
bool isDelimiter(char ch, const char* set) {
    if (ch == 0) return true;
    return std::strchr(set, ch) != nullptr;
}

bool strContains(const char* set, char ch) {
    if (ch == 0) return false;
    return std::strchr(set, ch) != nullptr;
}

// Returns field n, counted from 1, with a run of delimiters taken as one. For "a,,b" and n = 2, f
// becomes 1 at 'a', the commas are skipped, and f becomes 2 at 'b', which is returned. Asking
// beyond the last field gives an empty string.
std::string getToken(const char* text, int n, const char* delimiters) {
    size_t p = 0;
    int f = 0;
    const size_t len = std::strlen(text);
    while (f < n && p <= len) {
        if (isDelimiter(text[p], delimiters)) {
            ++p;
        } else {
            ++f;
            if (f < n)
                while (p <= len && !isDelimiter(text[p], delimiters)) ++p;
        }
    }
    if (f != n) return std::string();
    size_t e = p;
    while (e < len && !isDelimiter(text[e], delimiters)) ++e;
    return std::string(text + p, e - p);
}

// Empty fields are dropped, so "a,,b" gives "a" and "b", and a text made only of delimiters gives
// an empty list.
std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> out;
    std::string field;
    for (char c : text) {
        if (delimiters.find(c) == std::string::npos) {
            field += c;
        } else {
            if (!field.empty()) out.push_back(field);
            field.clear();
        }
    }
    if (!field.empty()) out.push_back(field);
    return out;
}

std::string intToStr(int32_t value) { return types::format("%d", value); }

std::string formatGeneral(double value, int precision) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    // Significant digits and decimal exponent, rounded to the precision.
    char buf[64];
    // The exponent is taken from the rounded text, not from the value, so a carry is counted:
    // 999.9 at precision 3 prints as 1.00e+03 and comes out as "1E3".
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
    std::string s(buf);
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    size_t epos = s.find('e');
    int exponent = std::atoi(s.c_str() + epos + 1);
    std::string digits;
    for (size_t i = 0; i < epos; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Exponent form is used when the integer part needs more digits than the precision, or the
    // magnitude is below 0.00001.
    if (exponent + 1 > precision || std::fabs(value) < 0.00001) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        // The digits follow -exponent - 1 zeros: 0.00012 has digits "12" and exponent -4, so three
        // zeros precede them.
        out += "0." + std::string(-exponent - 1, '0') + digits;
    } else {
        // Trailing zeros were cut above, so they are put back when the integer part needs them:
        // 100 has digits "1" and intDigits 3. For 1234.5, digits "12345" are split after the
        // fourth.
        const size_t intDigits = exponent + 1;
        if (digits.size() <= intDigits)
            out += digits + std::string(intDigits - digits.size(), '0');
        else
            out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
    return out;
}

std::string floatToStr(double value) {
    std::string s = formatGeneral(value, 15);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

int32_t strToInt(const char* text) {
    // Read as "%i" reads (a sign, then decimal, 0x hex or 0 octal digits), but
    // a number beyond the integer's range is held at its limit: "%i" into an
    // int has no defined result for it.
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // No digits were read. Text after a number is ignored, so "12abc" gives 12.
    if (end == text) return 0;
    return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double strToFloat(const char* text) {
    // The value is read at float precision and then widened, so "0.1" returns about 0.1000000015;
    // types::fromText<double> reads a full double.
    float v = 0;
    if (std::sscanf(text, "%f", &v) != 1) return 0;
    return v;
}

// Takes a copy because upperCase changes the text in place. TRUE and YES count in any letter case;
// everything else, "1" included, is false.
bool strToBool(std::string text) {
    upperCase(text.data());
    return text == "TRUE" || text == "YES";
}

std::string boolToStr(bool value) { return value ? "true" : "false"; }

char* upperCase(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = char(*text - 'a' + 'A');
    return text;
}

// The result is built before target is assigned, so target's own c_str() may be one of the
// arguments.
void sprintf(std::string& target, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    target = types::vformat(format, ap);
    va_end(ap);
}

// All four edges belong to the rectangle.
bool ptInRect(const TPoint& p, const TRect& r) {
    return r.Left <= p.x && p.x <= r.Right && r.Top <= p.y && p.y <= r.Bottom;
}

// Radians above 0 and up to 2 pi, growing counter-clockwise on a screen whose y runs downwards. A
// point straight above gives pi / 2, one to the left pi, and one to the right 2 pi rather than 0.
// Two equal points take the dx == 0 branch and give 3 pi / 2.
double angle(const TPoint& from, const TPoint& to) {
    // in double: points of stored shapes may lie anywhere in the 32-bit range
    const double dx = double(to.x) - from.x;
    const double dy = double(to.y) - from.y;
    double a;
    if (dx == 0)
        a = dy >= 0 ? M_PI / 2 : -M_PI / 2;
    else
        a = std::atan2(dy, dx);
    return a >= 0 ? 2 * M_PI - a : -a;
}

// Scans a number from pos with a small state machine; skip first passes over characters that
// cannot start one. The character that stops the scan is consumed too: "12,7" from 0 gives 12 and
// leaves pos at 3. On failure pos may have moved, but value is unchanged.
bool parseNumber(const std::string& text, size_t& pos, double& value, bool skip) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const size_t len = text.size();
    if (skip)
        while (pos < len && !(text[pos] == '+' || text[pos] == '-' || text[pos] == '.' || isDigit(text[pos])))
            ++pos;
    const size_t start = pos;
    // State 0 is the start, or the place after an 'E'; 1 follows a sign, 2 a point, 3 is within
    // integer digits and 4 within fraction digits.
    int state = 0;
    bool invalid = false;
    while (pos < len) {
        const char c = text[pos++];
        int next = -1;
        switch (state) {
            case 0:
                if (c == '+' || c == '-') next = 1;
                else if (c == '.') next = 2;
                else if (isDigit(c)) next = 3;
                break;
            case 1:
                if (c == '.') next = 2;
                else if (isDigit(c)) next = 3;
                break;
            case 2:
                if (isDigit(c)) next = 4;
                else if (c == '.') invalid = true;
                break;
            case 3:
                if (isDigit(c)) next = 3;
                else if (c == '.') next = 2;
                else if (c == 'E') next = 0;
                break;
            case 4:
                if (isDigit(c)) next = 4;
                else if (c == '.') invalid = true;
                break;
        }
        if (next < 0) break;
        state = next;
    }
    // Only the digit states may end a number, so ".5" passes while "5." and "-" fail. A second
    // point, as in "1.2.3", rejects the whole number.
    if (invalid || (state != 3 && state != 4)) return false;
    value = std::strtod(text.c_str() + start, nullptr);
    return true;
}

uint32_t getColor(int index) {
    static const uint32_t table[21] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff, 0xff8000,
                                       0xff0080, 0x80ff00, 0x00ff80, 0x8000ff, 0x0080ff, 0xff8080, 0x80ff80,
                                       0x8080ff, 0x800000, 0x008000, 0x000080, 0x008080, 0x800080, 0x808000};
    if (index < 0) index = -index;
    // The colours repeat every 21 indexes, so 21 gives the same one as 0, and -1 the same as 1.
    return table[index % 21];
}

// Multiplies by 33 and adds each byte: "ab" gives 97 * 33 + 98 = 3299. Unsigned arithmetic makes
// the wrap-around well defined, and the signed char cast gives bytes above 127 the same negative
// value on platforms where char is unsigned.
int32_t strHash(const std::string& text) {
    uint32_t h = 0;
    for (char c : text) h = h * 33u + uint32_t(int32_t(static_cast<signed char>(c)));
    return int32_t(h);
}

AnsiString getRegistryKey() { return "Software\\OVU\\" + programBaseName(); }

}  // namespace ko

namespace types {

std::string vformat(const char* format, va_list args) {
    va_list copy;
    // The measuring call uses up its argument list, so it works on a copy and leaves args for the
    // call that writes.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers both a formatting error, which is negative, and an empty result.
    if (n <= 0) return std::string();
    // The extra byte is room for the terminator vsnprintf writes; the resize below removes it.
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(n));
    return out;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

void formatAnsiString(AnsiString& target, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    target = vformat(fmt, ap);
    va_end(ap);
}

// Written as a number, not as a character: 65 gives "65".
std::string toText(unsigned char value) { return format("%d", value); }
std::string toText(int value) { return format("%d", value); }
// Six decimals are always written, so 0.5 gives "0.500000".
std::string toText(float value) { return format("%f", double(value)); }
std::string toText(bool value) { return value ? "true" : "false"; }
std::string toText(const std::string& value) { return value; }

template <>
int fromText<int>(const std::string& text) {
    return ko::strToInt(text.c_str());
}

template <>
double fromText<double>(const std::string& text) {
    double v = 0;
    return std::sscanf(text.c_str(), "%lf", &v) == 1 ? v : 0;
}

template <>
bool fromText<bool>(const std::string& text) {
    // Just these three spellings are true; unlike ko::strToBool, "yes" and "tRUE" are false.
    return text == "true" || text == "TRUE" || text == "True";
}

AnsiString toAnsiString(int value) { return format("%d", value); }
AnsiString toAnsiString(double value) { return format("%lf", value); }
AnsiString toAnsiString(bool value) { return value ? "true" : "false"; }
AnsiString toAnsiString(const std::string& value) { return value; }

}  // namespace types

int32_t hexToInt(const std::string& text) {
    size_t i = text.compare(0, 2, "0x") == 0 ? 2 : 0;
    if (i == text.size()) return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * 16 + uint64_t(digit);
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and cannot wrap in 64. Leading zeros do no harm.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int64_t abs64(int64_t value) {
    // Negated as unsigned because negating INT64_MIN as a signed number is undefined.
    return value < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}
