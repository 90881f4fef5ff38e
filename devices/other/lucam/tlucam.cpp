// The LuCam measuring camera: construction, detection, open and close,
// reconnection, the resolution lists of both measuring modes, the time step
// and the mode switch.
#include "devices/other/lucam/tlucam.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <cstdlib>

#include "base/int_cast.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/own/usb_devices.h"

namespace verdilux {

namespace {
const char* const MEASURING_MODE = "cfg.options.measuring-mode";
}

TLucam::TLucam() {
    previewRegistration = -1;
    measureRegistration = -1;
    closed = false;
    yRatio = 1.0;
    measureDone.set();
    grabberDone.set();
    offsetDone.set();
    snapPreviewDone.set();
    reconnectDone.set();
    preview.snapshotFn = [this](const TSnapshotDone& done) { requestSnapshot(done); };
    preview.setResolutionFn = [this](int index) { return setPreviewResolution(index); };
    preview.getFrameFn = [this](ko::TFrameData* target) { copyFrame(target); };
    preview.getResolutionFn = [this](int index, ko::CAMERA_RESOLUTION& out) { return getResolution(index, out); };
    i2c.writeFn = [this](uint8_t a, int n, const uint8_t* d) { return i2cWrite(a, n, d); };
    i2c.readFn = [this](uint8_t a, int n, uint8_t* b) { return i2cRead(a, n, b); };
    shutterTable.currentMode = [this] { return resolution; };

    controller = findController();
    try {
        const int n = findCamera(lucam::MODEL_MEASURING);
        if (n == 0) ko::raiseError("Can not find Lm165M");
        handle = sdk().openCamera(uint32_t(n));
        if (handle == 0) ko::raiseError("Can not open handle");
        savedResolution[0] = savedResolution[1] = GetConfig()->options.resolution.value;
        configureMeasuring();
        loadFishEyeConstants();
        if (ko::getIntVar(MEASURING_MODE)) {
            ko::subscribeInt(MEASURING_MODE, ko::TVarChange(this, &TLucam::onMeasuringModeChanged));
            m_subscribed = true;
        }
        outputLines = 0;
        sdk().writeOutputLines(handle, outputLines);
        setScl(true);
        setSda(true);
        previewHandOff.bind([this] { finishPreviewFrame(); });
        try {
            shutterTable.loadFile(folders().getConfigDir() + "/lucam.xml");
        } catch (const std::exception& e) {
            // the adaptor's built-in exposures serve
            shutterTable.log().error("lucam.xml -> %s", e.what());
        }
        removalId = sdk().LucamRegisterEventNotification(handle, lucam::EVENT_REMOVAL, &removalEvent);
        if (removalId == 0) ko::raiseError("LucamRegisterEventNotification -> failed");
        reconnectDone.reset();
        reconnectJob = ko::startJob([this](ko::TBase* job) { jobReconnect(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                    nullptr, ko::PRIORITY_NORMAL);
    } catch (...) {
        previewHandOff.stop();
        if (m_subscribed) var::unbind(MEASURING_MODE, ko::TVarChange(this, &TLucam::onMeasuringModeChanged));
        m_subscribed = false;
        if (handle != 0 && lucam::sdk()) lucam::sdk()->closeCamera(handle);
        handle = 0;
        if (controller) controller->release();
        controller = nullptr;
        throw;
    }
}

TLucam::~TLucam() {
    // the jobs read this camera: none outlives it, also when it was not closed
    previewHandOff.stop();
    endMeasureJobs();
    if (snapPreviewJob) {
        snapPreviewJob->cancel();
        snapshotRequest.set();
        ko::waitFor(snapPreviewDone.handle(), -1);
        snapPreviewJob = nullptr;
    }
    if (reconnectJob) {
        reconnectJob->cancel();
        ko::waitFor(reconnectDone.handle(), -1);
        reconnectJob = nullptr;
    }
    if (m_subscribed) var::unbind(MEASURING_MODE, ko::TVarChange(this, &TLucam::onMeasuringModeChanged));
    cancelRequests();
    drainFrames();
    framePool.clear();
    // the adaptor holds the controller and this camera's handle
    releaseAdaptor();
    if (controller) controller->release();
}

lucam::ISdk& TLucam::sdk() {
    lucam::ISdk* s = lucam::sdk();
    if (!s) ko::raiseError("TLucam -> no LuCam SDK");
    return *s;
}

bool TLucam::detect(SEARCH_DEVICE& search) {
    lucam::ISdk* s = lucam::sdk();
    if (!s || s->cameraCount() == 0 || findCamera(lucam::MODEL_MEASURING) == 0) return false;
    search.name = "verdilux";
    search.device = new TLucam;
    ko::Logger("TLucam").debug("Tlucam::detect -> true");
    return true;
}

int TLucam::findCamera(uint32_t model) {
    lucam::TLucam probe;
    const int n = probe.findCamera(model);
    return n > 0 ? n : 0;
}

ko::TUsbCamera* TLucam::findController() {
    ko::TUsbDevices* list = nullptr;
    try {
        list = ko::TUsbDevices::instance();
    } catch (const Exception&) {
        // a program without the USB device list has no controller
    }
    if (!list || list->count() == 0) return nullptr;
    ko::TUsbDevice* device = list->getDevice(list->getPath(0));
    if (!device) return nullptr;
    try {
        return ko::checkedCast<ko::TUsbCamera>(device);
    } catch (...) {
        device->release();
        throw;
    }
}

int TLucam::measuringMode() {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, MEASURING_MODE)) return 0;
    return ko::getIntValue(MEASURING_MODE);
}

void TLucam::open(ko::TDynVar* parent) {
    if (controller && controller->isOpen()) {
        uint8_t reply[20] = {};
        try {
            if (controller->CCDWH(reply)) {
                version.a = reply[0];
                version.b = reply[1];
                version.c = reply[2];
                version.d = reply[3];
                controllerName.assign(reinterpret_cast<const char*>(reply + 4), 16);
            }
        } catch (const std::exception& e) {
            m_log.error("open -> %s", e.what());
        }
    }
    TVerdilux::open(parent);
}

void TLucam::close() {
    if (closed) return;
    previewHandOff.stop();
    preview.stop();
    cancelRequests();
    measure.stop();
    endMeasureJobs();
    if (controller) {
        ko::TUsbCamera* c = controller;
        controller = nullptr;
        c->release();
    }
    if (reconnectJob) {
        reconnectJob->cancel();
        ko::waitFor(reconnectDone.handle(), -1);
        reconnectJob = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        lucam::ISdk* s = lucam::sdk();
        if (handle != 0 && s) {
            if (removalId != 0) s->unregisterEventNotification(handle, removalId);
            removalId = 0;
            s->closeCamera(handle);
        }
        handle = 0;
    }
    if (m_subscribed) var::unbind(MEASURING_MODE, ko::TVarChange(this, &TLucam::onMeasuringModeChanged));
    m_subscribed = false;
    TVerdilux::close();
}

void TLucam::jobReconnect(ko::TJob* job) {
    while (!job->isCancelled()) {
        if (removalEvent.wait(200) != ko::WAIT_SIGNALED) continue;
        if (job->isCancelled()) break;
        m_log.debug("Usb conection to Lucam Camera signaled Removal!!!!!!!!!");
        removalEvent.reset();
        const int8_t was = getState();
        preview.stop();
        {
            std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
            if (lucam::ISdk* s = lucam::sdk()) {
                s->unregisterEventNotification(handle, removalId);
                s->closeCamera(handle);
            }
            removalId = 0;
            handle = 0;
        }
        m_log.debug("Try reconect");
        while (!job->isCancelled() && findCamera(lucam::MODEL_MEASURING) == 0)
            for (int i = 0; i < 10 && !job->isCancelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (job->isCancelled()) break;
        {
            std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
            lucam::ISdk* s = lucam::sdk();
            const lucam::THandle h = s ? s->openCamera(uint32_t(findCamera(lucam::MODEL_MEASURING))) : 0;
            if (h == 0) {
                m_log.debug("Reconect  failed");
                continue;
            }
            handle = h;
            removalId = s->LucamRegisterEventNotification(h, lucam::EVENT_REMOVAL, &removalEvent);
            outputLines = 0;
            s->writeOutputLines(h, outputLines);
            setScl(true);
            setSda(true);
        }
        // the adaptor sends both to the new handle
        try {
            vars.shutter.raiseChanged();
            vars.sensitivity.raiseChanged();
            if (was == 1) preview.start();
        } catch (const std::exception& e) {
            m_log.error("reconnect -> %s", e.what());
        }
        m_log.debug("Reconect succesful");
    }
    reconnectDone.set();
}

void TLucam::bindVideo() {
    measure.startFn = [this](TProtocol* p, TMeasure::TData* d) { return startVideoMeasure(p, d); };
    measure.waitFn = [this] { return waitMeasure(); };
    measure.stopFn = [this] { stopVideoMeasure(); };
    preview.startFn = [this] { startPreview(); };
    preview.stopFn = [this] { stopPreview(); };
}

void TLucam::bindSnapshot() {
    measure.startFn = [this](TProtocol* p, TMeasure::TData* d) { return startSnapshotMeasure(p, d); };
    measure.waitFn = [this] { return waitMeasure(); };
    measure.stopFn = [this] { stopSnapshotMeasure(); };
    preview.startFn = [this] { startSnapPreview(); };
    preview.stopFn = [this] { stopSnapPreview(); };
}

void TLucam::configureMeasuring() {
    const bool running = getState() == 1;
    if (preview.stopFn) preview.stop();
    const int mode = measuringMode();
    savedResolution[mode == 0 ? 1 : 0] = resolution;
    updateResolutionList();
    if (mode == 0 || mode == 1) setPreviewResolution(savedResolution[mode]);
    if (mode == 0) {
        bindVideo();
        shutterWord = 0;
    } else if (mode == 1) {
        bindSnapshot();
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        sdk().ioSettingA(handle, 1);
        sdk().ioSettingB(handle, 0);
        sdk().setProperty(handle, lucam::PROPERTY_MEASURING, 1.0f, lucam::PROPERTY_MEASURING_FLAGS);
        shutterWord = 0x4000;
        if (vars.flash_on.getValue()) shutterWord += int(std::min(255.0, 1000.0 * vars.shutter.getValue()));
    } else {
        ko::raiseError("TLucam::configureMeasuring() -> Unknown Mode");
    }
    boundMode = mode;
    if (controller && controller->isOpen()) {
        try {
            controller->setCXD(shutterWord);
        } catch (const std::exception& e) {
            m_log.error("setCXD -> %s", e.what());
        }
    }
    if (running) preview.start();
}

void TLucam::onMeasuringModeChanged(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    configureMeasuring();
    // before open there is no description to build an adaptor from
    if (!isClosed() && !modes.empty()) rebuildAdaptor();
}

int TLucam::setPreviewResolution(int index) {
    int previous;
    if (getState() == 1 && index != -1) {
        preview.stop();
        previous = setResolution(index);
        preview.start();
    } else {
        previous = setResolution(index);
    }
    loadFishEyeConstants();
    return previous;
}

int TLucam::getDefaultMode() {
    int result = GetConfig()->options.mode.value;
    vars.detected.set(false);
    uint8_t reply[8] = {};
    try {
        if (!controller || !GetConfig()->options.autodetect.value || !controller->isOpen() ||
            !controller->getXInfo(reply))
            return result;
    } catch (const std::exception& e) {
        m_log.error("getDefaultMode -> %s", e.what());
        return result;
    }
    // the controller's 4-character code, as the own USB camera reads it
    const std::string code(reinterpret_cast<const char*>(reply + 4), 4);
    char* end = nullptr;
    long id = std::strtol(code.c_str(), &end, 10);
    const bool number = end != code.c_str() && *end == 0;
    if (!number) id = 2000;
    for (size_t i = 0; i < modes.size(); ++i) {
        int modeId = -1;
        try {
            modeId = modes[i].getID();
        } catch (const std::exception&) {
            continue;
        }
        if (modeId == id) {
            vars.detected.set(number);
            return int(i);
        }
    }
    return result;
}

lucam::LUCAM_FRAME_FORMAT TLucam::formatOf(const ko::CAMERA_RESOLUTION& r) {
    lucam::LUCAM_FRAME_FORMAT f;
    const uint32_t w = uint32_t(r.width) * uint32_t(r.binningX);
    const uint32_t h = uint32_t(r.height) * uint32_t(r.binningY);
    f.xOffset = (SENSOR_WIDTH - w) / 2;
    f.yOffset = (SENSOR_HEIGHT - h) / 2;
    f.width = w;
    f.height = h;
    f.pixelFormat = lucam::PIXEL_FORMAT_16;
    f.binningX = uint16_t(r.binningX);
    f.binningY = uint16_t(r.binningY);
    f.flagsX = f.flagsY = r.binned ? 1 : 0;
    return f;
}

std::vector<float> TLucam::setFormat(const ko::CAMERA_RESOLUTION& r) {
    std::vector<float> rates;
    std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
    lucam::ISdk* s = lucam::sdk();
    if (!s || handle == 0) return rates;
    if (!s->LucamSetFormat(handle, formatOf(r), 10000.0f)) m_log.error("LucamError -> %d", int(s->lastError()));
    const int32_t n = std::min<int32_t>(s->frameRates(handle, 0, nullptr), 10);
    if (n > 0) {
        float list[10] = {};
        const int32_t got = std::min<int32_t>(s->frameRates(handle, n, list), n);
        rates.assign(list, list + std::max(got, 0));
    }
    return rates;
}

void TLucam::updateResolutionList() {
    m_log.debug("updateResolutionList");
    const int mode = measuringMode();
    resolutions.clear();
    struct Row {
        int width, height, binning, rate;  // rate: a fixed 2.0 (0) or the n-th rate of the SDK
    };
    static const Row SNAPSHOT[] = {{696, 520, 2, 0}, {1392, 1040, 1, 0}, {1024, 768, 1, 0}, {464, 344, 3, 0},
                                   {348, 256, 4, 0}};
    static const Row VIDEO[] = {{696, 520, 2, 4}, {1024, 768, 1, 4}, {464, 344, 3, 3}, {348, 256, 4, 4}};
    const Row* rows = mode == 1 ? SNAPSHOT : VIDEO;
    const size_t count = mode == 1 ? std::size(SNAPSHOT) : mode == 0 ? std::size(VIDEO) : 0;
    for (size_t i = 0; i < count; ++i) {
        ko::CAMERA_RESOLUTION r;
        r.width = rows[i].width;
        r.height = rows[i].height;
        r.binningX = r.binningY = rows[i].binning;
        r.binned = rows[i].binning > 1;
        const std::vector<float> rates = setFormat(r);
        if (rows[i].rate == 0)
            r.framesPerSec = 2.0f;
        else
            // an SDK with fewer rates: its fastest one
            r.framesPerSec = rates.empty() ? 0.0f : rates[std::min(size_t(rows[i].rate), rates.size()) - 1];
        resolutions.push_back(r);
    }
}

void TLucam::updateDeviceList() {
    loadDeviceList(folders().getVerdiluxXmlFile());
    if (modes.empty()) ko::raiseError("TVerdilux::updateDeviceList()");
    mode = getDefaultMode();
}

TVarAdaptor* TLucam::newAdaptor() {
    m_info = TDeviceInfo();
    getMode(-2, m_info);
    return new TLucamAdaptor(vars, m_info, controller, &handle, measuringMode(), &shutterTable);
}

TLucamAdaptor* TLucam::getLucamAdaptor() { return dynamic_cast<TLucamAdaptor*>(adaptor); }

std::string TLucam::getDeviceName() {
    if (!controller) return "Lucam";
    std::string name = controllerName;
    name.resize(16, '\0');
    TDeviceInfo info;
    if (mode >= 0 && mode < int(modes.size()) && getMode(mode, info)) name = info.getName();
    return name;
}

float TLucam::getFrameTime() {
    const int m = measuringMode();
    if (m == 1) return 100.0f;
    if (m != 0) throw Exception("TLucam::getFrameTime error");
    ko::CAMERA_RESOLUTION r;
    getResolution(-1, r);
    // the SDK's rate: one that gives no frame time (negative, NaN) counts as
    // none, as 0 does
    if (!(r.framesPerSec > 0.0f) || !std::isfinite(r.framesPerSec)) {
        if (r.framesPerSec != 0.0f) m_log.warn("frame rate %g: taken as 20 ms frames", double(r.framesPerSec));
        return 20.0f;
    }
    return 1000.0f / r.framesPerSec;
}

int TLucam::getTimeStep() {
    if (measuringMode() == 1) return SNAPSHOT_STEP;
    // the nearest 10 ms; a frame time beyond the integers is held at their limit
    const double t = std::trunc(double(getFrameTime() + 0.5f));
    const int s = ko::truncToInt32(10.0 * std::floor(t * 0.1 + 0.5));
    return s == 260 ? 250 : s;
}

std::string TLucam::getSettingsDir() { return folders().getIncludeDir() + "/Lucam"; }

void TLucam::applyProtocolConstants() {
    const int m = measuringMode();
    double value = 0;
    for (const char* name : {"ElectronicShutter", "Shutter"}) {
        if (!protocol.getVariable(name, value)) continue;
        if (!getLucamAdaptor())
            ko::raiseError("Can not cast from: %s to: %s", adaptor ? adaptor->className() : "null", "TLucamAdaptor");
        if (m == 1) {
            // the SDK's exposure and its frame's time-out: one that is no
            // time (NaN, below 0, beyond a float) leaves the exposure as it was
            const double ms = value * 1000.0;
            if (ms >= 0.0 && ms <= double(std::numeric_limits<float>::max())) exposureMs = float(ms);
            else m_log.warn("%s %g s is no exposure: %g ms stays", name, value, double(exposureMs));
        } else
            vars.shutter.set(ko::truncToInt32(value));
    }
    if (protocol.getVariable("Sensitivity", value)) {
        if (m == 1)
            sensitivityPercent = float(value);
        else {
            const int lo = vars.sensitivity.getMinimum(), hi = vars.sensitivity.getMaximum();
            vars.sensitivity.set(ko::truncToInt32(lo + value * (double(hi) - lo) * 0.01));
        }
    }
    applyProtocolLights();
    applyProtocolFlashes();
}

}  // namespace verdilux

namespace lucam {
void installDetectFunctions() {
    verdilux::setDetectFunction(verdilux::DETECT_LUCAM, &verdilux::TLucam::detect);
    verdilux::setDetectFunction(verdilux::DETECT_RGBCAM, &rgbcam::TRgbCam::detect);
}
}  // namespace lucam
