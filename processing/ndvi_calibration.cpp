/*
 * Tunes shutter, sensitivity and two light intensities against the mean of live frames. run starts
 * the pool job and blocks in the progress window, while jobRun works through the steps. Frames
 * arrive by subscription: onFrame stores mean and fullScale in atomics and signals frameEvent, and
 * waitFrames consumes those signals, so a step changes a variable, waits, then reads mean. The
 * order matters: calibrateShutter sets the target that the sensitivity step and both light steps
 * then steer to. Errors leave the job as errorText, which run turns back into an exception once
 * the window has closed.
 */
#include "processing/ndvi_calibration.h"

#include <cmath>
#include <cstdlib>

#include "base/logger.h"

namespace ndvi {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TNDVICalibration");
    return log;
}

const char* const kFailed = "NDVI Calibrating failed";
const char* const kTimeout = "NDVI Calibrating failed\nTimeout detected";

}  // namespace

TNDVICalibration::TNDVICalibration(verdilux::TVerdilux* camera, const verdilux::TDeviceInfo& info,
                                   verdilux::TCalibrationProgress& progress)
    : camera(camera), info(info), m_progress(progress) {}

TNDVICalibration::~TNDVICalibration() {
    // The zero timeout only polls: a job that has already signalled is neither cancelled nor
    // waited for. Otherwise the wait keeps this object alive until the job body, which uses its
    // members, has finished.
    if (m_running && doneEvent.wait(0) != ko::WAIT_SIGNALED) {
        m_running->cancel();
        doneEvent.wait(-1);
    }
}

// ---- main thread -----------------------------------------------------------------

void TNDVICalibration::run() {
    errorText.clear();
    // Must come before startJob. A signal left from an earlier run would let the cancel path and
    // the destructor go on while the new job still works.
    doneEvent.reset();
    m_running = ko::startJob([this](ko::TBase* j) { jobRun(j); }, [this](ko::TBase* j) { onFinish(j); }, nullptr,
                             ko::PRIORITY_NORMAL);
    m_progress.setText("Calibrating ...");
    m_progress.setPosition(0);
    if (!m_progress.showModal()) {
        m_running->cancel();
        // the body notices the cancel at its next wait or loop head
        doneEvent.wait(-1);
        throw CancelException();
    }
    // An empty text means success, which is why jobRun replaces an empty exception message with
    // kFailed.
    if (!errorText.empty()) throw Exception(errorText);
}

void TNDVICalibration::onFinish(ko::TBase*) { m_progress.closeOk(); }

void TNDVICalibration::onFrame(uint8_t code, void* variable) {
    if (code != ko::VAR_CHANGED) return;
    auto* frames = ko::checkedCast<ko::TFrameVar>(static_cast<ko::TDynVar*>(variable));
    float sum = 0.0f;
    int64_t count = 0;
    int32_t bits = 0;
    {
        types::locker hold(frames);
        const ko::TFrameData& f = frames->frame;
        // Such a frame leaves mean untouched and sends no signal, so a camera that delivers
        // nothing else runs into the timeout of waitFrames.
        if (f.bytesPerPixel() != 2 || f.pixelCount() == 0) return;
        const int32_t w = f.width(), h = f.height();
        // Cuts 40 % from each side. A width of 640 gives dx = 256, so columns 256 to 383 are
        // summed, 128 in number.
        const int32_t dx = int32_t(std::trunc(w * 40 * 0.01)), dy = int32_t(std::trunc(h * 40 * 0.01));
        for (int32_t y = dy; y < h - dy; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(f.getRow(y));
            for (int32_t x = dx; x < w - dx; ++x) sum += float(row[x]);
        }
        count = int64_t(w - 2 * dx) * (h - 2 * dy);
        bits = f.bits();
    }
    mean = sum / float(count);
    // Largest value the significant bits can hold: 12 bits give 4095.
    fullScale = float(std::ldexp(1.0, bits) - 1.0);
    // Signalled last, so that a woken waitFrames finds the mean and full scale of this frame
    // already stored.
    frameEvent.set();
}

void TNDVICalibration::onProgress(ko::TBase* payload) {
    ko::TJob* j = job.load();
    // A step that arrives after a cancel is dropped, and the progress window is left alone.
    if (!j || j->isCancelled()) return;
    auto* update = ko::checkedCast<TSyncUpdate>(payload);
    m_progress.setText(update->text);
    m_progress.setPosition(update->position);
}

void TNDVICalibration::watchFrames() {
    ko::syncExecute(nullptr, [this](ko::TBase*) {
        camera->getVars().frame.subscribe(ko::TVarChange(this, &TNDVICalibration::onFrame));
        m_watching = true;
    });
}

