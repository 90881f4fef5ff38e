// The LuCam camera's live picture: the Video preview streamed from the SDK
// and handed to the main thread, the Snapshot preview job, snapshot
// requests, the lens constants and the I2C bus driven bit by bit on the
// camera's output and input lines.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/fish_const.h"
#include "config/typed_vars.h"
#include "devices/other/lucam/tlucam.h"

namespace verdilux {

namespace {

const char* const PREVIEW_FISH_EYE = "cfg.fish-eye.enabled";

bool fishEyeOn() {
    ko::TNamed* root = var::root();
    return root && ko::hasVar(root, PREVIEW_FISH_EYE) && ko::getBoolValue(PREVIEW_FISH_EYE);
}

double previewRealSetting(const char* name) {
    ko::TNamed* root = var::root();
    return root && ko::hasVar(root, name) ? ko::getDoubleValue(name) : 0.0;
}

// Only every second streamed frame is shown: one toggle for the process.
std::atomic<bool> g_previewToggle{false};

// Bit masks in the byte written to the output lines: data on bit 0, clock on bit 2.
constexpr uint8_t SDA = 1;
constexpr uint8_t SCL = 4;

}  // namespace

// ---- hand-off to the main thread -------------------------------------------

TEventCall::~TEventCall() { stop(); }

// The old job has ended before its closure is replaced. The reset then clears the signal that stop
// used to wake it, which would otherwise make the new job call the closure with nothing to hand
// over.
void TEventCall::bind(std::function<void()> call) {
    stop();
    closure = std::move(call);
    reset();
    m_done.reset();
    job = ko::startJob([this](ko::TBase* j) { run(dynamic_cast<ko::TJob*>(j)); }, nullptr, nullptr,
                       ko::PRIORITY_NORMAL);
}

// Cancel comes before the signal, so the woken job sees it and leaves without calling the closure.
// The wait keeps this object alive while run still uses it.
void TEventCall::stop() {
    if (!job) return;
    job->cancel();
    set();
    ko::waitFor(m_done.handle(), -1);
    job = nullptr;
}

// The event stays signalled while the closure runs on the main thread and is reset only
// afterwards. previewCallback reads it as "busy" and drops frames meanwhile, so they do not pile
// up behind a slow main thread.
void TEventCall::run(ko::TJob* j) {
    while (!j->isCancelled()) {
        const int r = wait(-1);
        if (r != ko::WAIT_SIGNALED) {
            j->cancel();
            break;
        }
        if (j->isCancelled()) break;
        try {
            ko::syncExecute(nullptr, [this](ko::TBase*) { closure(); });
        } catch (const std::exception&) {
            // main-thread execution shut down: the hand-off ends
            j->cancel();
        }
        reset();
    }
    m_done.set();
}

// ---- snapshot requests -----------------------------------------------------

TLucamSnapshot::TLucamSnapshot(ko::TFrameVar& frame, TSnapshotDone done, std::function<void(TLucamSnapshot*)> forget)
    : frame(frame), done(std::move(done)), forget(std::move(forget)) {
    // Subscribing here means that the next change of the frame variable answers the request,
    // whichever preview mode publishes it.
    frame.subscribe(ko::TVarChange(this, &TLucamSnapshot::onFrame));
    subscribed = true;
    addRef();  // held until the request ends
}

TLucamSnapshot::~TLucamSnapshot() {
    if (subscribed) frame.unsubscribe(ko::TVarChange(this, &TLucamSnapshot::onFrame));
}

// Ends an open request with a null frame, which the done callback must expect. A request that has
// already ended is left alone.
void TLucamSnapshot::cancel() {
    if (subscribed) finish(nullptr);
}

// The callback gets a copy taken under the frame's lock, so the preview can write the next picture
// while the receiver works on this one.
void TLucamSnapshot::onFrame(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !subscribed) return;
    ko::iptr<ko::TFrameData> copy = new ko::TFrameData;
    {
        types::locker hold(&frame);
        copy->assign(frame.frame);
    }
    finish(copy.get());
}

