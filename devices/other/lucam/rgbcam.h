// The colour snapshot camera: the device "rgbcam", a LuCam colour camera
// (model 453). It takes single colour pictures for scripts and runs a live
// job that grabs colour frames one after another for the live tab, handing
// each to a frame callback on the job's thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "base/sync.h"
#include "base/thread.h"
#include "devices/device.h"
#include "devices/other/lucam/lucam.h"

namespace rgbcam {

class TRgbCam : public verdilux::TDevice {
public:
    // Called with each live colour frame, on the live job's thread.
    using TFrameCallback = std::function<void(ko::TFrameData& frame)>;

    static constexpr double DEFAULT_EXPOSURE = 20.0;

    // Opens the first camera of model 453; without one the device stays
    // closed (`isOpen` false).
    TRgbCam();
    // Stops the live job (waiting for it) and closes the camera.
    ~TRgbCam() override;

    // The detect function of the colour camera's slot.
    static bool detect(verdilux::SEARCH_DEVICE& search);

    bool isOpen() const { return camera.isOpen(); }
    // One colour picture (2592 x 1944, 24 bits) into the frame; with light,
    // output line 0 is high during the snapshot.
    bool grabImage(ko::TFrameData& frame, double exposure, bool light);
    // Starts the live job; nothing while one is set.
    void startLive(TFrameCallback callback);
    // Stops it and waits until its body has ended.
    void stopLive();
    bool isLive();

    // Read by the live job once per frame.
    std::atomic<double> exposure{DEFAULT_EXPOSURE};
    std::atomic<bool> light{false};

    lucam::TLucam& getCamera() { return camera; }
    // The snapshot settings of a colour picture with that exposure.
    static lucam::LUCAM_SNAPSHOT snapshotSettings(double exposure);

private:
    void jobLive(ko::TJob* job);
    bool grabRaw(ko::TFrameData& raw, double exposure);

    lucam::TLucam camera;
    ko::iptr<ko::TJob> liveJob;
    TFrameCallback frameCallback;
    std::mutex m_lock;  // the job reference and the callback
    ko::TEvent m_liveDone;
    ko::Logger m_log{"TRgbCam"};
};

}  // namespace rgbcam
