#include "controls/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "base/raster_canvas.h"
#include "base/tick_step.h"
#include "controls/chart_series.h"

using namespace ko;

namespace {

// Rows (or columns) where a pixel has the colour.
std::vector<int32_t> rowsWith(const TRasterCanvas& c, int32_t x, TColor color) {
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < c.height(); ++y)
        if (c.pixel(x, y) == color) rows.push_back(y);
    return rows;
}

std::vector<int32_t> columnsWith(const TRasterCanvas& c, int32_t y, TColor color) {
    std::vector<int32_t> cols;
    for (int32_t x = 0; x < c.width(); ++x)
        if (c.pixel(x, y) == color) cols.push_back(x);
    return cols;
}

TRasterCanvas canvas(int32_t w, int32_t h) {
    TRasterCanvas c(w, h, clWhite);
    c.Font.Color = clRed;
    return c;
}

TChartMargins formMargins() {
    TChartMargins m;
    m.Left = 50, m.Top = 30, m.Right = 10, m.Bottom = 50;
    return m;
}

// A chart as the tabs hold it: form margins, a left and a bottom axis.
struct Fixture {
    TVxChart chart;
    TVxLinAxis left, bottom;
    Fixture() {
        chart.Margins = formMargins();
        chart.setLeftAxis(&left);
        chart.setBottomAxis(&bottom);
    }
    ~Fixture() { chart.clear(); }
};

}  // namespace

TEST(ChartAxis, TickStepTable) {
    ASSERT_EQ(std::size(tickStepTable), 41u);
    for (size_t i = 1; i < 41; ++i) EXPECT_LT(tickStepTable[i - 1], tickStepTable[i]);
    const struct {
        double span, pixels, step;
    } cases[] = {{10, 400, 2},     {1, 500, 0.25},  {0.75, 100, 0.5}, {2.25, 100, 2}, {1e-9, 100, 1e-6},
                 {1e12, 100, 5e6}, {30, 100, 25},   {0, 100, 1e-6},   {10, 0, 1e-6}};
    for (const auto& c : cases) EXPECT_EQ(tickStep(c.span, c.pixels), c.step) << c.span << " / " << c.pixels;
    // The shared walk keeps the first entry on a tie with a later one.
    const double table[] = {1, 3};
    EXPECT_EQ(nearestTickStep(2, 100, table), 1);
    EXPECT_EQ(nearestTickStep(2.01, 100, table), 3);
}

TEST(ChartAxis, LinearBottomAxisTicksLabelsAndTitle) {
    // Rectangle 461 wide with margins 50 and 10: the band runs from 50 to 450.
    TRasterCanvas c = canvas(461, 200);
    TVxLinAxis axis;
    axis.minValue = 0, axis.maxValue = 10;
    axis.title = "t";
    axis.draw(c, 0, 0, 461, 200, 3, formMargins());
    EXPECT_EQ(axis.pixelAtMin, 50);
    EXPECT_EQ(axis.pixelAtMax, 450);
    EXPECT_EQ(axis.tickPixels, (std::vector<int32_t>{50, 130, 210, 290, 370, 450}));
    const int32_t bandTop = 150;
    // Majors 10 long, minors (every 0.4: 16 pixels) 5 long, downward from the band top.
    EXPECT_EQ(rowsWith(c, 130, clBlack).size(), 10u);
    EXPECT_EQ(c.pixel(66, bandTop + 4), clBlack);
    EXPECT_EQ(c.pixel(66, bandTop + 5), clWhite);
    EXPECT_EQ(c.pixel(74, bandTop), clWhite);
    // "10" centred under 450 (12 wide), 12 below the band top.
    EXPECT_EQ(c.pixel(445, bandTop + 13), clRed);
    EXPECT_EQ(c.pixel(443, bandTop + 13), clWhite);
    // The title ends 2 pixels before the right edge, in the lower third.
    const int32_t ty = 200 - 50 / 3 - 11 / 2;
    EXPECT_EQ(c.pixel(461 - 2 - 6 + 1, ty + 1), clRed);
}

