/*
 * Runs up to two web cameras by number, together with a simulated device list and a one-shot frame
 * grab. A control takes its devices from an installed list, from the simulated ones or from
 * Video4Linux, opens the matching one as a source and enters itself in a mutex-guarded table. The
 * source's thread then pushes each buffer through `bufferCB` to a frame callback and a preview. A
 * grab swaps its own callback in, counts buffers until the tenth, copies that one and wakes the
 * waiting caller. The index has to be set before `build`, and `build` has to succeed before `run`.
 */
#include "devices/other/webcam_control.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/logger.h"
#include "config/registry.h"
#include "devices/own/webcam.h"

namespace ko {

namespace {

Logger& webcamLog() {
    static Logger l("TWebCamControl2");
    return l;
}

constexpr int32_t kFail = int32_t(0x80004005);  // E_FAIL

std::mutex& tableLock() {
    static std::mutex m;
    return m;
}

// Does no range check and takes no lock: callers check the number first and hold `tableLock` while
// they use the returned reference.
TWebCamControl*& entry(int32_t number) {
    static TWebCamControl* table[TWebCam::TABLE_SIZE] = {};
    return table[number];
}

std::mutex& devicesLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<TWebCamDevices>& installedDevices() {
    static std::shared_ptr<TWebCamDevices> devices;
    return devices;
}

}  // namespace

// ---- simulated devices ---------------------------------------------------------

class TSimWebCams::TSource : public TWebCamSource {
public:
    // The counters are shared, so a source can go on counting after the device list that opened it
    // is gone.
    TSource(TDevice device, int32_t index, std::shared_ptr<std::vector<std::atomic<int64_t>>> delivered)
        : m_device(std::move(device)), m_index(index), m_delivered(std::move(delivered)) {}
    ~TSource() override { stop(); }

    // Stopping first joins an earlier thread, so a second run restarts the source with the new
    // buffer function, and `m_stop` is reset while no thread reads it.
    int32_t run(TBuffer buffer) override {
        stop();
        m_stop = false;
        m_thread = std::thread([this, buffer = std::move(buffer)] { loop(buffer); });
        return 0;
    }
    int32_t stop() override {
        {
            // Set under the lock the loop waits with; otherwise the flag could change between its
            // check and its sleep, and the wake-up would be lost until the next frame is due.
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        // The join means no buffer call runs after the return. For the same reason the buffer
        // function must not stop its own source: the thread would be joining itself.
        if (m_thread.joinable()) m_thread.join();
        return 0;
    }

private:
    void loop(const TBuffer& buffer) {
        const int32_t w = m_device.width, h = m_device.height, bpp = m_device.bytesPerPixel;
        std::vector<uint8_t> bytes(size_t(w) * size_t(h) * size_t(bpp));
        // The floor of 0.1 keeps a zero or negative rate from breaking the division: 100 frames
        // per second give 10 ms, 0 gives 10 s.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(m_device.framesPerSecond, 0.1)));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                if (m_wake.wait_until(hold, next, [this] { return m_stop; })) return;
            }
            // Counted from the previous due time, not from now, so a slow buffer function causes
            // no drift; late frames follow back to back until the schedule is met.
            next += period;
            for (int32_t y = 0; y < h; ++y) {
                uint8_t* row = bytes.data() + size_t(h - 1 - y) * size_t(w) * size_t(bpp);
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t bgr[3];
                    pixel(x, y, bgr);
                    // With 4 bytes per pixel the fourth stays 0; with 1 only the blue byte is
                    // kept.
                    std::memcpy(row + size_t(x) * size_t(bpp), bgr, size_t(std::min(bpp, 3)));
                }
            }
            // Counted before the call, so the number includes a buffer still being handled.
            ++(*m_delivered)[size_t(m_index)];
            buffer(bytes.data(), int32_t(bytes.size()));
        }
    }

    TDevice m_device;
    int32_t m_index;
    std::shared_ptr<std::vector<std::atomic<int64_t>>> m_delivered;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// The counters get their final size here, because atomics cannot be moved and the vector could not
// grow later.
TSimWebCams::TSimWebCams(std::vector<TDevice> devices)
    : m_devices(std::move(devices)), m_delivered(std::make_shared<std::vector<std::atomic<int64_t>>>(m_devices.size())) {}

TSimWebCams::~TSimWebCams() = default;

