// Rules of the Pre-processing page that need no widget: which controls are
// enabled, the selection mode and its remembered "Boundaries" flags, the
// edit-mode codes of the shape tools, the detection range, the area menu,
// the copy of detected names into the manual shapes and the masks list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml/xml_tree.h"

namespace verdilux {

class TShapes;
class TShapeList;

// What the enabling table reads of the page and the document.
struct TPreprocFacts {
    bool experimentNotEmpty = false;  // fluorescence or thermal frames
    bool manual = false;              // "Manual" is down
    bool firstSourceSelected = false; // item 0 of the source list
    bool hasAreas = false;            // the document has at least one area
    int32_t currentShapes = 0;        // shapes of the current list
    bool firstFrameTimeNonZero = false;
    bool lightCalibrationValid = false;
    bool chlorophyllCalibrationValid = false;
    bool hasSubtractCheckpoint = false;  // "subtract" or "reftime"
};

struct TPreprocEnabling {
    bool general = false;      // zoom, track bar, modes, files, masks, intervals, check points, chart buttons
    bool contrast = false;
    bool shapeTools = false;   // rectangle, circle, polygon, pie, move shape, move all
    bool selectOnly = false;
    bool eraseShape = false;
    bool eraseShapeAll = false;
    bool adjustIntervals = false;
    bool logTime = false;      // "L/L"
    bool calibration = false;
    bool chlorophyll = false;
    bool subtract = false;
};

TPreprocEnabling preprocEnabling(const TPreprocFacts& facts);

// The shape tools in the order of their buttons, with the codes the shapes'
// edit mode takes.
enum class TShapeTool { circle, rectangle, polygon, pie, erase, moveShape, moveAll };
uint8_t editModeCode(TShapeTool tool);

// The Auto/Manual mode with the "Boundaries" state remembered per mode and
// the rule that the first mode change after a source change detects.
class TSelectionMode {
public:
    int32_t mode() const { return m_mode; }
    bool boundaries() const { return m_boundaries[size_t(m_mode)] != 0; }
    void setBoundaries(bool on) { m_boundaries[size_t(m_mode)] = on ? 1 : 0; }
    // Switches the mode; true when this change is to start a detection
    // (only the first one after `armDetection`), false when it only redraws.
    bool change(bool manual);
    void armDetection() { m_detectOnChange = true; }
    bool detectArmed() const { return m_detectOnChange; }

private:
    int32_t m_mode = 0;
    uint8_t m_boundaries[2] = {0, 0};
    bool m_detectOnChange = true;
};

// Range of the frame handed to the detection: the frame's own with
// "Contrast", else widened to 0 and to the source's full scale, in whole
// numbers.
void detectionRange(bool contrast, float frameMin, float frameMax, int32_t fullScale, float& low, float& high);

// Shift state of a release: bit 3 for the left button, bit 4 for the right.
uint8_t releaseShift(uint8_t shift, bool leftButton, bool rightButton);
// The area menu opens on a right release unless the polygon tool is down.
inline bool popupOnRelease(bool rightButton, bool polygonDown) { return rightButton && !polygonDown; }

struct TAreaMenu {
    bool rename = false;
    bool copy = true;
    bool remove = false;
    bool removeAll = false;
};
// maskByte: the current detector's mask at the pressed pixel, or -1 when its
// mask result is missing or not valid.
TAreaMenu prepareAreaMenu(bool manual, int32_t selectedShape, int32_t maskByte, bool eraseAllEnabled);

// Detected shape i names manual shape i, for the indices both lists hold.
void copyDetectedNames(const TShapeList* detected, TShapeList* manual);

// The masks of the masks file: names and the element each came from.
class TMaskList {
public:
    // Reads the file afresh (a missing file changes nothing); the list is
    // emptied first so that a second call lists each mask once. Any failure
    // while reading leaves the list empty, silently.
    void load(const std::string& path);
    const std::vector<std::string>& names() const { return m_names; }
    // The mask element of listed item i, or null.
    ko::TXmlNode* element(int32_t i) const;
    bool hasMasks() const { return m_masks != nullptr; }

private:
    ko::TXmlTree m_tree;
    ko::TXmlNode* m_masks = nullptr;
    std::vector<std::string> m_names;
    std::vector<int32_t> m_index;
};

}  // namespace verdilux
