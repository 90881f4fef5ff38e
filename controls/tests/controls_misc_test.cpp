#include <gtest/gtest.h>

#include <cmath>

#include "base/exception.h"
#include "base/raster_canvas.h"
#include "controls/chart_series.h"
#include "controls/knob.h"
#include "controls/label_points.h"
#include "controls/print_layout.h"

using namespace ko;

namespace {

std::vector<int32_t> columnsWith(const TRasterCanvas& c, int32_t y, TColor color) {
    std::vector<int32_t> cols;
    for (int32_t x = 0; x < c.width(); ++x)
        if (c.pixel(x, y) == color) cols.push_back(x);
    return cols;
}

struct MarksFixture {
    TVxChart chart;
    TVxLinAxis left, bottom;
    TVxLabelPoints marks{&chart, &left, &bottom};
    MarksFixture() {
        chart.setLeftAxis(&left);
        chart.setBottomAxis(&bottom);
        bottom.minValue = 0, bottom.maxValue = 100;
        left.minValue = 0, left.maxValue = 100;
        marks.color = clBlue;
    }
};

}  // namespace

TEST(LabelPoints, RefusesPointsAndStaysOutOfLegendAndExtents) {
    MarksFixture f;
    try {
        f.marks.addXY(1, 2);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TVxLabelPoints nepodporuje addXY, iba addX a addY.");
    }
    EXPECT_TRUE(f.marks.isEmpty());
    EXPECT_TRUE(f.left.seriesList.empty());
    EXPECT_TRUE(f.bottom.seriesList.empty());
    EXPECT_EQ(f.chart.seriesList.size(), 1u);
}

TEST(LabelPoints, StackedLevelsAndLabelsThatTurnLeft) {
    MarksFixture f;
    TRasterCanvas c(600, 400, clWhite);
    f.marks.addX(10, "A");
    f.marks.addX(11, "B");
    f.marks.addX(50, "C");
    f.marks.addX(99, "long label");
    f.marks.draw(c, 0, 0, 500, 400);
    // Each mark is placed against the earlier marks' new levels and the
    // later marks' last ones: the first of two close marks meets the
    // second still at 40 and steps down to 60, the second then stays.
    EXPECT_EQ(f.marks.xLabels[0].y, 60);
    EXPECT_EQ(f.marks.xLabels[1].y, 40);
    EXPECT_EQ(f.marks.xLabels[2].y, 40);
    // The mark line runs from T + 1 to B - 1 at its value's pixel.
    EXPECT_EQ(c.pixel(250, 1), clBlue);
    EXPECT_EQ(c.pixel(250, 398), clBlue);
    EXPECT_EQ(c.pixel(250, 0), clWhite);
    // The last label would pass the right edge: its leader goes left.
    const int32_t px = int32_t(f.bottom.valueToPixel(99));
    const int32_t ly = 40 - 10;
    EXPECT_EQ(c.pixel(px - 20, ly), clBlue);
    EXPECT_EQ(c.pixel(px + 5, ly), clWhite);

    // A second drawing keeps the levels; a hidden series draws none.
    TRasterCanvas again(600, 400, clWhite);
    f.marks.draw(again, 0, 0, 500, 400);
    EXPECT_EQ(f.marks.xLabels[0].y, 60);
    EXPECT_EQ(f.marks.xLabels[1].y, 40);
    f.marks.visible = false;
    TRasterCanvas hidden(600, 400, clWhite);
    f.marks.draw(hidden, 0, 0, 500, 400);
    EXPECT_EQ(hidden.countColor(clWhite), 600 * 400);
    f.marks.clear();
    EXPECT_TRUE(f.marks.xLabels.empty());
}

TEST(LabelPoints, HorizontalMarks) {
    MarksFixture f;
    TRasterCanvas c(600, 400, clWhite);
    f.marks.addY(50, "half");
    f.marks.addY(51, "near");
    f.marks.draw(c, 0, 0, 500, 400);
    EXPECT_EQ(f.marks.yLabels[0].x, 80);
    EXPECT_EQ(f.marks.yLabels[1].x, 40);
    EXPECT_EQ(c.pixel(1, 200), clBlue);
    EXPECT_EQ(c.pixel(498, 200), clBlue);
}

