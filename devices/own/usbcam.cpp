/*
 * Runs a USB controller as a camera: finds one that opens, reads its firmware version and name,
 * picks the measuring mode from the code it reports, and shows live frames. Changes of shutter and
 * sensitivity only set flags; the preview job sends them between frames, the sensitivity through a
 * setter that open chooses by firmware version. Controller commands in the preview run under the
 * controller's lock, and the shared frame has a lock of its own. Jobs use the controller without
 * holding a reference, so they must end before close releases it.
 */
#include "devices/own/usbcam.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "base/factory.h"
#include "base/platform.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "devices/own/usb_adaptor.h"
#include "devices/own/usb_devices.h"

namespace verdilux {

namespace {
ko::Logger& usbcamLog() {
    static ko::Logger log("TUsbcam");
    return log;
}

const ko::TVersion& lastOldFirmware() {
    static const ko::TVersion v = [] {
        ko::TVersion t;
        t.a = 1;
        t.b = 5;
        t.c = 0;
        t.d = 51;
        return t;
    }();
    return v;
}
}  // namespace

}  // namespace verdilux

namespace ko {

void registerUsbClasses() {
    registerSingleton<TUsbDevices>("TUsbDevices");
    verdilux::setDetectFunction(verdilux::DETECT_USBCAM, &verdilux::TUsbcam::detect);
}

}  // namespace ko

namespace verdilux {

// The block must hold at least index + 1 frames, and the target must already be sized to two bytes
// per pixel, since the length comes from its pixel count.
void copyMaskedFrame(const uint8_t* block, int index, ko::TFrameData& frame, uint16_t mask) {
    const size_t bytes = size_t(frame.pixelCount()) * 2;
    const uint8_t* src = block + size_t(index) * bytes;
    uint8_t* dst = frame.pixels();
    // four little-endian pixels at a time, copied and masked in one pass
    const uint64_t mask4 = uint64_t(mask) * 0x0001000100010001ULL;
    // The multiplication repeats the mask in each 16-bit lane: 0x0FFF becomes 0x0FFF0FFF0FFF0FFF.
    // The memcpy calls allow any alignment of source and target.
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        v &= mask4;
        std::memcpy(dst + i, &v, 8);
    }
    // Takes the up to three pixels left over: with 5 pixels (10 bytes) the loop above copies 8
    // bytes and this one the last pixel.
    for (; i + 1 < bytes; i += 2) {
        const uint16_t v = uint16_t((src[i] | (src[i + 1] << 8)) & mask);
        dst[i] = uint8_t(v);
        dst[i + 1] = uint8_t(v >> 8);
    }
}

TUsbcam::TUsbcam() : TUsbcam(Unbound()) {
    ko::TUsbDevices* list = ko::TUsbDevices::instance();
    // The first controller is taken even if it is not open; the methods that send commands check
    // isOpen themselves.
    if (list && list->count() > 0) controller = takeController(list->getDevice(list->getPath(0)));
    init();
}

TUsbcam::TUsbcam(ko::TUsbCamera* opened) : TUsbcam(Unbound()) {
    controller = opened;
    init();
}

TUsbcam::TUsbcam(Unbound) {
    measure.startFn = [this](TProtocol* p, TMeasure::TData* d) { return startMeasure(p, d); };
    measure.waitFn = [this] { return waitMeasure(); };
    measure.stopFn = [this] { stopMeasure(); };
    preview.startFn = [this] { startPreview(); };
    preview.stopFn = [this] { stopPreview(); };
    preview.snapshotFn = [this](const TSnapshotDone& done) { startSnapshot(done); };
    preview.getFrameFn = [this](ko::TFrameData* target) { copyFrame(target); };
    preview.setResolutionFn = [this](int index) { return setResolution(index); };
    preview.getResolutionFn = [this](int index, ko::CAMERA_RESOLUTION& out) { return getResolution(index, out); };
    // The events start out as done because no job runs yet; startPreview resets previewDone before
    // launching its job.
    senderDone.set();
    grabberDone.set();
    previewDone.set();
}

// On success the caller's reference lives on in the returned pointer; on a failed cast it is
// released here before the exception goes on.
ko::TUsbCamera* TUsbcam::takeController(ko::TUsbDevice* device) {
    try {
        return ko::checkedCast<ko::TUsbCamera>(device);
    } catch (...) {
        device->release();
        throw;
    }
}

void TUsbcam::init() {
    vars.shutter.subscribe(ko::TVarChange(this, &TUsbcam::onShutterChange));
    vars.sensitivity.subscribe(ko::TVarChange(this, &TUsbcam::onSensitivityChange));
    // Needs the controller set beforehand, since the port keeps the pointer it is given, null
    // included.
    serialPort = std::make_unique<TSerialPort>(controller);
}

TUsbcam::~TUsbcam() {
    // The jobs work on this object's members, so they have to end before anything below is taken
    // apart.
    stopPreview();
    stopMeasure();
    waitJobsEnded();
    vars.shutter.unsubscribe(ko::TVarChange(this, &TUsbcam::onShutterChange));
    vars.sensitivity.unsubscribe(ko::TVarChange(this, &TUsbcam::onSensitivityChange));
    // the adaptor holds the controller
    releaseAdaptor();
    serialPort.reset();
    freeQueue();
}

