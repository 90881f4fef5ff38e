/*
 * Plays the camera SDK in software, with generated pictures and faults that can be set from
 * outside. SDK calls pass through enter, which logs them and may make them fail, apart from
 * lastError and the reading and writing of the I/O lines; find then turns the handle into a
 * camera. A started stream runs on a thread of its own per camera and hands frames to the
 * registered callbacks. m_lock guards the shared state and callLock the callbacks, and the
 * streaming thread never holds both, so a callback can make SDK calls that need m_lock.
 */
#include "devices/other/lucam/sim/lucam_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/sync.h"

namespace lucam {

namespace {

// Error codes the simulator reports through `lastError`.
enum : uint32_t { ERROR_NONE = 0, ERROR_FAILED = 1, ERROR_NO_CAMERA = 2, ERROR_ARGUMENT = 3, ERROR_TIMEOUT = 4 };

// The format attribute lets the compiler check the arguments against the format. A text longer
// than 255 characters is cut to fit the buffer.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace

// The state of one simulated camera. It is held by pointer in a list that is filled once in the
// constructor, so a Camera* stays valid while m_lock is released.
struct TSimSdk::Camera {
    uint32_t model = 0;
    uint32_t serial = 0;
    bool present = true;
    // 0 while closed, which is why find refuses handle 0 at once.
    THandle handle = 0;
    // The streaming format; stream copies it at its start, so LucamSetFormat refuses changes while
    // streaming.
    LUCAM_FRAME_FORMAT format;
    float rate = 0;
    std::map<uint32_t, float> properties;
    uint8_t out = 0;
    I2cSlave i2c;
    // registrations: changed and called only under callLock
    std::mutex callLock;
    std::map<int32_t, std::pair<TStreamingCallback, void*>> callbacks;
    // Ids start at 1 and are not used again, so an old id cannot remove a newer callback.
    int32_t nextId = 1;
    std::thread thread;
    bool streaming = false;
    // Set by stopStream and tested by the streaming thread under m_lock; a new start must clear it
    // first.
    bool stopRequested = false;
    // Frames delivered since the last start; a stop leaves the count readable.
    int frames = 0;
    // The events belong to the caller and must stay alive until unregistered or until the camera
    // is closed or unplugged.
    std::map<uint32_t, ko::TEvent*> notifications;
    uint32_t nextNotification = 1;
    bool fast = false;
    LUCAM_SNAPSHOT fastSettings;
    // Numbers the fast frames from 0 after each LucamEnableFastFrames; the number is written into
    // the first pixel of a 16-bit frame.
    uint32_t fastFrames = 0;
    // The format of the last accepted snapshot, or the full sensor before the first one;
    // readStillFormat returns it.
    LUCAM_FRAME_FORMAT still;
};

// Serial numbers run from 1001 in list order. As the serial also seeds the picture pattern, two
// cameras of one model give different pictures.
TSimSdk::TSimSdk(std::vector<uint32_t> models) {
    uint32_t serial = 1001;
    for (uint32_t model : models) {
        auto c = std::make_unique<Camera>();
        c->model = model;
        c->serial = serial++;
        sensor(model, c->format.width, c->format.height);
        c->format.pixelFormat = model == MODEL_COLOUR ? PIXEL_FORMAT_8 : PIXEL_FORMAT_16;
        c->still = c->format;
        c->properties[PROPERTY_GAIN] = 2.0f;
        c->properties[PROPERTY_EXPOSURE] = 10.0f;
        m_cameras.push_back(std::move(c));
    }
}

// The threads use this object and its cameras, and destroying a std::thread that is still joinable
// ends the program, so each one is joined first.
TSimSdk::~TSimSdk() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (auto& c : m_cameras) stopStream(c.get(), hold);
}

void TSimSdk::sensor(uint32_t model, uint32_t& width, uint32_t& height) {
    if (model == MODEL_COLOUR) {
        width = 2592;
        height = 1944;
    } else {
        width = 1392;
        height = 1040;
    }
}

// ---- controls ----------------------------------------------------------------

void TSimSdk::setFrameRates(std::vector<float> rates) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rates = std::move(rates);
}

