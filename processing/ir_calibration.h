// Infrared temperature calibration. The operator holds a calibration object
// of known temperature in front of the thermal camera twice and types each
// temperature; each time the program takes an averaged thermal snapshot. The
// raw signal is averaged inside the central circle the live view shows
// ("cfg.live.size-circle" across), and from the two pairs it derives
// temperature = k x raw + q. k, q and the focal-plane temperature go to the
// mode's "IRcalibration<id>" file as three little-endian 32-bit floats.
//
// No file is written (and the operator reads "Calibration Failed") when a
// pass was cancelled, the temperatures differ by 1 degree or less, the raw
// means by 20 or less, the circle holds no pixel, the camera has no thermal
// part or a snapshot does not come within `calibrationTimeoutMs()`.
//
// Main thread; the snapshot wait keeps serving main-thread calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/object.h"
#include "base/sync.h"
#include "devices/verdilux.h"
#include "processing/calibration_prompts.h"

namespace ir {

// Fills the ellipse inscribed in the rectangle (left, top, right, bottom)
// with `value`, at (x - ox, y - oy) of the matrix where that lies inside
// `columns` x `rows` (and inside the matrix). Arithmetic in 32-bit floats.
void fillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, ko::TByteMatrix& matrix, int32_t ox,
                 int32_t oy, uint8_t value, int32_t columns, int32_t rows);

class TIRCalibration : public virtual ko::TBase {
public:
    TIRCalibration(verdilux::TVerdilux* camera, verdilux::TCalibrationPrompts& prompts);

    // The whole calibration with the camera locked; shows its outcome;
    // always 1.
    int run();
    // Two passes of question and snapshot; stops at a Cancel, a missing
    // thermal part or a snapshot that does not come.
    void collect();
    void onFrame(ko::TBase* sender, ko::TBase* frame);
    // The means inside the circle, k and q, and the file; true once written.
    bool evaluate();
    // The mean of the pixels under the mask's non-zero bytes (sums in
    // 32-bit floats); NaN when the mask holds none.
    static double meanInMask(const ko::TFrameData& frame, const ko::TByteMatrix& mask);

    const std::vector<ko::TFrameData>& getFrames() const { return frames; }
    const std::vector<double>& getMeans() const { return means; }
    const std::vector<double>& getTemperatures() const { return temperatures; }
    float getFocalPlaneTemperature() const { return fpaTemperature; }

private:
    struct TSlot {
        ko::TEvent event;
    };

    verdilux::TVerdilux* camera;
    verdilux::TCalibrationPrompts& m_prompts;
    std::vector<ko::TFrameData> frames;
    std::vector<double> means;
    std::vector<double> temperatures;
    std::shared_ptr<TSlot> m_slot;
    float fpaTemperature = 0.0f;
};

}  // namespace ir
