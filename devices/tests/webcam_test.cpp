#include "devices/other/webcam_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/other/webcam_v4l2.h"

#include "config/registry.h"
#include "device_env.h"
#include "devices/own/webcam.h"

namespace {

using ko::TSimWebCams;
using ko::TWebCamControl;

// A device list whose one source hands on only the buffers a test pushes.
class PushedCams : public ko::TWebCamDevices {
public:
    // Running only stores the callback in the owner, so push calls it on the test's own thread and
    // has finished with the buffer when it returns. A push needs a source that is running: before
    // run and after stop the callback is empty.
    struct Source : ko::TWebCamSource {
        explicit Source(PushedCams& owner) : owner(owner) {}
        int32_t run(TBuffer b) override {
            owner.buffer = std::move(b);
            return 0;
        }
        int32_t stop() override {
            owner.buffer = nullptr;
            return 0;
        }
        PushedCams& owner;
    };
    std::vector<std::string> names() override { return {"Trust pushed"}; }
    std::unique_ptr<ko::TWebCamSource> open(int32_t, int32_t, int32_t) override { return std::make_unique<Source>(*this); }
    // A 4 x 3 buffer, rows bottom first, whose every byte of picture row y is 10 x mark + y.
    void push(uint8_t mark, int32_t length = 4 * 3 * 3) {
        std::vector<uint8_t> bytes(size_t(length), 0);
        // Buffer row 0 is picture row 2. With mark 11 the first 12 bytes are 112, the next 12 are
        // 111 and the last 12 are 110. In a longer buffer the row number wraps, so byte 36 is 112
        // again.
        for (int32_t i = 0; i < length; ++i) bytes[size_t(i)] = uint8_t(10 * mark + (2 - (i / 12) % 3));
        buffer(bytes.data(), length);
    }
    ko::TWebCamSource::TBuffer buffer;
};

class WebCam : public vxtest::DeviceEnv {
protected:
    void TearDown() override {
        // The list is static and would otherwise still be in place for the next test.
        TWebCamControl::setDevices(nullptr);
        DeviceEnv::TearDown();
    }
    // Three devices, the first and third named as the controls look for.
    std::shared_ptr<TSimWebCams> threeCams(int32_t thirdWidth = 640) {
        // The list is also returned, so that a test can ask how many buffers each device
        // delivered.
        auto cams = std::make_shared<TSimWebCams>(std::vector<TSimWebCams::TDevice>{
            {"Trust WB-1400T"}, {"Integrated Camera"}, {"USB Trust Spotlight", thirdWidth, 480}});
        TWebCamControl::setDevices(cams);
        return cams;
    }
    // Returns as soon as the condition holds; the ten seconds only keep a failing test from
    // hanging. The steady clock is used because changes to the system time do not move it.
    static bool waitUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(WebCam, ControlsBindTheDevicesNamedAsAskedInOrder) {
    const auto cams = threeCams();
    {
        // The controls live in a block of their own so that the checks after it see the tables
        // once both are destroyed.
        TWebCamControl first, second;
        EXPECT_FALSE(first.isEnabled());
        EXPECT_EQ(first.getIndex(), -1);
        EXPECT_EQ(first.width(), 640);
        first.setIndex(0);
        // The number counts only the devices whose names match. Integrated Camera is passed over,
        // so number 1 is entry 2 of the list, as the delivered counts below confirm.
        second.setIndex(1);
        EXPECT_EQ(first.build(), 0);
        EXPECT_EQ(second.build(), 0);
        EXPECT_TRUE(second.isEnabled());
        EXPECT_EQ(TWebCamControl::byIndex(0), &first);
        EXPECT_EQ(TWebCamControl::byIndex(1), &second);
        EXPECT_TRUE(ko::TWebCam().exists(1));
        EXPECT_EQ(second.stop(), 0) << "not running: nothing";
        EXPECT_EQ(second.run(), 0);
        EXPECT_EQ(second.run(), 0) << "running: at once";
        ASSERT_TRUE(waitUntil([&] { return second.bufferCount() >= 3; }));
        EXPECT_GE(cams->delivered(2), 3) << "number 1 is the third device";
        EXPECT_EQ(cams->delivered(1), 0);
        EXPECT_EQ(cams->delivered(0), 0);
        EXPECT_EQ(second.stop(), 0);
        EXPECT_FALSE(second.isRunning());
    }
    // destroyed controls leave both tables
    EXPECT_EQ(TWebCamControl::byIndex(0), nullptr);
    EXPECT_EQ(TWebCamControl::byIndex(1), nullptr);
    EXPECT_FALSE(ko::TWebCam().exists(0));
}

TEST_F(WebCam, NumbersOtherThanZeroOrOneAndMissingDevicesAreRefused) {
    threeCams();
    for (int32_t number : {-1, 2, 7}) {
        SCOPED_TRACE(number);
        vxtest::LogCapture log;
        TWebCamControl control;
        control.setIndex(number);
        EXPECT_NE(control.build(), 0);
        EXPECT_FALSE(control.isEnabled());
        EXPECT_NE(control.run(), 0);
        EXPECT_EQ(TWebCamControl::byIndex(number), nullptr);
        // Exactly one line: build writes it, and the run that fails after it must not write it
        // again.
        EXPECT_EQ(log.count("TWebCamControl2", "buildGraph -> camera number " + std::to_string(number) +
                                                   " is refused (0 or 1)"),
                  1);
    }
    ko::TFrameData frame;
    EXPECT_FALSE(ko::TWebCam().snapshot(frame, 5));
    // no device named as asked
    TWebCamControl::setDevices(std::make_shared<TSimWebCams>(std::vector<TSimWebCams::TDevice>{{"Integrated Camera"}}));
    TWebCamControl none;
    none.setIndex(0);
    EXPECT_NE(none.build(), 0);
    EXPECT_EQ(TWebCamControl::byIndex(0), nullptr);
}

TEST_F(WebCam, TheSettingsChooseTheSimulatedDevicesAndTheName) {
    verdilux::TRegIniFile reg;
    reg.WriteInteger("WebCam", "Simulated", 2);
    TWebCamControl a, b;
    a.setIndex(0);
    b.setIndex(1);
    EXPECT_EQ(a.build(), 0);
    EXPECT_EQ(b.build(), 0);
    // The name changes only after a and b are built, so it applies to c alone. One of the two
    // simulated devices now matches, which leaves nothing for number 1.
    reg.WriteString("WebCam", "Name", "Webcam 2");
    TWebCamControl c;
    c.setIndex(1);
    EXPECT_NE(c.build(), 0) << "one device is named so";
}

TEST_F(WebCam, TheSnapshotIsTheTenthBufferRightSideUp) {
    auto pushed = std::make_shared<PushedCams>();
    TWebCamControl::setDevices(pushed);
    TWebCamControl control;
    control.setIndex(0);
    control.setSize(4, 3);
    ASSERT_EQ(control.build(), 0);
    ASSERT_EQ(control.run(), 0);
    std::vector<int32_t> before;
    // Records the buffer numbers that reach the ordinary callback. Number 1 arrives before the
    // snapshot, 2 to 11 go to the snapshot while it holds the callback, and 12 to 14 arrive here
    // again. The numbering runs on meanwhile, hence the list 1, 12, 13, 14 at the end.
    control.setFrameCallback([&](int32_t count, const uint8_t*, int32_t) { before.push_back(count); });
    pushed->push(1);
    ko::TFrameData frame;
    {
        ko::TSnapshot2 snapshot(control, frame);
        EXPECT_EQ(frame.width(), 4);
        EXPECT_EQ(frame.height(), 3);
        EXPECT_EQ(frame.bits(), 24);
        EXPECT_EQ(frame.bytesPerPixel(), 3);
        for (uint8_t mark = 2; mark <= 13; ++mark) pushed->push(mark);
        // A time-out of 0 is enough, as the pushes above have already run the callback to its end.
        EXPECT_TRUE(snapshot.wait(0));
    }
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t i = 0; i < 12; ++i) ASSERT_EQ(frame.getRow(y)[i], 10 * 11 + y) << y;  // the tenth: mark 11
    // the tenth buffer put the callback before back
    pushed->push(14);
    EXPECT_EQ(before, (std::vector<int32_t>{1, 12, 13, 14}));