void TNDVICalibration::unwatchFrames() {
    ko::syncExecute(nullptr, [this](ko::TBase*) {
        // The handler is found again by object and method, so this must name the same pair as
        // watchFrames. The flag turns a repeated call into a no-op, which jobRun relies on after
        // calibrateSecondLight has already unsubscribed.
        if (m_watching) camera->getVars().frame.unsubscribe(ko::TVarChange(this, &TNDVICalibration::onFrame));
        m_watching = false;
    });
}

// ---- job -------------------------------------------------------------------------

void TNDVICalibration::jobRun(ko::TBase* jobObject) {
    job = ko::checkedCast<ko::TJob>(jobObject);
    try {
        // Taken before the light guard below, so on the way out the light is switched off while
        // the camera is still locked.
        ko::TLock<verdilux::TVerdilux> hold(camera);
        if (info.getLightCalibrationCount() < 2) throw Exception("Mishmash in calibration data");
        switchAllOff();
        TLight first = resolve(0);
        first.intensity->set(percentOf(first));
        switchon<ko::TBoolVar> on(first.onOff);
        watchFrames();
        try {
            calibrateFirstLight();
            calibrateSecondLight();
        } catch (...) {
            unwatchFrames();
            throw;
        }
        unwatchFrames();
    } catch (const std::exception& e) {
        errorText = e.what();
        if (errorText.empty()) errorText = kFailed;
    }
    // Comes after the try block, so success, failure and cancel all reach it, and errorText is
    // complete by then. The destructor and the cancel path of run wait for this signal without
    // limit.
    doneEvent.set();
}

TNDVICalibration::TLight TNDVICalibration::resolve(int32_t index) {
    verdilux::TDeviceInfo::PARAM param;
    info.getLightCalibration(index, param);
    verdilux::TVerdiluxVar& vars = camera->getVars();
    TLight light;
    // The calibration entry gives only an output type. That type leads to the switch, and the
    // switch's caption is the name under which the intensity variable is looked up.
    light.onOff = vars.findSwitch(verdilux::TDeviceInfo::getOutputIndex(param.type));
    if (!light.onOff) throw Exception("Mishmash in calibration data: invalid type");
    light.name = light.onOff->getCaption();
    light.intensity = vars.findLight(light.name);
    if (!light.intensity) throw Exception("Mishmash in calibration data: invalid name");
    light.percent = param.percent;
    return light;
}

int32_t TNDVICalibration::percentOf(const TLight& light) {
    const int32_t lo = light.intensity->getMinimum(), hi = light.intensity->getMaximum();
    // Maps the percentage onto the variable's own range: 50 % of 10 to 110 gives 0.5 * 100 + 10 =
    // 60.
    return int32_t(std::trunc(0.01 * light.percent * (hi - lo) + lo));
}

void TNDVICalibration::switchAllOff() {
    verdilux::TVerdiluxVar& vars = camera->getVars();
    for (int32_t i = 0; ko::TBoolVar* s = vars.getSwitch(i); ++i) s->set(false);
}

void TNDVICalibration::checkCancel() {
    ko::TJob* j = job.load();
    if (j && j->isCancelled()) throw CancelException();
}

void TNDVICalibration::waitFrames() {
    ko::TJob* j = job.load();
    const int32_t timeout = verdilux::calibrationTimeoutMs();
    for (int32_t i = 0; i < framesToWait; ++i) {
        // The timeout applies to one frame, not to the whole series. The job's handle is passed
        // along so that a cancel ends the wait early.
        const int r = frameEvent.wait(timeout, j ? j->getEventHandle() : -1);
        // Checked before the wait result, otherwise a wake-up by cancel would be reported as a
        // failed frame wait.
        checkCancel();
        if (r == ko::WAIT_TIMEOUT) throw Exception(kTimeout);
        if (r != ko::WAIT_SIGNALED) throw Exception(std::string(kFailed) + "\nthe frame wait failed");
        frameEvent.reset();
    }
}

void TNDVICalibration::progress(const std::string& text, int32_t position) {
    try {
        TSyncUpdate update(text, position);
        ko::syncExecute([this](ko::TBase* p) { onProgress(p); }, &update);
    } catch (const std::exception& e) {
        channel().error("progress -> %s", e.what());
    }
}

