// The measurement data sink: entries, averaging groups, reference frames,
// check points and the end of a measurement.
#include <cmath>
#include <fstream>
#include <limits>

#include "base/tests/test_util.h"
#include "exp_test_util.h"

using namespace verdilux;
using vxtest::attrOf;
using vxtest::flatFrame;
using vxtest::pixelOf;

namespace {

class SinkTest : public vxtest::ExperimentTest {
protected:
    ko::TXmlNode* frames() { return (*cameraNode(&doc.tree()))["FRAMES"]; }
    ko::TXmlNode* events() { return (*cameraNode(&doc.tree()))["EVENTS"]; }
    void frame(int32_t time, int32_t code, uint16_t value, int32_t w = 4, int32_t h = 2) {
        std::unique_ptr<ko::TFrameData> f(flatFrame(w, h, value));
        sink.onMeasureFrame(time, code, f.get());
    }
    void SetUp() override {
        ExperimentTest::SetUp();
        doc.getSink(sink);
    }
    TExpData doc;
    TCameraCallback sink;
};

TEST_F(SinkTest, PlainFrameStepsGiveEventsEntriesAndFrames) {
    sink.onMeasureStart();
    for (int i = 0; i < 3; ++i) {
        sink.onMeasureEvent(i * 20, 0x10000);
        frame(i * 20, 0x10000, uint16_t(100 + i));
    }
    sink.onMeasureEnd(0);
    ASSERT_EQ(events()->count(), 3);
    EXPECT_EQ(attrOf(events(), 2, "time"), "40");
    EXPECT_EQ(attrOf(events(), 2, "value"), "65536");
    ASSERT_EQ(frames()->count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attrOf(frames(), i, "file"), "/camera0/" + std::to_string(i) + ".dumm");
    EXPECT_EQ(doc.Frames.count(), 3);
    EXPECT_EQ(doc.Frames.storedCount(), 3);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(2), 0), 102);
    EXPECT_EQ(doc.Frames.getTime(1), ko::TIME(20000));
    EXPECT_EQ(doc.Events.count(), 3);
    EXPECT_TRUE(doc.isModified());
    EXPECT_EQ(doc.Signals.count(), 8);  // the built-in table: no definitions file here
}

// A frame the store cannot take (the scratch file cannot be written, as on a
// full disk) is counted and named for the person; the frames stored before it
// stay with their entries, and the next measurement starts with none lost.
TEST_F(SinkTest, FramesTheStoreCannotTakeAreCountedAndTheOthersStay) {
    vxtest::TempDir dir;
    std::ofstream(dir / "file") << "not a folder\n";
    vxtest::LogCapture log;
    sink.onMeasureStart();
    doc.Frames.store().setScratchFolder(dir / "file/scratch");  // nothing can be made there
    doc.Frames.store().setBudget(2 * 4 * 2 * 2);                 // two frames of 4 x 2
    for (int i = 0; i < 5; ++i) {
        sink.onMeasureEvent(i * 20, 0x10000);
        frame(i * 20, 0x10000, uint16_t(100 + i));
    }
    sink.onMeasureEnd(0);
    EXPECT_EQ(doc.framesLost(), 3);
    const std::string text = doc.lostFramesText();
    EXPECT_EQ(text.rfind("3 frames of the measurement could not be stored: ", 0), 0u) << text;
    ASSERT_EQ(frames()->count(), 2);
    EXPECT_EQ(doc.Frames.storedCount(), 2);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(1), 0), 101);

    sink.onMeasureStart();
    EXPECT_EQ(doc.framesLost(), 0);
    EXPECT_EQ(doc.lostFramesText(), "");
}

TEST_F(SinkTest, GroupAndReferenceCodesStoreAveragedAndSubtractedMembers) {
    sink.onMeasureStart();
    // a group of three frames, received without events
    frame(0, 0x30000, 10);
    frame(20, 0x10000, 20);
    frame(40, 0x210000, 31);
    EXPECT_EQ(doc.frameCounter(), 1);
    // a reference frame, then a frame stored with it subtracted, then one as received
    frame(60, 0x40000, 50);
    frame(80, 0x10000, 70);
    frame(100, 0x10000, 40);
    sink.onMeasureEnd(0);

    ASSERT_EQ(frames()->count(), 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(attrOf(frames(), i, "file"), "/camera0/0.dumm");
    EXPECT_EQ(attrOf(frames(), 3, "file"), "/camera0/1.dumm");
    EXPECT_EQ(attrOf(frames(), 4, "file"), "/camera0/2.dumm");
    EXPECT_EQ(attrOf(frames(), 3, "time"), "80");
    ASSERT_EQ(doc.Frames.storedCount(), 3);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(0), 5), 20);  // trunc(61 / 3 + 0.5)
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(3), 0), 20);  // 70 - 50
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(4), 0), 40);
    // entries of one member share its frame
    EXPECT_EQ(doc.Frames.rawFrame(0), doc.Frames.rawFrame(2));
}