// Only low bytes are kept: x = 300, y = 5 gives 41, 44, 5.
void TSimWebCams::pixel(int32_t x, int32_t y, uint8_t bgr[3]) {
    bgr[0] = uint8_t(x ^ y);
    bgr[1] = uint8_t(x);
    bgr[2] = uint8_t(y);
}

int64_t TSimWebCams::delivered(int32_t index) const { return (*m_delivered)[size_t(index)].load(); }

std::vector<std::string> TSimWebCams::names() {
    std::vector<std::string> names;
    for (const TDevice& d : m_devices) names.push_back(d.name);
    return names;
}

// The requested size is ignored; the source delivers the size its device was described with.
std::unique_ptr<TWebCamSource> TSimWebCams::open(int32_t index, int32_t, int32_t) {
    if (index < 0 || index >= int32_t(m_devices.size())) return nullptr;
    return std::make_unique<TSource>(m_devices[size_t(index)], index, m_delivered);
}

// ---- control -------------------------------------------------------------------

void TWebCamControl::setDevices(std::shared_ptr<TWebCamDevices> devices) {
    std::lock_guard<std::mutex> hold(devicesLock());
    installedDevices() = std::move(devices);
}

// An installed list wins. Without one, every call builds a new list, and a setting that cannot be
// read counts as 0, which selects Video4Linux.
std::shared_ptr<TWebCamDevices> TWebCamControl::devices() {
    {
        std::lock_guard<std::mutex> hold(devicesLock());
        if (installedDevices()) return installedDevices();
    }
    int32_t simulated = 0;
    try {
        simulated = verdilux::TRegIniFile().ReadInteger("WebCam", "Simulated", 0);
    } catch (const std::exception& e) {
        webcamLog().error("setting not read: %s", e.what());
    }
    if (simulated <= 0) return v4l2WebCams();
    std::vector<TSimWebCams::TDevice> list;
    for (int32_t i = 0; i < std::min(simulated, 8); ++i) list.push_back({"Trust Webcam " + std::to_string(i + 1)});
    return std::make_shared<TSimWebCams>(list);
}

TWebCamControl::TWebCamControl() = default;

TWebCamControl::~TWebCamControl() {
    leaveTables();
    stop();
    m_source.reset();
}

void TWebCamControl::leaveTables() {
    if (!m_registered) return;
    m_registered = false;
    TWebCam::setControl(m_index, nullptr);
    std::lock_guard<std::mutex> hold(tableLock());
    // A later control built with the same number may have replaced this one, and its entry must
    // stay.
    if (entry(m_index) == this) entry(m_index) = nullptr;
}

int32_t TWebCamControl::build() {
    if (m_index < 0 || m_index >= TWebCam::TABLE_SIZE) {
        webcamLog().error("buildGraph -> camera number %d is refused (0 or 1)", m_index);
        return kFail;
    }
    std::string name = "Trust";
    try {
        name = verdilux::TRegIniFile().ReadString("WebCam", "Name", "Trust");
    } catch (const std::exception& e) {
        webcamLog().error("setting not read: %s", e.what());
    }
    const std::shared_ptr<TWebCamDevices> list = devices();
    const std::vector<std::string> names = list ? list->names() : std::vector<std::string>{};
    int32_t counter = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].find(name) == std::string::npos) continue;
        // Counts matching names only, while `open` takes the position in the whole list: with
        // "Trust A", "Other", "Trust B", camera 1 opens device 2.
        if (++counter != m_index) continue;
        m_source = list->open(int32_t(i), m_width, m_height);
        if (!m_source) {
            webcamLog().error("buildGraph -> %s does not open", names[i].c_str());
            return kFail;
        }
        {
            std::lock_guard<std::mutex> hold(tableLock());
            entry(m_index) = this;
        }
        m_registered = true;
        TWebCam::setControl(m_index, [this](TFrameData& frame) { return grabSnapshot(this, frame); });
        m_enabled = true;
        return 0;
    }
    webcamLog().debug("buildGraph -> no camera %d named \"%s\"", m_index, name.c_str());
    return kFail;
}

int32_t TWebCamControl::run() {
    if (m_running) return 0;
    if (!m_source) return kFail;
    const int32_t status = m_source->run([this](const uint8_t* buffer, int32_t length) { bufferCB(buffer, length); });
    if (status == 0) m_running = true;
    return status;
}

