/*
 * Runs the averaged kinetics against a fake source and checks the points that arrive in a chart
 * series. A test sets mask, source and series, starts the job, and then has to pump the sync
 * requests itself, because the job's points are delivered through them. The remaining tests call
 * addPoint and maskMean directly, without a job.
 */
#include "app/preprocess/avg_kinetic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/preprocess/source.h"
#include "base/sync.h"
#include "base/thread.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"

using namespace verdilux;

namespace {

// Frames of one value pattern each, at the given times; counts the reads.
class FakeSource : public TSource {
public:
    FakeSource(int32_t w, int32_t h, std::vector<int64_t> us) : width(w), height(h), timesUs(std::move(us)) {
        hasFrames = true;
        integerData = true;
        fullScale = 4096;
    }
    void getFrame(int32_t index, ko::TFloatMatrix& frame) override {
        ++reads;
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        frame.resize(width, height);
        for (int64_t i = 0; i < frame.count(); ++i) frame.elements()[i] = value(index, i);
    }
    void getFrameAt(ko::TIME, ko::TFloatMatrix&) override {}
    void getKinetic(int32_t, int32_t, std::vector<float>&) override {}
    int32_t count() override { return int32_t(timesUs.size()); }
    ko::TTimeVector times() override {
        ko::TTimeVector t;
        for (int64_t us : timesUs) t.add(ko::TIME(us));
        return t;
    }
    ko::TIME time(int32_t index) override { return ko::TIME(timesUs.at(size_t(index))); }

