#include "devices/own/testcam.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "base/frame_data.h"
#include "base/int_cast.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/text.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/adaptor.h"
#include "devices/device.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TTestcam");
    return log;
}

// The number of the next frame file, for the whole process; the preview
// and the measuring job both take from it.
std::mutex& counterLock() {
    static std::mutex m;
    return m;
}
int32_t frameCounter = 0;
std::string frameFolderSetting;

// Status of a measurement that stopped because a frame file could not be
// read (1 is a stop by the user).
constexpr int kUnreadableFrame = 2;

}  // namespace

TTestcam::TTestcam() {
    preview.startFn = [this] { previewStart(); };
    preview.stopFn = [this] { previewStop(); };
    preview.snapshotFn = [this](const TSnapshotDone& done) { startSnapshot(done); };
    preview.getFrameFn = [this](ko::TFrameData* frame) { previewGetFrame(frame); };
    preview.setResolutionFn = [this](int index) { return setResolution(index); };
    preview.getResolutionFn = [this](int index, ko::CAMERA_RESOLUTION& out) { return getResolution(index, out); };
    measure.startFn = [this](TProtocol* p, TMeasure::TData* d) { return measureStart(p, d); };
    measure.waitFn = [this] { return waitForEnd(); };
    measure.stopFn = [this] { measureStop(); };
}

TTestcam::~TTestcam() {
    // the jobs read this camera: their bodies end before it goes
    previewStop();
    if (ko::iptr<ko::TJob> j = runningMeasurement()) j->cancel();
    waitForMeasuringBody();
}

void TTestcam::waitForMeasuringBody() {
    if (m_measureStarted.load()) {
        m_measureDone.wait(-1);
        m_measureStarted = false;
    }
}

ko::iptr<ko::TJob> TTestcam::runningMeasurement() {
    std::lock_guard<std::mutex> hold(m_jobLock);
    return measureJob;
}

bool TTestcam::detect(SEARCH_DEVICE& search) {
    search.name = "verdilux";
    search.device = new TTestcam;
    return true;
}

void TTestcam::install() { setDetectFunction(DETECT_TESTCAM, &TTestcam::detect); }

void TTestcam::close() {
    if (!isClosed()) {
        preview.stop();
        measure.stop();
        // a stopped measurement still delivers its end; wait for it
        waitForMeasuringBody();
    }
    TVerdilux::close();
}

void TTestcam::rebuildAdaptor() {
    TVerdilux::rebuildAdaptor();
    // the simulated camera always works in measuring mode 0
    const char* name = "cfg.options.measuring-mode";
    if (var::root() && ko::hasVar(var::root(), name)) {
        ko::TDVar<int>* mode = ko::getIntVar(name);
        mode->setEnabled(false);
        mode->set(0);
    }
}

int TTestcam::getDefaultMode() {
    TConfig* config = GetConfig();
    vars.detected.set(config->options.autodetect.value);
    return config->options.autodetect.value ? 0 : config->options.mode.value;
}

void TTestcam::updateResolutionList() {
    // The frames it plays (vx-framegen's, 512 x 256 by default) have square
    // pixels: each mode shows them with the shape they have.
    const struct {
        int32_t w, h, bits;
        float yRatio, fps;
    } table[] = {{512, 256, 16, 1.0f, 50.0f},
                 {512, 256, 15, 1.0f, 25.0f},
                 {512, 256, 12, 1.0f, 20.0f},
                 {800, 600, 12, 1.0f, 20.0f},
                 {1024, 768, 12, 1.0f, 20.0f}};
    for (const auto& t : table) {
        ko::CAMERA_RESOLUTION r;
        r.width = t.w;
        r.height = t.h;
        r.bitsPerPixel = t.bits;
        r.yRatio = t.yRatio;
        r.framesPerSec = t.fps;
        resolutions.push_back(r);
    }
}

void TTestcam::updateDeviceList() {
    loadDeviceList(folders().getVerdiluxXmlFile());
    if (modes.empty()) ko::raiseError("TVerdilux::updateDeviceList()");
    mode = getDefaultMode();
    if (mode < 0 || mode >= int32_t(modes.size())) mode = 0;
}

