// What the "Usb Camera" settings form shows and does, without its widgets:
// the resolution and mode lists with "Set Resolution" and "Set Device As"
// of every camera form (`verdilux::TCameraSettings`), the four vertical
// sliders bound to the variables "sensitivity", "clamp", "cds_gain" and
// "shutter" below the camera's device node, and "Device Info", which opens
// the dialog of the USB device list.
//
// A slider's position counts from its top, which stands for the variable's
// maximum: position = maximum - value. A slider is refreshed from its
// variable (range, enabled state, position and text) under a STOP_EVENT
// guard, so the widget's own change signal, which the form hands back to
// `sliderMoved`, never writes the value back.
#pragma once

#include <functional>
#include <string>

#include "config/typed_vars.h"
#include "devices/camera_settings.h"

namespace verdilux {

class TUsbcamSettings : public TCameraSettings {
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
    ~TUsbcamSettings() override;
    TUsbcamSettings(const TUsbcamSettings&) = delete;
    TUsbcamSettings& operator=(const TUsbcamSettings&) = delete;

    // Keeps the camera (not owned; the lists are read from it), then binds
    // the sliders (in the order "cds_gain", "clamp", "sensitivity",
    // "shutter", each refreshed at once).
    void setDevice(TVerdilux* camera);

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

    TSlider m_sliders[SLIDERS];
    ko::TIntVar* m_vars[SLIDERS] = {};
};

}  // namespace verdilux