// Acts out pulling the cable. The camera is marked absent before stopStream releases m_lock, so
// calls made in that gap already fail in find. Afterwards the handle is dropped and the removal
// events are set. The registered callbacks stay.
void TSimSdk::unplug(int index) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (index < 0 || size_t(index) >= m_cameras.size()) return;
    Camera* c = m_cameras[size_t(index)].get();
    c->present = false;
    stopStream(c, hold);
    c->handle = 0;
    c->fast = false;
    for (auto& n : c->notifications)
        if (n.second) n.second->set();
    c->notifications.clear();
    // Wakes a LucamTakeFastFrame waiting on this camera, which then fails instead of sitting out
    // its timeout.
    m_wake.notify_all();
}

// The handle was cleared by unplug, so the camera has to be opened again before use.
void TSimSdk::plugIn(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < 0 || size_t(index) >= m_cameras.size()) return;
    m_cameras[size_t(index)]->present = true;
}

// Makes the named call fail the given number of times: with 2, the next two calls fail and the
// third works. A negative number fails until the setting is changed, and 0 cancels it. The name is
// the text before the bracket in the call log.
void TSimSdk::failCall(const std::string& operation, int times) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (times == 0)
        m_failing.erase(operation);
    else
        m_failing[operation] = times;
}

// Frames are numbered from 0 in each stream. The setting is not tied to a camera and stays for
// later streams, as do those of stopFramesFrom and shortFrame.
void TSimSdk::delayFrame(int number, int ms) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_delays[number] = ms;
}

// A negative number lets the frames flow again.
void TSimSdk::stopFramesFrom(int number) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopFrom = number;
}

void TSimSdk::shortFrame(int number) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_short.insert(number);
}

// Milliseconds after which a waiting fast frame triggers itself; a negative value leaves it to
// trigger alone.
void TSimSdk::setAutoTrigger(int ms) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_autoTrigger = ms;
}

void TSimSdk::trigger() {
    std::lock_guard<std::mutex> hold(m_lock);
    // A counter rather than a flag: every waiting call compares it with the value it saw on entry,
    // so one trigger releases all of them, and one that comes while none waits is lost.
    ++m_triggers;
    m_wake.notify_all();
}

void TSimSdk::setI2cSlave(int index, uint8_t address, std::vector<uint8_t> answer) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < 0 || size_t(index) >= m_cameras.size()) return;
    I2cSlave& s = m_cameras[size_t(index)]->i2c;
    // The low bit of an address byte on the bus tells reading from writing, so it is kept out of
    // the stored address.
    s.address = uint8_t(address & 0xFE);
    s.answer = std::move(answer);
    s.next = 0;
}

std::vector<std::string> TSimSdk::calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
}

void TSimSdk::clearCalls() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.clear();
}

// The bracket must follow the name directly, so a name that is only the start of a longer one is
// not counted.
int TSimSdk::countCalls(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const std::string& c : m_calls)
        if (c.compare(0, name.size(), name) == 0 && c.size() > name.size() && c[name.size()] == '(') ++n;
    return n;
}

float TSimSdk::propertyValue(int index, uint32_t property) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < 0 || size_t(index) >= m_cameras.size()) return -1;
    auto& p = m_cameras[size_t(index)]->properties;
    auto it = p.find(property);
    return it == p.end() ? -1.0f : it->second;
}

uint8_t TSimSdk::outputs(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    return index >= 0 && size_t(index) < m_cameras.size() ? m_cameras[size_t(index)]->out : 0;
}

int TSimSdk::streamedFrames(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    return index >= 0 && size_t(index) < m_cameras.size() ? m_cameras[size_t(index)]->frames : 0;
}

bool TSimSdk::isStreaming(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    return index >= 0 && size_t(index) < m_cameras.size() && m_cameras[size_t(index)]->streaming;
}

