/*
 * Reads and rewrites the "position" section of an INI file and carries the other sections over.
 * parsePositions and replacePositions work on text alone and share splitLines and sectionLine, so
 * both see the same lines and headers; loadPositions and savePositions add the file access. Saving
 * reads the current file first, because the other sections have to come from it.
 */
#include "config/positions_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <strings.h>

#include "base/exception.h"
#include "base/storage/safe_file.h"
#include "base/text.h"

namespace verdilux {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes beyond ASCII have
    // where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The lines of the text without their line ends; `ends` gets each line's
// offset past its line end. A UTF-8 byte-order mark at the start, which
// editors put before the first line, is no part of it.
std::vector<std::string> splitLines(const std::string& text, std::vector<size_t>* ends = nullptr) {
    // For "a\r\nb" the lines are "a" and "b" and the ends 3 and 4. A line end at the very end of
    // the text adds no empty last line.
    std::vector<std::string> lines;
    size_t start = ko::byteOrderMarkLength(text);
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        const size_t stop = nl == std::string::npos ? text.size() : nl;
        size_t len = stop - start;
        if (len > 0 && text[start + len - 1] == '\r') --len;
        lines.push_back(text.substr(start, len));
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (ends) ends->push_back(start);
    }
    return lines;
}

// The section name of a "[name]" line.
bool sectionLine(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    // Text after the first ']' is ignored, so "[ position ] x" names "position".
    const size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

// Reads a sign and digits from the very first character: "12abc" gives 12, "-" gives 0, and " 5"
// gives 0 because blanks are not skipped.
int32_t leadingInt(const std::string& field) {
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t v = 0;
    bool any = false;
    for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
        any = true;
        // Digits are no longer added once v is past the 32-bit range, so v cannot overflow however
        // long the field is. "99999999999" stops at 9999999999 and is then cut to 2147483647.
        if (v <= int64_t(std::numeric_limits<int32_t>::max()) + 1) v = v * 10 + (field[i] - '0');
    }
    if (!any) return 0;
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

std::string formatPosition(const TXYObject& p) {
    // The longest text needs 36 bytes: three numbers of 11 characters, two commas and the closing
    // zero.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", p.x, p.y, p.z);
    return buf;
}

// A comma would shift the fields: "A,5" stored at 1,2,3 would read back as "A" at 5,1,2.
bool validPositionName(const std::string& name) { return !name.empty() && name.find(',') == std::string::npos; }

TPositionList parsePositions(const std::string& text) {
    // the first "position" section's keys, the first of equal keys winning
    std::vector<std::pair<std::string, std::string>> keys;
    bool inSection = false, seen = false;
    for (const std::string& line : splitLines(text)) {
        std::string name;
        if (sectionLine(line, name)) {
            // The next header of whatever name ends the reading, so a second "position" section
            // adds nothing.
            if (inSection) break;
            inSection = !seen && sameText(name, "position");
            seen = seen || inSection;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        keys.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    // key names compare without case; the first of equal keys counts
    std::map<std::string, std::string> byKey;
    // emplace leaves a key that is already there alone, which makes the first one win.
    for (const auto& [k, v] : keys) byKey.emplace(lower(k), v);
    const auto value = [&byKey](const std::string& key) {
        auto it = byKey.find(key);
        if (it == byKey.end()) return std::string();
        const std::string& v = it->second;
        // Removes one pair of matching quotes; the size test keeps a lone quote from serving as
        // both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            return v.substr(1, v.size() - 2);
        return v;
    };
    TPositionList list;
    // a list cannot hold more entries than the file has keys
    for (size_t n = 0; n < keys.size(); ++n) {
        const std::string v = value("item" + std::to_string(n));
        // A gap ends the list: with "item0" and "item2" only the first is read.
        if (v.empty()) break;
        std::vector<std::string> fields;
        size_t start = 0;
        // Yields at least one field, so fields[0] exists. "HOME,1,2" gives three, and z keeps its
        // 0.
        for (;;) {
            const size_t comma = v.find(',', start);
            fields.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (fields[0].empty()) break;
        TPosition p;
        p.name = fields[0];
        if (fields.size() > 1) p.at.x = leadingInt(fields[1]);
        if (fields.size() > 2) p.at.y = leadingInt(fields[2]);
        if (fields.size() > 3) p.at.z = leadingInt(fields[3]);
        list.push_back(p);
    }
    return list;
}

std::string replacePositions(const std::string& text, const TPositionList& list) {
    std::vector<size_t> ends;
    const std::vector<std::string> lines = splitLines(text, &ends);
    std::string out;
    bool skipping = false;
    // Starting at 0 rather than past a byte-order mark copies the mark along with the first line,
    // if that line is kept.
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        // The state holds until the next header, so every "position" section goes, with all lines
        // in it, not just the first.
        if (sectionLine(lines[i], name)) skipping = sameText(name, "position");
        // Copies by offset from the original text, so kept lines retain their own line ends.
        if (!skipping) out.append(text, start, ends[i] - start);
        start = ends[i];
    }
    // Ends an unfinished last line, or the new header would be glued to it.
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    if (list.empty()) return out;
    out += "[position]\r\n";
    for (size_t i = 0; i < list.size(); ++i)
        out += "item" + std::to_string(i) + "=" + list[i].name + "," + formatPosition(list[i].at) + "\r\n";
    return out;
}

TPositionList loadPositions(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    TPositionList list;
    if (in) {
        std::ostringstream s;
        s << in.rdbuf();
        list = parsePositions(s.str());
    }
    // Only the returned list gets this entry; the file is not touched.
    if (list.empty()) list.push_back({"HOME", {}});
    return list;
}

bool savePositions(const std::string& path, const TPositionList& list, std::string* failure) {
    std::string text;
    {
        // The inner block closes the file before it is rewritten. A missing file leaves the text
        // empty, and the new file then holds just this section.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            text = s.str();
        }
    }
    // whole or not at all, synced, and what a killed save left goes with this one
    try {
        ko::writeFileSafely(path, replacePositions(text, list));
    } catch (const Exception& e) {
        // Callers that do not need the cause pass null; an Exception still turns into false.
        if (failure) *failure = e.Message;
        return false;
    }
    return true;
}

}  // namespace verdilux
