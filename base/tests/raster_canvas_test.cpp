#include "base/raster_canvas.h"

#include <gtest/gtest.h>

using namespace ko;

namespace {

std::string picture(const TRasterCanvas& c, TColor on) {
    std::string s;
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) s += c.pixel(x, y) == on ? '#' : '.';
        s += '\n';
    }
    return s;
}

}  // namespace

TEST(RasterCanvas, LinesLeaveOutTheEndPointAndWidePensAreSquares) {
    TRasterCanvas c(6, 3);
    c.Pen.Color = clRed;
    c.lineFromTo(0, 0, 5, 0);
    c.lineFromTo(5, 2, 5, 0);  // upwards, stops below (5, 0)
    c.Pen.Width = 2;
    c.lineFromTo(0, 1, 2, 1);  // a 2 x 2 square on (0, 1) and on (1, 1)
    EXPECT_EQ(picture(c, clRed),
              "#####.\n"
              "###..#\n"
              "###..#\n");
    EXPECT_EQ(c.penPos(), Point(2, 1));
}

TEST(RasterCanvas, XorOutlinesUndoThemselves) {
    TRasterCanvas c(20, 20, clBlue);
    c.Brush.Color = clWhite;
    c.rectangle(2, 2, 9, 9);  // something under the outlines
    const std::vector<TColor> before = c.pixels();
    c.Pen.Mode = pmXor;
    c.Pen.Color = clWhite;
    c.Brush.Style = bsClear;
    for (int pass = 0; pass < 2; ++pass) {
        c.lineFromTo(0, 0, 19, 13);
        c.rectangle(1, 1, 15, 12);
        c.ellipse(3, 4, 18, 19);
        c.pie(0, 0, 20, 20, 20, 10, 10, 0);
        const TPoint tri[] = {{1, 18}, {10, 5}, {18, 18}};
        c.polygon(tri, 3);
        if (pass == 0) {
            EXPECT_NE(c.pixels(), before);
        }
    }
    EXPECT_EQ(c.pixels(), before);
}

TEST(RasterCanvas, FiguresOutlineWithThePenAndFillWithTheBrush) {
    TRasterCanvas c(5, 4);
    c.Pen.Color = clRed;
    c.Brush.Color = clBlue;
    c.rectangle(0, 0, 4, 4);
    EXPECT_EQ(picture(c, clRed),
              "####.\n"
              "#..#.\n"
              "#..#.\n"
              "####.\n");
    EXPECT_EQ(c.countColor(clBlue), 4);

    // A quarter pie of a circle: the upper-right quarter only.
    TRasterCanvas p(10, 10);
    p.Pen.Color = clRed;
    p.Brush.Color = clRed;
    p.pie(0, 0, 10, 10, 10, 5, 5, 0);
    EXPECT_EQ(p.pixel(7, 2), clRed);
    EXPECT_EQ(p.pixel(2, 2), clBlack);
    EXPECT_EQ(p.pixel(7, 7), clBlack);

    TRasterCanvas e(9, 9);
    e.Pen.Color = clRed;
    e.Brush.Color = clBlue;
    e.ellipse(0, 0, 9, 9);
    EXPECT_EQ(e.pixel(4, 4), clBlue);
    EXPECT_EQ(e.pixel(4, 0), clRed);
    EXPECT_EQ(e.pixel(0, 0), clBlack);
}

TEST(RasterCanvas, TextBoxesMatchTheirMetrics) {
    TRasterCanvas c(40, 20);
    c.Font.Height = 11;
    c.Font.Color = clWhite;
    c.Brush.Color = clBlue;
    EXPECT_EQ(c.textHeight("ab"), 11);
    EXPECT_EQ(c.textWidth("ab c"), 24);
    c.textOut(2, 3, "a b");
    // The box covers exactly textWidth x textHeight pixels.
    int64_t box = c.countColor(clBlue) + c.countColor(clWhite);
    EXPECT_EQ(box, 18 * 11);
    EXPECT_EQ(c.countColor(clWhite), 2 * 4 * 9);  // two glyphs, a blank between
    EXPECT_EQ(c.pixel(2 + 6 + 2, 5), clBlue);     // the blank cell
    c.Brush.Style = bsClear;
    c.textOut(-100, 100, "x");  // off the surface: nothing, no fault
}