TEST(ChartAxis, LinearLeftAxisQuarterSteps) {
    // Left band from y 30 to 530 - 50 - 1 = 479... choose a band of 500 pixels.
    TRasterCanvas c = canvas(100, 581);
    TVxLinAxis axis;
    axis.minValue = 0, axis.maxValue = 1;
    axis.draw(c, 0, 0, 100, 581, 0, formMargins());
    EXPECT_EQ(axis.pixelAtMin, 530);
    EXPECT_EQ(axis.pixelAtMax, 30);
    EXPECT_EQ(axis.tickPixels, (std::vector<int32_t>{530, 405, 280, 155, 30}));
    // Ticks point left from x = 50; the label "0.75" ends 12 pixels before them.
    EXPECT_EQ(c.pixel(41, 155), clBlack);
    EXPECT_EQ(c.pixel(40, 155), clWhite);
    EXPECT_EQ(c.pixel(50 - 12 - 2, 155), clRed);
    EXPECT_EQ(c.pixel(50 - 12 - 24 + 1, 155), clRed);
    EXPECT_EQ(c.pixel(50 - 12 - 24 - 1, 155), clWhite);
}

TEST(ChartAxis, ZeroBandDrawsNothingNotEvenTheTitle) {
    TRasterCanvas c = canvas(60, 60);
    TVxLinAxis axis;
    axis.title = "value";
    TChartMargins m;
    m.Left = 30, m.Right = 29;  // the bottom band is 60 - 29 - 1 - 30 = 0 long
    axis.draw(c, 0, 0, 60, 60, 3, m);
    EXPECT_TRUE(axis.tickPixels.empty());
    EXPECT_EQ(c.countColor(clWhite), 60 * 60);
}

TEST(ChartAxis, HugeSpansAndIndicesBeyond32BitsDrawOnlyTheTitle) {
    const struct {
        double min, max;
    } cases[] = {{0, 1e13}, {1e300, 1e300 + 1e290}, {-1e20, 1e20}, {1e16, 1e16 + 1}};
    for (const auto& k : cases) {
        TRasterCanvas c = canvas(461, 200);
        TVxLinAxis axis;
        axis.minValue = k.min, axis.maxValue = k.max;
        axis.title = "x";
        axis.draw(c, 0, 0, 461, 200, 3, formMargins());
        EXPECT_TRUE(axis.tickPixels.empty()) << k.min << " " << k.max;
        EXPECT_EQ(rowsWith(c, 50, clBlack).size(), 0u);
        EXPECT_EQ(c.countColor(clRed), 4 * 9);  // the title's one glyph
    }
}

TEST(ChartAxis, LogarithmicMapping) {
    TVxLogAxis axis;
    axis.minValue = 1, axis.maxValue = 1000;
    axis.pixelAtMin = 0, axis.pixelAtMax = 300;
    EXPECT_NEAR(axis.valueToPixel(10), 100, 1e-9);
    EXPECT_NEAR(axis.pixelToValue(150), 31.6227766, 1e-6);
    EXPECT_EQ(axis.valueToPixel(0), 0);
    axis.minValue = 0;
    EXPECT_EQ(axis.valueToPixel(10), 0);
    EXPECT_EQ(axis.pixelToValue(150), 0);

    TVxLinAxis lin;
    lin.pixelAtMin = 5, lin.pixelAtMax = 5;
    EXPECT_EQ(lin.pixelToValue(3), 0);
    lin.minValue = lin.maxValue = 2;
    EXPECT_EQ(lin.valueToPixel(3), 0);
}

