// The LuCam camera's measurement: the protocol upload to the own controller,
// the start, wait and stop of both measuring modes, the measurement job that
// turns frames into listener calls, the Snapshot mode's grabber, the Video
// mode's streaming callback and time-offset job, and the frame queue.
#include <chrono>
#include <cstring>
#include <thread>

#include "base/int_cast.h"
#include "base/text.h"
#include "config/typed_vars.h"
#include "devices/other/lucam/tlucam.h"

namespace verdilux {

namespace {

const char* const FISH_EYE = "cfg.fish-eye.enabled";

// The three setting readers ask hasVar before they read, so a missing root or an undeclared
// variable counts as off, 0 or 0.0 and a run can start without these entries.
bool boolSetting(const char* name) {
    ko::TNamed* root = var::root();
    return root && ko::hasVar(root, name) && ko::getBoolValue(name);
}
int intSetting(const char* name) {
    ko::TNamed* root = var::root();
    return root && ko::hasVar(root, name) ? ko::getIntValue(name) : 0;
}
double realSetting(const char* name) {
    ko::TNamed* root = var::root();
    return root && ko::hasVar(root, name) ? ko::getDoubleValue(name) : 0.0;
}


// Each pixel is a little-endian 16-bit word with its sample in the upper 12 bits; the shift brings
// it down in place. The bytes F0 FF read as 0xFFF0, become 0x0FFF and are stored as FF 0F. A
// second pass over the same frame would lose four more bits.
void shiftPixels(ko::TFrameData& frame) {
    uint8_t* p = frame.pixels();
    const int64_t n = frame.pixelCount();
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t v = uint16_t((p[2 * i] | (p[2 * i + 1] << 8)) >> 4);
        p[2 * i] = uint8_t(v);
        p[2 * i + 1] = uint8_t(v >> 8);
    }
}

}  // namespace

// Runs its checks in turn and uploads only when all of them pass. Each refusal has its own code
// (8, 10, 2, 3 or 12), and both start methods treat anything but 0 from their preparation as the
// end of the start.
int TLucam::setProtocol(TProtocol* p) {
    TVerdilux::setProtocol(p);
    if (!controller || !controller->isOpen()) {
        errorText = "Camera not opened";
        return 8;
    }
    // Zeroed so that a getStatus that throws leaves the high-speed bit clear, which refuses the
    // run with code 10.
    uint8_t status[8] = {};
    try {
        controller->getStatus(status);
    } catch (const std::exception&) {
        // read as a status without the high-speed flag
    }
    if (!(status[1] & ko::USB_FLAG_HIGH_SPEED)) {
        errorText = "Can not run measure in the USB 1.0 mode";
        return 10;
    }
    const int n = protocol.getStepCount();
    if (n == 0) {
        errorText = "Protocol contains no valid measure events - no frames to capture";
        return 2;
    }
    const int b = protocol.getMacroSize();
    // A step takes one 16-bit low word, so n steps need 2 * n bytes besides the macros: 1000 steps
    // and 200 macro bytes count as 2200. Reaching MAX_UPLOAD exactly is refused too, and the
    // 64-bit product keeps a huge step count from overflowing.
    if (2 * int64_t(n) + b >= MAX_UPLOAD) {
        errorText = "Protocol is large";
        return 3;
    }
    // The run goes by the step of the SDK's frame rate: one no run can go by
    // (none, longer than the "time-step" variable allows), or a protocol
    // whose last step starts later than an event's time can hold, refuses
    // the run before anything is sent.
    if (runStep([this] { return getTimeStep(); }, n, errorText) == 0) return 12;
    // Only the low words are uploaded here. The high words are read on the host, where bit 0 marks
    // a step that should yield a picture.
    controller->LDEM(protocol.getLowWords(), 2 * n);
    if (b > 0) controller->LDXM(protocol.getMacroBytes(), b);
    return 0;
}

