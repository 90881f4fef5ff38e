/*
 * Checks linear axes at three levels: the mapping between positions and values, the choice of a
 * tick step, and the ruler painted with both. The painting tests draw on a small white canvas and
 * then read back pixels, so the expected rows and columns are exact. Further tests cover axes for
 * which no ruler is painted, painting into a rectangle that sets the axis positions, and the
 * stored form, which carries the values but not the positions.
 */
#include "imaging/axis.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/raster_canvas.h"
#include "imaging/histogram.h"
#include "test_util.h"

using namespace ko;
using vxtest::errorOf;

namespace {

// pos0 belongs to value0 and pos1 to value1, and pos0 may be the larger: (255, 0, 0, 4096) puts 0
// in the bottom row and 4096 in the top one.
TLinAxis axis(int32_t pos0, int32_t pos1, double value0, double value1) {
    TLinAxis a;
    a.pos0 = pos0;
    a.pos1 = pos1;
    a.value0 = value0;
    a.value1 = value1;
    return a;
}

// Rows (or columns) where the pixel at the given place has the colour.
std::vector<int32_t> rowsWith(const TRasterCanvas& c, int32_t x, TColor color) {
    // The scan runs downwards, so the lists of expected rows have to be in ascending order.
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < c.height(); ++y)
        if (c.pixel(x, y) == color) rows.push_back(y);
    return rows;
}

// Three colours tell the parts apart: black is a tick, red is a label, and white is a pixel that
// nothing has painted.
TRasterCanvas canvas(int32_t w, int32_t h) {
    TRasterCanvas c(w, h, clWhite);
    c.Pen.Color = clBlack;
    c.Font.Color = clRed;
    c.Brush.Style = bsClear;
    return c;
}

}  // namespace

TEST(Axis, MapsBetweenPositionsAndValues) {
    const TLinAxis v = axis(255, 0, 0, 4096);
    EXPECT_DOUBLE_EQ(v.toPos(0), 255);
    EXPECT_DOUBLE_EQ(v.toPos(4096), 0);
    EXPECT_DOUBLE_EQ(v.toValue(0), 4096);
    // Halfway along: (127.5 - 255) / (0 - 255) = 0.5, and half of 4096 is 2048.
    EXPECT_DOUBLE_EQ(v.toValue(127.5), 2048);
    // With equal positions or equal values there is no slope to divide by, and the answer is 0.
    EXPECT_EQ(axis(7, 7, 0, 10).toValue(3), 0);
    EXPECT_EQ(axis(0, 10, 5, 5).toPos(3), 0);
}

TEST(Axis, TickSteps) {
    // Each expected step is 1, 2 or 5 times a power of ten and is compared exactly. The last case
    // has no pixels at all and must still give a step above zero.
    const struct {
        double range, pixels, step;
    } cases[] = {{4096, 256, 2000}, {4096, 400, 1000}, {1, 200, 0.5}, {0.3, 100, 0.1},
                 {3, 100, 1},       {7.5, 100, 5},     {1e9, 100, 5000000}, {10, 0, 0.0001}};
    for (const auto& c : cases) EXPECT_EQ(axisTickStep(c.range, c.pixels), c.step) << c.range << " " << c.pixels;
}

TEST(Axis, PaintsTicksAndLabelsOnTheLeftEdge) {
    TRasterCanvas c = canvas(60, 256);
    // Positions are cut, not rounded: value 4000 lies at 255 - 4000 * 255 / 4096 = 5.98 and is
    // drawn in row 5. Column 4 meets both kinds of tick, column 9 only the major ones.
    paintAxis(c, axis(255, 0, 0, 4096), 0);
    // Step 2000: minor ticks every 400 from 0 to 4000, majors at 0, 2000 and 4000.
    EXPECT_EQ(rowsWith(c, 4, clBlack), (std::vector<int32_t>{5, 30, 55, 80, 105, 130, 155, 180, 205, 230, 255}));
    EXPECT_EQ(rowsWith(c, 9, clBlack), (std::vector<int32_t>{5, 130, 255}));
    EXPECT_EQ(c.pixel(10, 130), clWhite);
    // "2000" starts at x = 12, centred on its row: glyphs from row 130 - 5 + 1.
    EXPECT_EQ(c.pixel(13, 126), clRed);
    EXPECT_EQ(c.pixel(13 + 3 * 6, 134), clRed);
    // Four characters of 6 pixels from x = 12 end at x = 35, so x = 37 is past the label.
    EXPECT_EQ(c.pixel(13 + 4 * 6, 130), clWhite);
}

