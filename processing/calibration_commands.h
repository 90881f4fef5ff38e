// The calibrations as the Setup menu starts them: one function per
// calibration. Each takes
//   - the camera (none: the command does nothing at all),
//   - the frame source: the live page shown with a source while the
//     calibration runs (-1 keeps the current source), so the live preview
//     delivers the frames the calibration waits for,
//   - the prompt seam for its boxes, forms and light chooser,
//   - for the NDVI calibration, its progress window.
// Failures of the light, size and infrared calibrations end in the error
// box with their text; the NDVI command reports as its own text says.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/verdilux.h"
#include "processing/calibration_prompts.h"

namespace verdilux {

using TShowLiveSource = std::function<void(int32_t source)>;

// "Size Calibration": live source -1; on success the camera's pixel size
// "ps" takes the pixels per square millimetre. True when "ps" was set.
bool runSizeCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts);

// "Flat Field Correction": live source 0; the operator picks one of the
// current mode's calibration lights; on success the smoothed picture is
// stored as the mode's calibration file of that light and "Calibration
// done" shown. True when the file was stored.
bool runLightCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts);

// "NDVI Calibration": live source -1; "Insert Calibration Plate" (OK,
// Cancel), then the calibration of the current mode's two lights behind the
// progress window. "NDVI calibration completed" on success; a Cancel in the
// progress window only logs "Calibration was canceled by user" (USER, on
// "TfmMain"); a failure shows its text in the error box and logs it (ERROR).
// True on success.
bool runNdviCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts,
                        TCalibrationProgress& progress);

// "IR Calibration": live source 3 (the thermal camera); the calibration
// shows its own outcome.
void runIrCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts);

}  // namespace verdilux
