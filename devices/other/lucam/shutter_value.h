// The exposure time each step of the LuCam camera's electronic shutter
// stands for in the "Video" measuring mode, one row per resolution, read
// from "lucam.xml" in the configuration folder:
//
//   <TABLE>
//     <MODE><VALUE>20us</VALUE><VALUE>6.3</VALUE>...</MODE>   resolution 0
//     <MODE>...</MODE>                                          resolution 1
//   </TABLE>
//
// A value whose text holds a 'u' is in microseconds, any other in ms; a text
// that is no number counts 0. Elements of other names are skipped. The table
// is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/xml/xml_doc.h"

namespace verdilux {

class TShutterValue : public ko::TXmlDoc {
public:
    // The most rows and values a row the table takes from a file: far more
    // than the camera's resolutions and shutter steps.
    static constexpr int MAX_ROWS = 64;
    static constexpr int MAX_VALUES = 256;

    TShutterValue() = default;

    void load(ko::TXmlNode& node) override;
    void save(ko::TXmlNode&) const override {}
    // Reads the file's first top-level "TABLE" element; a file without one
    // leaves the table as it was. A missing or unreadable file throws.
    void loadFile(const std::string& path);

    // The current row, from the camera's resolution index.
    std::function<int()> currentMode;
    int getCurrentMode() const { return currentMode ? currentMode() : 0; }
    int rowCount() const { return int(rows.size()); }
    const std::vector<float>& row(int index) const { return rows[size_t(index)]; }

    ko::Logger& log() { return m_log; }

private:
    std::vector<std::vector<float>> rows;
    ko::Logger m_log{"TShutterValue"};
};

}  // namespace verdilux
