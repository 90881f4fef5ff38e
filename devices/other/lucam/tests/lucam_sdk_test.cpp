// The SDK's records as bytes, and the simulated SDK on its own: listing,
// opening, streaming at the format's rate with numbered frames, faults,
// snapshots, removal and return, the colour conversion.
#include "devices/other/lucam/lucam_sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "base/sync.h"
#include "devices/other/lucam/sim/lucam_sim.h"

namespace {

using lucam::LUCAM_VERSION;
using lucam::LUCAM_FRAME_FORMAT;
using lucam::LUCAM_SNAPSHOT;
using lucam::LUCAM_STILL_FORMAT;
using lucam::LUCAM_CONVERSION;
using lucam::encode;
using lucam::decode;
using lucam::frameBytes;
using lucam::THandle;
using lucam::TSimSdk;
using lucam::MAX_FRAME_SIDE;
using lucam::SNAPSHOT_BYTES;
using lucam::CONVERSION_BYTES;
using lucam::STILL_FORMAT_BYTES;
using lucam::FORMAT_BYTES;
using lucam::PROPERTY_GAIN;
using lucam::EVENT_REMOVAL;

// Two lower-case digits per byte in memory order, so a little-endian 0x01020304 reads "04030201";
// b holds the two digits and the terminator.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The x offset has four different bytes, so a swapped byte order shows in the encoded text. Width
// and height count pixels before binning.
LUCAM_FRAME_FORMAT sampleFormat() {
    LUCAM_FRAME_FORMAT f;
    f.xOffset = 0x01020304;
    f.yOffset = 5;
    f.width = 696;
    f.height = 520;
    f.pixelFormat = 1;
    f.binningX = 2;
    f.flagsX = 1;
    f.binningY = 2;
    f.flagsY = 1;
    return f;
}

TEST(LucamRecords, AreLittleEndianAtTheirFixedOffsetsAndDecodeBackOnlyAtTheirSize) {
    // One buffer serves all the records below, so it must be at least as long as each; the checks
    // name a length or an offset because bytes of an earlier record may remain behind a shorter
    // one.
    uint8_t bytes[SNAPSHOT_BYTES];
    encode(sampleFormat(), bytes);
    // 28 bytes: five 32-bit words (696 = 0x2b8 gives b8020000, 520 = 0x208 gives 08020000), then
    // four 16-bit words with the binnings and flags, 2 1 2 1.
    EXPECT_EQ(hex(bytes, FORMAT_BYTES), "04030201050000"
                                        "00b802000008020000010000000200010002000100");

    LUCAM_SNAPSHOT s;
    s.exposure = 1.0f;
    s.timeout = 5001.0f;
    s.useHwTrigger = 1;
    s.format = sampleFormat();
    s.exposureDelay = 2.0f;
    encode(s, bytes);
    EXPECT_EQ(hex(bytes, 4), "0000803f");            // exposure at 0
    EXPECT_EQ(hex(bytes + 32, 4), "01000000");       // hardware trigger at 32
    EXPECT_EQ(hex(bytes + 40, 4), "04030201");       // the format from 40
    EXPECT_EQ(hex(bytes + 72, 4), "00000040");       // exposure delay at 72
    // Nothing set these 16 bytes, so they also pin that the remaining settings default to zero.
    EXPECT_EQ(hex(bytes + 76, 16), std::string(32, '0'));
    LUCAM_SNAPSHOT back;
    ASSERT_TRUE(decode(bytes, SNAPSHOT_BYTES, back));
    // Encoding the decoded record again compares every field at once: one that decode dropped
    // would come back as its default and differ in the bytes.
    uint8_t again[SNAPSHOT_BYTES];
    encode(back, again);
    EXPECT_EQ(std::memcmp(bytes, again, SNAPSHOT_BYTES), 0);
    // One byte too few or too many is refused alike, so a longer buffer does not pass as a record
    // with something behind it.
    EXPECT_FALSE(decode(bytes, SNAPSHOT_BYTES - 1, back));
    EXPECT_FALSE(decode(bytes, SNAPSHOT_BYTES + 1, back));

    LUCAM_CONVERSION c;
    // An untouched record already carries its own size, 0x2c = 44, in the first word, so callers
    // need not fill it in. The two words 0000803f are defaults of 1.0.
    encode(c, bytes);
    EXPECT_EQ(hex(bytes, CONVERSION_BYTES), "2c000000030000000100000000000000010000000000000"
                                            "00000803f000000000000803f0000000000000000");
    LUCAM_CONVERSION cb;
    EXPECT_TRUE(decode(bytes, CONVERSION_BYTES, cb));
    bytes[0] = 43;  // the size word must be the record's size
    EXPECT_FALSE(decode(bytes, CONVERSION_BYTES, cb));

    LUCAM_STILL_FORMAT still;
    encode(still, bytes);
    // 0x34 = 52, the size word of this record, again set by default.
    EXPECT_EQ(hex(bytes, 4), "34000000");
    LUCAM_STILL_FORMAT sb;
    EXPECT_TRUE(decode(bytes, STILL_FORMAT_BYTES, sb));
    bytes[0] = 0;
    EXPECT_FALSE(decode(bytes, STILL_FORMAT_BYTES, sb));

    LUCAM_VERSION v;
    v.model = 650;
    encode(v, bytes);
    // 650 = 0x28a, low byte first.
    EXPECT_EQ(hex(bytes + 20, 4), "8a020000");
}

TEST(LucamRecords, AFormatNoCameraGivesHasNoFrameSize) {
    LUCAM_FRAME_FORMAT f = sampleFormat();
    // 696 / 2 = 348 columns and 520 / 2 = 260 rows, at two bytes a pixel for pixel format 1;
    // format 0 below takes one byte.
    EXPECT_EQ(frameBytes(f), 348 * 260 * 2);  // binned 2 x 2
    f.pixelFormat = 0;
    EXPECT_EQ(frameBytes(f), 348 * 260);
    // Only the columns change, 696 / 3 = 232; the rows keep their own binning of 2.
    f.binningX = 3;
    EXPECT_EQ(frameBytes(f), 232 * 260);
    // In turn: a zero side twice, a side over the limit, an unknown pixel format, a binning of 0
    // that would divide by zero, sides whose product overflows 32 bits, and one column binned by
    // 2, which leaves none. The vertical binning stays 2 throughout.
    struct Case {
        uint32_t width, height, pixel;
        uint16_t binning;
    } bad[] = {{0, 520, 1, 1}, {696, 0, 1, 1}, {MAX_FRAME_SIDE + 1, 2, 1, 1}, {2, 2, 2, 1}, {2, 2, 1, 0},
               {0xFFFFFFFF, 0xFFFFFFFF, 1, 1}, {1, 2, 1, 2}};
    for (const Case& c : bad) {
        f.width = c.width;
        f.height = c.height;
        f.pixelFormat = c.pixel;
        f.binningX = c.binning;
        EXPECT_EQ(frameBytes(f), -1) << c.width << "x" << c.height;
    }
}

// The callback runs on the camera's streaming thread while the test polls, hence the atomics. The
// call count goes up last, so whoever sees call n also finds the pixel and size of that frame or a
// later one.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> firstPixel{-1};
    std::atomic<uint32_t> bytes{0};
    static void callback(void* context, const uint8_t* pixels, uint32_t count) {
        auto* self = static_cast<Counter*>(context);
        self->firstPixel = pixels[0] | (pixels[1] << 8);
        self->bytes = count;
        ++self->calls;
    }
};

