/*
 * Turns a camera's resolutions and modes into lists of text and passes a picked entry back to the
 * camera. setDevice stores the pointer and rebuilds both lists, and with a null camera they end up
 * empty with item -1. "Detect" sits in front of the real modes, so entry k stands for mode k - 1,
 * and both directions shift by one.
 */
#include "devices/camera_choice.h"

#include <cstdio>

namespace verdilux {

std::string TCameraChoice::resolutionLine(const ko::CAMERA_RESOLUTION& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%d x %d x %d", int(double(r.width) * double(r.xRatio)),
                  int(double(r.height) * double(r.yRatio)), int(r.bitsPerPixel));
    return text;
}

void TCameraChoice::setDevice(TVerdilux* camera) {
    m_camera = camera;
    readResolutions();
    readModes();
}

void TCameraChoice::readResolutions() {
    m_resolutions.clear();
    m_resolutionItem = -1;
    if (!m_camera) return;
    TPreview& preview = m_camera->getPreview();
    ko::CAMERA_RESOLUTION r;
    for (int i = 0; preview.getResolution(i, r); ++i) m_resolutions.push_back(resolutionLine(r));
    // -1 changes nothing and answers the current entry
    m_resolutionItem = preview.setResolution(-1);
}

void TCameraChoice::readModes() {
    m_modes.clear();
    m_modeItem = -1;
    if (!m_camera) return;
    m_modes.push_back("Detect");
    TDeviceInfo mode;
    for (int i = 0; m_camera->getMode(i, mode); ++i) {
        std::string text = mode.getName();
        if (m_modeText == MODE_NAME_AND_ID) text += " " + std::to_string(mode.getID());
        m_modes.push_back(text);
    }
    // Asked with -2, the camera switches nothing and answers its current mode; mode 0 gives entry
    // 1, just after "Detect".
    m_modeItem = m_camera->setMode(-2) + 1;
}

int TCameraChoice::setDeviceAs(int item) {
    if (!m_camera) return -1;
    m_camera->setMode(item - 1);
    m_modeItem = m_camera->setMode(-2) + 1;
    return m_modeItem;
}

void TCameraChoice::setResolution(int item) {
    if (!m_camera) return;
    m_camera->getPreview().setResolution(item);
    // An entry outside the list leaves the shown item as it was.
    if (item >= 0 && item < int(m_resolutions.size())) m_resolutionItem = item;
}

}  // namespace verdilux
