// The program's identity: four-part version numbers (a.b.c.d, one byte
// each) as controllers, network cameras and the update list report them; the
// program's own version information; the start-up lines at the head of every
// log file and error mail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ko {

struct TVersion {
    uint8_t a = 0, b = 0, c = 0, d = 0;

    // Four unsigned decimal numbers, each followed by one separator character
    // of any kind; each part keeps the low 8 bits. Missing parts stay 0.
    void parse(const std::string& text);
    std::string toString() const;
    uint32_t value() const { return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d; }
    // Unsigned comparison: 200.0.0.0 is greater than 1.0.0.0.
    bool operator>(const TVersion& o) const { return value() > o.value(); }
    bool operator==(const TVersion& o) const { return value() == o.value(); }
};

// The program's version information. Here it is built into the program from
// the project's version; the keys are those of a version resource
// ("FileVersion", "ProductVersion", "ProductName", "CompanyName", ...).
class TFileInfo {
public:
    TFileInfo();
    // A version block given explicitly (empty: a program without one).
    explicit TFileInfo(std::map<std::string, std::string> block, std::string translation = "040904E4");
    virtual ~TFileInfo() = default;

    std::string getValue(const std::string& key) const;
    const std::string& translation() const { return m_translation; }

private:
    std::map<std::string, std::string> m_block;
    std::string m_translation;
};

// The start-up lines, filled once by logStartupInfo.
std::vector<std::string>& startupInfo();

// Builds the start-up lines (program and version, computer and user, then
// "info.txt" beside the program), keeps them in startupInfo() and hands each
// to the sinks on the channel "Main" at INFO.
void logStartupInfo();

// The version the build was made with ("7.0.0.1").
const char* buildVersion();

}  // namespace ko