// Needs no m_lock, because the camera list itself does not change after construction.
int TSimSdk::callbackCount(int index) {
    if (index < 0 || size_t(index) >= m_cameras.size()) return 0;
    Camera* c = m_cameras[size_t(index)].get();
    std::lock_guard<std::mutex> hold(c->callLock);
    return int(c->callbacks.size());
}

std::vector<std::string> TSimSdk::i2cLog(int index) {
    std::lock_guard<std::mutex> hold(m_lock);
    return index >= 0 && size_t(index) < m_cameras.size() ? m_cameras[size_t(index)]->i2c.log
                                                          : std::vector<std::string>();
}

// ---- helpers -----------------------------------------------------------------

TSimSdk::Camera* TSimSdk::find(THandle handle) {
    if (handle == 0) return nullptr;
    for (auto& c : m_cameras)
        if (c->handle == handle && c->present) return c.get();
    return nullptr;
}

// Logs the call and returns true when it has to fail, with the error already set; callers then
// return their failure value at once. Call with m_lock held.
bool TSimSdk::enter(const std::string& call) {
    m_calls.push_back(call);
    const std::string name = call.substr(0, call.find('('));
    auto it = m_failing.find(name);
    if (it == m_failing.end()) return false;
    // Only positive counts run down; a negative one stays in the map and goes on failing.
    if (it->second > 0 && --it->second == 0) m_failing.erase(it);
    m_lastError = ERROR_FAILED;
    return true;
}

// Returns false always, which permits "return found || fail(code)" and, for calls with number
// results, "return fail(code), 0". A successful call does not reset the error.
bool TSimSdk::fail(uint32_t code) {
    m_lastError = code;
    return false;
}

// Fills a picture that depends only on format and seed, so a receiver can work out each pixel. In
// 16 bits, stored low byte first, x = 3, y = 2 and seed 1001 give 1008 (0x3F0) in the high bits
// and 23 & 15 = 7 in the low four: 0x3F07. A format that frameBytes rejects gives an empty buffer.
void TSimSdk::fillPattern(std::vector<uint8_t>& pixels, const LUCAM_FRAME_FORMAT& f, uint32_t seed) {
    const int64_t bytes = frameBytes(f);
    pixels.assign(size_t(bytes > 0 ? bytes : 0), 0);
    if (bytes <= 0) return;
    const uint32_t w = frameWidth(f), h = frameHeight(f);
    if (f.pixelFormat == PIXEL_FORMAT_16) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // 12 significant high bits; the low four are noise
                const uint16_t v = uint16_t((((x + 2 * y + seed) & 0xFFF) << 4) | ((x * 7 + y) & 0xF));
                uint8_t* p = &pixels[(size_t(y) * w + x) * 2];
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
            }
    } else {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) pixels[size_t(y) * w + x] = uint8_t((x * 3 + y * 5 + seed) & 0xFF);
    }
}

// Ends the camera's stream and waits for its thread; does no harm when none runs. The caller
// passes its lock on m_lock, which is released during the join because the thread needs it to see
// the request. State read before the call may therefore have changed after it. It must not run on
// the streaming thread, as a thread cannot join itself.
void TSimSdk::stopStream(Camera* c, std::unique_lock<std::mutex>& hold) {
    c->stopRequested = true;
    c->streaming = false;
    m_wake.notify_all();
    // Moved out under the lock, so that another caller finds no thread here and does not join it a
    // second time.
    std::thread t = std::move(c->thread);
    hold.unlock();
    if (t.joinable()) t.join();
    hold.lock();
}

