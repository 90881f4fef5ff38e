// What the calibrations ask the operator and show him, as one interface:
// the GUI installs the boxes and forms (processing/gui/calibration_forms.h),
// tests script the answers. Every call runs on the main thread and is
// modal: it returns when the operator has answered.
//
// The NDVI calibration's progress window is a second seam,
// `TCalibrationProgress`, shown modally while its job runs.
#pragma once

#include <cstdint>
#include <string>

#include "devices/device_info.h"

namespace verdilux {

class TCalibrationPrompts {
public:
    virtual ~TCalibrationPrompts() = default;
    // An information box with the buttons OK and Cancel; true for OK.
    virtual bool askOkCancel(const std::string& text) = 0;
    // An information box with the button OK.
    virtual void showInfo(const std::string& text) = 0;
    // The error box.
    virtual void showError(const std::string& text) = 0;
    // "Size Calibration": shows the plate's pixel count and asks for the
    // plate's area in mm2 (at least 1); false on Cancel.
    virtual bool askPlateArea(int32_t pixels, double& area) = 0;
    // "IR Calibration", pass 1 or 2: the calibration object's temperature;
    // false on Cancel.
    virtual bool askTemperature(int32_t pass, double& temperature) = 0;
    // The light chooser over the mode's calibration lights: the chosen
    // index; false on Cancel.
    virtual bool chooseLight(const TDeviceInfo& mode, int32_t& index) = 0;
};

class TCalibrationProgress {
public:
    virtual ~TCalibrationProgress() = default;
    virtual void setText(const std::string& text) = 0;
    // Percent, 0 to 100.
    virtual void setPosition(int32_t percent) = 0;
    // Shows the window modally until `closeOk` or its Cancel button; true
    // when `closeOk` ended it (also when it came before the showing).
    virtual bool showModal() = 0;
    // Ends the modal state with OK (main thread).
    virtual void closeOk() = 0;
};

// How long a calibration waits for a camera frame or snapshot before it
// gives up, in ms: the setting "Calibration", "Timeout" (default 30000; a
// value below 1 gives the default).
int32_t calibrationTimeoutMs();

}  // namespace verdilux
