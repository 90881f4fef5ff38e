// The network camera's live side: the closures bound per measuring mode,
// the preview job, single frames on request, the resolution choice, the
// snapshot of the modes without live video and the lens correction.
#include <chrono>
#include <thread>

#include "config/fish_const.h"
#include "config/typed_vars.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/netcam/netcam_adaptor.h"

namespace netcam {

namespace {

const char* const FISH_EYE = "cfg.fish-eye.enabled";
const char* const PREVIEW_MEASURING_MODE = "cfg.options.measuring-mode";

}  // namespace

void TNetcam::bindDelegates() {
    takeMeasuringMode();
    const int mode = measuringMode();
    if (!isMeasuringMode(mode) || mode == boundMode) return;
    boundMode = mode;
    const bool running = getState() == 1;
    if (running) preview.stop();
    bindClosures(mode);
    if (running) preview.start();
}

bool TNetcam::takeMeasuringMode() {
    const int mode = measuringMode();
    if (isMeasuringMode(mode)) return true;
    // Bound to no way at all, a start, stop or frame of the preview or the
    // measurement would call a closure that is not there: the mode is
    // refused, and the setting says the mode the camera goes on in.
    const int taken = isMeasuringMode(boundMode) ? boundMode : 0;
    m_log.warn("the measuring mode %d (cfg.options.measuring-mode) is none the network camera has; the modes are %s: "
               "%d (%s) taken",
               mode, measuringModesText().c_str(), taken, measuringModeName(taken));
    ko::getIntVar(PREVIEW_MEASURING_MODE)->set(taken);
    return false;
}

void TNetcam::bindClosures(int mode) {
    if (mode == 1) {
        preview.startFn = [this] { previewStartSnapshotMode(); };
        preview.stopFn = [this] { previewStopSnapshotMode(); };
    } else {
        preview.startFn = [this] { previewStart(); };
        preview.stopFn = [this] { previewStop(); };
    }
    if (mode == 0)
        preview.snapshotFn = [this](const verdilux::TSnapshotDone& done) { startSnapshot(done); };
    else
        preview.snapshotFn = [this](const verdilux::TSnapshotDone& done) { snapshot(done); };
    if (mode == 2)
        measure.startFn = [this](verdilux::TProtocol* p, verdilux::TMeasure::TData* d) {
            return measureStartTrigger(p, d);
        };
    else
        measure.startFn = [this](verdilux::TProtocol* p, verdilux::TMeasure::TData* d) { return measureStart(p, d); };
    preview.getFrameFn = [this](ko::TFrameData* frame) { previewGetFrame(frame); };
    preview.setResolutionFn = [this](int index) { return previewSetResolution(index); };
    preview.getResolutionFn = [this](int index, ko::CAMERA_RESOLUTION& out) { return getResolution(index, out); };
    measure.waitFn = [this] { return ko::waitFor(endEvent.handle(), -1); };
    measure.stopFn = [this] { measureStop(); };
}

void TNetcam::onMeasuringModeChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    // a refused mode sets the setting back, which comes here again
    if (!takeMeasuringMode()) return;
    // before open there is no description to build an adaptor from
    if (!isClosed() && !modes.empty()) rebuildAdaptor();
    bindDelegates();
}

bool TNetcam::previewRunning() {
    std::lock_guard<std::mutex> hold(m_jobLock);
    return previewJob && m_previewDone.wait(0) != ko::WAIT_SIGNALED;
}

void TNetcam::previewStart() {
    std::lock_guard<std::mutex> hold(m_jobLock);
    // a job that ended by itself (a publishing failure) is replaced
    if (previewJob && m_previewDone.wait(0) != ko::WAIT_SIGNALED) return;
    m_previewDone.reset();
    previewJob = ko::startJob([this](ko::TBase* job) { jobPreview(dynamic_cast<ko::TJob*>(job)); }, nullptr, nullptr,
                              ko::PRIORITY_NORMAL);
    setState(1);
}

void TNetcam::previewStop() {
    ko::iptr<ko::TJob> job;
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        job = previewJob;
    }
    if (!job) return;
    job->cancel();
    ko::waitFor(m_previewDone.handle(), -1);
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        previewJob = nullptr;
    }
    leavePreviewState();
}

