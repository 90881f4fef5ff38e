/*
 * Translates calls into property requests on a TCamera and unpacks the int32 values of the
 * replies. Values are asked from the camera on each call and not kept here. setup() has to come
 * first, because the other methods that talk to the camera use its pointer.
 */
#include "devices/own/netcam_fast.h"

#include "config/dynvar.h"

namespace netcam {

void TFastCamera::setup(TCamera* camera, bool hdrAvailable) {
    m_camera = camera;
    m_hdr = hdrAvailable;
    const ko::TNamed* root = var::root();
    // A missing variable or one of another type gives null, and setTimeStep() then leaves the
    // range alone. The pointer is kept, so the variable must outlive its use here.
    m_shutter = ko::hasVar(root, "verdilux.fast.shutter")
                    ? dynamic_cast<ko::TIntVar*>(ko::getVar(root, "verdilux.fast.shutter"))
                    : nullptr;
}

void TFastCamera::getRegion(int& left, int& top, int& width, int& height, int& binningX, int& binningY) {
    TBuffer b = m_camera->GetProperty(PROPERTY_REGION);
    // The same order as the list in setRegion().
    b >> left >> top >> width >> height >> binningX >> binningY;
}

void TFastCamera::setRegion(int left, int top, int width, int height, int binningX, int binningY) {
    m_camera->SetProperty(PROPERTY_REGION, {left, top, width, height, binningX, binningY});
}

void TFastCamera::getTimeStepLimits(int& minimum, int& maximum) {
    TBuffer b = m_camera->GetProperty(PROPERTY_TIME_STEP_LIMITS);
    b >> minimum >> maximum;
}

int TFastCamera::getTimeStep() { return m_camera->GetProperty(PROPERTY_TIME_STEP).readInt32(); }

void TFastCamera::setTimeStep(int value) {
    m_camera->SetProperty(PROPERTY_TIME_STEP, {value});
    int minimum = 0, maximum = 0;
    // Asked after the new time step is set, so that the range matches it.
    getShutterLimits(minimum, maximum);
    if (m_shutter) m_shutter->setRange(minimum, maximum);
}

void TFastCamera::getShutterLimits(int& minimum, int& maximum) {
    TBuffer b = m_camera->GetProperty(PROPERTY_FAST_SHUTTER_LIMITS);
    b >> minimum >> maximum;
}

int TFastCamera::getShutter() { return m_camera->GetProperty(PROPERTY_FAST_SHUTTER).readInt32(); }

int TFastCamera::getHdr() { return m_camera->GetProperty(PROPERTY_HDR).readInt32(); }

void TFastCamera::setHdr(int value) { m_camera->SetProperty(PROPERTY_HDR, {value}); }

}  // namespace netcam
