// The shutter value table, the frame pool and the dropped-frame detector.
#include <gtest/gtest.h>

#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "devices/other/lucam/detect_drop.h"
#include "devices/other/lucam/lucam_allocator.h"
#include "devices/other/lucam/shutter_value.h"

using namespace verdilux;

namespace {

// The XML tree ends with this function, so the returned table must hold its own values and not
// refer to the elements.
TShutterValue tableOf(const std::string& xml) {
    TShutterValue t;
    ko::TXmlTree tree;
    tree.loadFromString(xml);
    t.load(*tree[0]);
    return t;
}

TEST(ShutterValue, ReadsRowsOfValuesWithMicrosecondsMarkedByU) {
    // Plain numbers stay as they are and "us" divides by 1000: 250us gives 0.25, "20 us" with a
    // blank 0.02. Text that is no number becomes 0 and keeps its place, so later columns do not
    // shift; OTHER is skipped and -1 is kept.
    TShutterValue t = tableOf(
        "<TABLE><MODE><VALUE>250us</VALUE><VALUE>6.3</VALUE><VALUE>abc</VALUE><OTHER>7</OTHER>"
        "<VALUE>-1</VALUE></MODE><SKIP/><MODE/><MODE><VALUE>20 us</VALUE></MODE></TABLE>");
    // Three MODE elements make three rows; SKIP makes none, so row numbers count only MODE.
    ASSERT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.row(0), (std::vector<float>{0.25f, 6.3f, 0.0f, -1.0f}));
    EXPECT_TRUE(t.row(1).empty());  // an empty MODE keeps its place
    EXPECT_FLOAT_EQ(t.row(2)[0], 0.02f);
    // another top element: the table is emptied and stays empty
    TShutterValue other = tableOf("<LIST><MODE><VALUE>1</VALUE></MODE></LIST>");
    EXPECT_EQ(other.rowCount(), 0);
    // a second load replaces every row
    ko::TXmlTree tree;
    tree.loadFromString("<TABLE><MODE><VALUE>9</VALUE></MODE></TABLE>");
    t.load(*tree[0]);
    // One row and not four: loading does not append.
    ASSERT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.row(0), std::vector<float>{9.0f});
}

TEST(ShutterValue, TheShippedFileHasAFullRowPerVideoResolutionAndAMissingFileThrows) {
    TShutterValue t;
    t.loadFile(std::string(VX_BUNDLE_DIR) + "/config/lucam.xml");
    ASSERT_EQ(t.rowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // Every row must have all 13 columns, from 0.014 to 20, so a column index is good for each
        // resolution.
        ASSERT_EQ(t.row(i).size(), 13u);
        EXPECT_FLOAT_EQ(t.row(i)[0], 0.014f);
        EXPECT_FLOAT_EQ(t.row(i)[12], 20.0f);
    }
    vxtest::TempDir dir;
    // The new folder is empty, so the file is missing. That throws, while a readable file with
    // another top element below does not.
    EXPECT_ANY_THROW(t.loadFile(dir / "lucam.xml"));
    // a file without TABLE leaves the table as it was
    std::ofstream(dir / "other.xml") << "<ROWS/>";
    t.loadFile(dir / "other.xml");
    EXPECT_EQ(t.rowCount(), 4);
}

