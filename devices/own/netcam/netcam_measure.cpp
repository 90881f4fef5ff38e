// The network camera's measurement: protocol upload, the time step and the
// measuring job, which asks for one frame per protocol step ("RM") while
// the camera runs the protocol on its own clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "base/int_cast.h"
#include "base/text.h"
#include "config/typed_vars.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/netcam/netcam_adaptor.h"

namespace netcam {

namespace {

// Sleeps in short pieces so that a cancel ends the pause.
void pause(ko::TJob* job, int ms) {
    for (int waited = 0; waited < ms && !job->isCancelled(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int TNetcam::setProtocol(verdilux::TProtocol* p) {
    TVerdilux::setProtocol(p);
    const int n = protocol.getStepCount();
    if (n == 0) {
        errorText = "Protocol contains no valid measure events - no frames to capture";
        return 2;
    }
    // The camera runs the protocol on its own step: one that no run can go
    // by (none, backwards, longer than the "time-step" variable allows)
    // refuses the run before anything is sent.
    const int step = runStep([this] { return readTimeStep(); }, n, errorText);
    if (step == 0) return 12;
    m_runStep = step;
    try {
        camera->LE(protocol.getLowWords(), n);
        const int m = protocol.getMacroSize();
        if (m != 0) camera->LX(protocol.getMacroBytes(), m);
    } catch (const std::exception& e) {
        errorText = std::string("Protocol upload failed: ") + e.what();
        return 12;
    }
    return 0;
}

void TNetcam::applyProtocolConstants() {
    double value = 0;
    if (protocol.getVariable("ElectronicShutter", value)) vars.shutter.set(ko::truncToInt32(value));
    if (protocol.getVariable("Shutter", value)) {
        if (measuringMode() == 1) value *= 1000;
        vars.shutter.set(ko::truncToInt32(value));
    }
    if (protocol.getVariable("Sensitivity", value)) vars.sensitivity.set(verdilux::percentOfRange(vars.sensitivity, value));
    applyProtocolLights();
    applyProtocolFlashes();
}

int TNetcam::readTimeStep() {
    if (hasFast()) return camera->GetProperty(PROPERTY_TIME_STEP).readInt32();
    switch (measuringMode()) {
    case 0: {
        ko::CAMERA_RESOLUTION r;
        const float fps = getResolution(-1, r) ? r.framesPerSec : 0.0f;
        return fps == 0.0f ? 20 : ko::truncToInt32(1000.0 / fps + 0.5);
    }
    case 1:
        return camera->GetProperty(PROPERTY_TIME_STEP).readInt32() / 1000;
    default:
        return 100;
    }
}

int TNetcam::getTimeStep() {
    const int step = readTimeStep();
    if (usableTimeStep(step)) return step;
    // protocols are compiled and time-outs reckoned on it: the nearest step
    // that makes sense stands in, and a measurement refuses the camera's
    // with the reason (the one error a failed start logs)
    m_log.warn("the camera's time step of %d ms is not within 1 to %d ms", step, vars.timeStep.getMaximum());
    return std::clamp(step, 1, vars.timeStep.getMaximum());
}

int TNetcam::measureStart(verdilux::TProtocol* p, verdilux::TMeasure::TData* d) { return startMeasuring(p, d, false); }

int TNetcam::measureStartTrigger(verdilux::TProtocol* p, verdilux::TMeasure::TData* d) {
    return startMeasuring(p, d, true);
}

int TNetcam::startMeasuring(verdilux::TProtocol* p, verdilux::TMeasure::TData* d, bool trigger) {
    // a measurement before this one has finished its body
    ko::waitFor(m_measureDone.handle(), -1);
    const int r = prepareMeasure(p, d);
    if (r != 0) return r;
    applyProtocolConstants();
    std::lock_guard<std::mutex> hold(m_jobLock);
    m_measureDone.reset();
    measureJob = ko::startJob([this, trigger](ko::TBase* job) { jobMeasuring(dynamic_cast<ko::TJob*>(job), trigger); },
                              nullptr, nullptr, ko::PRIORITY_NORMAL);
    return 0;
}

void TNetcam::measureStop() {
    ko::iptr<ko::TJob> job;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        job = measureJob;
    }
    if (getState() == 2 && job) job->cancel();
}

void TNetcam::jobMeasuring(ko::TJob* job, bool trigger) {
    ko::CAMERA_RESOLUTION res;
    getResolution(-1, res);
    const int n = protocol.getStepCount();
    const uint16_t* low = protocol.getLowWords();
    const uint16_t* high = protocol.getHighWords();
    ko::TFrameData frame;
    TSyncData sync;
    auto raise = [&](void (TVerdilux::*what)(ko::TBase*)) {
        try {
            raiseOnMain(what, sync);
        } catch (const std::exception& e) {
            m_log.error("%s", e.what());
        }
    };
    lock();
    setState(2);
    raise(&TVerdilux::raiseMeasureStart);
    int status = 0;
    try {
        frame.setSize(res.width, res.height, res.bitsPerPixel, 2);
        // One time step for the whole run, the one the protocol was checked
        // against: the events, the frames, the progress and the time-outs all
        // use it, so the archive's times agree.
        const int step = m_runStep;
        const int64_t total = int64_t(step) * n;
        if (trigger) camera->SG(2 * step + 5000);
        else camera->SR(2 * step + 5000);
        for (int i = 0; i < n && !job->isCancelled();) {
            const int percent = int(std::trunc(double(i) * 100 / n + 0.5));
            sync.value1 = percent;
            sync.value2 = ko::truncToInt32((100 - percent) * double(total) * 0.01);
            raise(&TVerdilux::raiseMeasureProgress);
            const int32_t code = int32_t((uint32_t(high ? high[i] : 0) << 16) | (low ? low[i] : 0));
            sync.value1 = int32_t(int64_t(i) * step);
            sync.value2 = code;
            raise(&TVerdilux::raiseMeasureEvent);
            try {
                camera->RM(frame, 2 * step + 2000);
            } catch (const WaitException&) {
                if (!trigger) throw;
                // the camera waits for its trigger: the step again
                pause(job, 1000);
                continue;
            }
            if (code & 0x10000) {
                if (frame.width() == 0 || frame.height() == 0) ko::raiseError("Camera failure");
                correctLens(frame);
                sync.value1 = int32_t(int64_t(i) * step);
                sync.value2 = code;
                sync.item = &frame;
                raise(&TVerdilux::raiseMeasureFrame);
                sync.item = nullptr;
            }
            ++i;
        }
        if (job->isCancelled()) status = 1;
    } catch (const std::exception& e) {
        // the reason the run ended, a camera's error reply among them, for
        // whoever waits for the run (the end is raised after it)
        setErrorText(e.what());
        m_log.error("jobMeasuring ->%s)", e.what());
        status = 12;
        job->cancel();
    } catch (...) {
        setErrorText("The measurement ended by an error");
        m_log.error("jobMeasuring ->ended by an error)");
        status = 12;
        job->cancel();
    }
    sync.item = nullptr;
    if (job->isCancelled()) {
        m_log.debug("jobMeasuring -> ST");
        try {
            camera->ST();
        } catch (...) {
        }
    }
    // also for a stopped run: what keeps a cut run keeps the points its
    // frames reach
    for (int k = 0; k < protocol.getStringCount(); ++k) {
        verdilux::TVxString* point = protocol.getString(k);
        sync.setCheckpoint(point->value, point->name.c_str());
        raise(&TVerdilux::raiseMeasureCheckpoint);
    }
    sync.item = nullptr;
    setState(0);
    sync.value1 = status;
    sync.value2 = 0;
    try {
        raiseOnMain(&TVerdilux::raiseMeasureEnd, sync);
    } catch (const std::exception& e) {
        // the waiter must still learn that the run is over
        m_log.error("%s", e.what());
        endEvent.set();
    }
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        measureJob = nullptr;
    }
    try {
        if (adaptor) adaptor->refresh();
    } catch (const std::exception& e) {
        m_log.error("jobMeasuring -> refresh: %s", e.what());
    }
    unlock();
    m_measureDone.set();
}

}  // namespace netcam
