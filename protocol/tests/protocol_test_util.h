// Helpers of the protocol tests: record streams built by hand, a light
// include file for a typical device mode, the shipped files of the program
// folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/tests/test_util.h"
#include "protocol/light_inc.h"
#include "protocol/protocol_manager.h"

#include <functional>

namespace vxtest {

// Builds a record stream in `bytes`, each call appending its part and returning the object so that
// calls can be chained. Numbers are copied as they lie in memory, in the byte order of the machine
// running the test.
struct Records {
    std::string bytes;
    Records& raw(const std::string& b) { return bytes += b, *this; }
    Records& type(int t) { return bytes += char(t), *this; }
    Records& f64(double d) { return bytes.append(reinterpret_cast<const char*>(&d), 8), *this; }
    Records& i32(int32_t v) { return bytes.append(reinterpret_cast<const char*>(&v), 4), *this; }
    // The closing zero byte marks the end of the name; no length is written.
    Records& str(const std::string& s) { return bytes += s, bytes += '\0', *this; }
    // An event takes 13 bytes: one for the type, eight for the time and four for the code.
    Records& event(double t, int32_t code) { return type(0).f64(t).i32(code); }
    // The length goes in as 16 bits between the time and the contents, so the contents may hold at
    // most 65535 bytes.
    Records& macro(double t, const std::string& b) {
        type(1).f64(t);
        const uint16_t n = uint16_t(b.size());
        bytes.append(reinterpret_cast<const char*>(&n), 2);
        return raw(b);
    }
    Records& var(const std::string& n, double v) { return type(7).str(n).f64(v); }
    Records& checkPoint(const std::string& n, double t) { return type(9).str(n).f64(t); }
    // The count stands before the values: a sequence "a" of two values takes 1 + 2 + 4 + 16 = 23
    // bytes.
    Records& seq(const std::string& n, const std::vector<double>& v) {
        type(10).str(n).i32(int32_t(v.size()));
        for (double d : v) f64(d);
        return *this;
    }
    std::vector<uint8_t> vec() const { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the contents can be
    // read back as soon as this returns. Earlier contents are replaced; the folder must exist.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A typical mode: flash, actinic and super light switched and dimmed.
inline verdilux::TModeControls typicalMode() {
    verdilux::TModeControls m;
    // A light with both a switch and a dimmer has its caption twice, once as a checkbox and once
    // as a trackbar. "Far" has the switch only.
    m.add("CHECKBOX", {{"caption", "Flashes"}, {"var", "event_bit0"}});
    m.add("CHECKBOX", {{"caption", "Act1"}, {"var", "event_bit1"}});
    m.add("CHECKBOX", {{"caption", "Super"}, {"var", "super_on"}});
    m.add("CHECKBOX", {{"caption", "Far"}, {"var", "event_bit5"}});
    m.add("TRACKBAR", {{"caption", "Flashes"}, {"var", "dac_adr_1_reg_0"}});
    m.add("TRACKBAR", {{"caption", "Act1"}, {"var", "ad5311_1"}});
    m.add("TRACKBAR", {{"caption", "Super"}, {"var", "ad5311_2"}});
    return m;
}

// An include folder as the program keeps it: "default.inc" from the program
// folder and "light.inc" written for the mode.
inline void makeIncludeDir(const std::string& folder, const verdilux::TModeNode& mode, bool net = false) {
    writeBytes(folder + "/default.inc", readFile(std::string(VX_BUNDLE_DIR) + "/include/default.inc"));
    ko::TFStream out(folder + "/light.inc", "w");
    if (net)
        verdilux::TNetGenLightInc(&mode, &out).generate();
    else
        verdilux::TGenLightInc(&mode, &out).generate();
}

// An editor kept in memory as plain lines without their line ends, which tests set and read
// directly. Indexes are used unchecked, so they must lie within the lines.
class FakeEditor : public verdilux::TLineEditor {
public:
    std::vector<std::string> lines;
    // Starts as true so that a test can see the flag being cleared.
    bool modified = true;
    void setModified(bool m) override { modified = m; }
    int lineCount() const override { return int(lines.size()); }
    std::string line(int i) const override { return lines[size_t(i)]; }
    void setLine(int i, const std::string& t) override { lines[size_t(i)] = t; }
    void insertLine(int i, const std::string& t) override { lines.insert(lines.begin() + i, t); }
    void deleteLine(int i) override { lines.erase(lines.begin() + i); }
    std::string text() const override {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
    // Splits at "\n" only, so a "\r" stays in its line. "a\n\nb\n" gives "a", "" and "b": a line
    // break at the end adds no empty line, which makes this the inverse of `text`.
    void setText(const std::string& t) override {
        lines.clear();
        size_t at = 0;
        while (at < t.size()) {
            size_t nl = t.find('\n', at);
            if (nl == std::string::npos) nl = t.size();
            lines.push_back(t.substr(at, nl - at));
            at = nl + 1;
        }
    }
};

class FakeView : public verdilux::TMessageView {
public:
    std::string text;
    std::function<void()> onLine;
    void clear() override { text.clear(); }
    void append(const std::string& t) override { text += t; }
    // The hook runs after the line is in `text`, so a test can act in the middle of a run on what
    // has been written. `append` does not call it.
    void addLine(const std::string& t) override {
        text += t + "\r\n";
        if (onLine) onLine();
    }
};

inline std::string compilerPath() { return std::string(VX_BUNDLE_DIR) + "/compiler"; }

}  // namespace vxtest