TEST(ChartAxis, LogarithmicAxisDrawsOnlyAtTheBottom) {
    for (char code : {0, 1, 2}) {
        TRasterCanvas c = canvas(461, 200);
        TVxLogAxis axis;
        axis.minValue = 1, axis.maxValue = 1000;
        axis.title = "time [s]";
        axis.tickPixels = {1, 2};
        axis.draw(c, 0, 0, 461, 200, code, formMargins());
        EXPECT_TRUE(axis.tickPixels.empty());
        EXPECT_EQ(c.countColor(clWhite), 461 * 200);
    }
    TRasterCanvas c = canvas(461, 200);
    TVxLogAxis axis;
    axis.minValue = 1, axis.maxValue = 1000;  // step 250 on the linear range
    axis.draw(c, 0, 0, 461, 200, 3, formMargins());
    ASSERT_EQ(axis.tickPixels.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(axis.tickPixels[i], int32_t(axis.valueToPixel(250.0 * double(i + 1)))) << i;
}

TEST(ChartAxis, ExtentsByMode) {
    TVxChart chart;
    TVxLinAxis y, x;
    TVxLineSeries a(&chart, &y, &x), b(&chart, &y, &x), empty(&chart, &y, &x);
    a.addXY(1, 5), a.addXY(2, -3);
    b.addXY(0.5, 9), b.addXY(7, 4);
    EXPECT_EQ(y.getMinY(0), -3);
    EXPECT_EQ(y.getMaxY(1), 9);
    EXPECT_EQ(x.getMinX(1), 0.5);
    EXPECT_EQ(x.getMaxX(1), 7);
    b.visible = false;
    EXPECT_EQ(y.getMaxY(1), 5);
    EXPECT_EQ(y.getMaxY(0), 9);
    a.visible = false;
    EXPECT_EQ(y.getMinY(1), 0);  // only hidden series and an empty one
    EXPECT_EQ(y.getMinY(0), -3);
    EXPECT_EQ(y.getMaxY(2), 0);
    TVxLinAxis none;
    EXPECT_EQ(none.getMaxX(0), 0);
}

TEST(Chart, ZoomToValuesAndToTheData) {
    Fixture f;
    f.chart.zoomLog(5, 1, 10, 2);
    EXPECT_EQ(f.bottom.minValue, 1);
    EXPECT_EQ(f.bottom.maxValue, 5);
    EXPECT_EQ(f.left.minValue, 2);
    EXPECT_EQ(f.left.maxValue, 10);

    auto* hidden = new TVxLineSeries(&f.chart, &f.left, &f.bottom);
    hidden->addXY(100, 100);
    hidden->visible = false;
    new TVxLineSeries(&f.chart, &f.left, &f.bottom);  // empty
    f.chart.zoomToNormal();
    EXPECT_EQ(f.left.maxValue, 10);

    auto* flat = new TVxLineSeries(&f.chart, &f.left, &f.bottom);
    for (int i = 0; i < 3; ++i) flat->addXY(2, 5);
    f.chart.zoomToNormal();
    EXPECT_FLOAT_EQ(float(f.left.minValue), 3.8f);
    EXPECT_FLOAT_EQ(float(f.left.maxValue), 6.2f);
    EXPECT_EQ(f.bottom.minValue, 1);
    EXPECT_EQ(f.bottom.maxValue, 3);

    // Bars keep the zero line in the range.
    auto* bars = new TVxBarSeries(&f.chart, &f.left, &f.bottom);
    bars->addXY(2, 20);
    f.chart.zoomToNormal();
    EXPECT_FLOAT_EQ(float(f.left.minValue), -2.0f);
    EXPECT_FLOAT_EQ(float(f.left.maxValue), 22.0f);
}

TEST(Chart, ZoomAndPanWithoutBothAxesDoNothing) {
    TVxChart chart;
    chart.Margins = formMargins();
    TRasterCanvas surface = canvas(400, 300);
    chart.setSurface(&surface);
    TVxLinAxis left;
    chart.setLeftAxis(&left);
    TVxLineSeries line(&chart, &left, nullptr);
    line.addXY(1, 1);
    line.addXY(2, 3);
    chart.zoomFyz(60, 40, 200, 200);
    chart.zoomLog(1, 2, 3, 4);
    chart.zoomToNormal();
    chart.moveBy(1, 2, 3, 4);
    chart.mouseDown(cbLeft, 100, 100);
    chart.mouseMove(200, 200);
    chart.mouseUp(cbLeft, 200, 200);
    chart.mouseDown(cbRight, 100, 100);
    chart.mouseMove(150, 180);
    chart.mouseUp(cbRight, 150, 180);
    EXPECT_EQ(left.minValue, 0);
    EXPECT_EQ(left.maxValue, 1000);
    chart.draw(surface, Rect(0, 0, 400, 300));
}

TEST(Chart, MouseZoomAndPan) {
    Fixture f;
    TRasterCanvas surface = canvas(460, 380);
    f.chart.setSurface(&surface);
    f.left.minValue = 0, f.left.maxValue = 300;
    f.bottom.minValue = 0, f.bottom.maxValue = 400;
    f.chart.draw(surface, Rect(0, 0, 460, 380));  // bottom 50..449, left 329..30
    int downs = 0;
    f.chart.OnMouseDown = [&](TChartButton, int32_t, int32_t) { ++downs; };

    // A press outside the plot starts nothing and raises nothing.
    f.chart.mouseDown(cbLeft, 10, 100);
    EXPECT_FALSE(f.chart.zooming);
    EXPECT_EQ(downs, 0);
    // A drag of 4 pixels in one direction does not zoom.
    f.chart.mouseDown(cbLeft, 100, 100);
    EXPECT_EQ(downs, 1);
    f.chart.mouseMove(104, 200);
    const int64_t before = f.chart.invalidations;
    f.chart.mouseUp(cbLeft, 104, 200);
    EXPECT_FALSE(f.chart.zooming);
    EXPECT_EQ(f.bottom.maxValue, 400);
    EXPECT_EQ(f.chart.invalidations, before);
    // A release outside the plot zooms to the last point inside.
    f.chart.mouseDown(cbLeft, 150, 100);
    f.chart.mouseMove(250, 200);
    f.chart.mouseUp(cbLeft, 455, 375);
    EXPECT_DOUBLE_EQ(f.bottom.minValue, (150 - 50) * 400.0 / 399);
    EXPECT_DOUBLE_EQ(f.bottom.maxValue, (250 - 50) * 400.0 / 399);
    EXPECT_DOUBLE_EQ(f.left.maxValue, (329 - 100) * 300.0 / 299);
    EXPECT_DOUBLE_EQ(f.left.minValue, (329 - 200) * 300.0 / 299);

    // A right press anywhere pans; moving down raises both left limits.
    f.chart.zoomLog(0, 400, 0, 300);
    f.chart.draw(surface, Rect(0, 0, 460, 380));
    f.chart.mouseDown(cbRight, 5, 5);
    EXPECT_EQ(downs, 3);
    EXPECT_TRUE(f.chart.panning);
    f.chart.mouseMove(5, 15);
    EXPECT_GT(f.left.minValue, 0);
    EXPECT_NEAR(f.left.maxValue - f.left.minValue, 300, 1e-9);
    EXPECT_NEAR(f.left.minValue, 10 * 300.0 / 299, 1e-9);
    f.chart.mouseUp(cbRight, 5, 15);
    EXPECT_FALSE(f.chart.panning);
}

TEST(Chart, PaintOrderGridFrameAndClipping) {
    Fixture f;
    TRasterCanvas c = canvas(461, 380);
    f.left.minValue = 0, f.left.maxValue = 10;
    f.bottom.minValue = 0, f.bottom.maxValue = 10;
    auto* line = new TVxLineSeries(&f.chart, &f.left, &f.bottom);
    line->color = clBlue;
    line->addXY(-5, 5);
    line->addXY(20, 5);  // runs far beyond the plot on both sides
    int afterPaints = 0;
    f.chart.OnAfterPaint = [&](TCanvas&, const TRect& r) {
        ++afterPaints;
        EXPECT_EQ(r, Rect(0, 0, 461, 380));
        throw std::runtime_error("dropped");
    };
    f.chart.draw(c, Rect(0, 0, 461, 380));
    EXPECT_EQ(afterPaints, 1);
    // Plot (50, 30)-(451, 330): framed black, white inside, button face outside.
    EXPECT_EQ(c.pixel(50, 100), clBlack);
    EXPECT_EQ(c.pixel(450, 100), clBlack);
    EXPECT_EQ(c.pixel(200, 30), clBlack);
    EXPECT_EQ(c.pixel(200, 329), clBlack);
    EXPECT_EQ(c.pixel(451, 100), clBtnFace);
    // Grid lines at the bottom axis' tick pixels, dash-dot silver.
    for (int32_t x : f.bottom.tickPixels) {
        if (x == 50 || x == 450) continue;
        EXPECT_GT(rowsWith(c, x, clSilver).size(), 100u) << x;
    }
    for (int32_t y : f.left.tickPixels) {
        if (y != 30 && y != 329) {
            EXPECT_GT(columnsWith(c, y, clSilver).size(), 100u) << y;
        }
    }
    // The series is cut at the plot rectangle (its frame included).
    const int32_t y5 = int32_t(f.left.valueToPixel(5));
    const std::vector<int32_t> cols = columnsWith(c, y5, clBlue);
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front(), 50);
    EXPECT_EQ(cols.back(), 450);
    EXPECT_EQ(cols.size(), 401u);

    // Without the left axis there is no grid.
    TRasterCanvas d = canvas(461, 380);
    f.chart.setLeftAxis(nullptr);
    f.chart.draw(d, Rect(0, 0, 461, 380));
    EXPECT_EQ(d.countColor(clSilver), 0);
    f.chart.setLeftAxis(&f.left);
}