// Unsubscribing and clearing the flag come first, so neither another frame nor a cancel can end
// the request twice. The closing release gives up the constructor's reference and may destroy the
// object, so nothing may follow it.
void TLucamSnapshot::finish(ko::TFrameData* copy) {
    frame.unsubscribe(ko::TVarChange(this, &TLucamSnapshot::onFrame));
    subscribed = false;
    if (forget) forget(this);
    if (done) {
        try {
            // The call is synchronous, which keeps the caller's copy alive until done returns. Its
            // exceptions are caught inside, on the main thread.
            ko::syncExecute(nullptr, [this, copy](ko::TBase*) {
                try {
                    done(copy);
                } catch (...) {
                    m_log.error("doFinish -> exception");
                }
            });
        } catch (const Exception& e) {
            m_log.error("%s", e.Message.c_str());
        }
    }
    release();
}

// The request is subscribed and listed before the event is set, so the Snapshot job cannot publish
// a picture that it misses. In the Video preview the next published frame answers it.
void TLucam::requestSnapshot(const TSnapshotDone& done) {
    m_requests.push_back(new TLucamSnapshot(vars.frame, done, [this](TLucamSnapshot* request) {
        m_requests.erase(std::remove(m_requests.begin(), m_requests.end(), request), m_requests.end());
    }));
    snapshotRequest.set();
}

void TLucam::cancelRequests() {
    while (!m_requests.empty()) m_requests.back()->cancel();
}

// ---- Video preview -----------------------------------------------------------

void TLucam::startPreview() {
    m_log.debug("TLucam startPreview");
    // Starts only from idle and with an open camera. State 1 is set after the last step has
    // worked, so a failed start leaves the state at 0.
    if (getState() != 0 || handle == 0) return;
    ko::CAMERA_RESOLUTION res;
    preview.getResolution(-1, res);
    m_log.debug("%s", formatResolution(res).c_str());
    {
        // previewCallback takes the pixel count from this frame, so it needs its size before the
        // stream runs.
        types::locker hold(&vars.frame);
        vars.frame.frame.setSize(res.width, res.height, res.bitsPerPixel, 2);
    }
    const lucam::LUCAM_FRAME_FORMAT format = formatOf(res);
    std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
    try {
        lucam::ISdk& s = sdk();
        s.setProperty(handle, lucam::PROPERTY_STREAM_PREPARE, 1.0f, 0);
        if (!s.LucamSetFormat(handle, format, res.framesPerSec)) {
            m_log.error("LucamError -> %d", int(s.lastError()));
            ko::raiseError("LucamSetFormat -> failed");
        }
        previewRegistration = s.LucamAddStreamingCallback(handle, &TLucam::previewCallback, this);
        if (previewRegistration == -1) ko::raiseError("LucamAddStreamingCallback -> failed");
        if (!s.LucamStreamVideoControl(handle, 1, nullptr)) ko::raiseError("LucamStreamVideoControl -> failed");
        s.ioSettingA(handle, 15);
        s.ioSettingB(handle, 7);
        if (controller && controller->isOpen()) controller->setCXD(0);
        setState(1);
    } catch (const std::exception& e) {
        m_log.error("TLucam startPreview .. failed");
        // no stream runs: the camera stays idle, and says why
        if (previewRegistration != -1 && lucam::sdk())
            lucam::sdk()->LucamRemoveStreamingCallback(handle, previewRegistration);
        previewRegistration = -1;
        errorText = e.what();
    }
}

void TLucam::stopPreview() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
        lucam::ISdk* s = lucam::sdk();
        // Only a registered preview stream is switched off. The callback is removed after the
        // stream has stopped, and is left registered if stopping fails.
        if (getState() == 1 && previewRegistration != -1 && handle != 0 && s) {
            m_log.debug("TLucam stopPreview");
            if (!s->LucamStreamVideoControl(handle, 0, nullptr))
                m_log.error("LucamStreamVideoControl -> failed");
            else if (!s->LucamRemoveStreamingCallback(handle, previewRegistration))
                m_log.error("LucamRemoveStreamingCallback -> failed");
        }
        previewRegistration = -1;
    }
    // a running measurement keeps its state
    int8_t previewing = 1;
    state.compare_exchange_strong(previewing, 0);
}

