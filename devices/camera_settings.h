// What the cameras' settings forms have in common, without the widgets: the
// camera's resolutions and modes as the forms list them, and the two buttons
// "Set Resolution" and "Set Device As". Each form keeps one of these (or one
// of the camera's own derived from it, as the USB camera's sliders, the
// network camera's and the LuCam camera's measuring modes are) and shows
// what it answers.
//
// Main thread only, like the camera calls it makes.
#pragma once

#include <string>
#include <vector>

#include "devices/verdilux.h"

namespace verdilux {

class TCameraSettings {
public:
    // How a resolution is listed: "%d x %d x %d" (width and height times
    // their ratios, truncated, and the bits per pixel), or the line of
    // `formatResolution` (width, height, frames per second, binning).
    enum TResolutionLine { kSizeLine, kRateLine };
    // How a mode is listed: its name, or its name, a blank and its ID.
    enum TModeLine { kName, kNameAndId };

    // Items of a list box and the one to select (-1: none).
    struct TList {
        std::vector<std::string> items;
        int current = -1;
    };

    explicit TCameraSettings(TResolutionLine resolutionLine = kSizeLine, TModeLine modeLine = kName)
        : m_resolutionLine(resolutionLine), m_modeLine(modeLine) {}
    virtual ~TCameraSettings() = default;

    // Not owned; null until a camera is set.
    void setCamera(TVerdilux* camera) { m_camera = camera; }
    TVerdilux* camera() const { return m_camera; }

    // The preview's resolutions in order, the current one selected (the
    // index `setResolution(-1)` answers). Empty without a camera.
    TList resolutions() const;
    // "Detect" (the camera's default mode), then every mode of the camera;
    // the current mode selected (item k stands for mode k - 1).
    TList modes() const;
    // The item of the mode the camera is in now; -1 without a camera.
    int modeItem() const;

    // "Set Device As" with the item of the mode list: the camera switches to
    // that mode (item 0, "Detect", to its default mode) and the answer is the
    // item of the mode it is in then. Without a camera nothing happens and
    // the item comes back unchanged.
    int setDeviceAs(int item);
    // "Set Resolution" with the index of the resolution list (-1 when none is
    // selected, which the camera ignores). Nothing without a camera.
    void setResolution(int index);

    std::string resolutionLine(const ko::CAMERA_RESOLUTION& resolution) const;
    // "%d x %d x %d": 1392 x 1040 at ratio 0.5 with 12 bits is "696 x 520 x
    // 12". The products are the exact ones of the size and the stored float
    // ratio, truncated: 0.7f is a little less than 0.7, so 1000 at 0.7 is 699.
    static std::string sizeLine(const ko::CAMERA_RESOLUTION& resolution);

private:
    TVerdilux* m_camera = nullptr;
    TResolutionLine m_resolutionLine;
    TModeLine m_modeLine;
};

}  // namespace verdilux
