// What a camera's settings form shows of its camera and does with it: the
// list of resolutions ("%d x %d x %d": width and height times their ratios,
// bits per pixel) with the current one, the list of modes ("Detect" for the
// default mode, then one entry per mode of the camera's description) with
// the current one, and the "Set Device As" and "Set Resolution" buttons.
#pragma once

#include <string>
#include <vector>

#include "devices/verdilux.h"

namespace verdilux {

class TCameraChoice {
public:
    // How a mode entry reads: its name, or its name, a space and its ID.
    enum TModeText { MODE_NAME, MODE_NAME_AND_ID };
    explicit TCameraChoice(TModeText modeText = MODE_NAME) : m_modeText(modeText) {}

    // Keeps the camera (not owned) and reads both lists from it.
    void setDevice(TVerdilux* camera);
    // The resolutions again (they may depend on a setting).
    void readResolutions();
    void readModes();

    TVerdilux* camera() const { return m_camera; }
    const std::vector<std::string>& resolutions() const { return m_resolutions; }
    // The entry of the camera's current resolution (-1: none).
    int resolutionItem() const { return m_resolutionItem; }
    const std::vector<std::string>& modes() const { return m_modes; }
    // The entry of the camera's current mode: its index + 1.
    int modeItem() const { return m_modeItem; }

    // "Set Device As" with the mode entry `item` ("Detect" is 0: the
    // default mode); answers the entry of the mode the camera then has,
    // -1 without a camera (nothing done).
    int setDeviceAs(int item);
    // "Set Resolution" with the entry `item` (-1, nothing chosen, the
    // camera ignores).
    void setResolution(int item);

    // "%d x %d x %d"; the products with the ratios truncated toward zero.
    static std::string resolutionLine(const ko::CAMERA_RESOLUTION& resolution);

private:
    TModeText m_modeText;
    TVerdilux* m_camera = nullptr;
    std::vector<std::string> m_resolutions;
    int m_resolutionItem = -1;
    std::vector<std::string> m_modes;
    int m_modeItem = -1;
};

}  // namespace verdilux