void TLucam::previewCallback(void* context, const uint8_t* pixels, uint32_t byteCount) {
    // The exchange returns the old value: the first frame of a pair turns the toggle on and is
    // dropped, the second turns it off and is shown.
    if (!g_previewToggle.exchange(!g_previewToggle.load())) return;
    auto* self = static_cast<TLucam*>(context);
    // The main thread has not finished the previous picture. Leaving here also keeps the frame
    // from being overwritten while it is corrected and published.
    if (self->previewHandOff.wait(0) == ko::WAIT_SIGNALED) return;
    {
        types::locker hold(&self->vars.frame);
        ko::TFrameData& f = self->vars.frame.frame;
        const int64_t n = f.pixelCount();
        // a short buffer is no frame
        if (f.bytesPerPixel() != 2 || int64_t(byteCount) < n * 2) return;
        uint8_t* out = f.pixels();
        for (int64_t i = 0; i < n; ++i) {
            // The same 12-bit shift as in the measurement, but from the SDK's buffer into the
            // frame: 0xABC0 becomes 0x0ABC, stored as BC 0A.
            const uint16_t v = uint16_t((pixels[2 * i] | (pixels[2 * i + 1] << 8)) >> 4);
            out[2 * i] = uint8_t(v);
            out[2 * i + 1] = uint8_t(v >> 8);
        }
    }
    if (self->previewHandOff.wait(0) != ko::WAIT_SIGNALED) self->previewHandOff.set();
}

// The ratio is copied and m_lensLock let go before correctLens is called, because that method
// takes the same non-recursive mutex itself.
void TLucam::finishPreviewFrame() {
    double ratio;
    {
        std::lock_guard<std::mutex> hold(m_lensLock);
        ratio = yRatio;
    }
    if (fishEyeOn()) {
        types::locker hold(&vars.frame);
        correctLens(vars.frame.frame, ratio);
    }
    publishFrame();
}

// The value range is read under the lock, but subscribers are told after it is released, since
// TLucamSnapshot::onFrame locks the frame to copy it.
void TLucam::publishFrame() {
    uint16_t lo = 0, hi = 0;
    {
        types::locker hold(&vars.frame);
        vars.frame.frame.getMinMax(lo, hi);
    }
    vars.frame.rangeLow = lo;
    vars.frame.rangeHigh = hi;
    vars.frame.notify(ko::VAR_CHANGED, &vars.frame);
}

// Setting the parameters and applying them share one lock. Preview, snapshot and measurement use
// the same fishEye object with different sizes and ratios, so another thread's parameters must not
// slip in between.
void TLucam::correctLens(ko::TFrameData& frame, double ratio) {
    std::lock_guard<std::mutex> hold(m_lensLock);
    fishEye.setParams(frame.width(), frame.height(), ratio, barrel, k1, k2);
    fishEye.apply(frame);
}

// The constants are looked up by the formatted resolution and have to be loaded again when it
// changes. If the resolution cannot be read, the old ones stay in force.
void TLucam::loadFishEyeConstants() {
    ko::CAMERA_RESOLUTION r;
    if (!getResolution(-1, r)) return;
    std::lock_guard<std::mutex> hold(m_lensLock);
    yRatio = r.yRatio;
    FishConst::get(formatResolution(r), barrel, k1, k2);
}

// ---- Snapshot preview --------------------------------------------------------

void TLucam::startSnapPreview() {
    if (getState() != 0) return;
    // a request made while the preview was stopped is served by this start
    snapPreviewDone.reset();
    snapPreviewJob = ko::startJob([this](ko::TBase* job) { jobSnapPreview(dynamic_cast<ko::TJob*>(job)); }, nullptr,
                                  nullptr, ko::PRIORITY_NORMAL);
    setState(1);
}