TVarAdaptor* TTestcam::newAdaptor() {
    TDeviceInfo info;
    getMode(-2, info);
    m_info = info;
    return new TDeviceAdaptor(vars, m_info);
}

ko::TVersion TTestcam::getVersion() {
    ko::TVersion v;
    v.parse("1.5.0.46");
    return v;
}

std::string TTestcam::getDeviceName() {
    TDeviceInfo info;
    if (!getMode(-2, info)) return "";
    return info.getName();
}

int TTestcam::getTimeStep() {
    ko::CAMERA_RESOLUTION r;
    if (!getResolution(-1, r) || r.framesPerSec == 0.0f) return 20;
    return int(std::trunc(1000.0 / r.framesPerSec + 0.5));
}

std::string TTestcam::getSettingsDir() {
    const std::string include = folders().getIncludeDir();
    return resolution == 0 ? include : joinPath(include, "Lucam");
}

// ---- frame files --------------------------------------------------------------

void TTestcam::setFrameFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(counterLock());
    frameFolderSetting = folder;
}

std::string TTestcam::frameFolder() {
    std::lock_guard<std::mutex> hold(counterLock());
    return frameFolderSetting.empty() ? joinPath(programDir(), "testcam") : frameFolderSetting;
}

std::string TTestcam::nextFrameFile(bool restart) {
    const std::string folder = frameFolder();
    std::lock_guard<std::mutex> hold(counterLock());
    if (restart) {
        frameCounter = 0;
        return "";
    }
    std::string name = joinPath(folder, std::to_string(frameCounter) + ".dumm");
    ++frameCounter;
    if (!ko::fileExists(name)) {
        frameCounter = 0;
        name = joinPath(folder, "0.dumm");
    }
    return name;
}

void TTestcam::loadFrame(ko::TFrameData& frame) {
    ko::CAMERA_RESOLUTION r;
    getResolution(-1, r);
    frame.setSize(r.width, r.height, r.bitsPerPixel, 2);
    const std::string name = nextFrameFile(false);
    if (ko::fileExists(name)) {
        ko::TFStream in(name, "r");
        try {
            frame.load(in);
        } catch (const Exception& e) {
            // the run's end tells a person which of the frame files it is
            throw ko::PersistException("TTestcam::loadFrame -> the frame file '%s' is no stored frame: %s",
                                       name.c_str(), e.Message.c_str());
        }
        return;
    }
    // noise of the camera's bits: four pixels from each 64 bits of a
    // xorshift generator, each the low bits of its 16 (a range of 2^bits
    // values divides 2^16 evenly); a frame a preview waits for costs a pass
    // over its pixels, not a distribution's draw per pixel
    static thread_local uint64_t state = [] {
        std::random_device seed;
        return (uint64_t(seed()) << 32 | seed()) | 1;
    }();
    const int bits = std::clamp(int(r.bitsPerPixel), 1, 16);
    const uint16_t mask = uint16_t((uint32_t(1) << bits) - 1);
    uint8_t* p = frame.pixels();
    const int64_t count = frame.pixelCount();
    for (int64_t k = 0; k < count; k += 4) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t word = state * 0x2545F4914F6CDD1DULL;
        for (int64_t j = 0; j < 4 && k + j < count; ++j) {
            const uint16_t v = uint16_t(word >> (16 * j)) & mask;
            p[2 * (k + j)] = uint8_t(v & 0xff);
            p[2 * (k + j) + 1] = uint8_t(v >> 8);
        }
    }
}

// ---- preview --------------------------------------------------------------------

void TTestcam::previewStart() {
    // a job whose body ended by itself (an unreadable frame file) is replaced
    if (previewJob && m_previewDone.wait(0) != ko::WAIT_SIGNALED) return;
    m_previewDone.reset();
    previewJob = ko::startJob([this](ko::TBase* job) { jobPreview(dynamic_cast<ko::TJob*>(job)); }, nullptr, nullptr,
                              ko::PRIORITY_NORMAL);
}

void TTestcam::previewStop() {
    ko::iptr<ko::TJob> job = previewJob;
    if (!job) return;
    job->cancel();
    m_previewDone.wait(-1);
    previewJob = nullptr;
}

void TTestcam::previewGetFrame(ko::TFrameData* frame) {
    if (getState() == 2) return;
    loadFrame(*frame);
}

