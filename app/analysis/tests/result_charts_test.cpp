#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/analysis/result_charts.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "base/raster_canvas.h"
#include "base/text.h"
#include "experiment/tests/analysis_util.h"

using namespace verdilux;

namespace {

// Four fluorescence frames 20 ms apart (8 x 4): area "left" holds 10 x
// (frame + 1), area "zero" holds 0 in frame 1 and 5 elsewhere.
class ResultChartsTest : public vxanalysis::AnalysisTest {
protected:
    void fluorescence() {
        vxtest::addFrames(*doc, 4, 8, 4, [](int32_t i, int32_t x, int32_t) -> uint16_t {
            if (x < 4) return uint16_t(10 * (i + 1));
            return i == 1 ? 0 : 5;
        });
        doc->Areas.add(vxtest::rectArea(0, 0, 3, 3, "left"));
        doc->Areas.add(vxtest::rectArea(4, 0, 7, 3, "zero"));
        doc->Areas.compute();
        doc->AvgKinetics.compute();
    }
    // Light events on the camera's event list: the signal curves follow them.
    void events(const std::vector<std::pair<int32_t, int32_t>>& timeValue) {
        ko::TXmlNode* node = (*cameraNode(&doc->tree()))["EVENTS"];
        for (auto [t, v] : timeValue) {
            auto* e = new ko::TXmlNode("EVENT");
            e->attributes().add(new ko::TXmlAttr("time", ko::intToStr(t)));
            e->attributes().add(new ko::TXmlAttr("value", ko::intToStr(v)));
            node->add(e);
        }
        doc->Events.loadFrom(nullptr, &doc->tree());
        doc->Signals.loadFrom(nullptr, &doc->tree());
    }
    std::vector<double> ys(const ko::TVxChartSeries* s) const { return s->yValues; }

