// The Result page's "Obj. Calibration" and "Chlorophyll" boxes: each is
// offered only while the experiment's frames can be corrected that way (a
// valid light calibration, a valid chlorophyll calibration); checked, they
// switch the correction on ("cfg.experiment.objective-calibration",
// "cfg.experiment.chlorophyl-calibration").
#pragma once

namespace verdilux {

class TExpData;

struct TCalibrationStates {
    bool objective = false;   // a valid light (flat-field) calibration
    bool chlorophyl = false;  // a valid chlorophyll calibration
};

// What the experiment's frame-correction chain holds; nothing while its
// frames go through the plain chain (no correction library installed).
TCalibrationStates calibrationStates(TExpData& doc);

}  // namespace verdilux
