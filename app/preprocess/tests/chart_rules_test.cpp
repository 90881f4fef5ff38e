/*
 * Checks the rules behind the page's chart without a window: switching the time axis, the kinetic
 * of one pixel, the check point labels and the signal series. The kinetics come from a small fake
 * source, while labels and signals are built from a real document that is empty or holds a few
 * frames.
 */
#include "app/preprocess/chart_rules.h"

#include <gtest/gtest.h>

#include "controls/chart_axis.h"
#include "experiment/exp_data.h"
#include "experiment/tests/analysis_util.h"

using namespace verdilux;

namespace {

// Each value spells out its origin as x * 100 + y * 10 + frame, so a swapped coordinate or a
// shifted frame shows in the number. The frames are half a second apart.
class KineticSource : public TSource {
public:
    explicit KineticSource(int32_t frames) : n(frames) {}
    void getFrame(int32_t, ko::TFloatMatrix&) override {}
    void getFrameAt(ko::TIME, ko::TFloatMatrix&) override {}
    void getKinetic(int32_t x, int32_t y, std::vector<float>& v) override {
        v.clear();
        for (int32_t i = 0; i < n; ++i) v.push_back(float(x * 100 + y * 10 + i));
    }
    int32_t count() override { return n; }
    ko::TTimeVector times() override {
        ko::TTimeVector t;
        for (int32_t i = 0; i < n; ++i) t.add(ko::TIME(int64_t(i) * 500000));
        return t;
    }
    ko::TIME time(int32_t i) override { return ko::TIME(int64_t(i) * 500000); }
    int32_t n;
};

TEST(PreprocChart, LogTimeNeedsATimeAxisAboveZero) {
    EXPECT_TRUE(toggleLinearTime(true, 0.0));     // first frame at 0: stays linear
    EXPECT_FALSE(toggleLinearTime(true, 0.01));   // to the logarithmic axis
    EXPECT_TRUE(toggleLinearTime(false, 0.01));   // and back
    // Going back to linear works even with a first frame at 0; only the way to the logarithmic
    // axis has that condition.
    EXPECT_TRUE(toggleLinearTime(false, 0.0));
}

TEST(PreprocChart, PixelKineticsOnlyForFrameSeriesInsideTheFrame) {
    // Both leave hasFrames false and differ only in their frame count, so the second is refused
    // for having a single frame. For the first, frame 2 of pixel (2, 1) gives 200 + 10 + 2 = 212
    // at 2 x 0.5 = 1 second.
    KineticSource frames(3), picture(1);
    const auto points = pixelKinetics(frames, 2, 1, true);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[2].first, 1.0);
    EXPECT_DOUBLE_EQ(points[2].second, 212.0);
    EXPECT_TRUE(pixelKinetics(frames, 2, 1, false).empty());
    EXPECT_TRUE(pixelKinetics(picture, 2, 1, true).empty());
}

TEST(PreprocChart, CheckpointLabelsWhenShown) {
    ko::TVxChart chart;
    ko::TVxLinAxis y, x;
    ko::TVxLabelPoints labels(&chart, &y, &x);
    TExpData doc;
    doc.Checkpoints.add(TFsCheck(ko::TIME(1500000), "visual"));
    fillCheckpointLabels(doc, true, labels);
    EXPECT_TRUE(labels.xLabels.empty());  // empty experiment
    vxtest::addFrames(doc, 2, 2, 2, [](int32_t, int32_t, int32_t) { return uint16_t(1); });
    fillCheckpointLabels(doc, true, labels);
    ASSERT_EQ(labels.xLabels.size(), 1u);
    EXPECT_DOUBLE_EQ(labels.xLabels[0].x, 1.5);
    EXPECT_EQ(labels.xLabels[0].text, "visual");
    // Hiding has to remove the label set by the call before, not merely add none.
    fillCheckpointLabels(doc, false, labels);
    EXPECT_TRUE(labels.xLabels.empty());
}

TEST(PreprocChart, NoSignalsNoSeries) {
    ko::TVxChart chart;
    ko::TVxLinAxis signalAxis, timeAxis;
    TExpData doc;
    TChartParams params;
    buildSignalSeries(doc, params, chart, signalAxis, timeAxis);
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(signalAxis.maxValue, 0);
}

}  // namespace
