// NDVI camera calibration: both lights of an NDVI measurement must give
// the same signal on the calibration plate. On a pool job, with the first
// calibration light the shutter is shortened until the plate's mean lies
// below 75 % of full scale, the sensitivity brings the mean to that target
// and the light's intensity fine-tunes it; then the second light's
// intensity is tuned to the same target at the same shutter and
// sensitivity. The values found stay in the camera's variables; every light
// is off at the end. The mean is taken over the central 20 % x 20 % of each
// fifth new live frame.
//
// The main thread shows the progress window modally while the job works;
// its Cancel cancels the job, which notices at its next wait or loop head.
// A camera that delivers no frame for `calibrationTimeoutMs()` ends the job
// with "NDVI Calibrating failed\nTimeout detected".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/object.h"
#include "base/sync.h"
#include "base/thread.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "processing/calibration_prompts.h"

namespace ndvi {

class CancelException : public Exception {
public:
    CancelException() : Exception("Canceled by user") {}
};

// Switches a boolean variable on for its life.
template <class V>
class switchon {
public:
    explicit switchon(V* variable) : m_variable(variable) { m_variable->set(true); }
    ~switchon() { m_variable->set(false); }
    switchon(const switchon&) = delete;
    switchon& operator=(const switchon&) = delete;

private:
    V* m_variable;
};

// A progress step handed to the main thread.
class TSyncUpdate : public virtual ko::TBase {
public:
    TSyncUpdate(const std::string& text, int32_t position) : text(text), position(position) {}
    std::string text;
    int32_t position;
};

class TNDVICalibration : public virtual ko::TBase {
public:
    // The camera and the description of its current mode, which lists the
    // calibration lights; the progress window shown while the job runs.
    TNDVICalibration(verdilux::TVerdilux* camera, const verdilux::TDeviceInfo& info,
                     verdilux::TCalibrationProgress& progress);
    // A job still running is cancelled and waited for.
    ~TNDVICalibration() override;

    // Main thread: runs the calibration to its end. Raises CancelException
    // when the operator cancelled, Exception with the job's error text when
    // the job failed.
    void run();

    // Job side.
    void jobRun(ko::TBase* job);
    void calibrateFirstLight();
    void calibrateSecondLight();
    void calibrateShutter();
    void calibrateSensitivity();
    void calibrateLight(ko::TIntVar* intensity, const std::string& name);
    void waitFrames();
    void switchAllOff();

    // Main-thread side.
    void onFinish(ko::TBase* job);
    void onFrame(uint8_t code, void* variable);
    void onProgress(ko::TBase* payload);
    void watchFrames();
    void unwatchFrames();

    float getMean() const { return mean.load(); }
    float getTarget() const { return target.load(); }
    float getFullScale() const { return fullScale.load(); }
    const std::string& getErrorText() const { return errorText; }

private:
    struct TLight {
        ko::TBoolVar* onOff = nullptr;
        ko::TIntVar* intensity = nullptr;
        int32_t percent = 100;
        std::string name;
    };
    // Light i's variables; raises the "Mishmash" texts when missing.
    TLight resolve(int32_t index);
    static int32_t percentOf(const TLight& light);
    void checkCancel();
    // Hands a progress step to the main thread; a failed hand-over is
    // logged and the step goes on.
    void progress(const std::string& text, int32_t position);
    // The sensitivity and light steps: move `variable` until the mean is
    // within 1 of the target.
    void step(ko::TIntVar& variable, float gain, const std::string* light);

    verdilux::TVerdilux* camera;
    verdilux::TDeviceInfo info;
    verdilux::TCalibrationProgress& m_progress;
    std::atomic<float> mean{0.0f};
    std::atomic<float> target{3000.0f};
    std::atomic<float> fullScale{0.0f};
    ko::TEvent frameEvent;
    ko::TEvent doneEvent;
    int32_t framesToWait = 5;
    std::atomic<ko::TJob*> job{nullptr};
    ko::iptr<ko::TJob> m_running;
    std::string errorText;
    bool m_watching = false;
};

}  // namespace ndvi