TEST(Chart, ClearDeletesEverySeries) {
    TVxChart chart;
    TVxLinAxis y, x;
    new TVxLineSeries(&chart, &y, &x);
    new TVxBarSeries(&chart, &y, &x);
    new TVxLineSeries(&chart, &y, &x);
    EXPECT_EQ(chart.seriesList.size(), 3u);
    chart.clear();
    EXPECT_TRUE(chart.seriesList.empty());
    EXPECT_TRUE(y.seriesList.empty());
    EXPECT_TRUE(x.seriesList.empty());
}

TEST(Chart, SeriesRegistrationAndAxisSwitch) {
    TVxChart chart;
    TVxLinAxis y, x, other;
    TVxLineSeries a(&chart, &y, &x), b(&chart, &y, &x);
    b.setXAxis(&x);  // re-added: now last
    a.setXAxis(&x);
    EXPECT_EQ(x.seriesList, (std::vector<TVxChartSeries*>{&b, &a}));
    a.setXAxis(&other);
    EXPECT_EQ(x.seriesList, (std::vector<TVxChartSeries*>{&b}));
    EXPECT_EQ(other.seriesList, (std::vector<TVxChartSeries*>{&a}));
    const int64_t paints = chart.invalidations;
    chart.setMargins(TChartMargins{50, 30, 10, 50});
    EXPECT_EQ(chart.invalidations, paints + 1);
    chart.remove(&a);
    chart.remove(&a);
    EXPECT_EQ(chart.seriesList, (std::vector<TVxChartSeries*>{&b}));
    chart.add(&a);
}