    // another size: answered at the tenth buffer, the pixels untouched
    ko::TFrameData other;
    {
        ko::TSnapshot2 snapshot(control, other);
        // Filled only after the constructor, which gives the frame its size. The pushed bytes are
        // 10 to 12, so a 7 that survives shows that nothing was copied. Each buffer has 48 bytes
        // where a 4 x 3 frame needs 36.
        std::memset(other.pixels(), 7, size_t(other.byteCount()));
        for (int i = 0; i < 10; ++i) pushed->push(1, 4 * 3 * 4);
        EXPECT_FALSE(snapshot.wait(0));
    }
    EXPECT_EQ(other.pixels()[0], 7);
}

TEST_F(WebCam, GrabsAnswerWhetherTheFrameWasFilled) {
    threeCams(320);
    TWebCamControl first, second;
    first.setIndex(0);
    second.setIndex(1);
    ASSERT_EQ(first.build(), 0);
    ASSERT_EQ(second.build(), 0);
    ASSERT_EQ(first.run(), 0);
    ko::TWebCam part;
    ko::TFrameData frame;
    ASSERT_TRUE(part.snapshot(frame, 0));
    ASSERT_EQ(frame.width(), 640);
    // The simulated picture holds x ^ y, x and y in the three bytes of a pixel, each cut to 8
    // bits. At (639, 479) that is 160, 127 and 223. The third byte follows the row, so a picture
    // left upside down would fail here.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {85, 10}, {639, 479}, {320, 300}}) {
        uint8_t px[3];
        std::memcpy(px, frame.getRow(y) + 3 * x, 3);
        EXPECT_EQ(px[1], uint8_t(x));
        EXPECT_EQ(px[2], uint8_t(y)) << "upright";
        EXPECT_EQ(px[0], uint8_t(x ^ y));
    }
    // the third device gives 320 columns: no frame, answered at the tenth buffer
    ASSERT_EQ(second.run(), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(part.snapshot(frame, 1));
    // The wrong size has to be answered by the tenth buffer, well before the time-out that the
    // stopped source runs into below.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // a stopped source: false after the time-out
    ASSERT_EQ(first.stop(), 0);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TWebCamControl::grabSnapshot(&first, frame));
    // Slightly under five seconds, to leave some room in the timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_FALSE(TWebCamControl::grabSnapshot(nullptr, frame));
}