TEST_F(SinkTest, GroupEndOnAnEventClosesTheGroupAndReferenceSubtractionClamps) {
    sink.onMeasureStart();
    frame(0, 0x30000, 8);
    frame(20, 0x10000, 9);
    // a step without frame that ends the group
    sink.onMeasureEvent(40, 0x200000);
    EXPECT_EQ(doc.frameCounter(), 1);
    // bit 0x1 without a frame changes no flag
    sink.onMeasureEvent(50, 0x220001);
    frame(60, 0x10000, 5);
    EXPECT_EQ(doc.frameCounter(), 2);
    // two references in a row: the second counts; negative results clamp at 0
    frame(70, 0x40000, 100);
    frame(80, 0x40000, 3);
    frame(90, 0x10000, 2);
    sink.onMeasureEnd(0);
    ASSERT_EQ(doc.Frames.storedCount(), 3);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(0), 0), 9);  // trunc(8.5 + 0.5)
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(3), 0), 0);
}

TEST_F(SinkTest, AGroupOpenAtANormalEndIsAveragedFromWhatCame) {
    sink.onMeasureStart();
    frame(0, 0x10000, 1);
    frame(20, 0x30000, 10);
    frame(40, 0x10000, 20);
    sink.onMeasureEnd(0);
    // both group entries name member 1, which holds their average
    ASSERT_EQ(doc.Frames.count(), 3);
    ASSERT_EQ(doc.Frames.storedCount(), 2);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(2), 0), 15);
}

TEST_F(SinkTest, AGroupFrameOfAnotherSizeIsRefused) {
    sink.onMeasureStart();
    frame(0, 0x30000, 10, 4, 2);
    frame(20, 0x10000, 20, 8, 8);  // would be read past its end when averaged
    frame(40, 0x210000, 30, 4, 2);
    sink.onMeasureEnd(0);
    EXPECT_EQ(frames()->count(), 2);
    ASSERT_EQ(doc.Frames.storedCount(), 1);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(0), 7), 20);
}

TEST_F(SinkTest, CheckPointsAreRoundedToMicroseconds) {
    sink.onMeasureStart();
    sink.onMeasureCheckpoint(1.2345674, "a");
    sink.onMeasureCheckpoint(0.00000025, "b");
    sink.onMeasureCheckpoint(0.00000075, "c");
    sink.onMeasureCheckpoint(5.0, "a");  // a taken name is ignored
    sink.onMeasureEnd(0);
    ASSERT_EQ(doc.Checkpoints.count(), 3);
    EXPECT_EQ(doc.Checkpoints.getTime(0), ko::TIME(1234567));
    EXPECT_EQ(doc.Checkpoints.getTime(1), ko::TIME(0));
    EXPECT_EQ(doc.Checkpoints.getTime(2), ko::TIME(1));
}