// Body of the streaming thread. It copies format and rate once, then waits for each frame's due
// time, and returns only when a stop is requested.
void TSimSdk::stream(Camera* c) {
    using clock = std::chrono::steady_clock;
    std::vector<uint8_t> pixels;
    LUCAM_FRAME_FORMAT f;
    float rate;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        f = c->format;
        rate = c->rate > 0 ? c->rate : 10.0f;
    }
    // The picture is built once; later only the first pixel of a 16-bit frame changes.
    fillPattern(pixels, f, c->serial);
    const uint32_t bytes = uint32_t(pixels.size());
    const auto period = std::chrono::microseconds(int64_t(1e6 / rate));
    // Due times are added up from the start instead of measured from the last frame, so time spent
    // in callbacks does not slow the rate. At 10 frames a second the period is 100000
    // microseconds.
    auto next = clock::now() + period;
    for (int n = 0;; ++n) {
        bool shortOne = false;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            auto d = m_delays.find(n);
            // Moves the due time itself, so the frames after a delayed one come later as well.
            if (d != m_delays.end()) next += std::chrono::milliseconds(d->second);
            // True only when a stop is requested, so even a long delay is cut short.
            if (m_wake.wait_until(hold, next, [&] { return c->stopRequested; })) return;
            next += period;
            // The loop keeps counting and waiting, so the thread can still be stopped, but nothing
            // is delivered and the frame count stands still.
            if (m_stopFrom >= 0 && n >= m_stopFrom) continue;
            shortOne = m_short.count(n) > 0;
            c->frames = n + 1;
        }
        if (bytes >= 2 && f.pixelFormat == PIXEL_FORMAT_16) {
            // Puts the frame number into the 12 high bits, with its low four bits repeated below:
            // frame 17 gives 0x0111. The number starts again at 0 after 4095.
            const uint16_t v = uint16_t(((n & 0xFFF) << 4) | (n & 0xF));
            pixels[0] = uint8_t(v);
            pixels[1] = uint8_t(v >> 8);
        }
        // Held for the whole round of callbacks, so a removal waits until the callbacks of this
        // frame have returned.
        std::lock_guard<std::mutex> calling(c->callLock);
        // A short frame only reports half the size; the buffer behind it is still complete.
        for (auto& cb : c->callbacks) cb.second.first(cb.second.second, pixels.data(), shortOne ? bytes / 2 : bytes);
    }
}

// ---- I2C slave ----------------------------------------------------------------

void TSimSdk::I2cSlave::lines(bool newScl, bool newSda) {
    const bool oldScl = scl, oldSda = sda;
    scl = newScl;
    sda = newSda;
    // With the clock high throughout, a falling data line is a start and a rising one a stop. This
    // comes before the mode test, so a start is recognised in any mode, also in the middle of a
    // transfer.
    if (oldScl && newScl) {
        if (oldSda && !newSda) {
            log.push_back("S");
            mode = ADDRESS;
            edges = 0;
            shift = 0;
            drive = true;
        } else if (!oldSda && newSda) {
            log.push_back("P");
            mode = IDLE;
            drive = true;
        }
        return;
    }
    if (mode == IDLE || mode == IGNORE) return;
    if (!oldScl && newScl) {
        // Counts the clock pulses of a byte: 1 to 8 carry the bits, highest first, and 9 the
        // acknowledge.
        ++edges;
        if (edges <= 8) {
            if (mode != READ) shift = uint8_t((shift << 1) | (newSda ? 1 : 0));
        } else if (edges == 9 && mode == READ) {
            log.push_back(text("R:%02X:%d", sending, newSda ? 1 : 0));
            shift = newSda ? 1 : 0;  // the master's acknowledge bit
        }
        return;
    }
    if (!(oldScl && !newScl)) return;
    // After the eighth bit the receiver answers. With slave address 0x40 the byte 0x41 matches and
    // asks for reading: the log gets "W:41:A" and the line is pulled low.
    if (edges == 8) {
        if (mode == ADDRESS) {
            const bool match = (shift & 0xFE) == address;
            log.push_back(text("W:%02X:%c", shift, match ? 'A' : 'N'));
            drive = !match;
            // Takes effect only after the ninth pulse, so the acknowledge still belongs to the
            // address byte. A foreign address leads to IGNORE until the next start.
            pending = match ? ((shift & 1) ? READ : WRITE) : IGNORE;
        } else if (mode == WRITE) {
            log.push_back(text("W:%02X:A", shift));
            drive = false;
        } else {
            drive = true;  // the master acknowledges
        }
    } else if (edges == 9) {
        edges = 0;
        drive = true;
        if (mode == ADDRESS) {
            mode = pending;
            if (mode == READ) {
                // The answer bytes repeat in a circle and go on across transfers until setI2cSlave
                // starts them again; an empty answer reads as 0xFF.
                sending = answer.empty() ? 0xFF : answer[next++ % answer.size()];
                // The highest bit must be on the line before the first clock pulse of the byte.
                drive = (sending & 0x80) != 0;
            }
        } else if (mode == READ) {
            // A low acknowledge bit asks for another byte; a high one ends the reading.
            if (shift == 0) {
                sending = answer.empty() ? 0xFF : answer[next++ % answer.size()];
                drive = (sending & 0x80) != 0;
            } else {
                mode = IGNORE;
            }
        }
        shift = 0;
    } else if (mode == READ && edges >= 1 && edges <= 7) {
        // After pulse 1 this puts out bit 6, after pulse 7 bit 0.
        drive = ((sending >> (7 - edges)) & 1) != 0;
    }
}