// The queue carries one entry for a protocol step: a picture, &framePool for a step without one,
// or &failedFrame for a failed grab. jobInvoking pairs entries with steps by order alone, so a
// producer that left one out would shift the rest of the run.
void TLucam::pushFrame(ko::TFrameData* frame) { frameQueue.push(frame); }

// Null comes back both for a timeout and for a signal on the extra handle, so the caller has to
// look at its job's cancel flag to tell a stop from a failure.
ko::TFrameData* TLucam::popFrame(int timeout, ko::THandle extra) {
    // an empty queue pops null
    if (frameQueue.wait(timeout, extra) != ko::WAIT_SIGNALED) return nullptr;
    return frameQueue.pop();
}

// Gives back the references of entries that a run cut short never consumed. Otherwise the next run
// would take them for its own first steps.
void TLucam::drainFrames() {
    while (ko::TFrameData* f = frameQueue.pop()) f->release();
}

// Sizes the pool by the number of measured steps, so that queueStreamed can take a buffer for each
// of them. High words 1, 0, 3 give two buffers; without high words there are none.
void TLucam::preparePool() {
    m_log.debug("Lucam prepeare Measure");
    const int n = protocol.getStepCount();
    const uint16_t* high = protocol.getHighWords();
    int measured = 0;
    for (int i = 0; i < n; ++i) measured += high && (high[i] & 1);
    ko::CAMERA_RESOLUTION r;
    getResolution(-1, r);
    framePool.init(r.width, r.height, r.bitsPerPixel, 2, measured);
    m_log.debug("Lucam prepeare Measure ... End");
}

// Cancels the three jobs and waits until each has signalled its end. A done event is reset only
// just before its job starts, so the call also works with nothing running. The waits have no
// timeout: a job must not call this itself, and the caller must not hold m_sdkLock, which the jobs
// need to finish.
void TLucam::endMeasureJobs() {
    ko::iptr<ko::TJob> jobs[3];
    {
        // The pointers are copied under the lock and cancelled outside it, so m_jobLock is never
        // held while waiting for a job.
        std::lock_guard<std::mutex> hold(m_jobLock);
        jobs[0] = grabberJob;
        jobs[1] = measureJob;
        jobs[2] = offsetJob;
    }
    for (auto& j : jobs)
        if (j) j->cancel();
    // jobTimeOffset waits on this event without watching its own cancel flag. Setting it after the
    // cancel wakes the job and lets it leave without starting the controller.
    firstFrameEvent.set();
    ko::waitFor(grabberDone.handle(), -1);
    ko::waitFor(measureDone.handle(), -1);
    ko::waitFor(offsetDone.handle(), -1);
    std::lock_guard<std::mutex> hold(m_jobLock);
    grabberJob = measureJob = offsetJob = nullptr;
}

