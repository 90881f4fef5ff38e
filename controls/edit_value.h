// What a numeric edit field (integer or real) does with its text, without the
// widget: the value read from the text, clamped into [MinValue, MaxValue]
// when range checking is on and written back in normal form; a text that is
// no number gives the value the field held when it got the focus. The Qt
// integer and real edit controls keep one of these beside their text.
#pragma once

#include <cstdint>
#include <string>

namespace Lmedit {

int32_t clampInt(int32_t v, int32_t a, int32_t b);
double clampReal(double v, double a, double b);

// Keys an integer field takes: '+', '-', digits, '.', control characters
// except carriage return; a real field also takes 'E' and 'e'.
bool isValidIntChar(char c);
bool isValidRealChar(char c);

// The class library's conversions: optional leading blanks and sign, then
// digits (integers: within 32 bits; reals: '.', an optional exponent).
bool parseIntText(const std::string& text, int32_t& value);
bool parseRealText(const std::string& text, long double& value);
// Reals in the general format with up to 15 significant digits.
std::string realText(long double value);

class TNumericEditValue {
public:
    explicit TNumericEditValue(bool integer) : m_integer(integer) {}

    bool isInteger() const { return m_integer; }
    const std::string& text() const { return m_text; }
    void setText(const std::string& text) { m_text = text; }

    bool CheckRange = false;

    long double GetValue();
    void SetValue(long double value);
    void SetMinValue(long double value);
    void SetMaxValue(long double value);
    long double MinValue() const { return m_min; }
    long double MaxValue() const { return m_max; }

    // Focus arrives: the entry value is the text's number, else MinValue.
    void enter();
    // Focus leaves: the text is rewritten in normal form (or restored).
    void exit() { SetValue(GetValue()); }

private:
    bool parse(long double& value) const;

    bool m_integer;
    std::string m_text = "0";
    long double m_min = 0;
    long double m_max = 0;
    long double m_entry = 0;
};

}  // namespace Lmedit
