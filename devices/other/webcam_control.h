// The web cameras of the live view (up to two, "CAM 1" and "CAM 2"). A
// camera is a frame source: 24-bit pixels in rows bottom first, one buffer
// per frame on a thread of the source. Two kinds of device list give them:
// Video4Linux devices through libv4l2 (webcam_v4l2.cpp) and simulated
// devices with names of their own (tests, demos); the setting "WebCam"
// "Simulated" (a count, 0 by default) chooses the simulated ones.
//
// `ko::TWebCamControl` is one camera's control without its window (the Qt
// control `TWebCamControl2`, devices/gui/webcam_control2.h, shows its
// picture): given its camera number it opens the n-th device whose name
// contains the setting "WebCam" "Name" ("Trust" by default), enters the
// process-wide table of two, runs and stops the frames and grabs single
// frames (`grabSnapshot`, the tenth buffer turned right side up). A built
// control also registers its grab in `ko::TWebCam`'s table; both tables
// lose it when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/sync.h"

namespace ko {

class TWebCamSource {
public:
    virtual ~TWebCamSource() = default;
    using TBuffer = std::function<void(const uint8_t* buffer, int32_t length)>;
    // Starts handing every frame to `buffer` on a thread of the source; 0,
    // or a failure status.
    virtual int32_t run(TBuffer buffer) = 0;
    // Stops; afterwards no call of the buffer function runs.
    virtual int32_t stop() = 0;
};

class TWebCamDevices {
public:
    virtual ~TWebCamDevices() = default;
    // The devices' names in enumeration order.
    virtual std::vector<std::string> names() = 0;
    // Device i asked for frames of width x height (a device may give
    // another size or format); null when it cannot be opened.
    virtual std::unique_ptr<TWebCamSource> open(int32_t index, int32_t width, int32_t height) = 0;
};

// The Video4Linux capture devices (/dev/video*), named by their card names.
std::shared_ptr<TWebCamDevices> v4l2WebCams();

// Simulated devices: each delivers buffers of its own size and bytes per
// pixel at its rate; picture row y (from the top) lies in buffer row
// height - 1 - y, pixel (x, y) being `pixel(x, y)`.
class TSimWebCams : public TWebCamDevices {
public:
    struct TDevice {
        std::string name;
        int32_t width = 640;
        int32_t height = 480;
        int32_t bytesPerPixel = 3;
        double framesPerSecond = 100.0;
    };
    explicit TSimWebCams(std::vector<TDevice> devices);
    ~TSimWebCams() override;

    // Blue, green, red of pixel (x, y): x ^ y, x, y (low bytes).
    static void pixel(int32_t x, int32_t y, uint8_t bgr[3]);
    // Buffers device i delivered so far.
    int64_t delivered(int32_t index) const;

    std::vector<std::string> names() override;
    std::unique_ptr<TWebCamSource> open(int32_t index, int32_t width, int32_t height) override;

private:
    class TSource;
    std::vector<TDevice> m_devices;
    std::shared_ptr<std::vector<std::atomic<int64_t>>> m_delivered;
};

class TWebCamControl {
public:
    // (buffer count, buffer, length) on the source's thread.
    using TFrameCallback = std::function<void(int32_t count, const uint8_t* buffer, int32_t length)>;

    // 640 x 480, disabled, camera number -1.
    TWebCamControl();
    // Stops the frames and leaves both tables.
    ~TWebCamControl();
    TWebCamControl(const TWebCamControl&) = delete;
    TWebCamControl& operator=(const TWebCamControl&) = delete;

    // Before `build`.
    void setIndex(int32_t number) { m_index = number; }
    int32_t getIndex() const { return m_index; }
    // Opens the camera of the number: on success the control is enabled and
    // enters the tables (0); a number other than 0 or 1, no such device or
    // one that does not open leave it disabled and outside (a failure
    // status, logged).
    int32_t build();

    // 0, or a failure status; a run while running and a stop while stopped
    // return 0 at once.
    int32_t run();
    int32_t stop();
    bool isRunning() const { return m_running; }
    bool isEnabled() const { return m_enabled; }
    int32_t bufferCount() const { return m_count; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    void setSize(int32_t width, int32_t height);

    // The frame callback, replaced and read as one unit; the old one is given back.
    TFrameCallback setFrameCallback(TFrameCallback callback);
    // Every buffer while enabled, besides the frame callback (the window's picture).
    void setPreview(TFrameCallback preview);

    // The control registered under the number; null for none or another number.
    static TWebCamControl* byIndex(int32_t number);
    // The tenth buffer from now into the frame (sized to the control, 24
    // bits, 3 bytes per pixel), turned right side up: true when it was
    // filled, false when no tenth buffer came within 5 s or it had another
    // size or format (the frame's pixels then stay as they were).
    static bool grabSnapshot(TWebCamControl* control, TFrameData& frame);

    // Process-wide: the device list controls open (an empty one: by the
    // setting, simulated or Video4Linux).
    static void setDevices(std::shared_ptr<TWebCamDevices> devices);
    static std::shared_ptr<TWebCamDevices> devices();

private:
    void bufferCB(const uint8_t* buffer, int32_t length);
    void leaveTables();

    std::unique_ptr<TWebCamSource> m_source;
    std::atomic<bool> m_running{false};
    std::mutex m_callbackLock;
    TFrameCallback m_callback;
    TFrameCallback m_preview;
    std::atomic<int32_t> m_count{0};
    int32_t m_index = -1;
    std::atomic<bool> m_enabled{false};
    bool m_registered = false;
    int32_t m_width = 640;
    int32_t m_height = 480;
};

// One grab of `TWebCamControl::grabSnapshot`: installs its callback in the
// control's place and puts the old one back when it goes.
class TSnapshot2 {
public:
    TSnapshot2(TWebCamControl& control, TFrameData& frame);
    ~TSnapshot2();
    // Waits for the tenth buffer (at most `timeout` ms); whether it filled the frame.
    bool wait(int timeout);

private:
    struct TState;
    TWebCamControl& m_control;
    TWebCamControl::TFrameCallback m_saved;
    std::shared_ptr<TState> m_state;
};

}  // namespace ko