TEST(ChartLegend, RowsAndTheirPlaces) {
    const TLegendLayout l = layoutLegend({100, 150, 200}, 400, 1);
    ASSERT_EQ(l.rows.size(), 2u);
    EXPECT_EQ(l.rows[0], (std::vector<size_t>{0, 1}));
    EXPECT_EQ(l.rows[1], (std::vector<size_t>{2}));
    EXPECT_EQ(l.widths, (std::vector<int32_t>{320, 235}));
    // A first title wider than the band leaves an empty first row.
    const TLegendLayout wide = layoutLegend({500, 10}, 400, 1);
    ASSERT_EQ(wide.rows.size(), 3u);
    EXPECT_TRUE(wide.rows[0].empty());
    EXPECT_EQ(wide.widths, (std::vector<int32_t>{0, 535, 45}));
    EXPECT_EQ(wide.rows[1], (std::vector<size_t>{0}));

    // Drawn: titles of 10, 15 and 20 glyphs of 10 pixels; band 50..450.
    for (int32_t scale : {1, 6}) {
        Fixture f;
        f.chart.Margins.Bottom = 70;  // room for a second row
        const int32_t w = 461 * scale, h = 400 * scale;
        TRasterCanvas c(w, h, clWhite);
        c.setPixelsPerInch(96 * scale);
        c.Font.Height = 19 * scale;  // 10 pixels a glyph on the screen, a font s times as large on paper
        const TColor colors[] = {clRed, clBlue, 0x00A000};
        const char* titles[] = {"aaaaaaaaaa", "bbbbbbbbbbbbbbb", "cccccccccccccccccccc"};
        for (int i = 0; i < 3; ++i) {
            auto* s = new TVxLineSeries(&f.chart, &f.left, &f.bottom);
            s->color = colors[i];
            s->title = titles[i];
            s->addXY(0, 0);
        }
        auto* untitled = new TVxLineSeries(&f.chart, &f.left, &f.bottom);
        untitled->addXY(0, 0);
        untitled->color = clGray;
        c.Brush.Color = clWhite;
        f.chart.drawLegend(c, Rect(0, 0, w, h));
        const int32_t top = h - 45 * scale;
        const int32_t left = 50 * scale, width = (w - 11 * scale) - left, centre = left + width / 2;
        if (scale == 1) {
            EXPECT_EQ(c.pixel(centre - 160, top + 5), clRed);
            EXPECT_EQ(c.pixel(centre - 161, top + 5), clWhite);
            EXPECT_EQ(c.pixel(centre - 160 + 100 + 35, top + 5), clBlue);
            EXPECT_EQ(c.pixel(centre - 117, top + 20 + 5), 0x00A000u);
            EXPECT_EQ(c.pixel(centre - 118, top + 20 + 5), clWhite);
        } else {
            // Row 1 lies 120 printer pixels below the band top.
            EXPECT_EQ(rowsWith(c, columnsWith(c, top + 120 + 30, 0x00A000).front(), 0x00A000).front(), top + 120 + 30);
        }
        EXPECT_EQ(c.countColor(clGray), 0);
    }
}