// ---- ISdk ---------------------------------------------------------------------

int32_t TSimSdk::LucamAddStreamingCallback(THandle h, TStreamingCallback callback, void* context) {
    Camera* c;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (enter(text("LucamAddStreamingCallback(%u)", h))) return -1;
        c = find(h);
        if (!c || !callback) return fail(ERROR_NO_CAMERA), -1;
    }
    // Taken only after m_lock is released: a running callback holds callLock and may itself be
    // waiting for m_lock.
    std::lock_guard<std::mutex> calling(c->callLock);
    const int32_t id = c->nextId++;
    c->callbacks[id] = {callback, context};
    return id;
}

// Once it returns, the callback is no longer running and will not be called again, so its context
// can go. A callback must not call this itself, since its thread already holds callLock.
bool TSimSdk::LucamRemoveStreamingCallback(THandle h, int32_t id) {
    Camera* c;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (enter(text("LucamRemoveStreamingCallback(%u,%d)", h, id))) return false;
        c = find(h);
        if (!c) return fail(ERROR_NO_CAMERA);
    }
    std::lock_guard<std::mutex> calling(c->callLock);
    return c->callbacks.erase(id) > 0 || fail(ERROR_ARGUMENT);
}

bool TSimSdk::closeCamera(THandle h) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (enter(text("closeCamera(%u)", h))) return false;
    for (auto& c : m_cameras)
        if (c->handle == h && h != 0) {
            stopStream(c.get(), hold);
            c->handle = 0;
            c->fast = false;
            c->notifications.clear();
            // Taken only after the stream has been stopped, because a callback of a running stream
            // could hold it while waiting for m_lock.
            std::lock_guard<std::mutex> calling(c->callLock);
            c->callbacks.clear();
            return true;
        }
    return fail(ERROR_NO_CAMERA);
}

// Numbers count from 1 over the present cameras only: with the first one unplugged, number 1 opens
// the second. An open camera returns the handle it already has; 0 means failure.
THandle TSimSdk::openCamera(uint32_t number) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("openCamera(%u)", number))) return 0;
    uint32_t k = 0;
    for (auto& c : m_cameras) {
        if (!c->present) continue;
        if (++k != number) continue;
        if (c->handle == 0) c->handle = m_nextHandle++;
        return c->handle;
    }
    return fail(ERROR_NO_CAMERA), 0;
}

bool TSimSdk::resetCamera(THandle h) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("resetCamera(%u)", h))) return false;
    return find(h) || fail(ERROR_NO_CAMERA);
}