TEST(RasterCanvas, ClipDashDotAndDeviceScale) {
    TRasterCanvas c(40, 20, clWhite);
    c.setClip(Rect(10, 5, 20, 15));
    c.Brush.Color = clRed;
    c.fillRect(Rect(0, 0, 40, 20));
    c.textOut(0, 0, "xxxxxxxx");
    c.lineFromTo(0, 10, 40, 10);
    EXPECT_EQ(c.countColor(clWhite), 40 * 20 - 10 * 10);
    EXPECT_EQ(c.pixel(9, 10), clWhite);
    EXPECT_EQ(c.pixel(10, 10), clBlack);
    c.clearClip();
    c.setPixel(0, 0, clBlue);
    EXPECT_EQ(c.pixel(0, 0), clBlue);

    // Dash-dot: 8 on, 3 off, 2 on, 3 off along the line.
    TRasterCanvas d(32, 1, clWhite);
    d.Pen.Style = psDashDot;
    d.lineFromTo(0, 0, 32, 0);
    std::string pattern;
    for (int32_t x = 0; x < 32; ++x) pattern += d.pixel(x, 0) == clBlack ? '#' : '.';
    EXPECT_EQ(pattern, "########...##...########...##...");

    EXPECT_EQ(deviceScale(d), 1);
    d.setPixelsPerInch(600);
    EXPECT_EQ(deviceScale(d), 6);
    d.setPixelsPerInch(72);
    EXPECT_EQ(deviceScale(d), 1);
}

// Painters hand on positions from outside numbers: a line whose ends lie at
// the integers' limits is cut to the surface before it is walked (a walk of
// 2^32 steps never ended), and draws what lies on the surface. The steps it
// walks are those across the surface and the margin it is cut to.
TEST(RasterCanvas, LinesWithFarEndsDrawTheirPartOnTheSurface) {
    const struct {
        const char* what;
        TPoint from, to;
        int32_t width;
        const char* picture;
    } cases[] = {
        {"down through it", Point(2, INT32_MIN), Point(2, INT32_MAX), 1, "..#..\n..#..\n..#..\n..#..\n"},
        {"up through it", Point(1, INT32_MAX), Point(1, INT32_MIN), 1, ".#...\n.#...\n.#...\n.#...\n"},
        {"across, wide pen", Point(INT32_MAX, 1), Point(INT32_MIN, 1), 2, ".....\n#####\n#####\n.....\n"},
        {"the diagonal", Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MAX), 1, "#....\n.#...\n..#..\n...#.\n"},
        {"from inside to far", Point(3, 2), Point(3, INT32_MAX), 1, ".....\n.....\n...#.\n...#.\n"},
        {"beside it", Point(-5, INT32_MIN), Point(-5, INT32_MAX), 1, ".....\n.....\n.....\n.....\n"},
        {"from far to inside", Point(INT32_MIN, 0), Point(2, 3), 1, ".....\n.....\n.....\n##...\n"},
    };
    for (const auto& c : cases) {
        TRasterCanvas canvas(5, 4);
        canvas.Pen.Color = clRed;
        canvas.Pen.Width = c.width;
        canvas.lineFromTo(c.from.x, c.from.y, c.to.x, c.to.y);
        EXPECT_EQ(picture(canvas, clRed), c.picture) << c.what;
        EXPECT_EQ(canvas.penPos(), c.to) << c.what;
        EXPECT_LE(canvas.lineSteps(), 5 + 2 * TRasterCanvas::kFarMargin) << c.what;
    }
    // a line on the surface walks its own length, and the count goes on
    TRasterCanvas canvas(5, 4);
    canvas.lineFromTo(0, 0, 4, 3);
    EXPECT_EQ(canvas.lineSteps(), 4);
    canvas.lineFromTo(0, 1, 0, 3);
    EXPECT_EQ(canvas.lineSteps(), 6);
}
