/*
 * Fills the function slots of measure and preview so that a camera without hardware goes through
 * the same calls as a real one. A measurement is prepared, then its start and end events are
 * raised back to back with no frame in between.
 */
#include "devices/standin_camera.h"

#include "base/platform.h"
#include "config/folders.h"

namespace verdilux {

TStandInCamera::TStandInCamera() {
    measure.startFn = [this](TProtocol* p, TMeasure::TData* d) { return startMeasure(p, d); };
    measure.waitFn = [this] { return waitForEnd(); };
    // startMeasure() is back in state 0 before it returns, so there is nothing left to stop.
    measure.stopFn = [] {};
    preview.startFn = [] {};
    preview.stopFn = [] {};
    preview.snapshotFn = [this](const TSnapshotDone& done) { startSnapshot(done); };
    preview.getFrameFn = [this](ko::TFrameData* target) { copyFrame(target); };
    preview.setResolutionFn = [this](int index) { return setResolution(index); };
    preview.getResolutionFn = [this](int index, ko::CAMERA_RESOLUTION& out) { return getResolution(index, out); };
}

TStandInCamera::~TStandInCamera() = default;

bool TStandInCamera::detect(SEARCH_DEVICE& search) {
    search.name = "verdilux";
    search.device = new TStandInCamera;
    return true;
}

void TStandInCamera::updateResolutionList() {
    // Clearing first keeps the list at one entry however often it is rebuilt.
    resolutions.clear();
    ko::CAMERA_RESOLUTION r;
    r.framesPerSec = 50.0f;
    resolutions.push_back(r);
}

void TStandInCamera::updateDeviceList() {
    const std::string file = folders().getVerdiluxXmlFile();
    // without a definitions file the camera simply has no modes
    if (ko::fileExists(file)) loadDeviceList(file);
}

TVarAdaptor* TStandInCamera::newAdaptor() {
    TDeviceInfo info;
    getMode(-2, info);
    m_info = info;
    return new TDeviceAdaptor(vars, m_info);
}

ko::TVersion TStandInCamera::getVersion() { return ko::TVersion(); }

std::string TStandInCamera::getSettingsDir() { return folders().getIncludeDir(); }

int TStandInCamera::startMeasure(TProtocol* protocol, TMeasure::TData* data) {
    const int r = prepareMeasure(protocol, data);
    // A non-zero result from the preparation goes back to the caller before the state changes or
    // an event is raised.
    if (r != 0) return r;
    applyProtocolConstants();
    TSyncData sync;
    // Each state is set before its event is raised: 2 ahead of the start, 0 ahead of the end.
    setState(2);
    raiseOnMain(&TVerdilux::raiseMeasureStart, sync);
    sync.value1 = 0;
    setState(0);
    raiseOnMain(&TVerdilux::raiseMeasureEnd, sync);
    return 0;
}

}  // namespace verdilux
