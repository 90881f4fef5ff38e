// What the "Usb Camera" settings form shows and does, without its widgets:
// the camera's resolution and mode lists with "Set Resolution" and "Set
// Device As", the four vertical sliders bound to the variables
// "sensitivity", "clamp", "cds_gain" and "shutter" below the camera's device
// node, and "Device Info", which opens the dialog of the USB device list.
//
// A slider's position counts from its top, which stands for the variable's
// maximum: position = maximum - value. A slider is refreshed from its
// variable (range, enabled state, position and text) under a STOP_EVENT
// guard, so the widget's own change signal, which the form hands back to
// `sliderMoved`, never writes the value back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/typed_vars.h"
#include "devices/verdilux.h"

namespace verdilux {

class TUsbcamSettings {
public:
    enum TSliderId { VGA_GAIN, CLAMP, CDS_GAIN, SHUTTER, SLIDERS };
    struct TSlider {
        int minimum = 0;
        int maximum = 0;
        int position = 0;
        bool enabled = true;
        std::string text;  // the value label
    };

    TUsbcamSettings();
    // Removes the change handlers from the camera's variables.
    ~TUsbcamSettings();
    TUsbcamSettings(const TUsbcamSettings&) = delete;
    TUsbcamSettings& operator=(const TUsbcamSettings&) = delete;

    // Fills the lists from the camera, then binds the sliders (in the order
    // "cds_gain", "clamp", "sensitivity", "shutter", each refreshed at once).
    void setDevice(TVerdilux* camera);
    TVerdilux* device() const { return m_camera; }

    // "%d x %d x %d": width and height times their ratios (truncated), bits.
    static std::string resolutionLine(const ko::CAMERA_RESOLUTION& r);
    // Rebuilds the resolution lines and selects the camera's current one.
    void fillResolutions();
    // Rebuilds the mode items ("Detect", then one per mode) and selects the
    // current mode's.
    void fillModes();
    const std::vector<std::string>& resolutions() const { return m_resolutions; }
    int resolutionIndex() const { return m_resolution; }
    const std::vector<std::string>& modes() const { return m_modes; }
    int modeIndex() const { return m_mode; }

    // "Set Device As" with the mode item (0 "Detect": the default mode);
    // afterwards `modeIndex` is the item of the mode the camera took.
    void setDeviceAs(int item);
    // "Set Resolution" with the item (-1: none, which the camera ignores).
    void setResolution(int item);
    // A slider moved by the user: the variable takes maximum - position
    // (nothing while a STOP_EVENT guard lives or the variable is missing).
    void sliderMoved(int slider, int position);
    // "Device Info": the dialog registered for the program's USB device
    // list, run on it; false when there is no list or no such dialog.
    static bool showDeviceInfo();

    const TSlider& slider(int id) const { return m_sliders[id]; }
    ko::TIntVar* variable(int id) const { return m_vars[id]; }
    static const char* variableName(int id);

    // Told, inside the refresh's STOP_EVENT guard, that a slider's state
    // changed (the form sets the widgets from `slider(id)`).
    std::function<void(int id)> onSlider;

private:
    void refresh(int id);
    void bind(int id);
    void unbind();
    void onCdsGainChange(uint8_t code, void* data);
    void onClampChange(uint8_t code, void* data);
    void onSensitivityChange(uint8_t code, void* data);
    void onShutterChange(uint8_t code, void* data);
    ko::TVarChange handler(int id);

    TVerdilux* m_camera = nullptr;  // not owned
    std::vector<std::string> m_resolutions, m_modes;
    int m_resolution = -1, m_mode = -1;
    TSlider m_sliders[SLIDERS];
    ko::TIntVar* m_vars[SLIDERS] = {};
};

}  // namespace verdilux
