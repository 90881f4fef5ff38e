#include "config/properties.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/visible_text.h"

namespace verdilux {

namespace {

ko::Logger& propertiesLog() {
    static ko::Logger log("TProperties");
    return log;
}

bool isBlankOrEq(char c) { return c == ' ' || c == '='; }

// Reads a quoted value beginning at `pos` (the opening quote). On success
// `pos` is after the closing quote and the raw form (quotes included) is
// returned through `raw`.
bool readQuoted(const std::string& line, size_t& pos, std::string& raw) {
    const size_t start = pos++;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == '\\' && pos + 1 < line.size()) {
            pos += 2;
            continue;
        }
        ++pos;
        if (c == '"') {
            raw = line.substr(start, pos - start);
            return true;
        }
    }
    return false;
}

// Splits a line into parts at runs of blanks and '='; a part that begins
// with '"' runs to its closing quote, blanks and '=' included.
std::vector<std::string> splitLine(const std::string& line, bool& broken) {
    std::vector<std::string> parts;
    broken = false;
    size_t pos = 0;
    while (pos < line.size()) {
        if (isBlankOrEq(line[pos])) {
            ++pos;
            continue;
        }
        if (line[pos] == '"' && !parts.empty()) {
            std::string raw;
            if (!readQuoted(line, pos, raw) || (pos < line.size() && !isBlankOrEq(line[pos]))) {
                broken = true;
                return parts;
            }
            parts.push_back(raw);
            continue;
        }
        const size_t start = pos;
        while (pos < line.size() && !isBlankOrEq(line[pos])) ++pos;
        parts.push_back(line.substr(start, pos - start));
    }
    return parts;
}

bool readsAsNumber(const std::string& value) {
    size_t pos = 0;
    double v = 0;
    return ko::parseNumber(value, pos, v, false);
}

}  // namespace

namespace {

bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// One line, as ko::readLine reads it (a run of line ends is one end), and
// the number of lines that run ends: each LF, and each CR not followed by
// an LF, so a CR LF counts once and a blank line counts.
std::string readCountedLine(ko::TTextReader& reader, int& ended) {
    std::string line;
    while (!reader.eof() && !isLineEnd(reader.peek())) line += char(reader.read());
    ended = 0;
    while (!reader.eof() && isLineEnd(reader.peek()))
        if (reader.read() == '\n' || reader.eof() || reader.peek() != '\n') ++ended;
    return line;
}

}  // namespace

void TProperties::load(ko::TTextReader& reader) { load(reader, std::string()); }

namespace {

// Takes a byte-order mark at the reader's start: nothing is left of it. Of
// a start that is only its beginning, the bytes read belong to the first
// line and come back.
std::string skipByteOrderMark(ko::TTextReader& reader) {
    std::string read;
    const std::string_view mark = ko::kByteOrderMark;
    while (read.size() < mark.size() && !reader.eof() && char(reader.peek()) == mark[read.size()])
        read += char(reader.read());
    return read.size() == mark.size() ? std::string() : read;
}

// A line that begins with a blank or a visible ASCII sign other than a
// letter ("#", ";", "1", "-") is a comment; one that begins with a byte no
// one sees as such a sign (a control byte, a byte beyond ASCII: the first
// byte of "\xC3\xA9", of a no-break space or of a byte-order mark that is
// not at the file's start) is passed over as well, and the log says so.
bool isCommentStart(char c) { return c == ' ' || c == '\t' || (c > ' ' && c < 0x7F); }

}  // namespace

void TProperties::load(ko::TTextReader& reader, const std::string& source) {
    int number = 1;
    std::string begun = skipByteOrderMark(reader);
    while (!reader.eof() || !begun.empty()) {
        int ended = 0;
        const std::string line = begun + readCountedLine(reader, ended);
        begun.clear();
        const int at = number;
        number += ended;
        propertiesLog().debug(line);
        if (line.empty()) continue;
        if (!std::isalpha(static_cast<unsigned char>(line[0]))) {
            if (!isCommentStart(line[0])) {
                const std::string where = source.empty() ? types::format("Line %d", at)
                                                         : types::format("Line %d of %s", at, source.c_str());
                propertiesLog().warn("%s is passed over: it begins with the byte 0x%02X, where an entry begins with "
                                     "a letter and a comment with a blank or a sign such as '#'\n %s",
                                     where.c_str(), static_cast<unsigned char>(line[0]),
                                     ko::quotedText(line).c_str());
            }
            continue;
        }
        bool broken = false;
        std::vector<std::string> parts = splitLine(line, broken);
        if (parts.size() == 1 && !broken) parts.emplace_back();
        // the line is quoted visibly: a zero byte would end the message at
        // it, a control byte act on the terminal that shows it
        if (broken || parts.size() != 2) {
            const std::string where = source.empty() ? types::format("line %d", at)
                                                     : types::format("line %d of %s", at, source.c_str());
            throw ko::PersistException("This line is not valid: %s\n %s", where.c_str(),
                                       ko::quotedText(line).c_str());
        }
        m_entries[parts[0]] = parts[1];
        m_lines[parts[0]] = at;
    }
}