    // The default pattern ignores the frame and numbers the pixels from 1, so the expected means
    // are easy to work out by hand.
    std::function<float(int32_t, int64_t)> value = [](int32_t, int64_t i) { return float(i + 1); };
    int32_t width, height;
    std::vector<int64_t> timesUs;
    // Atomic because the job counts up while the test thread reads the value.
    std::atomic<int32_t> reads{0};
    int delayMs = 0;
};

struct AvgKineticTest : ::testing::Test {
    void SetUp() override {
        ko::initSync();
        ko::initThreads();
        chart.setLeftAxis(&yAxis);
        chart.setBottomAxis(&xAxis);
    }
    void TearDown() override {
        // The job has to end before the threads are stopped, and the sync layer goes last because
        // the job delivers its points through it.
        avg.cancel();
        ko::stopThreads();
        ko::freeThreads();
        ko::doneSync();
    }
    // Serves the job's calls until the series holds n points (20 s at most).
    void pumpUntil(size_t n) {
        // Running out of time is not reported here, so the tests check the number of points
        // afterwards.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (series.xValues.size() < n && std::chrono::steady_clock::now() < end) ko::pumpSyncRequests(20);
    }
    ko::TVxChart chart;
    ko::TVxLinAxis yAxis, xAxis;
    ko::TVxLineSeries series{&chart, &yAxis, &xAxis};
    // Declared last and therefore destroyed first, while the series and chart it points to still
    // exist.
    TAvgKinetic avg;
};

TEST_F(AvgKineticTest, MeanOfTheMaskedPixelsPerFrame) {
    // Pixels 1, 2, 3 and 4 average to 10 / 4 = 2.5, and 2500000 microseconds are 2.5 seconds on
    // the x axis.
    FakeSource src(2, 2, {2500000});
    ko::TByteMatrix mask(2, 2);
    mask.fill(1);
    avg.setMask(mask);
    avg.setSource(&src);
    avg.setSeries(&series);
    avg.start();
    pumpUntil(1);
    ASSERT_EQ(series.xValues.size(), 1u);
    EXPECT_DOUBLE_EQ(series.xValues[0], 2.5);
    // The source is a local of this test and the job holds a pointer to it, so the job is
    // cancelled before the test body ends.
    EXPECT_DOUBLE_EQ(series.yValues[0], 2.5);    avg.cancel();
}

TEST_F(AvgKineticTest, ScaleAndOffsetOfTheThermalSource) {
    FakeSource src(2, 1, {0, 1000000});
    src.value = [](int32_t, int64_t) { return 1500.0f; };
    ko::TByteMatrix mask(2, 1);
    mask.fill(1);
    avg.setMask(mask);
    avg.setSource(&src);
    avg.setSeries(&series);
    avg.setScale(0.1, -100);
    avg.start();
    pumpUntil(2);
    ASSERT_EQ(series.yValues.size(), 2u);
    // 1500 x 0.1 - 100 = 50; the tolerance is there because the scale 0.1 has no exact binary
    // value.
    EXPECT_NEAR(series.yValues[1], 50.0, 1e-4);
    EXPECT_DOUBLE_EQ(series.xValues[1], 1.0);    avg.cancel();
}

TEST_F(AvgKineticTest, EmptyMaskAndMismatchedTimesGiveNoPoints) {
    FakeSource src(2, 1, {0, 1, 2});
    ko::TByteMatrix mask(2, 1);
    mask.fill(0);
    avg.setMask(mask);
    avg.setSource(&src);
    avg.setSeries(&series);
    // A leftover point, so that an empty series at the end proves the start cleared it.
    series.addXY(9, 9);
    avg.start();
    for (int i = 0; i < 10; ++i) ko::pumpSyncRequests(20);
    avg.cancel();
    EXPECT_TRUE(series.xValues.empty());  // cleared, nothing added
    EXPECT_EQ(src.reads.load(), 1);       // ends after the first frame
}

TEST_F(AvgKineticTest, AxisWidensOnlyWhenAPointPassesIt) {
    avg.setSeries(&series);
    yAxis.maxValue = 100;
    avg.addPoint(TSyncChart{});  // y 0
    TSyncChart p;
    p.x = 1;
    p.y = 80;
    avg.addPoint(p);
    EXPECT_EQ(yAxis.maxValue, 100);
    p.y = 120;
    avg.addPoint(p);
    // The new maximum is a tenth above the point that passed the old one: 120 x 1.1 = 132, whereas
    // 80 stayed below 100 and changed nothing.
    EXPECT_NEAR(yAxis.maxValue, 132, 1e-9);
}

TEST_F(AvgKineticTest, CancelReturnsOnlyWhenTheJobHasLeftItsLoop) {
    std::vector<int64_t> times(400);
    for (size_t i = 0; i < times.size(); ++i) times[i] = int64_t(i) * 1000;
    FakeSource src(8, 8, times);
    // 400 frames at 2 ms or more take at least 0.8 s, so the pass is still under way when the new
    // mask arrives after a few points.
    src.delayMs = 2;
    ko::TByteMatrix mask(8, 8);
    mask.fill(1);
    avg.setMask(mask);
    avg.setSource(&src);
    avg.setSeries(&series);
    avg.start();
    pumpUntil(3);
    ASSERT_GE(series.xValues.size(), 3u);
    // a new mask (a new detection) ends the pass before its next frame
    avg.setMask(mask);
    const int32_t readsAtCancel = src.reads.load();
    // Long enough for some twenty further reads if the job were still in its loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ko::pumpSyncRequests(10);
    EXPECT_EQ(src.reads.load(), readsAtCancel);
    EXPECT_LT(readsAtCancel, 400);
    EXPECT_FALSE(avg.running());
    // and a new start runs from the beginning again
    avg.start();
    pumpUntil(400);
    EXPECT_EQ(series.xValues.size(), 400u);
    avg.cancel();
}

TEST(AvgKineticMean, LargeMaskSumsWithoutLosingUnits) {
    // About 4.2 million pixels of 3000.7 add up to roughly 1.26e10. Floats of that size lie 1024
    // apart, so a sum kept in a float would round every addition badly and miss the tolerance.
    ko::TFloatMatrix frame(2048, 2048);
    frame.fill(3000.7f);
    ko::TByteMatrix mask(2048, 2048);
    mask.fill(1);
    double mean = 0;
    ASSERT_TRUE(TAvgKinetic::maskMean(frame, mask, mean));
    EXPECT_NEAR(mean, 3000.7, 1e-3);
    mask.fill(0);
    // A mask that selects no pixel has no mean; the false result keeps the caller from using the
    // number.
    EXPECT_FALSE(TAvgKinetic::maskMean(frame, mask, mean));
}

}  // namespace