// The device calls of a Video4Linux driver that only streams, as libv4l2's
// read meets it: /dev/video0 is its one device. Nothing streams before the
// first read, which queues the buffers and turns the stream on but, the
// device being non-blocking, has no frame yet; until then the device's poll
// answers with an error. From then on a frame is ready every 5 ms. A broken
// one never streams: every read finds no frame and every poll an error.
class StreamingDriver : public ko::TV4l2Calls {
public:
    explicit StreamingDriver(bool broken = false) : m_broken(broken) {}
    // Covers a driver whose close was never called: destroying a std::thread that is still
    // joinable ends the program.
    ~StreamingDriver() override { stopFrames(); }

    int query(const std::string& path, v4l2_capability& caps) override {
        if (path != "/dev/video0") return -1;
        caps = {};
        std::strcpy(reinterpret_cast<char*>(caps.card), "Trust Streamer");
        // V4L2_CAP_READWRITE is left out, which is how a driver says that it offers streaming but
        // no plain read.
        caps.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    int open(const std::string& path, int) override {
        if (path != "/dev/video0") {
            errno = ENOENT;
            return -1;
        }
        // An eventfd plays the device because it can really be polled: it is readable while its
        // counter is above zero, and a non-blocking read at zero fails with EAGAIN.
        m_ready = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        return m_ready;
    }
    int ioctl(int, unsigned long request, void* argument) override {
        if (request != VIDIOC_S_FMT) {
            errno = EINVAL;
            return -1;
        }
        auto* format = static_cast<v4l2_format*>(argument);
        // The format is BGR24 whatever was asked for, three bytes a pixel, so an 8 x 6 frame has
        // 144 bytes. The size stays as asked unless a test sets answer.
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        if (answer) {
            format->fmt.pix.width = answer->first;
            format->fmt.pix.height = answer->second;
        }
        return 0;
    }
    ssize_t read(int fd, void* buffer, size_t size) override {
        ++reads;
        // The exchange lets only the first read start the thread. A broken driver stops at the
        // first condition, so streaming stays false and each read ends in EAGAIN below.
        if (!m_broken && !streaming.exchange(true))
            m_frames = std::thread([this] {
                while (!m_stop) {
                    const uint64_t one = 1;
                    if (::write(m_ready, &one, sizeof one) < 0) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        uint64_t queued = 0;
        // Reading an eventfd takes the whole counter and sets it back to zero, so several ticks
        // since the last read make one frame, not several.
        if (!streaming || ::read(fd, &queued, sizeof queued) != sizeof queued) {
            errno = EAGAIN;
            return -1;
        }
        std::memset(buffer, 7, size);
        return ssize_t(size);
    }
    int close(int fd) override {
        ++closes;
        // The thread has to end before the descriptor closes, or it could write to a number that
        // has since been given to something else.
        stopFrames();
        return ::close(fd);
    }
    // Expects the device as the first entry. Before streaming it reports the error there at once,
    // but still polls the other entries without waiting, so that an event on one of them is not
    // lost. The result counts the entries with events, as poll itself does.
    int poll(pollfd* fds, nfds_t count, int timeout) override {
        if (streaming) return ::poll(fds, count, timeout);
        ++errorPolls;
        // the device at once; the others as they are
        const int others = ::poll(fds + 1, count - 1, 0);
        fds[0].revents = POLLERR;
        return 1 + (others > 0 ? others : 0);
    }

    std::atomic<bool> streaming{false};
    std::atomic<int> reads{0}, errorPolls{0};
    // the size the driver answers the format with (none: the one asked for)
    std::optional<std::pair<uint32_t, uint32_t>> answer;
    std::atomic<int> closes{0};

private:
    // The flag is set before the join, since the loop ends only on it or on a failed write. A
    // second call finds nothing to join, so close and the destructor can both come here. The flag
    // is not set back: one driver object streams once, and each test makes its own.
    void stopFrames() {
        m_stop = true;
        if (m_frames.joinable()) m_frames.join();
    }

    bool m_broken;
    int m_ready = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_frames;
};

TEST_F(WebCam, AVideo4LinuxDriverThatOnlyStreamsDeliversFromTheFirstRead) {
    auto driver = std::make_shared<StreamingDriver>();
    const std::shared_ptr<ko::TWebCamDevices> devices = ko::v4l2WebCams(driver);
    EXPECT_EQ(devices->names(), std::vector<std::string>{"Trust Streamer"});
    std::unique_ptr<ko::TWebCamSource> source = devices->open(0, 8, 6);
    ASSERT_NE(source, nullptr);
    std::atomic<int> whole{0};
    // Counts only buffers of the full 144 bytes that start with the driver's fill value. The
    // counter is atomic because waitUntil reads it while buffers still arrive.
    ASSERT_EQ(source->run([&](const uint8_t* bytes, int32_t length) { whole += length == 8 * 6 * 3 && bytes[0] == 7; }),
              0);
    EXPECT_TRUE(waitUntil([&] { return whole >= 3; })) << driver->reads << " reads";
    EXPECT_EQ(source->stop(), 0);
    EXPECT_TRUE(driver->streaming);
    // A poll made before the first read would have been counted, so zero shows that the source
    // reads first.
    EXPECT_EQ(driver->errorPolls, 0) << "no wait before the stream";
}

TEST_F(WebCam, AVideo4LinuxDeviceThatOnlyFailsEndsItsFramesWithALogLine) {
    vxtest::LogCapture log;
    auto driver = std::make_shared<StreamingDriver>(true);
    const std::shared_ptr<ko::TWebCamDevices> devices = ko::v4l2WebCams(driver);
    ASSERT_EQ(devices->names().size(), 1u);
    std::unique_ptr<ko::TWebCamSource> source = devices->open(0, 8, 6);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->run([](const uint8_t*, int32_t) {}), 0);
    EXPECT_TRUE(waitUntil(
        [&] { return log.count("TWebCamV4l2", "poll -> the device reports an error and gives no frame") > 0; }));
    // The source gives up after the second error; a loop that kept trying would push this count
    // up.
    EXPECT_EQ(driver->errorPolls, 2) << "not tried on and on";
    EXPECT_EQ(source->stop(), 0);
}

// The driver answers the format with the size it gives: one whose frame
// is no frame, or more bytes than a frame's length holds, is refused and the
// device closed again.
TEST_F(WebCam, AVideo4LinuxSizeBeyondAFramesLengthIsRefused) {
    vxtest::LogCapture log;
    // The limit is INT32_MAX, 2147483647 bytes, at three bytes a pixel. 715827883 x 1 needs
    // 2147483649 and is refused; 26754 x 26754 needs 2147329548 and fits, while 26755 x 26755
    // needs 2147490075 and does not. UINT32_MAX on both sides would wrap to 3 bytes in 32-bit
    // arithmetic and pass for a tiny frame.
    const struct {
        uint32_t width, height;
        bool opens;
    } cases[] = {
        {8, 6, true},
        {0, 6, false},
        {8, 0, false},
        {0x80000000u, 1, false},
        {UINT32_MAX, UINT32_MAX, false},
        {715827882, 1, true},  // 2147483646 bytes
        {715827883, 1, false},
        {26755, 26755, false},
        {26754, 26754, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto driver = std::make_shared<StreamingDriver>();
        driver->answer = std::make_pair(c.width, c.height);
        const std::shared_ptr<ko::TWebCamDevices> devices = ko::v4l2WebCams(driver);
        ASSERT_EQ(devices->names().size(), 1u);
        std::unique_ptr<ko::TWebCamSource> source = devices->open(0, 8, 6);
        EXPECT_EQ(source != nullptr, c.opens);
        // Checked while an accepted source is still open, so its count is 0; a refused one must
        // have closed its descriptor already.
        EXPECT_EQ(driver->closes, c.opens ? 0 : 1);
    }
    EXPECT_EQ(log.count("TWebCamV4l2", "open(/dev/video0) -> the driver's frame of 715827883 x 1 pixels is none it "
                                       "can deliver"),
              1);
    // One error for each of the six refused sizes, and none for the three that open.
    EXPECT_EQ(log.errors(), 6);
}

// The Video4Linux devices: only a machine with a capture device runs this.
TEST(WebCamV4l2, AnAttachedCaptureDeviceDeliversBuffers) {
    const std::shared_ptr<ko::TWebCamDevices> devices = ko::v4l2WebCams();
    const std::vector<std::string> names = devices->names();
    if (names.empty())
        GTEST_SKIP() << "no Video4Linux capture device here (/dev/video*); no loopback video module can be loaded";
    std::unique_ptr<ko::TWebCamSource> source = devices->open(0, 640, 480);
    ASSERT_NE(source, nullptr) << names[0];
    std::atomic<int> buffers{0};
    ASSERT_EQ(source->run([&](const uint8_t*, int32_t length) { buffers += length > 0; }), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buffers < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stopped before the counter goes out of scope, because the callback holds a reference to it
    // and the counter is destroyed before the source.
    source->stop();
    EXPECT_GE(buffers.load(), 2) << names[0];
}

}  // namespace