TEST(ChartSeries, StreamedSegmentsAndBulkLoads) {
    Fixture f;
    TRasterCanvas surface = canvas(461, 380);
    f.chart.setSurface(&surface);
    f.left.minValue = 0, f.left.maxValue = 10;
    f.bottom.minValue = 0, f.bottom.maxValue = 10;
    TVxLineSeries line(&f.chart, &f.left, &f.bottom);
    line.color = clBlue;
    f.chart.draw(surface, Rect(0, 0, 461, 380));
    const int64_t paints = f.chart.invalidations;
    line.addXY(1, 1);
    EXPECT_EQ(surface.countColor(clBlue), 0);  // one point: nothing
    line.addXY(2, 2);
    const int64_t segment = surface.countColor(clBlue);
    EXPECT_GT(segment, 30);
    EXPECT_EQ(f.chart.invalidations, paints);  // no repaint asked
    // A segment leaving the plot is not drawn at all.
    line.addXY(12, 5);
    EXPECT_EQ(surface.countColor(clBlue), segment);
    // Hidden, or inside beginUpdate/endUpdate: nothing until the repaint.
    line.beginUpdate();
    line.addXY(13, 6);
    line.addXY(3, 3);
    EXPECT_EQ(surface.countColor(clBlue), segment);
    line.endUpdate();
    EXPECT_EQ(f.chart.invalidations, paints + 1);
    line.visible = false;
    line.addXY(4, 4);
    EXPECT_EQ(surface.countColor(clBlue), segment);
}

TEST(ChartSeries, Bars) {
    Fixture f;
    f.chart.Margins.Right = 11;  // plot 50..450: 400 pixels
    f.bottom.minValue = 0, f.bottom.maxValue = 10;
    f.left.minValue = -5, f.left.maxValue = 10;
    // Plot 50..550 wide: 500 pixels over 10: bars 40 wide, centred on their x.
    TRasterCanvas c = canvas(611, 380);
    f.chart.Margins.Right = 61;
    TVxBarSeries bars(&f.chart, &f.left, &f.bottom);
    bars.color = clBlue;
    for (int i = 0; i <= 10; ++i) bars.addXY(i, i == 3 ? -4 : 5);
    bars.draw(c, 50, 30, 550, 330);
    const int32_t y = int32_t(f.left.valueToPixel(2));
    std::vector<int32_t> cols = columnsWith(c, y, clBlue);
    // The bar at x = 1 (pixel 100) covers 80..119.
    EXPECT_EQ(c.pixel(80, y), clBlue);
    EXPECT_EQ(c.pixel(119, y), clBlue);
    EXPECT_EQ(c.pixel(79, y), clWhite);
    EXPECT_EQ(c.pixel(120, y), clWhite);
    // Negative values go below the zero line.
    const int32_t below = int32_t(f.left.valueToPixel(-2));
    EXPECT_EQ(c.pixel(200, below), clBlue);
    EXPECT_EQ(c.pixel(250, below), clWhite);

    TRasterCanvas one = canvas(611, 380);
    TVxBarSeries single(&f.chart, &f.left, &f.bottom);
    single.addXY(5, 5);
    single.color = clRed;
    single.draw(one, 50, 30, 550, 330);
    EXPECT_EQ(columnsWith(one, y, clRed).size(), 50u);

    TRasterCanvas none = canvas(611, 380);
    TVxBarSeries same(&f.chart, &f.left, &f.bottom);
    same.addXY(5, 5), same.addXY(5, 6);
    same.draw(none, 50, 30, 550, 330);
    EXPECT_EQ(none.countColor(clWhite), 611 * 380);
}

