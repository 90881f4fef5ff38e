#include "devices/camera_settings.h"

#include "base/text.h"

namespace verdilux {

TCameraSettings::TList TCameraSettings::resolutions() const {
    TList list;
    if (!m_camera) return list;
    TPreview& preview = m_camera->getPreview();
    ko::CAMERA_RESOLUTION r;
    for (int i = 0; preview.getResolution(i, r); ++i) list.items.push_back(resolutionLine(r));
    list.current = preview.setResolution(-1);
    return list;
}

TCameraSettings::TList TCameraSettings::modes() const {
    TList list;
    if (!m_camera) return list;
    list.items.push_back("Detect");
    TDeviceInfo info;
    for (int i = 0; m_camera->getMode(i, info); ++i) {
        std::string line = info.getName();
        if (m_modeLine == kNameAndId) line += " " + std::to_string(info.getID());
        list.items.push_back(line);
    }
    list.current = m_camera->setMode(-2) + 1;
    return list;
}

int TCameraSettings::setDeviceAs(int item) {
    if (!m_camera) return item;
    m_camera->setMode(item - 1);
    return m_camera->setMode(-2) + 1;
}

void TCameraSettings::setResolution(int index) {
    if (m_camera) m_camera->getPreview().setResolution(index);
}

std::string TCameraSettings::resolutionLine(const ko::CAMERA_RESOLUTION& resolution) const {
    return m_resolutionLine == kSizeLine ? sizeLine(resolution) : formatResolution(resolution);
}

std::string TCameraSettings::sizeLine(const ko::CAMERA_RESOLUTION& r) {
    return types::format("%d x %d x %d", int(float(r.width) * r.xRatio), int(float(r.height) * r.yRatio),
                         r.bitsPerPixel);
}

}  // namespace verdilux