// A protocol's check point may lie at any time its text names; one beyond the
// microsecond count's range is kept at the count's limit, one with no time is
// refused and named in the log.
TEST_F(SinkTest, CheckPointTimesBeyondTheCountAreHeldAtItsLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        int64_t micros;
    } cases[] = {
        {1e13, INT64_MAX},         {1e17, INT64_MAX},
        {1e308, INT64_MAX},        {inf, INT64_MAX},
        {-1e308, INT64_MIN},       {-inf, INT64_MIN},
        {1e12, 1000000000000000000},  {-1e12, -1000000000000000000},
    };
    sink.onMeasureStart();
    for (size_t i = 0; i < std::size(cases); ++i) sink.onMeasureCheckpoint(cases[i].seconds, "c" + std::to_string(i));
    {
        vxtest::LogCapture log;
        sink.onMeasureCheckpoint(std::nan(""), "nan");
        bool told = false;
        for (const vxtest::LogCapture::Line& l : log.lines())
            told = told || l.message.find("check point 'nan' has no time") != std::string::npos;
        EXPECT_TRUE(told);
    }
    sink.onMeasureEnd(0);
    ASSERT_EQ(doc.Checkpoints.count(), int32_t(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(doc.Checkpoints.getTime(int32_t(i)).value, cases[i].micros) << cases[i].seconds;
}

TEST_F(SinkTest, AStoppedMeasurementLeavesAnEmptyUntitledDocument) {
    vxtest::WorkLog log;
    doc.addCallback(&log);
    doc.setName("/tmp/old.tar");
    sink.onMeasureStart();
    EXPECT_TRUE(doc.isChanging());
    sink.onMeasureEvent(0, 0x10000);
    frame(0, 0x10000, 7);
    sink.onMeasureCheckpoint(0.5, "x");
    sink.onMeasureEnd(1);
    EXPECT_FALSE(doc.isChanging());
    EXPECT_EQ(doc.name(), "Untitled");
    EXPECT_FALSE(doc.isModified());
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_EQ(frames()->count(), 0);
    EXPECT_EQ(doc.Checkpoints.count(), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"start 0 ", "end 0 0", "start 0 ", "end 0 0"}));
    doc.removeCallback(&log);
}

TEST_F(SinkTest, TheFirstSaturatedFrameSetsTheFlagAlsoAsReference) {
    sink.onMeasureStart();
    std::unique_ptr<ko::TFrameData> f(flatFrame(2, 2, 0));
    f->pixels()[2] = 0xff;
    f->pixels()[3] = 0x0f;  // 4095 at 12 bits
    sink.onMeasureFrame(0, 0x40000, f.get());
    EXPECT_TRUE(doc.getSaturation());
    frame(20, 0x10000, 1);
    sink.onMeasureEnd(0);
    EXPECT_TRUE(doc.getSaturation());
}

// A frame of 1, 2 or 4 bytes per pixel holding pixel k = base + step * k.
ko::TFrameData* countingFrame(int32_t bytes, uint32_t base, uint32_t step) {
    auto* f = new ko::TFrameData(3, 2, 8 * bytes, bytes);
    for (int64_t k = 0; k < f->pixelCount(); ++k) {
        const uint32_t v = base + step * uint32_t(k);
        for (int32_t b = 0; b < bytes; ++b) f->pixels()[k * bytes + b] = uint8_t(v >> (8 * b));
    }
    return f;
}

uint32_t pixelAt(const ko::TFrameData& f, int64_t k) {
    uint32_t v = 0;
    for (int32_t b = 0; b < f.bytesPerPixel(); ++b) v |= uint32_t(f.pixels()[k * f.bytesPerPixel() + b]) << (8 * b);
    return v;
}

// Groups of every pixel size the frames carry are averaged in that size
// (rounded half up); a size without an unsigned reading is refused.
TEST(SinkAverage, EveryPixelSizeIsAveragedInItsOwnSize) {
    const struct {
        int32_t bytes;
        uint32_t a, b, step;
    } cases[] = {{1, 10, 21, 40}, {2, 1000, 3001, 9000}, {4, 4000000000u, 4000000003u, 1}};
    for (const auto& c : cases) {
        std::deque<std::unique_ptr<ko::TFrameData>> q;
        q.emplace_back(countingFrame(c.bytes, c.a, c.step));
        q.emplace_back(countingFrame(c.bytes, c.b, c.step));
        std::unique_ptr<ko::TFrameData> avg(TExpData::countAverageImage(q));
        ASSERT_EQ(avg->bytesPerPixel(), c.bytes);
        EXPECT_EQ(avg->bits(), 8 * c.bytes);
        for (int64_t k = 0; k < avg->pixelCount(); ++k)
            EXPECT_EQ(pixelAt(*avg, k), uint32_t((uint64_t(c.a) + c.b + 2 * c.step * uint64_t(k) + 1) / 2))
                << c.bytes << " " << k;
    }
    std::deque<std::unique_ptr<ko::TFrameData>> q;
    q.push_back(std::make_unique<ko::TFrameData>(2, 2, 24, 3));
    EXPECT_EQ(vxtest::errorOf([&] { delete TExpData::countAverageImage(q); }),
              "countAverageImage -> 3 bytes per pixel: unsuported data format");
}

