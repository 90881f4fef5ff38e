/*
 * Checks the chart widget by reading pixels from grabbed pictures and by sending it mouse events.
 * One test looks for the demo's grid lines at the tick positions, one counts full paints while
 * points are added, and one drags with both buttons and compares the axis ranges. The tests take a
 * picture before they ask for pixel positions, because the mapping between values and pixels
 * belongs to the painted layout.
 */
#include "controls/gui/chart_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "controls/chart_series.h"
#include "controls/gui/chart_demo.h"
#include "gui/qt_canvas.h"

using namespace ko;

namespace {

TColor at(const QImage& image, int x, int y) { return fromQColor(image.pixelColor(x, y)); }

// Counts matches from top up to but not including bottom; each comparison adds 0 or 1.
int countInColumn(const QImage& image, int x, int top, int bottom, TColor color) {
    int n = 0;
    for (int y = top; y < bottom; ++y) n += at(image, x, y) == color;
    return n;
}

int countInRow(const QImage& image, int y, int left, int right, TColor color) {
    int n = 0;
    for (int x = left; x < right; ++x) n += at(image, x, y) == color;
    return n;
}

// A chart widget as a tab holds it, with one line series.
struct Chart {
    TVxChartWidget widget;
    // Declared after the widget, so the axes are destroyed before it. That is why the destructor
    // clears the chart first.
    TVxLinAxis left, bottom;
    TVxLineSeries* line;
    Chart() {
        widget.resize(460, 380);
        widget.Margins = TChartMargins{50, 30, 10, 50};
        widget.setLeftAxis(&left);
        widget.setBottomAxis(&bottom);
        left.minValue = 0, left.maxValue = 10;
        bottom.minValue = 0, bottom.maxValue = 10;
        line = new TVxLineSeries(&widget, &left, &bottom);
        line->color = clBlue;
    }
    ~Chart() { widget.clear(); }
    // Grabbing runs the paint event even for a widget that was not shown, so a stale chart is
    // rendered here.
    QImage picture() { return widget.grab().toImage(); }
};

}  // namespace

TEST(ChartWidget, DemoShowsGridLinesAtTheTickPixels) {
    TChartDemo demo;
    for (TVxChartWidget* chart : {demo.kinetics, demo.histogram}) {
        // Grabbed before the ticks are read, so that the tick pixels belong to this picture.
        const QImage image = chart->grab().toImage();
        const TRect plot = chart->plotRect(chart->clientRect(), 1);
        const TVxChartAxis* bottom = chart->getBottomAxis();
        const TVxChartAxis* left = chart->getLeftAxis();
        ASSERT_GE(bottom->tickPixels.size(), 3u) << chart->Caption;
        ASSERT_GE(left->tickPixels.size(), 3u) << chart->Caption;
        // Dash-dot silver lines: most of each line's pixels are silver
        // (a few are dots' gaps or covered by the series and bars).
        for (int32_t x : bottom->tickPixels) {
            // A tick on the edge of the plot is covered by the black frame and has no silver line
            // to find.
            if (x <= plot.Left || x >= plot.Right - 1) continue;
            EXPECT_GT(countInColumn(image, x, plot.Top, plot.Bottom, clSilver), plot.Height() / 4)
                << chart->Caption << " x " << x;
            // Two pixels beside the tick there must be little silver, which shows that the line
            // stands at the tick and not merely near it.
            EXPECT_LT(countInColumn(image, x + 2, plot.Top + 1, plot.Bottom - 1, clSilver), plot.Height() / 8);
        }
        for (int32_t y : left->tickPixels) {
            if (y <= plot.Top || y >= plot.Bottom - 1) continue;
            // The share asked for is lower than for the upright lines: an eighth instead of a
            // quarter.
            EXPECT_GT(countInRow(image, y, plot.Left, plot.Right, clSilver), plot.Width() / 8)
                << chart->Caption << " y " << y;
        }
        // Black frame, white plot, button-face margins.
        EXPECT_EQ(at(image, plot.Left, plot.Top + 5), clBlack);
        EXPECT_EQ(at(image, 3, 3), clBtnFace);
    }
    // The kinetics marks at 1 and 1.15 s stand at the levels 60 and 40; the
    // lines are streamed in.
    EXPECT_EQ(demo.marks->xLabels[0].y, 60);
    EXPECT_EQ(demo.marks->xLabels[1].y, 40);
    const size_t before = demo.lines[0]->xValues.size();
    // The demo's timer ticks every 25 ms, so about eight steps fit in. The test asks for one more
    // point, which leaves room on a slow machine.
    QTest::qWait(200);
    EXPECT_GT(demo.lines[0]->xValues.size(), before);
}