TEST(LucamSim, ListsOpensAndStreamsNumberedFramesAtTheFormatsRate) {
    TSimSdk sim({453, 650, 650});
    EXPECT_EQ(sim.cameraCount(), 3);
    LUCAM_VERSION list[3];
    ASSERT_EQ(sim.listCameras(list, 3), 3);
    EXPECT_EQ(list[0].model, 453u);
    EXPECT_EQ(list[1].model, 650u);
    // Cameras are opened by number from 1, so 2 is list[1]; the simulator's own controls such as
    // propertyValue take an index from 0.
    const THandle h = sim.openCamera(2);
    ASSERT_NE(h, 0u);
    // A number past the end of the list gives the handle 0, which stands for no camera.
    EXPECT_EQ(sim.openCamera(4), 0u);

    LUCAM_FRAME_FORMAT f;
    f.width = 348;
    f.height = 256;
    f.pixelFormat = 1;
    ASSERT_TRUE(sim.LucamSetFormat(h, f, 50.0f));
    // With a count of 0 and no array the call only tells how many rates there are, so a caller can
    // size its buffer first.
    EXPECT_EQ(sim.frameRates(h, 0, nullptr), 5);
    float rates[10] = {};
    EXPECT_EQ(sim.frameRates(h, 10, rates), 5);
    EXPECT_EQ(rates[3], 50.0f);

    Counter counter;
    const int32_t id = sim.LucamAddStreamingCallback(h, &Counter::callback, &counter);
    ASSERT_GE(id, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.LucamStreamVideoControl(h, 1, nullptr));
    // The five seconds only keep a stalled stream from hanging the test; ten frames at 50 a second
    // need about 200 ms.
    while (counter.calls < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Streaming stops before the counter is read: a frame arriving between the readings would make
    // the pixel and the count disagree.
    ASSERT_TRUE(sim.LucamStreamVideoControl(h, 0, nullptr));
    const int n = counter.calls;
    ASSERT_GE(n, 10);
    // 20 ms a frame: ten frames never come before 200 ms
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(counter.bytes, 348u * 256u * 2u);
    // the first pixel holds the frame's number in its 12 high bits
    EXPECT_EQ(counter.firstPixel >> 4, n - 1);
    EXPECT_TRUE(sim.LucamRemoveStreamingCallback(h, id));
    EXPECT_FALSE(sim.LucamRemoveStreamingCallback(h, id));
    // a format beyond the sensor is refused
    f.width = 1400;
    f.binningX = 1;
    EXPECT_FALSE(sim.LucamSetFormat(h, f, 10.0f));
    EXPECT_TRUE(sim.closeCamera(h));
    EXPECT_FALSE(sim.closeCamera(h));
}

TEST(LucamSim, FaultsFailCallsAndShortenLateOrStopFrames) {
    TSimSdk sim({650});
    const THandle h = sim.openCamera(1);
    // One failure only: the first call fails and leaves an error code, the same call right after
    // it goes through.
    sim.failCall("setProperty", 1);
    EXPECT_FALSE(sim.setProperty(h, PROPERTY_GAIN, 4.0f, 0));
    EXPECT_NE(sim.lastError(), 0u);
    EXPECT_TRUE(sim.setProperty(h, PROPERTY_GAIN, 4.0f, 0));
    EXPECT_EQ(sim.propertyValue(0, PROPERTY_GAIN), 4.0f);

    LUCAM_FRAME_FORMAT f;
    f.width = 348;
    f.height = 256;
    f.pixelFormat = 1;
    ASSERT_TRUE(sim.LucamSetFormat(h, f, 100.0f));
    // Frames count from 0, so 0 is whole, 1 is half, 2 is whole, and from 3 on none come.
    sim.shortFrame(1);
    sim.stopFramesFrom(3);
    struct Seen {
        std::mutex m;
        std::vector<uint32_t> counts;
        static void callback(void* c, const uint8_t*, uint32_t n) {
            auto* s = static_cast<Seen*>(c);
            std::lock_guard<std::mutex> hold(s->m);
            s->counts.push_back(n);
        }
    } seen;
    sim.LucamAddStreamingCallback(h, &Seen::callback, &seen);
    sim.LucamStreamVideoControl(h, 1, nullptr);
    // 200 ms would hold about twenty frames at 100 a second, so seeing just three shows the stop
    // and not a slow stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Stop first, lock after: a callback waiting for a mutex held here could hold up the stop.
    sim.LucamStreamVideoControl(h, 0, nullptr);
    std::lock_guard<std::mutex> hold(seen.m);
    EXPECT_EQ(seen.counts, (std::vector<uint32_t>{348 * 256 * 2, 348 * 256, 348 * 256 * 2}));
}

TEST(LucamSim, RemovalSignalsItsNotificationAndKillsTheHandleUntilTheCameraReturns) {
    TSimSdk sim({650});
    const THandle h = sim.openCamera(1);
    ko::TEvent removed;
    ASSERT_NE(sim.LucamRegisterEventNotification(h, EVENT_REMOVAL, &removed), 0u);
    sim.unplug(0);
    // A wait of 0 ms only looks at the event, so the signal must already be set when unplug
    // returns.
    EXPECT_EQ(removed.wait(0), ko::WAIT_SIGNALED);
    EXPECT_EQ(sim.cameraCount(), 0);
    EXPECT_FALSE(sim.setProperty(h, PROPERTY_GAIN, 1.0f, 0));
    EXPECT_EQ(sim.openCamera(1), 0u);
    sim.plugIn(0);
    const THandle again = sim.openCamera(1);
    EXPECT_NE(again, 0u);
    // The returned camera gets a new handle, so a holder of the dead one cannot reach it by
    // accident.
    EXPECT_NE(again, h);
}

TEST(LucamSim, ColourSnapshotsConvertToThreeBytesAPixel) {
    TSimSdk sim({453});
    const THandle h = sim.openCamera(1);
    LUCAM_SNAPSHOT s;
    s.format.width = 2592;
    s.format.height = 1944;
    s.format.pixelFormat = 0;
    // Pixel format 0 has one raw byte a pixel; the converted picture needs three times that.
    std::vector<uint8_t> raw(2592 * 1944), rgb(2592 * 1944 * 3);
    ASSERT_TRUE(sim.takeSnapshot(h, s, raw.data()));
    LUCAM_STILL_FORMAT still;
    ASSERT_TRUE(sim.readStillFormat(h, still));
    EXPECT_EQ(still.format.width, 2592u);
    ASSERT_TRUE(sim.convertFrameToRgb24(h, rgb.data(), raw.data(), still, LUCAM_CONVERSION()));
    // pixel (0, 0): blue from (0, 1), green the mean of (0, 0) and (1, 1), red from (1, 0)
    EXPECT_EQ(rgb[0], raw[2592]);
    // Pixel (x, y) lies at raw[y * 2592 + x], so 2593 is (1, 1). The sum is formed as int and does
    // not wrap at 255 before it is halved.
    EXPECT_EQ(rgb[1], uint8_t((raw[0] + raw[2593]) / 2));
    EXPECT_EQ(rgb[2], raw[1]);
    // 40 instead of the 44 a default record carries: the conversion checks the size word too.
    LUCAM_CONVERSION wrong;
    wrong.size = 40;
    EXPECT_FALSE(sim.convertFrameToRgb24(h, rgb.data(), raw.data(), still, wrong));
}

TEST(LucamSim, FastFramesWaitForTheTriggerUpToTheirTimeOut) {
    TSimSdk sim({650});
    const THandle h = sim.openCamera(1);
    LUCAM_SNAPSHOT s;
    s.format.width = 348;
    s.format.height = 256;
    s.format.pixelFormat = 1;
    // In milliseconds; it bounds each wait for a trigger below.
    s.timeout = 100.0f;
    std::vector<uint8_t> pixels(348 * 256 * 2);
    EXPECT_FALSE(sim.LucamTakeFastFrame(h, pixels.data()));  // not enabled
    ASSERT_TRUE(sim.LucamEnableFastFrames(h, s));
    EXPECT_TRUE(sim.LucamTakeFastFrame(h, pixels.data()));  // triggers itself after 20 ms
    // A negative value turns the self-triggering off, so the next call can only run into its
    // time-out.
    sim.setAutoTrigger(-1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.LucamTakeFastFrame(h, pixels.data()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The taking call blocks this thread, so the trigger has to come from another one, 20 ms into
    // the 100 ms allowed.
    std::thread trigger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim.trigger();
    });
    EXPECT_TRUE(sim.LucamTakeFastFrame(h, pixels.data()));
    trigger.join();
    // Numbers start at 0 and the call that timed out used none up; the shift drops the four low
    // bits below the 12 significant ones.
    EXPECT_EQ((pixels[0] | (pixels[1] << 8)) >> 4, 1);  // the second frame taken
    EXPECT_TRUE(sim.endFastFrames(h));
}

}  // namespace
