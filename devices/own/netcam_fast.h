// The network camera's properties as the live view uses them: region,
// time step and its limits, fast shutter and its limits, HDR. Values travel
// as int32 lists through "GP" and the property sub-command of "EC".
#pragma once

#include "base/object.h"
#include "config/typed_vars.h"
#include "devices/own/netcam_camera.h"

namespace netcam {

enum TProperty : int {
    PROPERTY_TIME_STEP = 1,
    PROPERTY_TIME_STEP_LIMITS = 2,
    PROPERTY_FAST_SHUTTER = 3,
    PROPERTY_FAST_SHUTTER_LIMITS = 4,
    PROPERTY_REGION = 5,
    PROPERTY_FAST_SENSITIVITY = 6,
    PROPERTY_FAST_SENSITIVITY_LIMITS = 7,
    PROPERTY_HDR = 8,
};

class TFastCamera : public virtual ko::TBase {
public:
    // The camera is not owned. The fast shutter variable is the one named
    // "verdilux.fast.shutter" below the variable root, when there is one.
    void setup(TCamera* camera, bool hdrAvailable);

    void getRegion(int& left, int& top, int& width, int& height, int& binningX, int& binningY);
    void setRegion(int left, int top, int width, int height, int binningX, int binningY);
    void getTimeStepLimits(int& minimum, int& maximum);
    int getTimeStep();
    // Also moves the fast shutter variable's range to the new shutter limits.
    void setTimeStep(int value);
    void getShutterLimits(int& minimum, int& maximum);
    int getShutter();
    bool hasHdr() const { return m_hdr; }
    int getHdr();
    void setHdr(int value);

private:
    TCamera* m_camera = nullptr;
    ko::TIntVar* m_shutter = nullptr;
    bool m_hdr = false;
};

}  // namespace netcam
