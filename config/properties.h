// Name-and-value files ("verdilux.config", "verdilux.session"): one entry per
// line, "name=value", read into a map ordered by name. A value may be written
// in double quotes ("a b", "/dev/ttyUSB0", "3"): then it is a text whatever
// it holds, so every text reads back as the text it was; inside the quotes a
// backslash escapes '"', '\', and stands for CR and LF as \r and \n.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/logger.h"
#include "base/object.h"
#include "base/text_io.h"

namespace verdilux {

class TProperties : public virtual ko::TBase {
public:
    using Map = std::map<std::string, std::string>;

    // Adds the entries of every valid line of the text; a later line of the
    // same name wins. Throws ko::PersistException "This line is not valid:
    // line N of <source>\n <the line>" (without " of <source>" where none
    // is named; the line shown with its control bytes as "\xNN") for a line
    // that is not one or two parts; the entries before it stay. Lines are
    // counted from 1 at each LF, CR LF or lone CR. A UTF-8 byte-order mark
    // at the start is read as nothing. A line that does not begin with a
    // letter is passed over: a comment where it begins with a blank, a tab
    // or another visible ASCII sign ("#", ";", "1"); where it begins with
    // another byte (a control byte, one beyond ASCII) the log says so on
    // "TProperties" at WARN, naming the line and the source.
    void load(ko::TTextReader& reader);
    void load(ko::TTextReader& reader, const std::string& source);
    void load(const std::string& text);
    // The same from a file, which the message names; throws
    // ko::PersistException when it cannot be read.
    void loadFile(const std::string& path);
    // The number of the line that gave the entry its value in the last load
    // that held it; 0 for an entry no load gave.
    int lineOf(const std::string& name) const;
    // Every entry in name order as name, '=', value, "\r\n".
    void save(ko::TTextWriter& writer) const;
    std::string save() const;
    // Writes save() to a new file renamed over the old one; throws
    // ko::PersistException when that fails (the old file then stays).
    void saveFile(const std::string& path) const;

    std::string& operator[](const std::string& name) { return m_entries[name]; }
    Map::const_iterator begin() const { return m_entries.begin(); }
    Map::const_iterator end() const { return m_entries.end(); }
    size_t size() const { return m_entries.size(); }
    const Map& entries() const { return m_entries; }

private:
    Map m_entries;
    std::map<std::string, int> m_lines;
};

// Types a value text can stand for.
enum class TValueType { Text, Boolean, Integer, Float, Unknown };

// The type a stored value text stands for: empty or quoted or beginning with
// a letter: text (but exactly "true" and "false": boolean); otherwise a
// number: an integer where it reads whole as one of 32 bits in the "%i"
// forms ("-7", "+1", "-0", "0x1e5", "010"); floating-point where it is a
// whole number beyond 32 bits in decimal or hexadecimal ("99999999999",
// "0x100000000"), or has a fraction or an exponent ("1.5", ".5", "2.",
// "1e5", "1E5", "1.5E3"); a number the scanner reads only up to a text is
// an integer as "%i" reads it ("12abc", "08") or, with a fraction or an
// exponent first or a '.' anywhere, floating-point ("1.5abc", "1e5abc",
// "0x1.8"). Unknown: no number ("-", "5.x", "1.2.3", "-inf"), a real
// beyond the double's range ("1e400"), an octal number beyond 32 bits. So
// an exponent is never cut off ("1e5" is 100000, not 1), and what the
// program writes of a value ("%d", the forms of encodeFloat, quoted texts)
// reads back as its type.
TValueType guessType(const std::string& value);
// How a value text reads as a 32-bit integer: whole, in the forms "%i"
// reads (a sign, then decimal, 0x hexadecimal or 0 octal digits), and within
// -2147483648..2147483647. An exponent ("1e3"), a fraction or anything after
// the digits makes it no integer; `value` is set only when it is one.
enum class TIntReading { Integer, NotInteger, Beyond32Bits };
TIntReading readInteger(const std::string& text, int32_t& value);
// Whether a value text is a finite real number written whole: a sign,
// decimal digits with an optional fraction, an optional exponent ("0.25",
// "2", "1.5E3", "1e-3"); "nan", "inf", hexadecimal forms and a number beyond
// the double's range are not. `value` is set only when it is one.
bool readReal(const std::string& text, double& value);
// The text a stored text value stands for (the quotes and escapes removed).
std::string decodeText(const std::string& value);
// The stored form of a text: unchanged when it reads back as the same text,
// quoted otherwise.
std::string encodeText(const std::string& text);
// The stored form of a floating-point value: "%f" when that reads back equal,
// else the shortest exact form with '.' and an upper-case 'E' (1.0E-07).
std::string encodeFloat(double value);

}  // namespace verdilux