namespace {

// A raster canvas that keeps the box of every text drawn on it.
class TTextBoxCanvas : public TRasterCanvas {
public:
    using TRasterCanvas::TRasterCanvas;
    void textOut(int32_t x, int32_t y, const std::string& text) override {
        boxes.push_back({text, Rect(x, y, x + textWidth(text), y + textHeight(text))});
        TRasterCanvas::textOut(x, y, text);
    }
    std::vector<TAxisLabel> boxes;
};

}  // namespace

// The margins widen to the labels' measured widths (the box font: a
// character is (height + 1) / 2 wide), so that every label drawn lies whole
// inside the chart, 2 pixels off its edge; labels that fit keep the
// margins as set.
TEST(Chart, MarginsMakeRoomForEveryAxisLabel) {
    enum Side { none, left, right };
    const struct {
        const char* what;
        double leftMax, rightMax, bottomMax;
        int32_t fontHeight;
        Side widened;  // the side that must grow
        int32_t edgeGap;  // the widened side's labels end this far from the edge
    } cases[] = {
        {"labels that fit", 10, 0, 10, 11, none, 0},
        {"left: 1000000 is 42 wide", 1e6, 0, 10, 11, left, 2},
        {"left in a larger font", 5000, 0, 10, 19, left, 2},
        {"right: 2000 beside a 15 margin", 10, 2200, 10, 11, right, 2},
        {"bottom: 1000000 centred on the plot's right end", 10, 0, 1e6, 11, right, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TVxChart chart;
        TVxLinAxis leftAxis, rightAxis, bottomAxis;
        chart.Margins = TChartMargins{50, 30, 15, 50};
        chart.setLeftAxis(&leftAxis);
        chart.setBottomAxis(&bottomAxis);
        if (k.rightMax > 0) chart.setRightAxis(&rightAxis);
        leftAxis.maxValue = k.leftMax, rightAxis.maxValue = k.rightMax, bottomAxis.maxValue = k.bottomMax;
        TTextBoxCanvas c(640, 400, clWhite);
        c.Font.Height = k.fontHeight;
        const TRect all = Rect(0, 0, 640, 400);
        chart.draw(c, all);
        ASSERT_FALSE(c.boxes.empty());
        int32_t leftmost = 640, rightmost = 0;
        for (const TAxisLabel& l : c.boxes) {
            EXPECT_GE(l.box.Left, 2) << l.text;
            EXPECT_GE(l.box.Top, 2) << l.text;
            EXPECT_LE(l.box.Right, 638) << l.text;
            EXPECT_LE(l.box.Bottom, 398) << l.text;
            leftmost = std::min(leftmost, l.box.Left);
            rightmost = std::max(rightmost, l.box.Right);
        }
        const TRect plot = chart.plotRect(all, 1);
        EXPECT_EQ(plot.Top, 30);
        EXPECT_EQ(plot.Bottom, 350);
        EXPECT_EQ(plot.Left == 50, k.widened != left) << plot.Left;
        EXPECT_EQ(plot.Right == 640 - 15, k.widened != right) << plot.Right;
        if (k.widened == left) {
            EXPECT_EQ(leftmost, k.edgeGap);
        }
        if (k.widened == right) {
            EXPECT_EQ(640 - rightmost, k.edgeGap);
        }
        // The mouse's plot area is the one drawn.
        EXPECT_EQ(chart.chartRect(all).Left, plot.Left);
        EXPECT_EQ(chart.chartRect(all).Right, plot.Right);
        // The ticks were laid out in the plot drawn.
        EXPECT_EQ(leftAxis.pixelAtMax, plot.Top);
        EXPECT_EQ(bottomAxis.pixelAtMin, plot.Left);
    }
}