bool TUsbcam::detect(SEARCH_DEVICE& search) {
    ko::TUsbDevices* list = ko::TUsbDevices::instance();
    if (!list) return false;
    // a listed controller counts once it opens: one that no backend can open
    // (a device of the watched id without our driver) is no camera
    for (int i = 0; i < list->count(); ++i) {
        const std::string path = list->getPath(i);
        ko::TUsbCamera* controller = takeController(list->getDevice(path));
        if (controller->isOpen()) {
            search.name = "verdilux";
            // The reference from getDevice passes to the new camera, while a controller that does
            // not open gives its reference back below.
            search.device = new TUsbcam(controller);
            return true;
        }
        controller->release();
        usbcamLog().warn("detect -> the controller %s does not open", path.c_str());
    }
    return false;
}

// Only marks the change: several changes between two preview frames become one command carrying
// the latest value.
void TUsbcam::onShutterChange(uint8_t, void*) { shutterChanged = true; }
void TUsbcam::onSensitivityChange(uint8_t, void*) { sensitivityChanged = true; }

bool TUsbcam::isNewer() const { return version > lastOldFirmware(); }

void TUsbcam::open(ko::TDynVar* parent) {
    // Set before the controller is asked, so the older setter stays in place when there is no open
    // controller or CCDWH raises.
    sensitivitySetter = [this](int v) { sendSensitivityOld(v); };
    if (controller && controller->isOpen()) {
        uint8_t reply[20] = {};
        try {
            // The 20 reply bytes are four version bytes followed by a 16-byte name.
            controller->CCDWH(reply);
            version.a = reply[0];
            version.b = reply[1];
            version.c = reply[2];
            version.d = reply[3];
            deviceName.assign(reinterpret_cast<const char*>(reply + 4), 16);
        } catch (const Exception& e) {
            m_log.error("open -> %s", e.Message.c_str());
        }
        if (isNewer()) sensitivitySetter = [this](int v) { sendSensitivityNew(v); };
    }
    TVerdilux::open(parent);
}

void TUsbcam::close() {
    m_log.debug("close");
    if (closed) return;
    stopPreview();
    stopMeasure();
    // The preview job works with a plain copy of the controller pointer, so the release below must
    // wait until the jobs have ended.
    waitJobsEnded();
    if (controller) {
        ko::TUsbCamera* c = controller;
        controller = nullptr;
        c->release();
    }
    TVerdilux::close();
}

void TUsbcam::sendSensitivityOld(int) {
    if (!controller || !controller->isOpen()) return;
    try {
        controller->setAD84x(2, vars.sensitivity.getValue());
    } catch (const std::exception&) {
    }
}

void TUsbcam::sendSensitivityNew(int value) {
    if (!controller || !controller->isOpen()) return;
    // jobPreview already holds this lock when it calls the setter, so the lock must let the same
    // thread in twice.
    types::locker hold(controller);
    // The value travels as two separate bytes, low one first: 0x0123 gives 0x23 and then 0x01.
    const int32_t items[] = {1, 0x211, 0, 3, 0, 0x20, 0, value & 0xFF, 0, (value >> 8) & 0xFF};
    controller->command(items, 9);
}

// Returns an index into modes, not a mode id. The configured index stands when autodetection is
// off, the controller gives no answer or raises, or no mode has the reported id; vars.detected is
// true only after a match.
int TUsbcam::getDefaultMode() {
    int result = GetConfig()->options.mode.value;
    vars.detected.set(false);
    uint8_t reply[8] = {};
    try {
        if (GetConfig()->options.autodetect.value && controller && controller->isOpen() && controller->getXInfo(reply)) {
            std::string code(reinterpret_cast<const char*>(reply + 4), 4);
            char* end = nullptr;
            long id = std::strtol(code.c_str(), &end, 10);
            // The whole text must be a number: "2010" gives 2010, while "20A1" stops at the A and
            // falls back to 2000.
            if (code.empty() || *end || end == code.c_str()) id = 2000;
            for (size_t i = 0; i < modes.size(); ++i) {
                int modeId = -1;
                try {
                    modeId = modes[i].getID();
                } catch (const Exception&) {
                    // A mode whose id cannot be read is passed over, so the ones after it can
                    // still match.
                    continue;
                }
                if (modeId == id) {
                    result = int(i);
                    vars.detected.set(true);
                    break;
                }
            }
        }
    } catch (const Exception& e) {
        m_log.error("getDefaultMode -> %s", e.Message.c_str());
    }
    return result;
}

void TUsbcam::updateResolutionList() {
    ko::CAMERA_RESOLUTION r;
    // At two bytes per pixel, a frame of this size takes 512 * 256 * 2 = 262144 bytes.
    r.width = 512;
    r.height = 256;
    r.bitsPerPixel = 12;
    r.xRatio = 1.0f;
    r.yRatio = 2.0f;
    resolutions.push_back(r);
}