TEST(LucamAllocator, HandsOutItsZeroedFramesLastFirstAndWarnsWhenEmpty) {
    vxtest::LogCapture capture;
    ko::TLucamAllocator pool;
    // Width 4, height 2, 12 bits in 2 bytes a pixel, and two frames in the pool.
    pool.init(4, 2, 12, 2, 2);
    ko::TFrameData* a = pool.alloc();
    EXPECT_EQ(a->width(), 4);
    EXPECT_EQ(a->pixels()[0], 0);
    ko::TFrameData* b = pool.alloc();
    EXPECT_NE(a, b);
    EXPECT_EQ(capture.count("TLucamAllocator", "TLucamAllocator::alloc .. error"), 0);
    // The pool holds two frames and both are out. The caller still gets a usable frame of the same
    // layout, never null; only the warning shows that the pool was too small.
    ko::TFrameData* c = pool.alloc();  // empty: a new frame, logged
    EXPECT_EQ(c->bytesPerPixel(), 2);
    EXPECT_EQ(capture.count("TLucamAllocator", "TLucamAllocator::alloc .. error", ko::LOG_WARN), 1);
    // Frames handed out belong to the caller, the extra one included, and end with a plain delete.
    delete a;
    delete b;
    delete c;
    // init twice: the first frames go before the new ones come
    pool.init(4, 2, 12, 2, 3);
    pool.init(8, 2, 12, 2, 1);
    // One frame, not four: the three of the earlier init are gone.
    EXPECT_EQ(pool.available(), 1u);
    pool.init(8, 2, 12, 2, 0);
    EXPECT_EQ(pool.available(), 0u);
    pool.done();
    // the pool is the placeholder: releasing it does nothing
    EXPECT_EQ(pool.release(), 1);
    // The count stays at 1 whatever is added or released, so no holder can destroy the pool.
    EXPECT_EQ(pool.addRef(), 1);
    // Four calls of init and one of done, each clearing once; release adds none.
    EXPECT_EQ(capture.count("TLucamAllocator", "TLucamAllocator .. clear()\n"), 5);
}

TEST(DetectDrop, CountsCallbacksThatStayLateAndReportsTheFourth) {
    // Lateness adds up over the calls. In the first case the 200 leaves the sum 100 ms late,
    // outside the window of 19, and the on-time callbacks after it do not win that back: calls 3
    // to 6 are late and the sixth, the fourth late one, reports. With 110 and 90 in turn the sum
    // returns to 0, and callbacks that come early are no drop.
    struct Case {
        float frameTime;
        bool enabled;
        std::vector<int> intervals;
        std::vector<bool> answers;
        int lower, upper;
    } cases[] = {
        {100, true, {100, 100, 200, 100, 100, 100}, {false, false, false, false, false, true}, -19, 19},
        {100, false, {100, 100, 200, 100, 100, 100}, {false, false, false, false, false, false}, -19, 19},
        {100, true, {110, 90, 110, 90, 110, 90, 110}, {false, false, false, false, false, false, false}, -19, 19},
        {100, true, {80, 80, 80, 80, 80, 80}, {false, false, false, false, false, false}, -19, 19},
        // short frame times keep a window of at least 2 ms either side: jitter
        // of a millisecond is no drop
        {7.0f, true, {8, 6, 8, 7, 6, 8, 8, 6}, {false, false, false, false, false, false, false, false}, -2, 2},
        {7.0f, true, {14, 7, 7, 7}, {false, false, false, true}, -2, 2},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the count below covers that case alone.
        vxtest::LogCapture capture;
        TDetectDrop d;
        d.init(c.frameTime, c.enabled);
        EXPECT_EQ(d.getLower(), c.lower);
        EXPECT_EQ(d.getUpper(), c.upper);
        for (size_t i = 0; i < c.intervals.size(); ++i)
            EXPECT_EQ(d.check(c.intervals[i]), c.answers[i]) << c.frameTime << " call " << i + 1;
        // True for the first two cases, the disabled one included: switching the detector off
        // silences its answer, yet the drop is still logged once.
        const bool seen = c.intervals.size() == 6 && c.intervals[2] == 200;
        EXPECT_EQ(capture.count("TDetectDrop", "drop frame detected", ko::LOG_ERROR), seen ? 1 : (c.answers.back() ? 1 : 0));
    }
}

TEST(DetectDrop, TicksMeasureTheTimeBetweenThem) {
    TDetectDrop d;
    d.init(20, true);
    d.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The sleep lasts at least 30 ms; 29 leaves room for rounding to whole milliseconds.
    EXPECT_GE(d.elapsed(), 29);
    // tick returns the time since the previous tick and starts measuring anew, so the elapsed time
    // read next is the smaller.
    const int t = d.tick();
    EXPECT_GE(t, 29);
    EXPECT_LT(d.elapsed(), t);
}

}  // namespace