// 8-bit frames (a network camera, frame files from elsewhere) in a group:
// averaged into one member that every entry of the group names, and the
// frames after the group are stored as they come.
TEST_F(SinkTest, AGroupOfEightBitFramesIsAveragedAndTheFramesAfterItKept) {
    sink.onMeasureStart();
    auto send = [&](int32_t time, int32_t code, uint32_t base) {
        std::unique_ptr<ko::TFrameData> f(countingFrame(1, base, 1));
        sink.onMeasureFrame(time, code, f.get());
    };
    send(0, 0x10000, 1);
    send(100, 0x30000, 10);
    send(120, 0x10000, 20);
    send(140, 0x210000, 31);
    send(200, 0x10000, 50);
    sink.onMeasureEnd(0);
    ASSERT_EQ(frames()->count(), 5);
    const char* files[] = {"/camera0/0.dumm", "/camera0/1.dumm", "/camera0/1.dumm", "/camera0/1.dumm",
                           "/camera0/2.dumm"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attrOf(frames(), i, "file"), files[i]) << i;
    ASSERT_EQ(doc.Frames.count(), 5);
    ASSERT_EQ(doc.Frames.storedCount(), 3);
    EXPECT_EQ(pixelAt(*doc.Frames.rawFrame(2), 4), 24u);  // (14 + 24 + 35) / 3, rounded
    EXPECT_EQ(pixelAt(*doc.Frames.rawFrame(4), 0), 50u);
}

// A group that cannot be averaged is refused whole: none of its entries is
// written, so no entry names a member that is not there, and the frames
// after it are stored as they come.
TEST_F(SinkTest, AGroupThatCannotBeAveragedLeavesNoEntryBehind) {
    vxtest::LogCapture log;
    sink.onMeasureStart();
    // saturated: the flag is set, later frames are not looked at for it
    frame(0, 0x10000, 4095);
    ASSERT_TRUE(doc.getSaturation());
    for (int32_t t : {100, 120, 140}) {
        std::unique_ptr<ko::TFrameData> f(new ko::TFrameData(2, 2, 24, 3));
        sink.onMeasureFrame(t, t == 100 ? 0x30000 : t == 140 ? 0x210000 : 0x10000, f.get());
    }
    frame(200, 0x10000, 9);
    // and one still open at the end
    std::unique_ptr<ko::TFrameData> odd(new ko::TFrameData(2, 2, 24, 3));
    sink.onMeasureFrame(220, 0x30000, odd.get());
    sink.onMeasureEnd(0);
    ASSERT_EQ(frames()->count(), 2);
    EXPECT_EQ(attrOf(frames(), 0, "file"), "/camera0/0.dumm");
    EXPECT_EQ(attrOf(frames(), 1, "file"), "/camera0/1.dumm");
    EXPECT_EQ(attrOf(frames(), 1, "time"), "200");
    ASSERT_EQ(doc.Frames.storedCount(), 2);
    EXPECT_EQ(pixelOf(*doc.Frames.rawFrame(1), 0), 9);
    EXPECT_EQ(log.count("TExpData",
                        "receiveFrame -> an averaging group of 3 frames refused: countAverageImage -> 3 bytes per "
                        "pixel: unsuported data format"),
              1)
        << testing::PrintToString(log.texts());
    EXPECT_EQ(log.count("TExpData",
                        "receiveFrame -> an averaging group of 1 frames refused: countAverageImage -> 3 bytes per "
                        "pixel: unsuported data format"),
              1);
}

// Entries the frames section refuses at the end of a measurement (their
// frame never reached the store) go from "/data.xml" too.
TEST_F(SinkTest, EntriesWithoutAStoredFrameLeaveTheTree) {
    sink.onMeasureStart();
    frame(0, 0x10000, 1);
    sink.onMeasureEnd(0);
    auto* lost = new ko::TXmlNode("FRAME");
    lost->attributes().add(new ko::TXmlAttr("time", "20"));
    lost->attributes().add(new ko::TXmlAttr("file", "/camera0/1.dumm"));
    frames()->add(lost);
    doc.Frames.loadFrom(nullptr, &doc.tree());
    EXPECT_EQ(doc.Frames.count(), 1);
    EXPECT_EQ(frames()->count(), 1);
}

}  // namespace
