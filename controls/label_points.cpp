/*
 * Draws labelled vertical and horizontal marks over a chart's plot. addX and addY only store
 * marks; draw gives a label its starting level, lets placeXLabel or placeYLabel push it on while
 * it overlaps another on the same level, and then draws its lines. Axis values become pixels
 * through the axes, and the leader's distances are multiplied by the canvas scale s.
 */
#include "controls/label_points.h"

#include <cmath>

#include "base/exception.h"

namespace ko {

namespace {

// The marks' font: 10 points on the screen.
constexpr int32_t kLabelFontPixels = 13;

// Bounds the walks that move a label down: a label that still overlaps
// after this many steps stays where it is.
constexpr int kMaxLevels = 1000;

}  // namespace

TVxLabelPoints::TVxLabelPoints(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis)
    : TVxChartSeries(chart, yAxis, xAxis, ChartOnly{}) {}

void TVxLabelPoints::addX(double x, const std::string& text) { xLabels.push_back(LabelPoint{x, 40.0, text}); }

void TVxLabelPoints::addY(double y, const std::string& text) { yLabels.push_back(LabelPoint{40.0, y, text}); }

void TVxLabelPoints::addXY(double, double) {
    // The message is the one the program has always given.
    throw Exception("TVxLabelPoints nepodporuje addXY, iba addX a addY.");
}

void TVxLabelPoints::clear() {
    xLabels.clear();
    yLabels.clear();
    TVxChartSeries::clear();
}

void TVxLabelPoints::draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!visible || (xLabels.empty() && yLabels.empty()) || !xAxis || !yAxis) return;
    const double s = deviceScale(canvas);
    takePlot(left, top, right, bottom);
    const TRect plot = Rect(left, top, right, bottom);
    // The font's height and colour are changed below and put back at the end; the early return
    // comes before any change.
    const int32_t fontHeight = canvas.Font.Height;
    const TColor fontColor = canvas.Font.Color;
    canvas.Pen.Color = color;
    canvas.Pen.Style = psSolid;
    canvas.Pen.Mode = pmCopy;
    canvas.Font.Color = color;
    canvas.Font.Height = kLabelFontPixels;
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = clWhite;
    for (size_t i = 0; i < xLabels.size(); ++i) {
        xLabels[i].y = 40 * s;
        placeXLabel(canvas, i, s);
        drawXLabel(canvas, xAxis->valueToPixel(xLabels[i].x), top + xLabels[i].y, xLabels[i].text, plot, s);
    }
    for (size_t i = 0; i < yLabels.size(); ++i) {
        yLabels[i].x = 40 * s;
        placeYLabel(canvas, i, s);
        drawYLabel(canvas, left + yLabels[i].x, yAxis->valueToPixel(yLabels[i].y), yLabels[i].text, plot, s);
    }
    // The texts of the horizontal marks come in a pass of their own, after all lines, so that no
    // later line crosses them. Each starts 2 scaled pixels right of its leader's near end and
    // stands 1 above it.
    for (const LabelPoint& mark : yLabels) {
        const double py = yAxis->valueToPixel(mark.y);
        canvas.textOut(truncPixel(12 * s + left + mark.x), truncPixel(py - 11 * s - canvas.textHeight(mark.text)),
                       mark.text);
    }
    canvas.Font.Color = fontColor;
    canvas.Font.Height = fontHeight;
}

void TVxLabelPoints::placeXLabel(TCanvas& canvas, size_t i, double s) {
    LabelPoint& mark = xLabels[i];
    const int64_t w = canvas.textWidth(mark.text);
    const int64_t d = truncPixel(xAxis->valueToPixel(mark.x));
    for (int n = 0; n < kMaxLevels; ++n) {
        bool blocked = false;
        for (size_t j = 0; j < xLabels.size() && !blocked; ++j) {
            if (j == i || xLabels[j].y != mark.y) continue;
            const int64_t e = truncPixel(xAxis->valueToPixel(xLabels[j].x));
            const int64_t f = truncPixel(canvas.textWidth(xLabels[j].text) + 20 * s);
            // Two closed ranges meet when each starts before the other ends; the other label also
            // gets a gap of 20. At scale 1, a label at 100, 30 wide, is blocked by one at 60, 30
            // wide: 100 <= 60 + 50 and 60 <= 130. It then goes from level 40 to 60.
            blocked = d <= e + f && e <= d + w;
        }
        if (!blocked) return;
        mark.y += xLevelStep;
    }
}

void TVxLabelPoints::placeYLabel(TCanvas& canvas, size_t i, double s) {
    LabelPoint& mark = yLabels[i];
    const int64_t h = canvas.textHeight(mark.text);
    const int64_t d = truncPixel(yAxis->valueToPixel(mark.y));
    for (int n = 0; n < kMaxLevels; ++n) {
        bool blocked = false;
        for (size_t j = 0; j < yLabels.size() && !blocked; ++j) {
            // Here the level is the offset from the left edge, so a blocked label moves right, and
            // heights take the place of widths in the test.
            if (j == i || yLabels[j].x != mark.x) continue;
            const int64_t e = truncPixel(yAxis->valueToPixel(yLabels[j].y));
            const int64_t f = truncPixel(canvas.textHeight(yLabels[j].text) + 20 * s);
            blocked = d <= e + f && e <= d + h;
        }
        if (!blocked) return;
        mark.x += yLevelStep;
    }
}

void TVxLabelPoints::drawXLabel(TCanvas& canvas, double px, double py, const std::string& text, const TRect& plot,
                                double s) {
    const double w = canvas.textWidth(text);
    // The label goes right of its line if it fits before the plot's edge, otherwise it is
    // mirrored. With the edge at 450, a line at 420 and a text 30 wide, 460 is too far, so the
    // text starts at 380.
    const double dir = plot.Right >= px + w + 10 * s ? 1 : -1;
    const double ly = py - 10 * s;
    canvas.moveTo(truncPixel(px + dir * w + dir * 10 * s), truncPixel(ly));
    canvas.lineTo(truncPixel(px + dir * 10 * s), truncPixel(ly));
    canvas.lineTo(truncPixel(px), truncPixel(py));
    canvas.lineFromTo(truncPixel(px), truncPixel(plot.Top + s), truncPixel(px), truncPixel(plot.Bottom - s));
    const double th = canvas.textHeight(text);
    if (dir > 0)
        canvas.textOut(truncPixel(px + 10 * s), truncPixel(ly - th), text);
    else
        canvas.textOut(truncPixel(px - w - 10 * s), truncPixel(ly - th), text);
}

// Draws only the leader and the line across the plot; the text follows in draw's last pass.
void TVxLabelPoints::drawYLabel(TCanvas& canvas, double px, double py, const std::string& text, const TRect& plot,
                                double s) {
    const double w = canvas.textWidth(text);
    canvas.moveTo(truncPixel(px + w + 10 * s), truncPixel(py - 10 * s));
    canvas.lineTo(truncPixel(px + 10 * s), truncPixel(py - 10 * s));
    canvas.lineTo(truncPixel(px), truncPixel(py));
    canvas.lineFromTo(truncPixel(plot.Left + s), truncPixel(py), truncPixel(plot.Right - s), truncPixel(py));
}

}  // namespace ko
