// Calibrations on the calibration plate with the system's own camera.
//
// `TDeviceControl` is their common base: it holds the camera locked for its
// whole life, switches the plate's light on, steers the exposure while the
// operator places the plate (every 4th live frame moves the sensitivity,
// and the shutter when the sensitivity would leave its range, so that the
// brightest pixel sits near 75 % of full scale) and takes one averaged
// snapshot of the live picture.
//
// `TLightCalibration` makes the flat-field picture of one light: the
// snapshot smoothed by a 3 x 3 box mean. `TSizeCalibration` counts the
// pixels of the plate's bright figure and divides them by the area the
// operator types, giving pixels per square millimetre.
//
// Everything runs on the main thread; the snapshot wait keeps serving the
// calls other threads hand to it, the snapshot's delivery included. A
// snapshot that does not come within `calibrationTimeoutMs()` raises
// "TDeviceControl::grabFrame -> Timeout detected".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/frame_data.h"
#include "base/object.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "processing/calibration_prompts.h"

namespace verdilux {

// The light calibration's smoothing on its own (see `TLightCalibration::smooth`):
// `out` takes the source's size, bits and pixel size.
void smoothCalibrationFrame(const ko::TFrameData& source, ko::TFrameData& out);

class TDeviceControl : public virtual ko::TBase {
public:
    // Locks the camera (`TDevice::lock`) until the destructor.
    TDeviceControl(TVerdilux* camera, const std::string& outputName);
    // Stops the exposure control, switches the plate light off (when the
    // camera has it) and unlocks the camera.
    ~TDeviceControl() override;
    TDeviceControl(const TDeviceControl&) = delete;
    TDeviceControl& operator=(const TDeviceControl&) = delete;

    // Shutter 2, sensitivity at half its maximum, the plate light on, the
    // exposure control on.
    void prepare();
    // The exposure control off (`release` is the counted reference's).
    void releaseControl();
    // One averaged snapshot of the live picture. Raises on a time-out and
    // when the camera's snapshot ended without frames.
    ko::TFrameData& grabFrame();

    // The two closures: a delivered snapshot, and every event of the
    // camera's frame variable.
    void onSnapshot(ko::TBase* sender, ko::TBase* frame);
    void adjustExposure(uint8_t code, void* variable);

    // The exposure control's process-wide state, kept between
    // calibrations: the frame counter (every 4th frame counts) and the last
    // sensitivity goal.
    struct TExposureState {
        int32_t frames = 4;
        int32_t lastGoal = 0;
    };
    static TExposureState& exposureState();

    TVerdilux* getCamera() const { return camera; }
    const std::string& getOutputName() const { return outputName; }

protected:
    // The plate light's on/off variable, null when the camera has none.
    ko::TBoolVar* plateLight();

    TVerdilux* camera;
    std::string outputName;

private:
    // What a snapshot delivers into; the snapshot's closure holds it, so a
    // snapshot that answers after a time-out finds it still there.
    struct TSlot {
        ko::TEvent event;
        ko::TFrameData frame;
        bool empty = true;
    };
    std::shared_ptr<TSlot> m_slot;
    bool m_watching = false;
};

// The result base of the light calibration.
class TLightCalibrationMatrix : public virtual ko::TBase {
public:
    ~TLightCalibrationMatrix() override = default;
};

class TLightCalibration : public TDeviceControl, public TLightCalibrationMatrix {
public:
    TLightCalibration(TVerdilux* camera, const std::string& outputName, TCalibrationPrompts& prompts);

    // 0 when the calibration frame was made, -1 when the operator cancelled
    // at the plate prompt.
    int run();
    // The 3 x 3 box mean of a 16-bit frame into the calibration frame; the
    // border rows are repeated, the missing border column is the mirror of
    // its neighbour's. Raises for a frame under 3 pixels wide or of other
    // than 16-bit pixels.
    void smooth(const ko::TFrameData& source);
    ko::TFrameData& getFrame() { return frame; }

private:
    TCalibrationPrompts& m_prompts;
    ko::TFrameData frame;
};

// The result base of the size calibration, with its two computations.
class TSizeCalibrationNumber : public virtual ko::TBase {
public:
    ~TSizeCalibrationNumber() override = default;
    // The pixels of the plate's figure: those in and above the valley that
    // follows the darkest peak of the frame's histogram.
    static int64_t countPixels(const ko::TFrameData& frame);
    // Pixels per square millimetre.
    static float compute(int64_t pixels, int32_t area);
};

class TSizeCalibration : public TDeviceControl, public TSizeCalibrationNumber {
public:
    // The plate light is the output "event_bit0".
    TSizeCalibration(TVerdilux* camera, TCalibrationPrompts& prompts);

    // 0 with the result set, -1 when cancelled at either prompt. The typed
    // area counts in whole square millimetres (2.9 is 2).
    int run();
    float getResult() const { return result; }

private:
    TCalibrationPrompts& m_prompts;
    float result = -1.0f;
};

}  // namespace verdilux