    ko::TVxChart chart;
};

TEST_F(ResultChartsTest, AreaCurvesFollowTheAveragedKineticsAndNormalizeAtTheMarkedFrame) {
    fluorescence();
    TKineticsChart k(*doc, chart);
    k.rebuild();
    ASSERT_EQ(k.areaParams.size(), 2u);
    const TChartParam& left = k.areaParams[0];
    EXPECT_EQ(left.name, "left");
    EXPECT_TRUE(left.visible);
    EXPECT_TRUE(left.series->visible);
    EXPECT_EQ(left.series->xValues, (std::vector<double>{0, 0.02, 0.04, 0.06}));
    EXPECT_EQ(ys(left.series), (std::vector<double>{10, 20, 30, 40}));
    // "Autoscale XY" after building: the data plus a tenth of the y span.
    EXPECT_FLOAT_EQ(float(k.kineticsAxis.minValue), 0 - 4.0f);
    EXPECT_FLOAT_EQ(float(k.kineticsAxis.maxValue), 40 + 4.0f);

    // Marked frame 1: "left" divided by 20, "zero" holds 0 there and stays.
    k.normalize = true;
    k.currentFrame = 1;
    k.normalizeAreaSeries();
    const std::vector<double> normalized = ys(k.areaParams[0].series);
    ASSERT_EQ(normalized.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(normalized[i], 0.5 * double(i + 1), 1e-6) << i;
    EXPECT_EQ(ys(k.areaParams[1].series), (std::vector<double>{5, 0, 5, 5}));
    EXPECT_EQ(k.areaParams[0].multiplier, 1.0f) << "the stored records keep their multipliers";
    // A rebuild with "Normalize" on gives the records those multipliers.
    k.buildAreaSeries();
    EXPECT_FLOAT_EQ(k.areaParams[0].multiplier, 0.05f);
    EXPECT_EQ(k.areaParams[1].multiplier, 1.0f);
    // A marked frame past the kinetics leaves the multiplier at 1.
    k.currentFrame = 9;
    EXPECT_EQ(k.normalizeMultiplier(0), 1.0f);
}

TEST_F(ResultChartsTest, SignalCurvesStartHiddenStackedAndScaleTheirAxis) {
    fluorescence();
    doc->Signals.loadDefinitions("default");
    events({{0, 0}, {20, -1}, {40, 0}});
    ASSERT_GE(doc->Signals.count(), 2);
    TKineticsChart k(*doc, chart);
    k.rebuild();
    ASSERT_EQ(int32_t(k.signalParams.size()), doc->Signals.count());
    double highest = 0;
    for (int32_t i = 0; i < doc->Signals.count(); ++i) {
        const TChartParam& p = k.signalParams[size_t(i)];
        EXPECT_EQ(p.name, doc->Signals.getName(i));
        EXPECT_FALSE(p.visible);
        EXPECT_FALSE(p.series->visible);
        EXPECT_EQ(p.series->yAxis, &k.signalAxis);
        const ko::TFloatVector& v = *doc->Signals.getSignal(i);
        ASSERT_EQ(int32_t(p.series->yValues.size()), doc->Signals.getTimes().count());
        for (int32_t j = 0; j < v.count(); ++j) {
            EXPECT_FLOAT_EQ(float(p.series->yValues[size_t(j)]), v[j] * 490.0f + 500.0f * float(i));
            highest = std::max(highest, p.series->yValues[size_t(j)]);
        }
    }
    EXPECT_DOUBLE_EQ(k.signalAxis.maxValue, 1.1 * highest);
    // A rebuild replaces the curves, leaving none behind on the chart.
    const size_t onChart = chart.seriesList.size();
    k.rebuild();
    EXPECT_EQ(chart.seriesList.size(), onChart);
}

TEST_F(ResultChartsTest, MarkedFrameLineUsesTheFramesItWasChosenAmong) {
    fluorescence();
    // Thermal frames at other times: the line must not look its frame up there.
    for (int i = 0; i < 4; ++i) doc->IrFrames.addFrame(ko::TIME(1000000 + i * 500000), new ko::TFrameData(4, 4, 12, 2), 0);
    TKineticsChart k(*doc, chart);
    k.rebuild();
    chart.setMargins(ko::TChartMargins{50, 30, 15, 50});
    k.timeAxis.minValue = 0;
    k.timeAxis.maxValue = 0.06;
    ko::TRasterCanvas c(400, 200, ko::clWhite);
    chart.OnAfterPaint = [&](ko::TCanvas& canvas, const TRect& rect) { k.paintMarkedLine(canvas, rect); };
    chart.draw(c, TRect{0, 0, 400, 200});

    // A double click at the pixel of 41 ms marks frame 2 (40 ms).
    const int32_t x41 = ko::truncPixel(k.timeAxis.valueToPixel(0.041));
    ASSERT_TRUE(k.markFrameAt(x41));
    EXPECT_EQ(k.currentFrame, 2);
    ko::TIME t;
    ASSERT_TRUE(k.markedTime(t));
    EXPECT_EQ(t, ko::TIME(40000));

    ko::TRasterCanvas d(400, 200, ko::clWhite);
    chart.draw(d, TRect{0, 0, 400, 200});
    const int32_t x = ko::truncPixel(k.timeAxis.valueToPixel(0.04));
    const TRect plot = chart.plotRect(TRect{0, 0, 400, 200}, 1);
    const int32_t mid = (plot.Top + plot.Bottom) / 2;
    EXPECT_EQ(d.pixel(x, mid), ko::clBlack);
    EXPECT_EQ(d.pixel(x, plot.Top + 1), ko::clBlack);
}

TEST_F(ResultChartsTest, WithoutFluorescenceFramesTheMarkStaysAndTheLineFollowsThermalFrames) {
    addFrames();
    TKineticsChart k(*doc, chart);
    k.rebuild();
    EXPECT_DOUBLE_EQ(k.timeAxis.minValue, 0);
    EXPECT_DOUBLE_EQ(k.timeAxis.maxValue, 1.0);
    EXPECT_FALSE(k.markFrameAt(100));
    EXPECT_EQ(k.currentFrame, 0);
    ko::TIME t;
    ASSERT_TRUE(k.markedTime(t));
    EXPECT_EQ(t, ko::TIME(0));
    k.currentFrame = 3;
    EXPECT_FALSE(k.markedTime(t)) << "a frame past the list draws no line";
}

TEST_F(ResultChartsTest, PixelKineticsAutoscaleAndTheLogarithmicTimeAxis) {
    fluorescence();
    TKineticsChart k(*doc, chart);
    k.rebuild();
    k.showPixelKinetics(true, 1, 1);
    EXPECT_EQ(ys(k.localSeries), (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(k.localSeries->title, "Local");
    for (auto [show, normalize] : {std::pair{false, false}, {true, true}}) {
        k.normalize = normalize;
        k.showPixelKinetics(show, 1, 1);
        EXPECT_TRUE(k.localSeries->isEmpty()) << show << normalize;
    }
    k.normalize = false;

    // Autoscale Y over the visible curves only.
    k.areaParams[0].series->setVisible(false);
    k.autoscaleY();
    EXPECT_FLOAT_EQ(float(k.kineticsAxis.minValue), 0 - 0.5f);
    EXPECT_FLOAT_EQ(float(k.kineticsAxis.maxValue), 5 + 0.5f);
    k.timeAxis.minValue = -1;
    k.timeAxis.maxValue = 9;
    k.autoscaleX();
    EXPECT_DOUBLE_EQ(k.timeAxis.minValue, 0);
    EXPECT_FLOAT_EQ(float(k.timeAxis.maxValue), 0.06f);

    // "L/L": the linear axis starting at 0 stays; above 0 it switches.
    EXPECT_FALSE(k.switchTimeAxis());
    EXPECT_EQ(chart.getBottomAxis(), &k.timeAxis);
    k.timeAxis.minValue = 0.01;
    ASSERT_TRUE(k.switchTimeAxis());
    EXPECT_EQ(chart.getBottomAxis(), &k.logTimeAxis);
    EXPECT_EQ(k.localSeries->xAxis, &k.logTimeAxis);
    for (const TChartParam& p : k.areaParams) EXPECT_EQ(p.series->xAxis, &k.logTimeAxis);
    ASSERT_TRUE(k.switchTimeAxis());
    EXPECT_EQ(chart.getBottomAxis(), &k.timeAxis);
    for (const TChartParam& p : k.areaParams) EXPECT_EQ(p.series->xAxis, &k.timeAxis);
}

TEST_F(ResultChartsTest, HistogramPlotsOneBarFewerThanItsIntervals) {
    ko::TFloatMatrix picture(16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) picture.set(x, y, float(x + 16 * y));
    ko::TVxChart histogramChart;
    THistogramChart h(histogramChart);
    for (int32_t n : {8, 256}) {
        ko::THistogram histogram;
        histogram.compute(picture, n);
        h.plot(histogram, true, false, false);
        ASSERT_EQ(int32_t(h.series->xValues.size()), n - 1) << n;
        for (int32_t i = 1; i < n; ++i) {
            EXPECT_DOUBLE_EQ(h.series->xValues[size_t(i - 1)],
                             (double(histogram.binValue(i)) + double(histogram.binValue(i + 1))) * 0.5);
            EXPECT_EQ(h.series->yValues[size_t(i - 1)], double(histogram.at(i)));
        }
        EXPECT_LE(h.xAxis.minValue, h.series->xValues.front());
        EXPECT_GE(h.xAxis.maxValue, h.series->xValues.back());
    }
    ko::THistogram histogram;
    histogram.compute(picture, 64);
    h.plot(histogram, true, true, false);
    float lo = 0, hi = 0;
    THistogramAnalyzer::levelRange(histogram, 1.0f, lo, hi);
    EXPECT_EQ(h.xAxis.minValue, double(lo));
    EXPECT_EQ(h.xAxis.maxValue, double(hi));
    h.plot(histogram, false, false, false);
    EXPECT_TRUE(h.series->isEmpty());
}

// A picture of two areas on a background of 0: area 1 holds the lowest
// value (195), area 2 210 .. 337. Of the selected areas only, bin 0 is area
// 1's and has its bar; of the whole picture bin 0 is the background and
// has none. Either way the bars at both ends stand whole inside the plot.
TEST_F(ResultChartsTest, HistogramOfTheSelectedAreasPlotsTheLowestBinAndWholeEndBars) {
    ko::TFloatMatrix picture(32, 16);
    ko::TIntMatrix mask(32, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            const bool area1 = x < 8, area2 = x >= 8 && x < 16;
            picture.set(x, y, area1 ? 195.0f : area2 ? float(210 + (x - 8) * 16 + y) : 0.0f);
            *mask.at(x, y) = area1 || area2 ? 1 : 0;
        }
    ko::TVxChart histogramChart;
    histogramChart.Margins = ko::TChartMargins{50, 30, 10, 50};
    THistogramChart h(histogramChart);
    const struct {
        bool selectedOnly;
        double firstCount;  // the first bar's
        size_t bars;
    } cases[] = {{true, 8 * 16, 16}, {false, 0, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selectedOnly ? "Select Only" : "the whole picture");
        ko::THistogram histogram;
        if (c.selectedOnly)
            ASSERT_TRUE(histogram.compute(picture, mask, 16));
        else
            histogram.compute(picture, 16);
        h.plot(histogram, true, false, c.selectedOnly);
        ASSERT_EQ(h.series->xValues.size(), c.bars);
        const int32_t first = c.selectedOnly ? 0 : 1;
        double sum = 0;
        for (double v : h.series->yValues) sum += v;
        // every pixel of the areas has its bar; of the whole picture, every
        // one but the background's
        EXPECT_EQ(sum, c.selectedOnly ? 16.0 * 16 : 32.0 * 16 - histogram.at(0));
        EXPECT_EQ(h.series->yValues.front(), c.selectedOnly ? c.firstCount : double(histogram.at(1)));
        EXPECT_EQ(h.xAxis.minValue, double(histogram.binValue(first)));
        EXPECT_EQ(h.xAxis.maxValue, double(histogram.binValue(16)));

        // Drawn: a row through every bar's foot shows the end bars whole,
        // as wide as the others, inside the frame.
        ko::TRasterCanvas canvas(640, 300, ko::clWhite);
        const TRect all = Rect(0, 0, 640, 300);
        histogramChart.draw(canvas, all);
        const TRect plot = histogramChart.plotRect(all, 1);
        const int32_t y = int32_t(h.yAxis.valueToPixel(0)) - 1;
        std::vector<std::pair<int32_t, int32_t>> runs;  // [from, to) of bar colour
        for (int32_t x = plot.Left; x < plot.Right; ++x) {
            if (canvas.pixel(x, y) != ko::TColor(255)) continue;
            if (!runs.empty() && runs.back().second == x)
                ++runs.back().second;
            else
                runs.push_back({x, x + 1});
        }
        const std::vector<double>& counts = h.series->yValues;
        ASSERT_EQ(runs.size(), size_t(std::count_if(counts.begin(), counts.end(), [](double v) { return v > 0; })));
        ASSERT_GE(runs.size(), 2u);
        int32_t width = 0;
        for (auto [from, to] : runs) width = std::max(width, to - from);
        EXPECT_GT(width, 20);
        if (counts.front() > 0) {
            EXPECT_GE(runs.front().second - runs.front().first, width - 1);
            EXPECT_GT(runs.front().first, plot.Left);
        }
        ASSERT_GT(counts.back(), 0);
        EXPECT_GE(runs.back().second - runs.back().first, width - 1);
        EXPECT_LT(runs.back().second, plot.Right - 1);
    }
}

}  // namespace

namespace {

TEST_F(ResultChartsTest, WithoutFramesThereAreNoCheckpointMarks) {
    TKineticsChart empty(*doc, chart);
    doc->Checkpoints.add(TFsCheck(ko::TIME(40000), "B"));
    empty.showCheckpoints(true);
    EXPECT_TRUE(empty.checkpointLabels->xLabels.empty());  // no frames: no marks
}

// The check-point marks: one per check point at its time in seconds, in
// list order, only with "Checkpoint" on; drawn on the plot and moved to the
// logarithmic axis with the curves.
TEST_F(ResultChartsTest, CheckpointMarksShowTheListInOrder) {
    fluorescence();
    doc->Checkpoints.add(TFsCheck(ko::TIME(40000), "B"));
    doc->Checkpoints.add(TFsCheck(ko::TIME(-5), "A"));
    doc->Checkpoints.add(TFsCheck(ko::TIME(20000), "Fm max"));
    TKineticsChart k(*doc, chart);
    k.rebuild();
    k.showCheckpoints(true);
    const std::vector<ko::LabelPoint>& marks = k.checkpointLabels->xLabels;
    ASSERT_EQ(marks.size(), 3u);
    const std::pair<double, const char*> expected[] = {{0.04, "B"}, {-5e-6, "A"}, {0.02, "Fm max"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(marks[i].x, expected[i].first) << i;
        EXPECT_EQ(marks[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(k.checkpointLabels->xAxis, &k.timeAxis);
    EXPECT_EQ(k.checkpointLabels->yAxis, &k.kineticsAxis);
    // the marks do not widen the curves' autoscale
    k.autoscaleX();
    EXPECT_DOUBLE_EQ(k.timeAxis.minValue, 0);

    // drawn on the plot: the chart's picture differs with and without them
    ko::TRasterCanvas with(400, 300), without(400, 300);
    chart.draw(with, Rect(0, 0, 400, 300));
    k.showCheckpoints(false);
    EXPECT_TRUE(marks.empty());
    chart.draw(without, Rect(0, 0, 400, 300));
    EXPECT_NE(with.pixels(), without.pixels());

    k.showCheckpoints(true);
    k.timeAxis.minValue = 0.01;
    ASSERT_TRUE(k.switchTimeAxis());
    EXPECT_EQ(k.checkpointLabels->xAxis, &k.logTimeAxis);
    EXPECT_EQ(marks.size(), 3u);
    ASSERT_TRUE(k.switchTimeAxis());
    EXPECT_EQ(k.checkpointLabels->xAxis, &k.timeAxis);
}

}  // namespace

namespace {

// A double click on an area turns its curve off and on again; an area
// without a curve changes nothing.
TEST_F(ResultChartsTest, AnAreasCurveTurnsOverOnItsDoubleClick) {
    fluorescence();
    TKineticsChart k(*doc, chart);
    k.rebuild();
    ASSERT_TRUE(k.toggleArea(1));
    EXPECT_FALSE(k.areaParams[1].visible);
    EXPECT_FALSE(k.areaParams[1].series->visible);
    EXPECT_TRUE(k.areaParams[0].visible);
    ASSERT_TRUE(k.toggleArea(1));
    EXPECT_TRUE(k.areaParams[1].visible && k.areaParams[1].series->visible);
    EXPECT_FALSE(k.toggleArea(2));
    EXPECT_FALSE(k.toggleArea(-1));
}

}  // namespace