// Gives all four pixels of a colour cell the same colour, written as blue, green, red, with green
// the mean of its two pixels. Only the size of the conversion settings is checked; their values do
// not alter the result. The rgb buffer needs three bytes a pixel.
bool TSimSdk::convertFrameToRgb24(THandle h, uint8_t* rgb, const uint8_t* raw, const LUCAM_STILL_FORMAT& format,
                                  const LUCAM_CONVERSION& conversion) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("convertFrameToRgb24(%u)", h))) return false;
    if (!find(h)) return fail(ERROR_NO_CAMERA);
    if (!rgb || !raw || format.size != STILL_FORMAT_BYTES || conversion.size != int32_t(CONVERSION_BYTES) ||
        format.format.pixelFormat != PIXEL_FORMAT_8 || frameBytes(format.format) < 0)
        return fail(ERROR_ARGUMENT);
    const uint32_t w = frameWidth(format.format), h2 = frameHeight(format.format);
    // Coordinates are held inside the picture, so a half cell at an odd edge reads its last column
    // or row again: at width 5, column 5 becomes 4.
    auto at = [&](uint32_t x, uint32_t y) { return raw[size_t(std::min(y, h2 - 1)) * w + std::min(x, w - 1)]; };
    for (uint32_t y = 0; y < h2; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // a 2 x 2 colour cell: green, red / blue, green
            const uint32_t x0 = x & ~1u, y0 = y & ~1u;
            uint8_t* p = rgb + (size_t(y) * w + x) * 3;
            p[0] = at(x0, y0 + 1);
            p[1] = uint8_t((at(x0, y0) + at(x0 + 1, y0 + 1)) / 2);
            p[2] = at(x0 + 1, y0);
        }
    return true;
}

bool TSimSdk::endFastFrames(THandle h) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("endFastFrames(%u)", h))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    c->fast = false;
    // Releases a LucamTakeFastFrame in progress, which then returns false.
    m_wake.notify_all();
    return true;
}

bool TSimSdk::LucamEnableFastFrames(THandle h, const LUCAM_SNAPSHOT& s) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("LucamEnableFastFrames(%u,%.1f,%.2f,%u,%ux%u)", h, double(s.exposure), double(s.gain),
                   s.useHwTrigger, s.format.width, s.format.height)))
        return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    if (frameBytes(s.format) < 0) return fail(ERROR_ARGUMENT);
    c->fast = true;
    c->fastSettings = s;
    c->fastFrames = 0;
    return true;
}

// Waits for a trigger and writes one picture in the format given to LucamEnableFastFrames; the
// buffer must have room for it. Only triggers after entry count, and the wait ends early when fast
// mode ends or the camera is unplugged.
bool TSimSdk::LucamTakeFastFrame(THandle h, uint8_t* pixels) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (enter(text("LucamTakeFastFrame(%u)", h))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    if (!c->fast || !pixels) return fail(ERROR_ARGUMENT);
    // Copied, because the picture is built after m_lock is released.
    const LUCAM_SNAPSHOT s = c->fastSettings;
    const uint64_t before = m_triggers;
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = start + std::chrono::milliseconds(int64_t(s.timeout));
    auto until = timeout;
    // With a self-trigger of 50 ms and a timeout of 1000 ms the frame comes after 50 ms; with 2000
    // ms the timeout wins and the call fails.
    if (m_autoTrigger >= 0) until = std::min(until, start + std::chrono::milliseconds(m_autoTrigger));
    m_wake.wait_until(hold, until, [&] { return m_triggers != before || !c->present || !c->fast; });
    if (!c->present || !c->fast) return fail(ERROR_NO_CAMERA);
    if (m_triggers == before && (m_autoTrigger < 0 || until == timeout)) return fail(ERROR_TIMEOUT);
    const uint32_t number = c->fastFrames++;
    hold.unlock();
    std::vector<uint8_t> frame;
    fillPattern(frame, s.format, c->serial);
    if (frame.size() >= 2 && s.format.pixelFormat == PIXEL_FORMAT_16) {
        const uint16_t v = uint16_t(((number & 0xFFF) << 4) | (number & 0xF));
        frame[0] = uint8_t(v);
        frame[1] = uint8_t(v >> 8);
    }
    std::memcpy(pixels, frame.data(), frame.size());
    return true;
}

// Without a buffer it returns how many rates there are, so a caller can ask for the size first;
// otherwise it returns the number copied.
int32_t TSimSdk::frameRates(THandle h, int32_t count, float* rates) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("frameRates(%u,%d)", h, count))) return 0;
    if (!find(h)) return fail(ERROR_NO_CAMERA), 0;
    const int32_t n = int32_t(m_rates.size());
    if (count <= 0 || !rates) return n;
    const int32_t k = std::min(n, count);
    for (int32_t i = 0; i < k; ++i) rates[i] = m_rates[size_t(i)];
    return k;
}