void TUsbcam::updateDeviceList() {
    try {
        loadDeviceList(folders().getVerdiluxXmlFile());
        // An empty list is handled like a failed load. The catch clears modes, so no partly loaded
        // list remains, and getDefaultMode then finds no match and returns the configured index.
        if (modes.empty()) ko::raiseError("TVerdilux::updateDeviceList()");
    } catch (const std::exception&) {
        modes.clear();
        m_log.debug("updateDeviceList -> exception");
    }
    mode = getDefaultMode();
}

TVarAdaptor* TUsbcam::newAdaptor() {
    TDeviceInfo info;
    getMode(-2, info);
    m_info = info;
    return new TUsbAdaptor(vars, m_info, controller);
}

std::string TUsbcam::getDeviceName() {
    std::string name = deviceName;
    // Cuts or pads to exactly 16 characters; before a name was read the result is 16 spaces.
    name.resize(16, ' ');
    return name;
}

std::string TUsbcam::getSettingsDir() { return folders().getIncludeDir(); }

// ---- preview -----------------------------------------------------------------

void TUsbcam::startPreview() {
    if (previewJob) return;
    // Must come before the job starts: a job that ended quickly would otherwise have its signal
    // wiped, and stopPreview would wait forever.
    previewDone.reset();
    previewJob = ko::startJob([this](ko::TBase* job) { jobPreview(dynamic_cast<ko::TJob*>(job)); }, nullptr, nullptr,
                              ko::PRIORITY_NORMAL);
    setState(1);
}

void TUsbcam::stopPreview() {
    if (!previewJob) return;
    previewJob->cancel();
    // Waits without a time limit, relying on the job to notice the cancel and set the event on its
    // way out.
    ko::waitFor(previewDone.handle(), -1);
    previewJob = nullptr;
    setState(0);
}

void TUsbcam::jobPreview(ko::TJob* job) {
    ko::CAMERA_RESOLUTION r;
    // Read once, so a resolution change shows only after the preview is started again. 12 bits
    // give the mask 0x0FFF.
    getResolution(-1, r);
    const int w = r.width, h = r.height, bits = r.bitsPerPixel;
    const uint16_t mask = uint16_t((1u << bits) - 1);
    // One byte more than the frame, because a frame read may receive one byte beyond the count
    // asked for.
    std::vector<uint8_t> buffer(size_t(w) * h * 2 + 1);
    // The fixed seed makes each preview without a controller show the same sequence of noise.
    std::mt19937 random(12345);
    try {
        while (!job->isCancelled()) {
            {
                types::locker hold(&vars.frame);
                vars.frame.frame.setSize(w, h, bits, 2);
            }
            ko::TUsbCamera* c = controller;
            if (c && c->isOpen()) {
                bool got = false;
                try {
                    types::locker hold(c);
                    if (shutterChanged) {
                        try {
                            c->SZ(vars.shutter.getValue() & 0xFF);
                        } catch (const std::exception&) {
                        }
                        // Cleared even when SZ raised, so a failing shutter command is tried once
                        // per change. A sensitivity setter that raises leaves its flag set and is
                        // tried again in the next round.
                        shutterChanged = false;
                    }
                    if (sensitivityChanged && sensitivitySetter) {
                        sensitivitySetter(vars.sensitivity.getValue());
                        sensitivityChanged = false;
                    }
                    // Both calls run under one hold of the controller's lock, so no other holder
                    // can put a command between them.
                    c->SetDMA(61);
                    got = c->readDMA(buffer.data(), w * h * 2);
                } catch (const std::exception&) {
                }
                // The controller's lock is already released here, so the copy does not hold up its
                // other users. After a failed read the frame keeps its earlier pixels.
                if (got) {
                    types::locker hold(&vars.frame);
                    copyMaskedFrame(buffer.data(), 0, vars.frame.frame, mask);
                }
            } else {
                {
                    types::locker hold(&vars.frame);
                    uint8_t* p = vars.frame.frame.pixels();
                    for (int i = 0; i < w * h; ++i) {
                        uint16_t v = uint16_t(random() & mask);
                        p[2 * i] = uint8_t(v);
                        p[2 * i + 1] = uint8_t(v >> 8);
                    }
                }
                // Ten naps of 10 ms pace the noise at about ten frames a second, and the check
                // between them lets a cancel through without waiting out the full 100 ms.
                for (int i = 0; i < 10 && !job->isCancelled(); ++i) ::usleep(10000);
            }
            uint16_t lo = 0, hi = 0;
            {
                types::locker hold(&vars.frame);
                vars.frame.frame.getMinMax(lo, hi);
            }
            vars.frame.rangeLow = lo;
            vars.frame.rangeHigh = hi;
            // Raised after the frame's lock is released, so listeners do not run under it.
            vars.frame.raiseChanged();
        }
    } catch (const std::exception& e) {
        m_log.error("jobPreview -> %s", e.what());
    }
    // Reached after an exception as well; without it stopPreview would never return.
    previewDone.set();
}

}  // namespace verdilux
