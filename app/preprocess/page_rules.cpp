/*
 * Answers the page's questions from plain values: what is enabled, which range the detection gets,
 * what the area menu offers. Most functions are stateless. TSelectionMode keeps the mode and a
 * flag that is used up by the first mode change after arming, and TMaskList keeps a parsed XML
 * tree together with pointers and indices into it, which are valid only until the next load.
 */
#include "app/preprocess/page_rules.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "imaging/shape.h"
#include "imaging/shape_list.h"

namespace verdilux {

TPreprocEnabling preprocEnabling(const TPreprocFacts& f) {
    TPreprocEnabling e;
    const bool E = f.experimentNotEmpty;
    const bool M = f.manual;
    const bool shapes = f.currentShapes > 0;
    e.general = E;
    e.contrast = E && f.firstSourceSelected;
    e.shapeTools = E && M;
    e.selectOnly = E && f.hasAreas;
    e.eraseShape = E && M && shapes;
    e.eraseShapeAll = E && shapes;
    // Automatic mode can adjust intervals at once; manual mode needs at least one shape.
    e.adjustIntervals = E && (!M || shapes);
    e.logTime = E && f.firstFrameTimeNonZero;
    e.calibration = f.lightCalibrationValid;
    e.chlorophyll = f.chlorophyllCalibrationValid;
    e.subtract = E && f.hasSubtractCheckpoint;
    return e;
}

uint8_t editModeCode(TShapeTool tool) {
    switch (tool) {
        case TShapeTool::circle: return 0;
        case TShapeTool::rectangle: return 1;
        case TShapeTool::polygon: return 2;
        case TShapeTool::pie: return 3;
        case TShapeTool::erase: return 4;
        case TShapeTool::moveShape: return 5;
        case TShapeTool::moveAll: return 6;
    }
    return 1;
}

bool TSelectionMode::change(bool manual) {
    // The mode is also the index into m_boundaries, so it must stay 0 or 1.
    m_mode = manual ? 1 : 0;
    if (!m_detectOnChange) return false;
    m_detectOnChange = false;
    return true;
}

void detectionRange(bool contrast, float frameMin, float frameMax, int32_t fullScale, float& low, float& high) {
    if (contrast) {
        low = frameMin;
        high = frameMax;
        return;
    }
    // Limits 3.7 and 5000.2 with full scale 4095 become 0 and 5000; a minimum of -2.5 becomes -2,
    // as truncation goes towards zero.
    low = std::trunc(std::min(frameMin, 0.0f));
    high = std::trunc(std::max(frameMax, float(fullScale)));
}

uint8_t releaseShift(uint8_t shift, bool leftButton, bool rightButton) {
    if (leftButton) shift = uint8_t(shift | (1u << 3));
    if (rightButton) shift = uint8_t(shift | (1u << 4));
    return shift;
}

TAreaMenu prepareAreaMenu(bool manual, int32_t selectedShape, int32_t maskByte, bool eraseAllEnabled) {
    TAreaMenu m;
    m.remove = manual && selectedShape >= 0;
    // Both -1 (no valid mask) and 0 (pixel not in the mask) leave renaming off.
    m.rename = maskByte > 0;
    m.removeAll = eraseAllEnabled;
    return m;
}

void copyDetectedNames(const TShapeList* detected, TShapeList* manual) {
    if (!detected || !manual) return;
    const int32_t n = std::min(detected->count(), manual->count());
    for (int32_t i = 0; i < n; ++i) manual->get(i)->name = detected->get(i)->name;
}

void TMaskList::load(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    m_names.clear();
    m_index.clear();
    // The pointer leads into m_tree, which is about to be read anew.
    m_masks = nullptr;
    try {
        m_tree.loadFromFile(path);
        ko::TXmlNode* masks = m_tree["MASKS"];
        for (int i = 0; i < masks->count(); ++i) {
            ko::TXmlNode* child = (*masks)[i];
            if (!child->attributes().exists("name")) continue;
            m_names.push_back(child->attributes()["name"]->asString());
            // Children without a name are skipped, so the list position and the XML position
            // differ: named, unnamed, named gives indices 0 and 2.
            m_index.push_back(i);
        }
        // Set last, so hasMasks() turns true only after the whole list was read.
        m_masks = masks;
    } catch (const std::exception&) {
        m_names.clear();
        m_index.clear();
        m_masks = nullptr;
    }
}

ko::TXmlNode* TMaskList::element(int32_t i) const {
    if (!m_masks || i < 0 || size_t(i) >= m_index.size()) return nullptr;
    return (*m_masks)[m_index[size_t(i)]];
}

}  // namespace verdilux