// Fills at most count entries, in the order by which openCamera numbers the cameras.
int32_t TSimSdk::listCameras(LUCAM_VERSION* list, int32_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("listCameras(%d)", count))) return 0;
    int32_t k = 0;
    for (auto& c : m_cameras) {
        if (!c->present) continue;
        if (k >= count || !list) break;
        LUCAM_VERSION& v = list[k++];
        v.firmware = 0x01020304;
        v.fpga = 0x0101;
        v.api = 0x0500;
        v.driver = 0x0500;
        v.serialNumber = c->serial;
        v.model = c->model;
    }
    return k;
}

bool TSimSdk::readCameraValue(THandle h, uint8_t value[8]) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("readCameraValue(%u)", h))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    // Derived from the serial alone, so a camera gives the same value each time; bytes 4 to 7
    // repeat bytes 0 to 3.
    for (int i = 0; i < 8; ++i) value[i] = uint8_t((uint64_t(c->serial) * 2654435761u) >> (8 * (i % 4)));
    return true;
}

uint32_t TSimSdk::lastError() { return m_lastError.load(); }

bool TSimSdk::readStillFormat(THandle h, LUCAM_STILL_FORMAT& format) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("readStillFormat(%u)", h))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    // The caller has to fill in the size before the call.
    if (format.size != STILL_FORMAT_BYTES) return fail(ERROR_ARGUMENT);
    format.format = c->still;
    return true;
}

bool TSimSdk::ioSettingA(THandle h, uint32_t value) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("ioSettingA(%u,%u)", h, value))) return false;
    return find(h) || fail(ERROR_NO_CAMERA);
}

bool TSimSdk::ioSettingB(THandle h, uint32_t value) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("ioSettingB(%u,%u)", h, value))) return false;
    return find(h) || fail(ERROR_NO_CAMERA);
}

bool TSimSdk::readIoLines(THandle h, uint8_t& outputs, uint8_t& inputs) {
    std::lock_guard<std::mutex> hold(m_lock);
    // the bus is read bit by bit: these calls are not logged
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    outputs = c->out;
    // The data line is shared: it reads high only when the master's output 0 is high and the slave
    // does not pull it low.
    inputs = ((c->out & 1) && c->i2c.drive) ? 1 : 0;
    return true;
}

bool TSimSdk::writeOutputLines(THandle h, uint8_t mask) {
    std::lock_guard<std::mutex> hold(m_lock);
    // enter is used only when a failure is set, as it would log every write; below, only writes
    // that change the lines are logged.
    if (m_failing.count("writeOutputLines") && enter(text("writeOutputLines(%u,%u)", h, mask))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    if (mask != c->out) m_calls.push_back(text("writeOutputLines(%u,%u)", h, mask));
    c->out = mask;
    // Output 2 is the clock and output 0 the data line. A change of both in one write counts as a
    // clock edge, not as a start or stop.
    c->i2c.lines((mask & 4) != 0, (mask & 1) != 0);
    return true;
}

int32_t TSimSdk::cameraCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter("cameraCount()")) return 0;
    int32_t n = 0;
    for (auto& c : m_cameras) n += c->present;
    return n;
}

bool TSimSdk::propertyRange(THandle h, uint32_t property, float& minimum, float& maximum, float& defaultValue,
                            uint32_t& flags) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("propertyRange(%u,%u)", h, property))) return false;
    if (!find(h)) return fail(ERROR_NO_CAMERA);
    flags = 0;
    switch (property) {
    case PROPERTY_GAIN:
        minimum = 0.0f;
        maximum = 8.0f;
        defaultValue = 2.0f;
        return true;
    case PROPERTY_EXPOSURE:
        minimum = 0.01f;
        maximum = 10000.0f;
        defaultValue = 10.0f;
        return true;
    default:
        return fail(ERROR_ARGUMENT);
    }
}