TEST(Axis, OtherLayoutsAndNothingForOthers) {
    const TLinAxis a = axis(0, 100, 0, 1);  // step 1: majors at 0 and 100, minors every 20 pixels
    TRasterCanvas top = canvas(101, 40);
    paintAxis(top, a, 1);
    EXPECT_EQ(top.pixel(100, 9), clBlack);
    EXPECT_EQ(top.pixel(60, 4), clBlack);
    EXPECT_EQ(top.pixel(60, 5), clWhite);

    TRasterCanvas right = canvas(40, 101);
    paintAxis(right, a, 2);
    EXPECT_EQ(right.pixel(39, 100), clBlack);
    // Columns 31 to 39 make nine pixels, one fewer than the ten of a major tick on the left edge.
    EXPECT_EQ(right.pixel(31, 100), clBlack);
    EXPECT_EQ(right.pixel(30, 100), clWhite);
    EXPECT_EQ(right.pixel(36, 40), clBlack);
    EXPECT_EQ(right.pixel(35, 40), clWhite);
    // "1" is 6 pixels wide: left edge at 40 - 6 - 12.
    EXPECT_EQ(right.pixel(23, 100), clRed);
    EXPECT_EQ(right.pixel(21, 100), clWhite);

    TRasterCanvas bottom = canvas(101, 40);
    paintAxis(bottom, a, 3);
    EXPECT_EQ(bottom.pixel(100, 31), clBlack);
    EXPECT_EQ(bottom.pixel(100, 30), clWhite);
    EXPECT_EQ(bottom.pixel(60, 36), clBlack);
    EXPECT_EQ(bottom.pixel(60, 35), clWhite);

    TRasterCanvas none = canvas(40, 40);
    paintAxis(none, a, 4);
    EXPECT_EQ(none.countColor(clWhite), 40 * 40);
}

TEST(Axis, DegenerateRangesAreBounded) {
    // Equal ends: nothing; a huge value range on few pixels ends at once.
    TRasterCanvas c = canvas(30, 120);
    paintAxis(c, axis(50, 50, 0, 1e6), 0);
    EXPECT_EQ(c.countColor(clWhite), 30 * 120);
    paintAxis(c, axis(100, 0, 0, 1e300), 0);
    paintAxis(c, axis(100, 0, -1e15, 1e15), 0);
    paintAxis(c, axis(100, 0, 5, 5), 0);  // one value: ticks at position 0 only
    // The calls above share one canvas, so this loop judges them together. It starts at row 1
    // because toPos gives 0 for the one-value axis, which puts its ticks in row 0.
    for (int32_t y = 1; y < 120; ++y) EXPECT_NE(c.pixel(9, y), clBlack) << y;
}

TEST(Axis, RulersBeyondTheirIndicesOrWithMoreTicksThanPixelsAreNotDrawn) {
    // 200 major ticks on 100 pixels; tick indices of 2e10 (beyond 32 bits)
    // on a range that would have room for its ticks.
    const TLinAxis cases[] = {axis(100, 0, 0, 1e9), axis(1000, 0, 1e17, 1e17 + 1e9)};
    for (const TLinAxis& a : cases) {
        TRasterCanvas c = canvas(30, 1001);
        paintAxis(c, a, 0);
        EXPECT_EQ(c.countColor(clWhite), 30 * 1001) << a.value1;
    }
    // A range just within both limits is drawn.
    TRasterCanvas c = canvas(30, 1001);
    paintAxis(c, axis(1000, 0, 0, 5e8), 0);
    // 5e8 in steps of 5000000 is 100 intervals, so 101 ticks with both ends, 10 pixels apart.
    EXPECT_EQ(rowsWith(c, 9, clBlack).size(), 101u);
}

TEST(Axis, BitmapScaleSetsThePositions) {
    TRasterCanvas c = canvas(80, 120);
    TLinAxis a = axis(0, 0, 0, 1);
    // With true, neither the canvas nor the axis changes. With false, the caller's axis takes the
    // bottom edge as pos0 and the top edge as pos1, so values grow upwards.
    paintAxisToBitmap(c, Rect(20, 10, 40, 110), a, true);
    EXPECT_EQ(a.pos0, 0);
    EXPECT_EQ(c.countColor(clWhite), 80 * 120);
    paintAxisToBitmap(c, Rect(20, 10, 40, 110), a, false);
    EXPECT_EQ(a.pos0, 110);
    EXPECT_EQ(a.pos1, 10);
    EXPECT_EQ(rowsWith(c, 29, clBlack), (std::vector<int32_t>{10, 110}));
    EXPECT_EQ(rowsWith(c, 24, clBlack), (std::vector<int32_t>{10, 30, 49, 70, 90, 110}));
    // (0.6 is 3 x 0.2 plus a little, which puts its tick at 49.99...: cut to 49.)
    EXPECT_EQ(c.pixel(19, 60), clWhite);
}

TEST(Axis, StoredFormAssignAndClone) {
    TLinAxis a = axis(3, 9, 0, 4096);
    EXPECT_EQ(vxtest::stored(a), vxtest::fixture("axis/range.stored"));
    TLinAxis b = axis(100, 200, 1, 2);
    vxtest::Reader r(vxtest::fixture("axis/range.stored"));
    b.load(r.stream);
    EXPECT_EQ(b.pos0, 100);
    EXPECT_EQ(b.pos1, 200);
    EXPECT_EQ(b.value1, 4096);
    vxtest::Reader part(vxtest::fixture("axis/range.stored").substr(0, 12));
    EXPECT_THROW(b.load(part.stream), PersistException);

    b.assign(a);
    // The 9 can only come from a, because loading left pos1 at 200.
    EXPECT_EQ(b.pos1, 9);
    std::unique_ptr<TBase> c(a.clone());
    EXPECT_EQ(checkedCast<TLinAxis>(c.get())->pos0, 3);
    THistogram h;
    EXPECT_EQ(errorOf([&] { b.assign(h); }), "TAxis::assign -> ko::THistogram is not TAxis");
}
