/*
 * Reads and prints four-part versions, supplies the program's version block and gathers the
 * start-up lines. logStartupInfo appends to the list behind startupInfo and then sends the whole
 * list to the logger, so a second call would send the earlier lines again.
 */
#include "base/version.h"

#include <cstdlib>
#include <fstream>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/text.h"

#ifndef VX_VERSION
#define VX_VERSION "0.0.0.0"
#endif

namespace ko {

void TVersion::parse(const std::string& text) {
    uint8_t* parts[4] = {&a, &b, &c, &d};
    for (uint8_t* p : parts) *p = 0;
    const char* s = text.c_str();
    const char* end = s + text.size();
    for (uint8_t* p : parts) {
        if (s >= end) break;
        char* next = nullptr;
        // Where no digit stands, strtoul gives 0 and leaves next at s, so "1..3" reads as 1.0.3.0.
        const unsigned long v = std::strtoul(s, &next, 10);
        *p = uint8_t(v & 0xff);
        s = next;
        if (s < end) ++s;  // exactly one separator
    }
}

std::string TVersion::toString() const { return types::format("%d.%d.%d.%d", a, b, c, d); }

TFileInfo::TFileInfo()
    : TFileInfo({{"FileVersion", VX_VERSION},
                 {"ProductVersion", VX_VERSION},
                 {"ProductName", "Verdilux7"},
                 {"CompanyName", "OVU"},
                 {"FileDescription", programBaseName()}}) {}

// m_block is declared first and so initialised first; the test reads it because block has been
// moved from.
TFileInfo::TFileInfo(std::map<std::string, std::string> block, std::string translation)
    : m_block(std::move(block)), m_translation(m_block.empty() ? std::string() : std::move(translation)) {}

std::string TFileInfo::getValue(const std::string& key) const {
    auto it = m_block.find(key);
    return it == m_block.end() ? std::string() : it->second;
}

std::vector<std::string>& startupInfo() {
    // Never deleted, so the list can still be read while other static objects are destroyed at
    // exit.
    static std::vector<std::string>* lines = new std::vector<std::string>;
    return *lines;
}

void logStartupInfo() {
    std::vector<std::string>& lines = startupInfo();
    std::string exe = programPath();
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe.erase(0, slash + 1);
    lines.push_back(types::format("Program: %s    Version: %s", exe.c_str(), TFileInfo().getValue("FileVersion").c_str()));
    lines.push_back("PC Name: " + hostName() + "  User:" + userName());
    std::ifstream info(joinPath(programDir(), "info.txt"));
    std::string line;
    while (std::getline(info, line)) {
        // getline drops only the line feed, so CRLF line ends would leave a carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    const double t = now();
    for (const std::string& l : lines) Logger::dispatch(t, LOG_INFO, "Main", l);
}

const char* buildVersion() { return VX_VERSION; }

}  // namespace ko
