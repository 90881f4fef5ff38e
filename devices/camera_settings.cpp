#include "devices/camera_settings.h"

#include "base/int_cast.h"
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
    list.current = modeItem();
    return list;
}

int TCameraSettings::modeItem() const {
    // -2 changes nothing and answers the current mode
    return m_camera ? m_camera->setMode(-2) + 1 : -1;
}

int TCameraSettings::setDeviceAs(int item) {
    if (!m_camera) return item;
    m_camera->setMode(item - 1);
    return modeItem();
}

void TCameraSettings::setResolution(int index) {
    if (m_camera) m_camera->getPreview().setResolution(index);
}

std::string TCameraSettings::resolutionLine(const ko::CAMERA_RESOLUTION& resolution) const {
    return m_resolutionLine == kSizeLine ? sizeLine(resolution) : formatResolution(resolution);
}

std::string TCameraSettings::sizeLine(const ko::CAMERA_RESOLUTION& r) {
    // in double the product of a size (below 2^29) and a float ratio is
    // exact; a float product would round 699.99998 (1000 at 0.7f) up to 700
    // before the truncation; the ratios come from the device description,
    // and a size they take beyond the integers shows as their limit
    return types::format("%d x %d x %d", ko::truncToInt32(double(r.width) * double(r.xRatio)),
                         ko::truncToInt32(double(r.height) * double(r.yRatio)), r.bitsPerPixel);
}

}  // namespace verdilux