void TTestcam::jobPreview(ko::TJob* job) {
    setState(1);
    try {
        ko::TFrameVar& live = vars.frame;
        while (!job->isCancelled()) {
            {
                types::locker hold(&live);
                loadFrame(live.frame);
            }
            // the pause between frames ends at a cancel: a stop does not
            // wait out the rest of it
            job->wait(100);
            uint16_t low = 0, high = 0;
            {
                types::locker hold(&live);
                live.frame.getMinMax(low, high);
            }
            live.rangeLow = low;
            live.rangeHigh = high;
            live.raiseChanged();
        }
    } catch (const std::exception& e) {
        channel().error("jobPreview -> %s", e.what());
    }
    // a measurement started meanwhile keeps its state: its stop looks at it
    int8_t previewing = 1;
    state.compare_exchange_strong(previewing, 0);
    m_previewDone.set();
}

// ---- measurement ---------------------------------------------------------------

int TTestcam::measureStart(TProtocol* protocol, TMeasure::TData* data) {
    const int r = prepareMeasure(protocol, data);
    if (r != 0) return r;
    applyProtocolConstants();
    // a measurement before this one has finished its body
    waitForMeasuringBody();
    std::lock_guard<std::mutex> hold(m_jobLock);
    m_measureDone.reset();
    m_measureStarted = true;
    measureJob = ko::startJob([this](ko::TBase* job) { jobMeasuring(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                              nullptr, ko::PRIORITY_NORMAL);
    return 0;
}

void TTestcam::measureStop() {
    ko::iptr<ko::TJob> j = runningMeasurement();
    if (getState() == 2 && j) j->cancel();
}

void TTestcam::jobMeasuring(ko::TJob* job) {
    nextFrameFile(true);
    ko::CAMERA_RESOLUTION r;
    getResolution(-1, r);
    TProtocolData& p = getProtocol();
    const int n = p.getStepCount();
    const int step = getTimeStep();
    const int64_t total = int64_t(step) * n;
    ko::TFrameData frame(r.width, r.height, r.bitsPerPixel, 2);
    const uint16_t* low = p.getLowWords();
    const uint16_t* high = p.getHighWords();

    lock();
    setState(2);
    int status = 0;
    auto raise = [&](void (TVerdilux::*what)(ko::TBase*), TSyncData& sync) {
        try {
            raiseOnMain(what, sync);
        } catch (const Exception& e) {
            channel().error("%s", e.Message.c_str());
        }
    };
    try {
        TSyncData start;
        raise(&TVerdilux::raiseMeasureStart, start);
        for (int i = 0; i < n && !job->isCancelled(); ++i) {
            TSyncData progress;
            const int percent = int(std::trunc(double(i) * 100 / n + 0.5));
            progress.value1 = percent;
            progress.value2 = ko::truncToInt32((100 - percent) * double(total) * 0.01);
            raise(&TVerdilux::raiseMeasureProgress, progress);
            const int32_t code = int32_t((uint32_t(high[i]) << 16) | low[i]);
            TSyncData event;
            event.value1 = step * i;
            event.value2 = code;
            raise(&TVerdilux::raiseMeasureEvent, event);
            if (code & 0x10000) {
                loadFrame(frame);
                TSyncData f;
                f.value1 = step * i;
                f.value2 = code;
                f.item = &frame;
                raise(&TVerdilux::raiseMeasureFrame, f);
            }
        }
        // also for a stopped run: what keeps a cut run keeps the points its
        // frames reach
        for (int k = 0; k < p.getStringCount(); ++k) {
            TVxString* s = p.getString(k);
            TSyncData c;
            c.setCheckpoint(s->value, s->name.c_str());
            raise(&TVerdilux::raiseMeasureCheckpoint, c);
        }
    } catch (const std::exception& e) {
        // a frame file that cannot be read ends the run with its own status
        setErrorText(e.what());
        channel().error("jobMeasuring -> %s", e.what());
        status = kUnreadableFrame;
    }
    setState(0);
    TSyncData end;
    end.value1 = status != 0 ? status : job->isCancelled() ? 1 : 0;
    raise(&TVerdilux::raiseMeasureEnd, end);
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        measureJob = nullptr;
    }
    unlock();
    m_measureDone.set();
}

}  // namespace verdilux