// Starts the consumer first, then the time-offset job, and the stream last, so that the first
// callback finds counters, pool and both jobs ready. The controller is not started here:
// jobTimeOffset does that once the first frame is in.
int TLucam::startVideoMeasure(TProtocol* p, TMeasure::TData* d) {
    // a running measurement reads the protocol a new start would replace
    if (getState() == 2) {
        errorText = "Error in the DEVICE STATE";
        return 5;
    }
    // the jobs of an earlier run have ended before this one shares the queue
    endMeasureJobs();
    int r = prepareMeasure(p, d);
    if (r != 0) return r;
    if (!controller) return 9;
    applyProtocolConstants();
    // Only an idle camera goes on. State 1, a running preview, is refused here as well.
    if (getState() != 0) {
        errorText = "Error in the DEVICE STATE";
        return 5;
    }
    ko::CAMERA_RESOLUTION res;
    preview.getResolution(-1, res);
    m_log.debug("%s", formatResolution(res).c_str());
    {
        types::locker hold(&vars.frame);
        vars.frame.frame.setSize(res.width, res.height, res.bitsPerPixel, 2);
    }
    const lucam::LUCAM_FRAME_FORMAT format = formatOf(res);

    hardwareFailure = false;
    // A signal left from an earlier run would end the waits of this one at once: a stale drop-out
    // would stop it at step 0, and a stale first frame would start the controller too early.
    startedEvent.reset();
    dropOutEvent.reset();
    firstFrameEvent.reset();
    // the counters are set before the measurement job looks at the queue
    streamWidth = res.width;
    streamHeight = res.height;
    wordsToReceive = protocol.getStepCount();
    nextWord = 0;
    framesToDrop = intSetting("cfg.lucam.drop-frames");
    firstFrame = true;
    detectDrop.init(getFrameTime(), boolSetting("cfg.lucam.detect-drop-frame"));
    framesToSkip = SKIP_FRAMES;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        // Reset before the job starts. Done afterwards, it could wipe out the signal of a job that
        // had already ended, and endMeasureJobs would wait forever.
        measureDone.reset();
        measureJob = ko::startJob([this](ko::TBase* job) { jobInvoking(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                  nullptr, ko::PRIORITY_NORMAL);
    }
    // Returns once jobInvoking has set state 2. jobTimeOffset checks for that state and would
    // otherwise skip the controller start.
    ko::waitFor(startedEvent.handle(), -1);

    std::unique_lock<std::recursive_mutex> hold(m_sdkLock);
    try {
        lucam::ISdk& s = sdk();
        // These two values hold until jobTimeOffset switches them to 15 and 7 after the first
        // frame.
        s.ioSettingA(handle, 1);
        s.ioSettingB(handle, 0);
        s.setProperty(handle, lucam::PROPERTY_STREAM_PREPARE, 1.0f, 0);
        // Must come before the stream is switched on, because queueStreamed takes its buffers from
        // this pool.
        preparePool();
        {
            std::lock_guard<std::mutex> jobs(m_jobLock);
            offsetDone.reset();
            offsetJob = ko::startJob([this](ko::TBase* job) { jobTimeOffset(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                     nullptr, ko::PRIORITY_NORMAL);
        }
        if (!s.LucamSetFormat(handle, format, res.framesPerSec)) {
            m_log.error("LucamError -> %d", int(s.lastError()));
            ko::raiseError("LucamSetFormat -> failed");
        }
        measureRegistration = s.LucamAddStreamingCallback(handle, &TLucam::streamingCallback, this);
        if (measureRegistration == -1) ko::raiseError("LucamAddStreamingCallback -> failed");
        if (!s.LucamStreamVideoControl(handle, 1, nullptr)) ko::raiseError("LucamStreamVideoControl -> failed");
        return 0;
    } catch (const std::exception& e) {
        errorText = e.what();
        m_log.error("%s", errorText.c_str());
        // jobInvoking takes m_sdkLock on its way out and endMeasureJobs waits for that job, so
        // keeping the lock here would deadlock.
        hold.unlock();
        // the measurement job would wait for frames that never come: it ends
        // now, as a hardware failure
        hardwareFailure = true;
        // A callback registered before the error is removed by jobInvoking's own teardown, which
        // sees measureRegistration. The failure flag turns the cancelled status 1 into -1.
        endMeasureJobs();
        return 11;
    }
}

// Here the frames come from jobGrabber instead of a stream. The order is consumer, grabber,
// controller: the protocol may run only when the camera is armed for its triggers.
int TLucam::startSnapshotMeasure(TProtocol* p, TMeasure::TData* d) {
    if (!controller) return 9;
    if (getState() == 2) {
        errorText = "Error in the DEVICE STATE";
        return 5;
    }
    endMeasureJobs();
    const int r = prepareMeasure(p, d);
    if (r != 0) return r;
    applyProtocolConstants();
    if (getState() != 0) {
        errorText = "Error in the DEVICE STATE";
        return 5;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        sdk().setProperty(handle, lucam::PROPERTY_STREAM_PREPARE, 1.0f, 0);
    }
    hardwareFailure = false;
    dropOutEvent.reset();
    startedEvent.reset();
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        measureDone.reset();
        measureJob = ko::startJob([this](ko::TBase* job) { jobInvoking(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                  nullptr, ko::PRIORITY_NORMAL);
    }
    ko::waitFor(startedEvent.handle(), -1);
    // The same event serves both jobs. Without this reset the next wait would pass on
    // jobInvoking's signal, before jobGrabber has enabled the fast frames.
    startedEvent.reset();
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        grabberDone.reset();
        grabberJob = ko::startJob([this](ko::TBase* job) { jobGrabber(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                  nullptr, ko::PRIORITY_NORMAL);
    }
    ko::waitFor(startedEvent.handle(), -1);
    bool started = false;
    try {
        // An exception and a false result are handled alike: both jobs are ended as a hardware
        // failure and the start returns 5.
        started = controller->SBML(0, protocol.getStepCount(), 0);
    } catch (const std::exception& e) {
        m_log.error("SBML -> %s", e.what());
    }
    if (started) return 0;
    hardwareFailure = true;
    endMeasureJobs();
    errorText = "Error in the DEVICE STATE";
    return 5;
}

// Returns the result of the wait, not the status of the run, which goes to the listeners with the
// measure end. The time-offset job needs no wait here, since jobInvoking waits for it before it
// raises the end.
int TLucam::waitMeasure() {
    const int r = ko::waitFor(endEvent.handle(), -1);
    // the end is raised before the job unlocks the device: a caller that
    // goes on finds it unlocked
    ko::waitFor(measureDone.handle(), -1);
    ko::waitFor(grabberDone.handle(), -1);
    return r;
}

// The controller is told to stop even when no job was running. Errors from SPM are swallowed
// because a stop has no way to report them.
void TLucam::stopVideoMeasure() {
    bool running;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        running = bool(measureJob);
    }
    if (getState() == 2 && running) endMeasureJobs();
    firstFrameEvent.set();
    if (controller && controller->isOpen()) {
        try {
            controller->SPM();
        } catch (const std::exception&) {
        }
    }
}

void TLucam::stopSnapshotMeasure() {
    if (getState() == 2) endMeasureJobs();
    if (controller && controller->isOpen()) {
        try {
            controller->SPM();
        } catch (const std::exception&) {
        }
    }
}

// Consumes one queue entry for each step and turns it into progress, event and frame calls, then
// raises the checkpoints, tears down the stream and reports a status. It holds the device lock
// throughout, and both producers depend on it to empty the queue.
void TLucam::jobInvoking(ko::TJob* job) {
    m_log.debug("jobInvokingn");
    TDevice::lock();
    setState(2);
    bool dropOut = false;
    bool failed = false;
    TSyncData sync;
    try {
        raiseFromJob(&TVerdilux::raiseMeasureStart, sync, m_log);
        startedEvent.set();
        const int n = protocol.getStepCount();
        const int step = getTimeStep();
        const int64_t total = int64_t(step) * n;
        const uint16_t* low = protocol.getLowWords();
        const uint16_t* high = protocol.getHighWords();
        for (int i = 0; i < n && !job->isCancelled(); ++i) {
            // A zero timeout only polls the event that streamingCallback sets, so a lost frame
            // ends the run at the next step without delaying a normal one.
            if (dropOutEvent.wait(0) == ko::WAIT_SIGNALED) {
                dropOut = true;
                job->cancel();
                break;
            }
            // Rounded percentage and the time left, in milliseconds. With 8 steps of 100 ms, step
            // 1 gives 12.5 + 0.5 = 13 percent and 87 percent of 800 = 696 ms.
            int p = int(i * 100.0 / n + 0.5);
            sync.value1 = p;
            sync.value2 = ko::truncToInt32((100 - p) * double(total) * 0.01);
            raiseFromJob(&TVerdilux::raiseMeasureProgress, sync, m_log);
            const uint16_t second = high ? high[i] : 0;
            // A high word of 0x0001 and a low word of 0x0203 give 0x00010203. The shift is done
            // unsigned, so a set top bit does not overflow a signed value.
            const int32_t code = int32_t((uint32_t(second) << 16) | (low ? low[i] : 0));
            const bool measured = second & 1;
            if (measured) {
                // the exposure comes from the protocol: held within the integers
                int w = std::max(500, ko::truncToInt32(exposureMs));
                if (w > 500) m_log.debug("jobInvoking - wait time: %d", w);
                while (w > 500 && !job->isCancelled()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    w -= 500;
                    p = int(i * 100.0 / n + 0.5);
                    sync.value1 = p;
                    sync.value2 = ko::truncToInt32(w + (100 - p) * double(total) * 0.01);
                    raiseFromJob(&TVerdilux::raiseMeasureProgress, sync, m_log);
                }
            }
            // The job's own event is the extra handle, so a cancel ends the wait without running
            // out FRAME_TIMEOUT.
            ko::TFrameData* frame = popFrame(FRAME_TIMEOUT, job->getEventHandle());
            // The event is raised before the entry is examined, so listeners hear of the step even
            // when its picture turns out to be missing.
            sync.value1 = step * i;
            sync.value2 = code;
            raiseFromJob(&TVerdilux::raiseMeasureEvent, sync, m_log);
            if (!frame) {
                if (job->isCancelled()) break;
                m_log.error("Grabber failure");
                failed = true;
                job->cancel();
                break;
            }
            if (frame == &failedFrame) {
                m_log.error("Grabber failure");
                failed = true;
                job->cancel();
                break;
            }
            // A measured step can still carry the pool marker, when queueStreamed was given a
            // short buffer. It then has its event but no picture.
            if (measured && frame != &framePool) {
                shiftPixels(*frame);
                if (boolSetting(FISH_EYE)) correctLens(*frame, 1.0);
                sync.value1 = step * i;
                sync.value2 = code;
                sync.item = frame;
                raiseFromJob(&TVerdilux::raiseMeasureFrame, sync, m_log);
                sync.item = nullptr;
            }
            frame->release();
        }
        // also for a stopped run: what keeps a cut run keeps the points its
        // frames reach
        for (int k = 0; k < protocol.getStringCount(); ++k) {
            TVxString* point = protocol.getString(k);
            sync.setCheckpoint(point->value, point->name.c_str());
            raiseFromJob(&TVerdilux::raiseMeasureCheckpoint, sync, m_log);
        }
        sync.item = nullptr;
    } catch (...) {
        m_log.error("jobInvoking -> ended by an error");
        failed = true;
        startedEvent.set();
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        // -1 means that no streaming callback is registered, as in the Snapshot mode. The stream
        // is stopped before the callback is removed.
        if (measureRegistration != -1) {
            try {
                lucam::ISdk& s = sdk();
                if (!s.LucamStreamVideoControl(handle, 0, nullptr)) ko::raiseError("LucamStreamVideoControl -> failed");
                if (!s.LucamRemoveStreamingCallback(handle, measureRegistration))
                    ko::raiseError("LucamRemoveStreamingCallback -> failed");
            } catch (const std::exception&) {
                m_log.error("jobInvoking catch exception");
                job->cancel();
            }
            measureRegistration = -1;
        }
    }
    // no callback runs any more: the pool and the queue are ours
    firstFrameEvent.set();
    // Until the time-offset job has ended it may still call SBML. Waiting here keeps that call
    // from reaching the controller after the SPM below.
    ko::waitFor(offsetDone.handle(), -1);
    framePool.done();
    drainFrames();
    if ((dropOut || failed) && controller && controller->isOpen()) {
        try {
            controller->SPM();
        } catch (const std::exception&) {
        }
    }
    // Later lines outrank earlier ones. A drop-out also cancels the job, so its status goes from 1
    // to 4; a grabber failure goes from 1 to -1.
    int status = 0;
    if (job->isCancelled()) status = 1;
    if (failed || hardwareFailure) status = -1;
    if (dropOut) status = 4;
    setState(0);
    sync.value1 = status;
    sync.value2 = 0;
    sync.item = nullptr;
    // If the end cannot be raised on the main thread, endEvent is set here, or waitMeasure would
    // never return.
    try {
        raiseOnMain(&TVerdilux::raiseMeasureEnd, sync);
    } catch (const std::exception& e) {
        m_log.error("%s", e.what());
        endEvent.set();
    }
    try {
        if (adaptor) adaptor->refresh();
    } catch (const std::exception& e) {
        m_log.error("jobInvoking -> refresh: %s", e.what());
    }
    TDevice::unlock();
    // Has to stay last: once it is signalled, endMeasureJobs lets the next run reuse the queue,
    // the counters and the events.
    measureDone.set();
}

// The Snapshot mode's producer. It queues a marker for a step without a picture and a grabbed
// frame for a measured one, in protocol order.
void TLucam::jobGrabber(ko::TJob* job) {
    try {
        ko::CAMERA_RESOLUTION res;
        preview.getResolution(-1, res);
        TLucamAdaptor* a = getLucamAdaptor();
        m_log.debug("shutter=%f", double(exposureMs));
        lucam::LUCAM_SNAPSHOT s;
        s.exposure = exposureMs;
        s.gain = a ? a->gainFromPercent(sensitivityPercent) : 1.0f;
        for (float& g : s.colourGain) g = 1.0f;
        s.useStrobe = 1;
        s.strobeDelay = float(realSetting("cfg.lucam.strobe-delay"));
        s.useHwTrigger = 1;
        // Milliseconds: an exposure of 200 gives 10200, so a trigger that never comes does not
        // hold the call forever.
        s.timeout = exposureMs + 10000.0f;
        s.format = formatOf(res);
        s.shutterType = 0;
        s.exposureDelay = float(realSetting("cfg.lucam.exposure-delay"));
        {
            std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
            const bool ok = sdk().LucamEnableFastFrames(handle, s);
            m_log.debug("LucamEnableFastFrames -> %d", ok ? 1 : 0);
        }
        const int n = protocol.getStepCount();
        const uint16_t* high = protocol.getHighWords();
        const int step = getTimeStep();
        startedEvent.set();
        const auto start = std::chrono::steady_clock::now();
        int i = 0;
        while (i < n && !job->isCancelled()) {
            while (i < n && !(high && (high[i] & 1))) {
                ++i;
                pushFrame(&framePool);
                const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count();
                // Positive when the markers are more than a second ahead of the protocol. At step
                // 30 of 100 ms each, after 500 ms, it is 3000 - 500 - 1000 = 1500, and the job
                // pauses for 100 ms.
                const int64_t lag = int64_t(step) * i - elapsed - 1000;
                m_log.debug("jobGrabber wait-time:%d", int32_t(lag));
                if (lag > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (i >= n || job->isCancelled()) break;
            ++i;
            auto* frame = new ko::TFrameData(res.width, res.height, 12, 2);
            // This reference travels with the queue entry and is given back by jobInvoking or
            // drainFrames, or by the failure branch below if the frame is never queued.
            frame->addRef();
            const auto t0 = std::chrono::steady_clock::now();
            bool ok;
            {
                std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
                ok = sdk().LucamTakeFastFrame(handle, frame->pixels());
            }
            m_log.debug("LucamTakeFastFrame -> %d", ok ? 1 : 0);
            m_log.debug("TakeFastFrame time: %d",
                        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                                .count()));
            if (ok) {
                pushFrame(frame);
            } else {
                // no picture for a measured step: the run ends as a failure
                frame->release();
                pushFrame(&failedFrame);
            }
        }
    } catch (const std::exception& e) {
        // The failed marker ends jobInvoking, and the event frees startSnapshotMeasure if the
        // error came before the camera was armed.
        m_log.error("jobGrabber -> %s", e.what());
        pushFrame(&failedFrame);
        startedEvent.set();
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        if (lucam::ISdk* s = lucam::sdk()) s->endFastFrames(handle);
    }
    grabberDone.set();
}

// Starts the controller's protocol a set time after the stream's first kept frame. The wait has no
// timeout, so whoever ends a run must set firstFrameEvent; the checks after it tell that wake-up
// from a real frame.
void TLucam::jobTimeOffset(ko::TJob* job) {
    const int offset = intSetting("cfg.lucam.time-offset");
    ko::waitFor(firstFrameEvent.handle(), -1);
    if (getState() == 2 && !job->isCancelled() && !hardwareFailure) {
        {
            std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
            if (lucam::ISdk* s = lucam::sdk()) {
                s->ioSettingA(handle, 15);
                s->ioSettingB(handle, 7);
            }
        }
        if (!job->isCancelled()) {
            if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(offset));
            try {
                if (controller) controller->SBML(0, protocol.getStepCount(), 0);
            } catch (const std::exception& e) {
                m_log.error("SBML -> %s", e.what());
            }
            m_log.debug("LUCAM -> TimeOffset:%d", offset);
        }
    }
    offsetDone.set();
}

// Runs on the SDK's side and sorts frames in stages: SKIP_FRAMES are ignored, the next one raises
// firstFrameEvent, framesToDrop more are discarded, and the rest count as steps. With drop-frames
// at 2, the third frame after the skipped ones belongs to step 0.
void TLucam::streamingCallback(void* context, const uint8_t* pixels, uint32_t byteCount) {
    auto* self = static_cast<TLucam*>(context);
    const int32_t t = self->detectDrop.tick();
    const int32_t period = self->detectDrop.getPeriod();
    if (t > period + 15 || t < period - 15) self->m_log.debug("Callback time -> %d", t);
    if (self->framesToSkip > 0) {
        --self->framesToSkip;
        return;
    }
    // The exchange returns true once in a run, so later frames do not set the event again.
    if (self->firstFrame.exchange(false)) self->firstFrameEvent.set();
    if (self->framesToDrop > 0) {
        --self->framesToDrop;
        return;
    }
    const int64_t bytes = int64_t(self->streamWidth.load()) * self->streamHeight.load() * 2;
    // a short buffer stands for a frame the camera did not deliver whole
    if (self->detectDrop.check(t) || int64_t(byteCount) < bytes) self->dropOutEvent.set();
    self->queueStreamed(pixels, byteCount);
}

// nextWord is the step this frame belongs to. Once wordsToReceive reaches zero, further frames are
// ignored while the stream runs on. An unmeasured step or a short buffer is queued as the pool
// marker, so it still takes its place.
void TLucam::queueStreamed(const uint8_t* pixels, uint32_t byteCount) {
    if (wordsToReceive <= 0) return;
    const int k = nextWord++;
    --wordsToReceive;
    const uint16_t* high = protocol.getHighWords();
    const int64_t bytes = int64_t(streamWidth.load()) * streamHeight.load() * 2;
    if (!(high && (high[k] & 1)) || int64_t(byteCount) < bytes) {
        pushFrame(&framePool);
        return;
    }
    ko::TFrameData* frame = framePool.alloc();
    // The check above ensures that the source holds the full frame; the minimum also keeps the
    // copy within the pool's buffer.
    std::memcpy(frame->pixels(), pixels, size_t(std::min<int64_t>(bytes, frame->byteCount())));
    frame->addRef();
    pushFrame(frame);
}

// Sets the counters and the pool as startVideoMeasure does, but starts neither jobs nor stream.
// Frames passed to queueStreamed afterwards count from step 0.
void TLucam::armStream(const ko::CAMERA_RESOLUTION& res) {
    streamWidth = res.width;
    streamHeight = res.height;
    wordsToReceive = protocol.getStepCount();
    nextWord = 0;
    preparePool();
}

}  // namespace verdilux