void TNetcam::leavePreviewState() {
    // a running measurement (state 2) keeps its state: its stop looks at it
    int8_t previewing = 1;
    state.compare_exchange_strong(previewing, 0);
}

void TNetcam::previewStartSnapshotMode() { setState(1); }

void TNetcam::previewStopSnapshotMode() { leavePreviewState(); }

void TNetcam::previewGetFrame(ko::TFrameData* frame) {
    if (getState() == 2) return;
    camera->RF(*frame, 2 * vars.timeStep.getValue() + 2000);
    correctLens(*frame);
}

int TNetcam::previewSetResolution(int index) {
    const int previous = setResolution(index);
    updateLensConstants();
    if (resolutions.size() > 1) {
        ko::CAMERA_RESOLUTION r;
        getResolution(-1, r);
        if (TNetAdaptor* a = getNetAdaptor()) a->setRegion(0, 0, r.width, r.height, r.binningX, r.binningY);
    }
    return previous;
}

void TNetcam::jobPreview(ko::TJob* job) {
    try {
        ko::TFrameData frame;
        while (!job->isCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            try {
                camera->RF(frame, 2 * vars.timeStep.getValue() + 2000);
                correctLens(frame);
            } catch (...) {
                if (job->isCancelled()) break;
                for (int waited = 0; waited < 1000 && !job->isCancelled(); waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            publishLiveFrame(frame);
        }
    } catch (...) {
        m_log.error("Exception in jobPreview");
        // the preview is over: a start makes a new one
        if (!job->isCancelled()) leavePreviewState();
    }
    m_previewDone.set();
}

void TNetcam::snapshot(const verdilux::TSnapshotDone& done) {
    ko::iptr<TSnapData> data = new TSnapData(done);
    ++m_snapshots;
    TSnapData* raw = data.get();
    raw->addRef();  // the job's own reference, released with the job
    ko::startJob([this, raw](ko::TBase* job) { jobSnapshot(dynamic_cast<ko::TJob*>(job), raw); }, nullptr, raw,
                 ko::PRIORITY_NORMAL);
}

void TNetcam::jobSnapshot(ko::TJob*, TSnapData* data) {
    m_log.debug("job Snapshot");
    lock();
    try {
        vars.shutter.raiseChanged();
        const int s = vars.shutter.getValue() / 1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        camera->RF(*data, 2 * s + 2000);
        correctLens(*data);
        publishLiveFrame(*data);
        if (data->done) ko::syncExecute(data, [data](ko::TBase*) { data->done(data); });
    } catch (const std::exception& e) {
        try {
            if (data->done) ko::syncExecute(data, [data](ko::TBase*) { data->done(nullptr); });
        } catch (const std::exception&) {
        }
        m_log.error("jobSnapshot ->%s)", e.what());
    }
    unlock();
    --m_snapshots;
}

void TNetcam::updateLensConstants() {
    ko::CAMERA_RESOLUTION r;
    if (!getResolution(-1, r)) return;
    std::lock_guard<std::mutex> hold(m_lensLock);
    yRatio = r.yRatio;
    verdilux::FishConst::get(verdilux::formatResolution(r), lens.barrel, lens.k1, lens.k2);
}

void TNetcam::correctLens(ko::TFrameData& frame) {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, FISH_EYE) || !ko::getBoolValue(FISH_EYE)) return;
    // the preview and the measurement correct on their own threads: one table
    std::lock_guard<std::mutex> hold(m_lensLock);
    if (lens.barrel == 0.0 || lens.k1 == 0.0 || lens.k2 == 0.0) return;
    lens.setParams(frame.width(), frame.height(), yRatio, lens.barrel, lens.k1, lens.k2);
    lens.apply(frame);
}

void TNetcam::publishLiveFrame(const ko::TFrameData& frame) {
    ko::TFrameVar& live = vars.frame;
    {
        types::locker hold(&live);
        live.frame.assign(frame);
    }
    uint16_t low = 0, high = 0;
    frame.getMinMax(low, high);
    live.rangeLow = low;
    live.rangeHigh = high;
    live.raiseChanged();
}

}  // namespace netcam