TEST(Knob, WheelStepsAndPositions) {
    TKnob knob;
    int changes = 0;
    knob.OnChange = [&](TKnob* sender) {
        EXPECT_EQ(sender, &knob);
        ++changes;
    };
    knob.DoMouseWheelDown();
    EXPECT_EQ(knob.Position, 1);
    EXPECT_EQ(changes, 1);
    knob.DoMouseWheelUp();
    knob.DoMouseWheelUp();
    EXPECT_EQ(knob.Position, -1);
    knob.SetPosition(-1);
    EXPECT_EQ(changes, 3);
    // Set from outside: the next wheel step follows the turning angle.
    knob.SetPosition(11);
    knob.DoMouseWheelDown();
    EXPECT_EQ(knob.Position, 0);
    EXPECT_DOUBLE_EQ(TKnob::PositionToAngle(45), -M_PI);
    EXPECT_EQ(knob.AngleToPosition(M_PI / 90), 1);  // a half step goes up
    EXPECT_EQ(knob.AngleToPosition(-M_PI / 90 - 1e-9), -1);
}

TEST(Knob, DraggingAroundTheCentre) {
    TKnob knob;
    // A full circle clockwise in steps of 2 degrees: +90.
    auto at = [](double a) { return std::pair<int32_t, int32_t>(int32_t(std::lround(50 + 40 * std::cos(a))), int32_t(std::lround(50 + 40 * std::sin(a)))); };
    knob.MouseDown(true, at(0).first, at(0).second);
    for (int deg = 2; deg <= 360; deg += 2) {
        const auto p = at(deg * M_PI / 180);
        knob.MouseMove(true, p.first, p.second);
    }
    knob.MouseUp();
    EXPECT_EQ(knob.Position, 90);
    // A jump of 60 degrees counts fully and re-anchors.
    knob.MouseDown(true, 90, 50);
    knob.MouseMove(true, at(60 * M_PI / 180).first, at(60 * M_PI / 180).second);
    EXPECT_NEAR(knob.Position, 105, 1);
    EXPECT_NEAR(knob.baseAngle, knob.turnAngle, 1e-12);
    knob.MouseUp();
    // Without the left button nothing turns; the centre has no angle.
    const int32_t before = knob.Position;
    knob.MouseMove(false, 50, 90);
    knob.MouseDown(true, 50, 50);
    knob.MouseMove(true, 50, 50);
    EXPECT_EQ(knob.Position, before);
    double a;
    EXPECT_FALSE(knob.mouseAngle(50, 50, a));
    EXPECT_TRUE(knob.mouseAngle(50, 10, a));
    EXPECT_DOUBLE_EQ(a, 1.5 * M_PI);
}

TEST(Knob, DialGeometryAndColours) {
    TKnob knob;
    knob.Width = 100, knob.Height = 60;
    TRasterCanvas c(100, 60, clWhite);
    knob.Paint(c, Rect(0, 0, 100, 60), true);
    const std::vector<int32_t> outline = columnsWith(c, 30, clBlack);
    ASSERT_FALSE(outline.empty());
    EXPECT_EQ(outline.front(), 20);
    EXPECT_EQ(outline.back(), 79);
    // The pointer at six o'clock at position 0: below the centre.
    EXPECT_EQ(c.pixel(50, 30 + 22), clBlack);
    EXPECT_EQ(c.pixel(50, 30 - 22), knob.Color);
    TRasterCanvas d(100, 60, clWhite);
    knob.Paint(d, Rect(0, 0, 100, 60), false);
    EXPECT_EQ(d.countColor(clBlack), 0);
    EXPECT_GT(d.countColor(clBtnShadow), 100);
}

TEST(PrintLayout, PreviewSizeAndBorders) {
    EXPECT_EQ(previewSize(4800, 3600, 576, 96), Point(800, 600));
    EXPECT_EQ(previewSize(800, 600, 72, 96), Point(800, 600));
    EXPECT_EQ(printRect(4800, 3600), Rect(20, 20, 4780, 3580));
    EXPECT_EQ(centredText(Rect(10, 10, 111, 31), 40, 11), Point(40, 15));
    EXPECT_EQ(centredText(Rect(0, 0, 20, 10), 41, 11), Point(-10, 0));
}
