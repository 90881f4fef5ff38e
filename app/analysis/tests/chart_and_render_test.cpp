/*
 * Checks the curve editor of the chart and the routines that turn picture values into colours. The
 * editor tests run typed text and toggles through the records into real chart series, where the
 * callbacks replot and count. The rendering tests first derive a value range from stored per-area
 * results, then paint small hand-made pictures, so each expected colour can be worked out from
 * value, range and palette size. Both halves also feed in short lists, missing objects and values
 * that are not finite.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "app/analysis/analyse_render.h"
#include "app/analysis/chart_params.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "controls/chart.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"
#include "processing/image_export.h"

using namespace verdilux;

namespace {

// Editor row r stands for params[r - 1], because row 0 is the header. The columns used below are 0
// name, 1 visible, 3 shift, 4 multiplier and 5 mark.
class ChartEditorTest : public ::testing::Test {
protected:
    ChartEditorTest() {
        times.add(ko::TIME(0));
        times.add(ko::TIME(500000));
        values.add(2.0f);
        values.add(4.0f);
        for (int i = 0; i < 3; ++i) {
            TChartParam p;
            p.name = "area" + std::to_string(i);
            p.visible = true;
            p.times = &times;
            p.values = &values;
            p.series = new ko::TVxLineSeries(&chart, &y, &x);
            // The callback gets the changed record itself, so one function serves all three
            // curves; replots then tells how many edits reached a curve.
            p.onChange = [this](TChartParam& changed) {
                ++replots;
                changed.replot();
            };
            params.push_back(p);
        }
        // The editor works on this list itself and not on a copy: the tests later resize params
        // directly and expect the rows to follow.
        editor.showParams(params);
        editor.onChange = [this] { ++changes; };
    }
    // Members are destroyed in reverse order, so the axes go before the chart. Clearing it here
    // empties the chart while the axes its series were built with still exist.
    ~ChartEditorTest() override { chart.clear(); }

    ko::TVxChart chart;
    ko::TVxLinAxis y, x;
    ko::TTimeVector times;
    ko::TFloatVector values;
    TChartParams params;
    TChartParamEditor editor;
    int replots = 0;
    int changes = 0;
};

TEST_F(ChartEditorTest, TypedNumbersReplotTheCurve) {
    // Comma and point both serve as decimal sign, text after the number is ignored, and text
    // without a number gives 0.
    for (auto [text, v] : {std::pair{"0,5", 0.5f}, {"2.25", 2.25f}, {"abc", 0.0f}, {"-3e1x", -30.0f}, {"", 0.0f}})
        EXPECT_EQ(parseEditNumber(text), v) << text;
    ASSERT_TRUE(editor.canEdit(1, 4));
    EXPECT_FALSE(editor.canEdit(0, 4));
    EXPECT_FALSE(editor.canEdit(1, 0));
    EXPECT_EQ(editor.editText(1, 4), "1");
    editor.setEditText(1, 4, "0,5");
    editor.setEditText(1, 3, "10");
    EXPECT_EQ(params[0].multiplier, 0.5f);
    EXPECT_EQ(params[0].yShift, 10.0f);
    EXPECT_EQ(replots, 2);
    ASSERT_EQ(params[0].series->yValues.size(), 2u);
    // The times are in microseconds and the curve's x values in seconds, so 500000 becomes 0.5.
    // The multiplier applies before the shift: 4 x 0.5 + 10 = 12.
    EXPECT_EQ(params[0].series->xValues[1], 0.5);
    EXPECT_EQ(params[0].series->yValues[1], 12.0);
    EXPECT_EQ(editor.cellText(1, 3), "10");
    EXPECT_EQ(editor.cellText(1, 5), "No");
    EXPECT_EQ(editor.cellText(2, 1), "true");
    params[1].multiplier = 1.0f / 3.0f;
    EXPECT_EQ(editor.cellText(2, 4), "0.33333334");
}

TEST_F(ChartEditorTest, EnableAndSetOnOffFollowTheRecords) {
    EXPECT_TRUE(editor.toggleVisible(2, 1));
    EXPECT_FALSE(params[1].visible);
    EXPECT_FALSE(params[1].series->visible);
    EXPECT_FALSE(editor.toggleVisible(2, 0));  // "Name" and "Mark" change nothing
    EXPECT_FALSE(editor.toggleVisible(2, 5));
    // Setting the field alone is not enough; enableChanged() carries it to the series. A series
    // shows only if the editor is enabled and its record is visible, so the records keep their own
    // flags meanwhile.
    editor.enabled = false;
    editor.enableChanged();
    for (const TChartParam& p : params) EXPECT_FALSE(p.series->visible);
    EXPECT_TRUE(params[0].visible);
    editor.setAll(false);
    editor.setAll(true);
    for (const TChartParam& p : params) {
        EXPECT_TRUE(p.visible);
        EXPECT_FALSE(p.series->visible);
    }
    editor.enabled = true;
    editor.enableChanged();
    for (const TChartParam& p : params) EXPECT_TRUE(p.series->visible);
    // One successful toggle, two enableChanged() and two setAll() calls make five; the refused
    // toggles do not count.
    EXPECT_EQ(changes, 5);
}

// A list rebuilt shorter while the editor is open: the rows follow it and
// nothing reads past its end.
TEST_F(ChartEditorTest, RowsFollowAShrunkenList) {
    EXPECT_EQ(editor.rowCount(), 4);
    chart.clear();
    params.resize(1);
    // The chart has let go of its series, so the remaining record must not keep the old pointer.
    params[0].series = nullptr;
    EXPECT_EQ(editor.rowCount(), 2);
    EXPECT_EQ(editor.cellText(3, 0), "");
    EXPECT_FALSE(editor.toggleVisible(3, 1));
    editor.setEditText(3, 4, "7");
    EXPECT_EQ(editor.record(3), nullptr);
    EXPECT_EQ(editor.cellText(1, 0), "area0");
    EXPECT_EQ(params[0].getColor(), 0u);  // no series: no colour
    params[0].setColor(0xFF);
    params.clear();
    // An empty list still has the header and one blank row, and that row has no record to toggle.
    EXPECT_EQ(editor.rowCount(), 2);
    EXPECT_FALSE(editor.toggleVisible(1, 1));
}

// A picture 0..99 over two areas; area 1 has no average.
class RenderTest : public vxanalysis::AnalysisTest {
protected:
    void SetUp() override {
        AnalysisTest::SetUp();
        ko::TSubPicList& list = doc->Scripts.pictures();
        list.add("p", "", 4, true, 3);
        // The three floats are the area's minimum, maximum and mean, as the ranges expected below
        // show.
        list.setResult(0, 0, 1.0f, 9.0f, 5.0f, 0, 0);
        list.setResult(0, 1, 2.0f, 20.0f, 11.0f, 0, 0);
        list.setAverage(0, 0, 6.5f);
        palette.setCount(4096);
        // Every entry gets a different value, so a match with one table entry pins down the exact
        // palette step.
        for (int32_t i = 0; i < 4096; ++i) palette.setColor(i, uint32_t(i));
        // A run is row, first column, last column. The run from -3 starts left of the picture and
        // makes the painters clip.
        a0 = vxanalysis::areaOf("a", {{0, 0, 1}, {1, -3, 1}});
        a1 = vxanalysis::areaOf("b", {{2, 2, 99}, {9, 0, 0}});
    }
    ko::TPalette palette;
    ko::iptr<ko::TArea> a0, a1;
};

TEST_F(RenderTest, RangeStepOfTheThreeModes) {
    TRangeRequest rq;
    rq.selected = {true, true};
    rq.mode = dmByPixel;
    TRangeStep s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_EQ(s.min, 1.0f);
    EXPECT_EQ(s.max, 20.0f);
    rq.mode = dmByObject;
    // By object the range spans the areas' means, 5 and 11, not their pixel extremes.
    s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_EQ(s.min, 5.0f);
    EXPECT_EQ(s.max, 11.0f);
    EXPECT_FALSE(s.fallback);
    rq.mode = dmByAverage;  // area 1 falls back to its mean
    s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_EQ(s.min, 6.5f);
    EXPECT_EQ(s.max, 11.0f);
    EXPECT_TRUE(s.fallback);
    // no selected area: 0 .. 0
    rq.selected = {false};
    rq.mode = dmByPixel;
    // The selection list is shorter than the two areas; an area without an entry counts as not
    // selected.
    s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_EQ(s.limitMin, 0.0f);
    EXPECT_EQ(s.limitMax, 0.0f);
    // manual: the stored values cut to three decimals; the limits stay
    rq.selected = {true, true};
    rq.settings.modes[0] = {true, 0.12345f, 7.77777f};
    s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_TRUE(s.manual);
    EXPECT_FLOAT_EQ(s.min, 0.123f);
    // The third decimal is rounded, not truncated: 7.77777 gives 7.778.
    EXPECT_FLOAT_EQ(s.max, 7.778f);
    EXPECT_EQ(s.limitMax, 20.0f);
    // optimal range: the histogram's range in pixel mode
    rq.settings = {};
    rq.optimalRange = true;
    rq.haveHistogramRange = true;
    rq.histogramMin = 2.5f;
    rq.histogramMax = 3.5f;
    s = rangeStep(doc->Pictures, 2, rq);
    EXPECT_EQ(s.min, 2.5f);
    // The histogram narrows only the range used for colouring; the limits still come from the
    // areas.
    EXPECT_EQ(s.limitMin, 1.0f);
    // group colour: the group's ranges
    rq.groupColor = true;
    rq.mode = dmByObject;
    s = rangeStep(doc->Pictures, 2, rq);
    // The histogram range is still set in the request, yet the group's range is the one used here.
    EXPECT_TRUE(s.usedGroup);
    float lo = 0, hi = 0;
    ASSERT_TRUE(doc->Pictures.getGroupRange2(4, lo, hi));
    EXPECT_EQ(s.min, lo);
    EXPECT_EQ(s.max, hi);
    EXPECT_FLOAT_EQ(dec3(1.23456f), 1.235f);
    EXPECT_FLOAT_EQ(dec3(-1.0004f), -1.0f);
}

// A stored picture may hold any float, and the range edits any number: a
// pixel that is no number or infinite, and a range near the floats' limits,
// still find a grey and a colour.
TEST_F(RenderTest, PicturesAndRangesAtTheEdgesOfTheFloats) {
    const float big = FLT_MAX, inf = INFINITY, nan = NAN;
    ko::TFloatMatrix picture(5, 1);
    const float v[] = {nan, -inf, 0, 1, inf};
    std::memcpy(picture.elements(), v, sizeof v);
    TBitmap24 bmp;
    paintBackground(picture, false, bmp);
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(bmp.at(x, 0), ko::RGB_PIXEL(0, 0, 0)) << x;  // no scale: all at the minimum
    const float w[] = {nan, -big, 0, 1, big};
    std::memcpy(picture.elements(), w, sizeof w);
    paintBackground(picture, false, bmp);
    EXPECT_EQ(bmp.at(0, 0), ko::RGB_PIXEL(0, 0, 0));
    // The span from -FLT_MAX to FLT_MAX is itself too large for a float, yet 0 must land in the
    // middle: 127.5, truncated to 127.
    EXPECT_EQ(bmp.at(2, 0), ko::RGB_PIXEL(127, 127, 127));
    EXPECT_EQ(bmp.at(4, 0), ko::RGB_PIXEL(255, 255, 255));

    // Any NaN or infinity, in the value or in a bound, gives step 0. Finite values scale to
    // 0..4095 and truncate: 5 in 0..10 is 2047.5, so 2047.
    const struct {
        float value, min, max;
        int32_t step;
    } cases[] = {
        {big, -big, big, 4095}, {0, -big, big, 2047},   {-big, -big, big, 0}, {big, 0, big, 4095},
        {0, -big, 0, 4095},     {1, -inf, inf, 0},      {inf, 0, inf, 0},     {1, nan, 2, 0},
        {1, 0, nan, 0},         {nan, -big, big, 0},    {5, 0, 10, 2047},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paletteStep(c.value, c.min, c.max), c.step) << c.value << " " << c.min << " " << c.max;
}

TEST_F(RenderTest, DisplayModesPaintAlongTheRuns) {
    ko::TFloatMatrix picture(100, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 100; ++x) *picture.at(x, y) = float(x);
    TBitmap24 bmp;
    paintBackground(picture, false, bmp);
    EXPECT_EQ(bmp.at(99, 5), ko::RGB_PIXEL(255, 255, 255));
    // 50 x 255 / 99 = 128.8, truncated to 128.
    EXPECT_EQ(bmp.at(50, 5), ko::RGB_PIXEL(128, 128, 128));
    const std::vector<ko::RGB_PIXEL> table = colorTable(palette);
    const std::vector<const ko::TArea*> areas = {a0.get(), a1.get()};
    paintByPixel(bmp, picture, areas, {true, false}, 0.0f, 99.0f, table);
    EXPECT_EQ(bmp.at(1, 0), table[size_t(1 * 4095 / 99)]);
    // The run starting at -3 is clipped, so column 0 is painted with its own value 0.
    EXPECT_EQ(bmp.at(0, 1), table[0]);
    EXPECT_EQ(bmp.at(2, 1), ko::RGB_PIXEL(5, 5, 5));  // the background: 2 * 255 / 99
    // Area 1 is not selected, so both its runs turn grey instead of keeping the background.
    EXPECT_EQ(bmp.at(50, 2), kGrey75);
    EXPECT_EQ(bmp.at(0, 9), kGrey75);

    // by object: values held to the edits' range, colours handed back
    const std::vector<ko::RGB_PIXEL> colors =
        paintByObject(bmp, areas, {true, true}, {50.0f, -1.0f}, 0.0f, 40.0f, 0.0f, 100.0f, &palette);
    // 50 is first held to the upper edit bound 40, then placed in the scale 0..100, which gives
    // 0.4; -1 is held to 0.
    EXPECT_EQ(colors[0], palette.colorAt(0.4f));
    EXPECT_EQ(colors[1], palette.colorAt(0.0f));
    EXPECT_EQ(bmp.at(1, 1), colors[0]);
    EXPECT_EQ(bmp.at(70, 2), colors[1]);
    // A scale of no width (5..5) leaves no position in the palette, so even the selected area
    // becomes grey.
    const std::vector<ko::RGB_PIXEL> grey = paintByObject(bmp, areas, {true}, {1, 2}, 0, 1, 5.0f, 5.0f, &palette);
    EXPECT_EQ(grey[0], kGrey75);
    EXPECT_EQ(bmp.at(70, 2), kGrey75);
    EXPECT_EQ(paintByObject(bmp, areas, {true, true}, {1, 2}, 0, 9, 0, 9, nullptr)[0], kGrey75);
}

TEST_F(RenderTest, ThumbnailRenderersKeepUnmaskedPixels) {
    ko::TFloatMatrix picture(3, 1);
    *picture.at(0, 0) = 5.0f;
    *picture.at(1, 0) = std::numeric_limits<float>::quiet_NaN();
    *picture.at(2, 0) = 5.0f;
    // A label is the area's index plus one; 0 marks a pixel outside the areas, which the renderers
    // leave as it was.
    ko::TIntMatrix mask(3, 1);
    *mask.at(0, 0) = 1;
    *mask.at(1, 0) = 300;
    *mask.at(2, 0) = 0;
    TBitmap24 bmp;
    bmp.setSize(3, 1);
    bmp.at(2, 0) = ko::RGB_PIXEL(1, 2, 3);
    const std::vector<ko::RGB_PIXEL> table = colorTable(palette);
    renderByPalette(bmp, picture, mask, 5.0f, 5.0f, table);  // min = max: the first colour
    EXPECT_EQ(bmp.at(0, 0), table[0]);
    EXPECT_EQ(bmp.at(1, 0), table[0]);
    EXPECT_EQ(bmp.at(2, 0), ko::RGB_PIXEL(1, 2, 3));
    renderByPalette(bmp, picture, mask, 0.0f, 10.0f, table);
    EXPECT_EQ(bmp.at(0, 0), table[2047]);

    // label 300 is its own object, not object 44
    std::vector<ko::RGB_PIXEL> colors(300, ko::RGB_PIXEL(9, 9, 9));
    // Label 300 reads entry 299. Cut to a byte it would be 300 - 256 = 44 and pick up the filler
    // colour (9, 9, 9).
    colors[299] = ko::RGB_PIXEL(200, 0, 0);
    colors[0] = ko::RGB_PIXEL(0, 200, 0);
    renderByObject(bmp, mask, colors);
    EXPECT_EQ(bmp.at(0, 0), ko::RGB_PIXEL(0, 200, 0));
    EXPECT_EQ(bmp.at(1, 0), ko::RGB_PIXEL(200, 0, 0));
    EXPECT_EQ(bmp.at(2, 0), ko::RGB_PIXEL(1, 2, 3));
    renderByObject(bmp, mask, {ko::RGB_PIXEL(7, 7, 7)});  // no colour for 300: kept
    EXPECT_EQ(bmp.at(1, 0), ko::RGB_PIXEL(200, 0, 0));
}

}  // namespace