void TNDVICalibration::calibrateFirstLight() {
    verdilux::TVerdiluxVar& vars = camera->getVars();
    // Starts from the longest shutter because calibrateShutter only ever steps downwards.
    vars.shutter.set(vars.shutter.getMaximum());
    vars.sensitivity.set(int32_t(std::trunc(vars.sensitivity.getMaximum() * 0.15)));
    TLight light = resolve(0);
    light.intensity->set(percentOf(light));
    // Switches the first light off again on return, so the second light is measured without it.
    switchon<ko::TBoolVar> on(light.onOff);
    calibrateShutter();
    calibrateSensitivity();
    calibrateLight(light.intensity, light.name);
    channel().debug("shutter:%d", vars.shutter.getValue());
    channel().debug("sensitivita:%d", vars.sensitivity.getValue());
    channel().debug("light1:%d avg:%f", light.intensity->getValue(), double(mean.load()));
}

void TNDVICalibration::calibrateSecondLight() {
    TLight light = resolve(1);
    // From the minimum the intensity can only be raised: if the plate is already too bright here,
    // step lands on the lower limit and fails.
    light.intensity->set(light.intensity->getMinimum());
    switchon<ko::TBoolVar> on(light.onOff);
    calibrateLight(light.intensity, light.name);
    channel().debug("light2:%d avg:%f", light.intensity->getValue(), double(mean.load()));
    // the mean found stays the result: no frame taken once the light goes off
    unwatchFrames();
}

void TNDVICalibration::calibrateShutter() {
    progress("Calibrating ... shutter", 0);
    ko::TIntVar& shutter = camera->getVars().shutter;
    // Needed before the next line, because fullScale comes from a received frame. With 12 bits the
    // target becomes 4095 * 0.75 = 3071.25.
    waitFrames();
    target = fullScale.load() * 3 * 0.25f;
    for (int32_t pass = 0; pass < 100; ++pass) {
        checkCancel();
        waitFrames();
        if (mean.load() < target.load()) return;
        if (shutter.getValue() == 0) throw Exception(kFailed);
        shutter.set(shutter.getValue() - 1);
    }
    throw Exception(kTimeout);
}

void TNDVICalibration::calibrateSensitivity() {
    progress("Calibrating ... sensitivity", 0);
    step(camera->getVars().sensitivity, 100.0f, nullptr);
}

void TNDVICalibration::calibrateLight(ko::TIntVar* intensity, const std::string& name) {
    progress("Calibrating ... light", 0);
    step(*intensity, 50.0f, &name);
}

void TNDVICalibration::step(ko::TIntVar& variable, float gain, const std::string* light) {
    ko::TIntVar& shutter = camera->getVars().shutter;
    const float goal = target.load();
    int32_t countdown = 40;
    waitFrames();
    for (int32_t pass = 0; pass < 1000; ++pass) {
        checkCancel();
        waitFrames();
        const float m = mean.load();
        const float ratio = (goal - m) / goal;
        if (std::trunc(goal - m) == 0.0f) return;
        // Proportional step: with goal 3071.25 and mean 2457 the ratio is 0.2, which moves the
        // sensitivity by 20 and a light by 10. Smaller steps are raised to one unit below, since
        // truncation would otherwise turn them into no move.
        float d = gain * ratio;
        if (d > 0.0f && d < 1.0f) d = 1.0f;
        else if (d < 0.0f && d > -1.0f) d = -1.0f;
        if (d == 1.0f || d == -1.0f) {
            // Limits hunting around the goal: 40 unit steps are allowed over the whole call, and
            // the next one accepts the present value as the result.
            if (--countdown < 0) return;
        }
        const int32_t value = variable.getValue();
        // The two forms differ for negative fractions: from 100 with d = -1.5 a light goes to 98,
        // the sensitivity to 99.
        int32_t next = light ? int32_t(std::trunc(float(value) + d)) : value + int32_t(std::trunc(d));
        progress(light ? "Calibrating ... light" : "Calibrating ... sensitivity",
                 int32_t(std::trunc((1.0f - std::fabs(std::trunc(m - goal)) / goal) * 100.0f)));
        const int32_t lo = variable.getMinimum(), hi = variable.getMaximum();
        if (next < lo) next = lo;
        if (next > hi) next = hi;
        if (light) {
            variable.set(next);
            if (next == lo || next == hi) throw Exception(std::string(kFailed) + "\n Light:" + *light);
            continue;
        }
        if (next == lo) throw Exception(kFailed);
        // At the upper limit the sensitivity alone cannot brighten the image further, so the
        // shutter is lengthened by one step and the loop goes on. With the shutter at its maximum
        // too, the calibration fails.
        if (next == hi) {
            if (shutter.getValue() == shutter.getMaximum()) throw Exception(kFailed);
            shutter.set(shutter.getValue() + 1);
        }
        variable.set(next);
    }
    throw Exception(kTimeout);
}

}  // namespace ndvi