void TLucam::stopSnapPreview() {
    if (getState() == 1 && snapPreviewJob) {
        // The job waits for requests without a timeout, so it is cancelled first and then woken. A
        // picture being taken is finished before the wait below ends.
        snapPreviewJob->cancel();
        snapshotRequest.set();
        ko::waitFor(snapPreviewDone.handle(), -1);
        snapPreviewJob = nullptr;
        // Clears the wake-up signal, which the next start would otherwise take for a request.
        snapshotRequest.reset();
    }
    int8_t previewing = 1;
    state.compare_exchange_strong(previewing, 0);
}

// Takes one picture for each wake-up, shifts and corrects it in a buffer of its own, and publishes
// it like a video frame.
void TLucam::jobSnapPreview(ko::TJob* job) {
    m_log.debug("TLucam::jobSnapPreview");
    try {
        if (controller && controller->isOpen()) controller->setEvent(6, 1);
        // Chosen to differ from the present shutter, so that the first flash picture sends its
        // value. With a shutter of 20, last is 21 and 20 + 0x4000 = 0x4014 goes out; after that
        // only changes are sent.
        int last = vars.shutter.getValue() + 1;
        while (!job->isCancelled()) {
            m_log.debug("Wait for request...");
            ko::waitFor(snapshotRequest.handle(), -1);
            m_log.debug("Request exists");
            if (job->isCancelled()) break;
            // Reset before the picture is taken, so a request that arrives during the exposure
            // stays signalled and gets another round.
            snapshotRequest.reset();
            ko::CAMERA_RESOLUTION res;
            preview.getResolution(-1, res);
            if (vars.flash_on.getValue() && vars.shutter.getValue() != last) {
                last = vars.shutter.getValue();
                if (controller && controller->isOpen()) controller->setCXD(last + 0x4000);
            }
            TLucamAdaptor* a = getLucamAdaptor();
            const float exposure = a ? a->getShutter() : float(vars.shutter.getValue());
            m_log.debug("exposure time %f [ms]", double(exposure));
            const float gain = a ? a->getGain() : 1.0f;
            m_log.debug("gain %f", double(gain));
            lucam::LUCAM_SNAPSHOT s;
            s.exposure = exposure;
            s.gain = gain;
            for (float& g : s.colourGain) g = 1.0f;
            s.useStrobe = 1;
            s.strobeDelay = float(previewRealSetting("cfg.lucam.strobe-delay"));
            m_log.debug("strobe delay %f [ms]", double(s.strobeDelay));
            s.useHwTrigger = 1;
            s.timeout = exposure + 5000.0f;
            s.format = formatOf(res);
            s.shutterType = 0;
            s.exposureDelay = float(previewRealSetting("cfg.lucam.exposure-delay"));
            m_log.debug("exposure delay %f [ms]", double(s.exposureDelay));
            ko::TFrameData shot(res.width, res.height, res.bitsPerPixel, 2);
            bool ok;
            {
                std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
                ok = sdk().takeSnapshot(handle, s, shot.pixels());
                m_log.debug("ok %d", ok ? 1 : 0);
                // After a failed take nothing is published, so the waiting request stays
                // subscribed until a later picture or a cancel ends it.
                if (!ok) m_log.error("error %d", int(sdk().lastError()));
            }
            if (job->isCancelled()) break;
            // only a picture the camera took is shown
            if (!ok) continue;
            uint8_t* p = shot.pixels();
            for (int64_t i = 0; i < shot.pixelCount(); ++i) {
                const uint16_t v = uint16_t((p[2 * i] | (p[2 * i + 1] << 8)) >> 4);
                p[2 * i] = uint8_t(v);
                p[2 * i + 1] = uint8_t(v >> 8);
            }
            if (fishEyeOn()) correctLens(shot, 1.0);
            {
                types::locker hold(&vars.frame);
                // The swap keeps the lock short, and the previous picture's buffer is freed with
                // shot.
                vars.frame.frame.swap(shot);
            }
            publishFrame();
        }
        if (controller && controller->isOpen()) controller->setEvent(6, 0);
    } catch (const std::exception& e) {
        m_log.error("jobSnapPreview -> %s", e.what());
    }
    // Reached after an exception as well, or stopSnapPreview would wait forever.
    snapPreviewDone.set();
}