TEST(ChartWidget, StreamedPointsDrawOneSegmentWithoutRepaintingTheChart) {
    Chart c;
    c.line->addXY(1, 1);
    QImage image = c.picture();
    const int64_t full = c.widget.fullPaints();
    // Setting up the axes and adding the first point led to a single render, at the first picture.
    EXPECT_EQ(full, 1);
    // The picture taken before matters: paintDirect draws only into an image that is current and
    // of the right size.
    c.line->addXY(3, 3);
    QApplication::processEvents();
    image = c.picture();
    // The same count after a new picture means the segment came from the backing image.
    EXPECT_EQ(c.widget.fullPaints(), full);
    // The segment's middle, at (2, 2).
    const int x = int(c.bottom.valueToPixel(2)), y = int(c.left.valueToPixel(2));
    // A field of 3 x 3 pixels is searched, as rounding may put the line one pixel beside the
    // computed middle.
    int blue = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) blue += at(image, x + dx, y + dy) == clBlue;
    EXPECT_GT(blue, 0);
    // A bulk load shows at its end, in one full paint.
    c.line->beginUpdate();
    // These points run from x = 3 to 7.95 at y = 3; none is drawn singly between beginUpdate and
    // endUpdate.
    for (int i = 0; i < 100; ++i) c.line->addXY(3 + i * 0.05, 3);
    c.line->endUpdate();
    c.picture();
    EXPECT_EQ(c.widget.fullPaints(), full + 1);
}

TEST(ChartWidget, MouseZoomPanAndTheZoomRectangle) {
    Chart c;
    c.line->addXY(1, 1);
    c.line->addXY(9, 9);
    c.widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.widget));
    // Paints the layout once, so that the pixel positions used below can be turned into values.
    c.picture();
    int downs = 0;
    c.widget.OnMouseDown = [&](TChartButton, int32_t, int32_t) { ++downs; };

    // A press outside the plot raises nothing.
    QTest::mousePress(&c.widget, Qt::LeftButton, {}, QPoint(10, 100));
    QTest::mouseRelease(&c.widget, Qt::LeftButton, {}, QPoint(10, 100));
    EXPECT_EQ(downs, 0);

    // The left drag shows its rectangle, then zooms to it.
    const double x1 = c.bottom.pixelToValue(100), x2 = c.bottom.pixelToValue(300);
    // Pixels count downward while values grow upward, so the smaller pixel 80 gives the larger
    // value and becomes the axis maximum after the zoom.
    const double yTop = c.left.pixelToValue(80), yBottom = c.left.pixelToValue(200);
    QTest::mousePress(&c.widget, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseMove(&c.widget, QPoint(300, 200));
    EXPECT_EQ(downs, 1);
    // Taken in mid-drag, when the paint event lays the rectangle over the image.
    const QImage dragging = c.picture();
    // This point lies on the top edge of the rectangle from (100, 80) to (300, 200), the next one
    // on its right edge.
    EXPECT_EQ(at(dragging, 200, 80), rgbColor(128, 128, 128));
    EXPECT_EQ(at(dragging, 300, 150), rgbColor(128, 128, 128));
    QTest::mouseRelease(&c.widget, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_DOUBLE_EQ(c.bottom.minValue, x1);
    EXPECT_DOUBLE_EQ(c.bottom.maxValue, x2);
    EXPECT_DOUBLE_EQ(c.left.maxValue, yTop);
    EXPECT_DOUBLE_EQ(c.left.minValue, yBottom);
    const QImage zoomed = c.picture();
    // After the release the same pixel must have lost the rectangle's grey.
    EXPECT_NE(at(zoomed, 200, 80), rgbColor(128, 128, 128));

    // A right drag pans: the content follows the mouse.
    c.widget.zoomLog(0, 10, 0, 10);
    // Paints the reset ranges before the pan starts from them.
    c.picture();
    QTest::mousePress(&c.widget, Qt::RightButton, {}, QPoint(200, 150));
    EXPECT_EQ(downs, 2);
    // The mouse goes 40 pixels right and 20 down. Content that follows to the right brings in
    // values below 0 on the bottom axis; content that follows downward lifts the left axis minimum
    // above 0.
    QTest::mouseMove(&c.widget, QPoint(240, 170));
    QTest::mouseRelease(&c.widget, Qt::RightButton, {}, QPoint(240, 170));
    EXPECT_LT(c.bottom.minValue, 0);
    EXPECT_GT(c.left.minValue, 0);
    EXPECT_FALSE(c.widget.panning);
    c.widget.zoomToNormal();
    // The full view fits the points (1, 1) and (9, 9), not the 0 to 10 set at the start.
    EXPECT_EQ(c.bottom.minValue, 1);
    EXPECT_EQ(c.bottom.maxValue, 9);
}