void TProperties::load(const std::string& text) {
    ko::TStringReader reader(text);
    load(reader);
}

void TProperties::loadFile(const std::string& path) {
    ko::iptr<ko::TStream> file(new ko::TFStream(path, "r"));
    ko::TStreamReader reader(file);
    load(reader, path);
}

int TProperties::lineOf(const std::string& name) const {
    const auto it = m_lines.find(name);
    return it == m_lines.end() ? 0 : it->second;
}

void TProperties::save(ko::TTextWriter& writer) const {
    for (const auto& [name, value] : m_entries) writer.write(name + "=" + value + "\r\n");
}

std::string TProperties::save() const {
    std::string out;
    for (const auto& [name, value] : m_entries) out += name + "=" + value + "\r\n";
    return out;
}

void TProperties::saveFile(const std::string& path) const { ko::writeFileIfChanged(path, save(), 0644); }

namespace {

// Whether the number a text begins with has a fraction or an exponent: a
// sign, decimal digits, then '.', or 'e' or 'E' followed by digits (with a
// sign or not). Hexadecimal digits are no exponent ("0x1e5" has none).
bool hasRealForm(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] == '.') return true;
    if (i == digits || i >= text.size() || (text[i] != 'e' && text[i] != 'E')) return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// A whole integer in the octal form of "%i" ("0" followed by digits).
bool hasOctalForm(const std::string& text) {
    const size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    return i + 1 < text.size() && text[i] == '0' && text[i + 1] >= '0' && text[i + 1] <= '9';
}

}  // namespace

TValueType guessType(const std::string& value) {
    if (value.empty() || value[0] == '"') return TValueType::Text;
    if (value == "true" || value == "false") return TValueType::Boolean;
    if (std::isalpha(static_cast<unsigned char>(value[0]))) return TValueType::Text;
    int32_t whole = 0;
    switch (readInteger(value, whole)) {
        case TIntReading::Integer: return TValueType::Integer;
        case TIntReading::Beyond32Bits:
            // no integer setting holds it: a real of its value, which "%lf"
            // reads in decimal and in hexadecimal alike; octal it has not
            if (hasOctalForm(value)) return TValueType::Unknown;
            return std::isfinite(types::fromText<double>(value)) ? TValueType::Float : TValueType::Unknown;
        case TIntReading::NotInteger: break;
    }
    double real = 0;
    // "5.", "5.e3": a real, though the number scanner refuses the '.' at its end
    if (readReal(value, real)) return hasRealForm(value) ? TValueType::Float : TValueType::Integer;
    if (!readsAsNumber(value)) return TValueType::Unknown;
    // read up to a text as "%i" reads it ("12abc", "08"), or as "%lf" does
    // where a fraction or an exponent comes first or a '.' is anywhere
    // ("1.5abc", "1e5abc", "0x1.8" is 1.5); a real beyond the double's range
    // is none
    if (!hasRealForm(value) && value.find('.') == std::string::npos) return TValueType::Integer;
    return std::isfinite(types::fromText<double>(value)) ? TValueType::Float : TValueType::Unknown;
}

TIntReading readInteger(const std::string& text, int32_t& value) {
    // strtoll alone would skip leading blanks and stop at the first
    // character that fits no digit ("1e308" reads as 1)
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return TIntReading::NotInteger;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // a zero byte inside the text ends the C string, not the value
    if (end == text.c_str() || end != text.c_str() + text.size()) return TIntReading::NotInteger;
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return TIntReading::Beyond32Bits;
    value = int32_t(v);
    return TIntReading::Integer;
}

bool readReal(const std::string& text, double& value) {
    auto digits = [&](size_t& i) {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool mantissa = digits(i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa = digits(i) || mantissa;
    }
    if (!mantissa) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits(i)) return false;
    }
    if (i != text.size()) return false;
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string decodeText(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 2 < value.size()) {
            c = value[++i];
            if (c == 'r') c = '\r';
            else if (c == 'n') c = '\n';
        }
        out += c;
    }
    return out;
}

std::string encodeText(const std::string& text) {
    bool plain = text.empty() || (std::isalpha(static_cast<unsigned char>(text[0])) && text != "true" && text != "false");
    for (char c : text)
        if (c == ' ' || c == '=' || c == '\r' || c == '\n') plain = false;
    if (plain) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
}

std::string encodeFloat(double value) {
    std::string text = types::format("%f", value);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    text = buf;
    // "%.0E" gives "1E-07": the reader needs a '.' to see a float
    const size_t e = text.find('E');
    if (e != std::string::npos && text.find('.') == std::string::npos) text.insert(e, ".0");
    return text;
}

}  // namespace verdilux