// Only the removal event is offered. Ids start at 1, so 0 stands for failure.
uint32_t TSimSdk::LucamRegisterEventNotification(THandle h, uint32_t event, ko::TEvent* signal) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("LucamRegisterEventNotification(%u,%u)", h, event))) return 0;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA), 0;
    if (event != EVENT_REMOVAL || !signal) return fail(ERROR_ARGUMENT), 0;
    const uint32_t id = c->nextNotification++;
    c->notifications[id] = signal;
    return id;
}

bool TSimSdk::unregisterEventNotification(THandle h, uint32_t id) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("unregisterEventNotification(%u,%u)", h, id))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    return c->notifications.erase(id) > 0 || fail(ERROR_ARGUMENT);
}

bool TSimSdk::LucamSetFormat(THandle h, const LUCAM_FRAME_FORMAT& f, float frameRate) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("LucamSetFormat(%u,%u,%u,%ux%u,%u,%u/%u,%.2f)", h, f.xOffset, f.yOffset, f.width, f.height,
                   f.pixelFormat, f.binningX, f.binningY, double(frameRate))))
        return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    uint32_t sw = 0, sh = 0;
    sensor(c->model, sw, sh);
    // Offset and size are added in 64 bits so that a large offset cannot wrap round. On a sensor
    // 1392 wide, offset 1000 with width 400 ends at 1400 and is refused.
    if (frameBytes(f) < 0 || c->streaming || uint64_t(f.xOffset) + f.width > sw || uint64_t(f.yOffset) + f.height > sh)
        return fail(ERROR_ARGUMENT);
    c->format = f;
    const float top = m_rates.empty() ? 10.0f : m_rates.back();
    // A rate of 0 or less, or one above the last listed rate, becomes that last rate; with an
    // empty list the limit is 10.
    c->rate = frameRate > 0 && frameRate < top ? frameRate : top;
    return true;
}

// Takes any property number, unlike propertyRange; the flags go only into the call log.
bool TSimSdk::setProperty(THandle h, uint32_t property, float value, uint32_t flags) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (enter(text("setProperty(%u,%u,%g,%#x)", h, property, double(value), flags))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    c->properties[property] = value;
    return true;
}

bool TSimSdk::LucamStreamVideoControl(THandle h, uint32_t control, void*) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (enter(text("LucamStreamVideoControl(%u,%u)", h, control))) return false;
    Camera* c = find(h);
    if (!c) return fail(ERROR_NO_CAMERA);
    if (control == 0) {
        stopStream(c, hold);
        return true;
    }
    if (control != 1) return fail(ERROR_ARGUMENT);
    // Starting a running stream succeeds and leaves its frame count alone.
    if (c->streaming) return true;
    // Assigning to a std::thread that is still joinable ends the program, so an old thread is
    // joined first.
    if (c->thread.joinable()) stopStream(c, hold);
    c->stopRequested = false;
    c->streaming = true;
    c->frames = 0;
    c->thread = std::thread([this, c] { stream(c); });
    return true;
}

// Returns at once, without waiting for the exposure time or a trigger, and leaves a running stream
// alone. The buffer must hold a whole picture of the given format.
bool TSimSdk::takeSnapshot(THandle h, const LUCAM_SNAPSHOT& s, uint8_t* pixels) {
    Camera* c;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (enter(text("takeSnapshot(%u,%.1f,%.3f,%u)", h, double(s.exposure), double(s.gain), s.useHwTrigger)))
            return false;
        c = find(h);
        if (!c) return fail(ERROR_NO_CAMERA);
        uint32_t sw = 0, sh = 0;
        sensor(c->model, sw, sh);
        if (!pixels || frameBytes(s.format) < 0 || s.format.width > sw || s.format.height > sh)
            return fail(ERROR_ARGUMENT);
        c->still = s.format;
    }
    std::vector<uint8_t> frame;
    fillPattern(frame, s.format, c->serial);
    std::memcpy(pixels, frame.data(), frame.size());
    return true;
}

}  // namespace lucam