int32_t TWebCamControl::stop() {
    if (!m_running) return 0;
    const int32_t status = m_source->stop();
    // After a failed stop the control still counts as running, so a further stop tries again.
    if (status == 0) m_running = false;
    return status;
}

void TWebCamControl::setSize(int32_t width, int32_t height) {
    if (width > 0 && height > 0) {
        m_width = width;
        m_height = height;
    }
}

TWebCamControl::TFrameCallback TWebCamControl::setFrameCallback(TFrameCallback callback) {
    std::lock_guard<std::mutex> hold(m_callbackLock);
    std::swap(m_callback, callback);
    return callback;
}

void TWebCamControl::setPreview(TFrameCallback preview) {
    std::lock_guard<std::mutex> hold(m_callbackLock);
    m_preview = std::move(preview);
}

void TWebCamControl::bufferCB(const uint8_t* buffer, int32_t length) {
    if (!m_enabled) return;
    const int32_t count = ++m_count;
    TFrameCallback callback, preview;
    {
        // The callbacks are copied under the lock and called outside it, so one of them may call
        // `setFrameCallback`, as the snapshot does, without deadlock. A callback just replaced can
        // therefore still run once more.
        std::lock_guard<std::mutex> hold(m_callbackLock);
        callback = m_callback;
        preview = m_preview;
    }
    if (callback) callback(count, buffer, length);
    if (preview) preview(count, buffer, length);
}

TWebCamControl* TWebCamControl::byIndex(int32_t number) {
    if (number < 0 || number >= TWebCam::TABLE_SIZE) return nullptr;
    std::lock_guard<std::mutex> hold(tableLock());
    return entry(number);
}

// ---- snapshot ------------------------------------------------------------------

struct TSnapshot2::TState {
    std::mutex lock;
    bool active = true;
    int32_t countdown = 10;
    bool filled = false;
    // Borrowed from the caller and used only while `active` is true.
    TFrameData* frame = nullptr;
    TEvent event;
};

TSnapshot2::TSnapshot2(TWebCamControl& control, TFrameData& frame)
    : m_control(control), m_state(std::make_shared<TState>()) {
    frame.setSize(control.width(), control.height(), 24, 3);
    m_state->frame = &frame;
    // The callback holds the state weakly, so a copy of it that runs after the snapshot has gone
    // finds nothing and returns.
    std::weak_ptr<TState> weak = m_state;
    // the saved callback is in place before a buffer can reach this one
    auto saved = std::make_shared<TWebCamControl::TFrameCallback>();
    TWebCamControl* c = &control;
    *saved = control.setFrameCallback([weak, saved, c](int32_t, const uint8_t* buffer, int32_t length) {
        const std::shared_ptr<TState> s = weak.lock();
        if (!s) return;
        std::lock_guard<std::mutex> hold(s->lock);
        // Nine buffers take the countdown from 10 to 1; the tenth brings it to 0 and goes on.
        // Later ones stop at the `<= 0` check.
        if (!s->active || s->countdown <= 0 || --s->countdown > 0) return;
        TFrameData& f = *s->frame;
        const int64_t rowBytes = int64_t(f.width()) * 3;
        // At 640 x 480 only 921600 bytes match. Any other length leaves the pixels alone but still
        // sets the event, so the waiter gets false without sitting out the timeout.
        if (int64_t(length) == rowBytes * f.height()) {
            // rows come bottom first
            for (int32_t i = 0; i < f.height(); ++i)
                std::memcpy(f.getRow(f.height() - 1 - i), buffer + rowBytes * i, size_t(rowBytes));
            s->filled = true;
        }
        c->setFrameCallback(*saved);
        s->event.set();
    });
    m_saved = *saved;
}

// Taking the state's lock waits for a copy in progress; once `active` is false, a late callback no
// longer touches the caller's frame.
TSnapshot2::~TSnapshot2() {
    m_control.setFrameCallback(m_saved);
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->active = false;
}

bool TSnapshot2::wait(int timeout) {
    m_state->event.wait(timeout);
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->filled;
}

// Blocks the caller for up to 5 s. Called on the source's own thread it would hold back the very
// buffers it waits for.
bool TWebCamControl::grabSnapshot(TWebCamControl* control, TFrameData& frame) {
    if (!control) return false;
    TSnapshot2 snapshot(*control, frame);
    return snapshot.wait(5000);
}

}  // namespace ko
