/*
 * Takes colour pictures, either singly with grabImage or continuously in a live job. Both paths
 * take a raw snapshot, ask the camera for its still format and convert the pixels to RGB.
 * startLive stores the callback and starts jobLive, which hands over each converted frame;
 * stopLive cancels the job and waits for m_liveDone before clearing both. m_lock guards the job
 * handle and the callback, while light and exposure are read afresh during the loop.
 */
#include "devices/other/lucam/rgbcam.h"

#include <chrono>
#include <thread>

namespace rgbcam {

using lucam::LUCAM_CONVERSION;
using lucam::LUCAM_SNAPSHOT;
using lucam::LUCAM_STILL_FORMAT;

TRgbCam::TRgbCam() : TDevice("rgbcam") {
    m_liveDone.set();
    // When no colour camera is found, the device is still constructed, but no camera is opened.
    const int n = camera.findCamera(lucam::MODEL_COLOUR);
    if (n > 0) camera.open(n);
}

TRgbCam::~TRgbCam() {
    // the live job reads this device and calls the callback: it ends first
    stopLive();
    camera.close();
}

bool TRgbCam::detect(verdilux::SEARCH_DEVICE& search) {
    // The probe only searches; the TRgbCam created below searches again and opens the camera
    // itself.
    lucam::TLucam probe;
    if (probe.findCamera(lucam::MODEL_COLOUR) < 1) return false;
    search.name = "rgbcam";
    search.device = new TRgbCam;
    return true;
}

LUCAM_SNAPSHOT TRgbCam::snapshotSettings(double exposure) {
    LUCAM_SNAPSHOT s;
    s.exposure = float(exposure);
    s.gain = 1.0f;
    s.colourGain[0] = 1.875f;
    s.colourGain[1] = 2.875f;
    s.colourGain[2] = 1.375f;
    s.colourGain[3] = 1.375f;
    s.useStrobe = 0;
    s.strobeDelay = 0.0f;
    s.useHwTrigger = 0;
    // The time-out grows with the exposure: 100 ms gives 5100 ms, so a long exposure does not use
    // up the margin.
    s.timeout = float(exposure + 5000.0);
    s.format.xOffset = 0;
    s.format.yOffset = 0;
    s.format.width = 2592;
    s.format.height = 1944;
    s.format.pixelFormat = lucam::PIXEL_FORMAT_8;
    s.format.binningX = 1;
    s.format.flagsX = 0;
    s.format.binningY = 1;
    s.format.flagsY = 0;
    s.shutterType = 1;
    s.exposureDelay = 0.0f;
    return s;
}

bool TRgbCam::grabRaw(ko::TFrameData& raw, double exp) { return camera.takeSnapshot(snapshotSettings(exp), raw); }

bool TRgbCam::grabImage(ko::TFrameData& frame, double exp, bool withLight) {
    m_log.debug("grabImage");
    if (withLight) camera.setOutputs(1);
    m_log.debug("takeSnapshot");
    ko::TFrameData raw;
    const bool ok = grabRaw(raw, exp);
    m_log.debug("takeSnapshot .. end");
    // Comes before the result is tested, so the output is also switched off after a failed
    // snapshot.
    if (withLight) camera.setOutputs(0);
    if (!ok) return false;
    LUCAM_STILL_FORMAT format;
    m_log.debug("getStillImageFormat");
    if (!camera.getStillImageFormat(format)) return false;
    m_log.debug("convertFrameToRgb24Ex");
    return camera.convertFrameToRgb24Ex(frame, raw, format, LUCAM_CONVERSION());
}

void TRgbCam::startLive(TFrameCallback callback) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The handle stays set until stopLive, even if the loop has ended on an error. Until then a
    // further call does nothing and its callback is dropped.
    if (liveJob) return;
    frameCallback = std::move(callback);
    // Must precede the start: a job that ended quickly would otherwise have its signal erased, and
    // stopLive would wait for it in vain.
    m_liveDone.reset();
    liveJob = ko::startJob([this](ko::TBase* job) { jobLive(dynamic_cast<ko::TJob*>(job)); }, nullptr, nullptr,
                           ko::PRIORITY_NORMAL);
}

// Must not be called from the frame callback: that runs inside the job, which would then wait for
// its own end.
void TRgbCam::stopLive() {
    ko::iptr<ko::TJob> job;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only the handle is fetched under the lock. jobLive takes the same lock to copy the
        // callback, so waiting while holding it could deadlock.
        job = liveJob;
    }
    if (!job) return;
    job->cancel();
    ko::waitFor(m_liveDone.handle(), -1);
    std::lock_guard<std::mutex> hold(m_lock);
    liveJob = nullptr;
    frameCallback = nullptr;
}

bool TRgbCam::isLive() {
    std::lock_guard<std::mutex> hold(m_lock);
    return bool(liveJob);
}

void TRgbCam::jobLive(ko::TJob* job) {
    // Both frames are reused for each picture, so a callback that needs the pixels later must copy
    // them.
    ko::TFrameData raw, colour;
    bool lit = false;
    TFrameCallback callback;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        callback = frameCallback;
    }
    while (!job->isCancelled()) {
        if (light.load() != lit) {
            lit = light.load();
            camera.setOutputs(lit ? 1 : 0);
        }
        if (!grabRaw(raw, exposure.load())) {
            // After a failed snapshot the job pauses about a second, in 50 steps of 20 ms so that
            // a cancel is noticed soon. Then it resets the camera and tries once more; a second
            // failure ends the loop.
            for (int waited = 0; waited < 1000 && !job->isCancelled(); waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (job->isCancelled()) break;
            camera.reset();
            if (!grabRaw(raw, exposure.load())) break;
        }
        if (job->isCancelled()) break;
        LUCAM_STILL_FORMAT format;
        if (!camera.getStillImageFormat(format)) {
            m_log.error("Error in getStillImageFormat");
            break;
        }
        if (job->isCancelled()) break;
        if (!camera.convertFrameToRgb24Ex(colour, raw, format, LUCAM_CONVERSION())) {
            m_log.error("Error in convertFrameToRgb24Ex");
            break;
        }
        if (job->isCancelled()) break;
        if (callback) {
            // An exception from the callback costs only this frame. If it escaped, the output
            // would stay on and m_liveDone would not be set.
            try {
                callback(colour);
            } catch (...) {
                m_log.error("Error in FillBmp");
            }
        }
    }
    camera.setOutputs(0);
    if (job->isCancelled()) m_log.debug("job terminated");
    // Must stay the last use of this object: once signalled, stopLive returns and the destructor
    // may finish.
    m_liveDone.set();
}

}  // namespace rgbcam
