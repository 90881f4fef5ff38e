// Text and general utilities: splitting and conversion, the number scanner of
// the formula and configuration readers, the registry root, the string hash,
// geometry helpers of the shape editor and the fixed colour table; printf-style
// formatting into std::string and the typed conversions to and from text.
// Numbers are always written with '.' as the decimal separator.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"
#include "base/geometry.h"

namespace ko {

TPoint centerPoint(const TRect& rect, int32_t w, int32_t h);
bool isDelimiter(char ch, const char* set);
bool strContains(const char* set, char ch);
std::string getToken(const char* text, int n, const char* delimiters);
std::vector<std::string> split(const std::string& text, const std::string& delimiters);
std::string intToStr(int32_t value);
// General float text: up to 15 significant digits, ".0" appended when there
// is no '.' (3 -> "3.0", 1e20 -> "1E20.0").
std::string floatToStr(double value);
// The class library's general float format without the ".0" rule.
std::string formatGeneral(double value, int precision = 15);
int32_t strToInt(const char* text);
double strToFloat(const char* text);
bool strToBool(std::string text);
std::string boolToStr(bool value);
char* upperCase(char* text);
void sprintf(std::string& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool ptInRect(const TPoint& p, const TRect& r);
double angle(const TPoint& from, const TPoint& to);
inline double sqr(double x) { return x * x; }
bool parseNumber(const std::string& text, size_t& pos, double& value, bool skip);
uint32_t getColor(int index);
int32_t strHash(const std::string& text);
// "Software\OVU\" followed by the program's base name.
AnsiString getRegistryKey();

// The UTF-8 byte-order mark editors put before a file's first line; the
// readers of settings, configuration and XML files read it as nothing.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How many bytes of the text's start are a byte-order mark: 3 or 0.
inline size_t byteOrderMarkLength(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}
// The place of the first byte no XML text holds: a control byte but a tab,
// a line feed and a carriage return (the zero byte among them); npos where
// there is none. Random or damaged bytes nearly always hold one.
inline size_t firstControlByte(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
    }
    return std::string_view::npos;
}

}  // namespace ko

namespace types {

std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void formatAnsiString(AnsiString& target, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string toText(unsigned char value);
std::string toText(int value);
std::string toText(float value);
std::string toText(bool value);
std::string toText(const std::string& value);
// A pointer is written as the bool it converts to ("true" when not null);
// containers and the catch-all for other types are in containers.h.
template <class T>
std::string toText(T* value) {
    return toText(value != nullptr);
}

template <class T>
T fromText(const std::string& text);
template <>
int fromText<int>(const std::string& text);
template <>
double fromText<double>(const std::string& text);
template <>
bool fromText<bool>(const std::string& text);

AnsiString toAnsiString(int value);
AnsiString toAnsiString(double value);
AnsiString toAnsiString(bool value);
AnsiString toAnsiString(const std::string& value);

}  // namespace types

// Small program-wide helpers.

// The text as a hexadecimal number of up to 32 bits (0xFFFFFFFF is -1); one
// leading "0x" (lower-case x only) is skipped. A text that is not wholly a
// hexadecimal number, or does not fit, gives 0.
int32_t hexToInt(const std::string& text);
// '0' to '9', 'A' to 'Z' and 'a' to 'z'; no other byte, none above 127.
bool isAsciiAlnum(char c);
// The magnitude; INT64_MIN, which has none, stays INT64_MIN.
int64_t abs64(int64_t value);