// ---- I2C ---------------------------------------------------------------------

void TLucam::setLine(uint8_t mask, bool on) {
    // outputLines remembers all the lines, so changing one leaves the others as they were:
    // clearing SCL in 0x05 writes 0x01.
    outputLines = on ? uint8_t(outputLines | mask) : uint8_t(outputLines & ~mask);
    if (lucam::ISdk* s = lucam::sdk()) s->writeOutputLines(handle, outputLines);
}

void TLucam::setScl(bool on) { setLine(SCL, on); }
void TLucam::setSda(bool on) { setLine(SDA, on); }

bool TLucam::getSda() {
    uint8_t out = 0, in = 0;
    lucam::ISdk* s = lucam::sdk();
    return s && s->readIoLines(handle, out, in) && (in & 1);
}

// The start condition: data falls while the clock is high. It relies on both lines being high
// beforehand, as i2cStop leaves them.
void TLucam::i2cStart() {
    setSda(false);
    setScl(false);
}

// The stop condition: data rises while the clock is high. The clock goes low first, because moving
// data under a high clock would itself signal a start or stop.
void TLucam::i2cStop() {
    setScl(false);
    setSda(false);
    setScl(true);
    setSda(true);
}

// Sends the highest bit first, so 0xA0 goes out as 1 0 1 0 0 0 0 0. Data changes only while the
// clock is low; the method expects a low clock and leaves it low.
bool TLucam::i2cWriteByte(uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) {
        setSda((value >> bit) & 1);
        setScl(true);
        setScl(false);
    }
    // Lets go of the data line for the ninth clock, so the device can pull it low to acknowledge.
    // A line that stays high means no acknowledge.
    setSda(true);
    setScl(true);
    const bool nack = getSda();
    setScl(false);
    return !nack;
}

// Samples each bit while the clock is high, highest bit first. The data line must already be
// released, as i2cWriteByte and this method both leave it.
uint8_t TLucam::i2cReadByte(bool last) {
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        setScl(false);
        setScl(true);
        value = uint8_t((value << 1) | (getSda() ? 1 : 0));
    }
    setScl(false);
    // Low acknowledges the byte and asks for another; high after the last one tells the device to
    // stop sending.
    setSda(last);
    setScl(true);
    setScl(false);
    setSda(true);
    return value;
}

bool TLucam::i2cWrite(uint8_t address, int count, const uint8_t* data) {
    // Held for the whole transfer, since another thread's SDK work under this lock would otherwise
    // fall between the clock edges.
    std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
    if (handle == 0 || count < 0 || (count > 0 && !data)) return false;
    i2cStart();
    // a byte nobody acknowledges ends the transfer: it failed
    bool ok = i2cWriteByte(uint8_t(address & 0xFE));
    for (int i = 0; ok && i < count; ++i) ok = i2cWriteByte(data[i]);
    // Sent after a failed byte too, so the bus is left idle for the next transfer.
    i2cStop();
    if (!ok) m_log.error("i2cWrite(%d) -> no acknowledge", address);
    return ok;
}

bool TLucam::i2cRead(uint8_t address, int count, uint8_t* buffer) {
    std::lock_guard<std::recursive_mutex> hold(m_sdkLock);
    if (handle == 0 || count < 0 || (count > 0 && !buffer)) return false;
    i2cStart();
    // Bit 0 set asks for a read, so 0xA0 is sent as 0xA1. Without an acknowledge no byte is read
    // and the buffer stays untouched.
    const bool ok = i2cWriteByte(uint8_t(address | 1));
    if (ok)
        for (int i = 0; i < count; ++i) buffer[i] = i2cReadByte(i == count - 1);
    i2cStop();
    if (!ok) m_log.error("i2cRead(%d) -> no acknowledge", address);
    return ok;
}

}  // namespace verdilux
