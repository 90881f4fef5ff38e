/*
 * Draws line and bar series onto a canvas, turning points into pixels through the two axes. A full
 * draw first calls `takePlot`, because the conversions depend on the pixel ranges it sets. A line
 * series also has a quick path: an appended point paints just the newest segment, outside a paint,
 * using the pixel ranges the axes already hold.
 */
#include "controls/chart_series.h"

#include <algorithm>
#include <cmath>

namespace ko {

namespace {

// How far beyond the plot a line may be drawn before it is cut: the plot is
// clipped anyway, the cut only keeps far-off points from walking millions
// of pixels.
constexpr double kCutMargin = 16;

// Cuts the segment a-b to the box (Liang-Barsky); false when none of it is in.
bool cutSegment(double& x0, double& y0, double& x1, double& y1, double l, double t, double r, double b) {
    // u0 and u1 bound the part of the segment still inside, as fractions of its length. With a box
    // from 0 to 100 and x running from -50 to 150, the left side raises u0 to 50 / 200 = 0.25 and
    // the right side lowers u1 to 150 / 200 = 0.75, so x ends up from 0 to 100.
    double u0 = 0, u1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - l, r - x0, y0 - t, b - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double u = q[i] / p[i];
        if (p[i] < 0)
            u0 = std::max(u0, u);
        else
            u1 = std::min(u1, u);
        if (u0 > u1) return false;
    }
    // The new start waits in ax, ay because the new end is still worked out from the old x0, y0.
    const double ax = x0 + u0 * dx, ay = y0 + u0 * dy;
    x1 = x0 + u1 * dx, y1 = y0 + u1 * dy;
    x0 = ax, y0 = ay;
    return true;
}

}  // namespace

void TVxLineSeries::addXY(double x, double y) {
    TVxChartSeries::addXY(x, y);
    if (!updating && visible) drawLastSegment();
}

void TVxLineSeries::draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!visible || isEmpty() || !xAxis || !yAxis) return;
    takePlot(left, top, right, bottom);
    canvas.Pen.Color = color;
    canvas.Pen.Style = psSolid;
    canvas.Pen.Mode = pmCopy;
    const double l = left - kCutMargin, t = top - kCutMargin, r = right + kCutMargin, b = bottom + kCutMargin;
    auto inBox = [&](double x, double y) { return x >= l && x <= r && y >= t && y <= b; };
    // Kept as doubles, so that far-off or infinite positions can be tested before a cast to int.
    double px = std::trunc(xAxis->valueToPixel(xValues[0])), py = std::trunc(yAxis->valueToPixel(yValues[0]));
    canvas.moveTo(truncPixel(px), truncPixel(py));
    bool atPen = true;  // the canvas' pen stands at (px, py)
    for (size_t i = 1; i < xValues.size(); ++i) {
        const double x = std::trunc(xAxis->valueToPixel(xValues[i])), y = std::trunc(yAxis->valueToPixel(yValues[i]));
        if (inBox(px, py) && inBox(x, y)) {
            // A cut segment leaves the pen at its cut end, so the line is picked up again from the
            // true previous point.
            if (!atPen) canvas.moveTo(int32_t(px), int32_t(py));
            canvas.lineTo(int32_t(x), int32_t(y));
            atPen = true;
        } else {
            double x0 = px, y0 = py, x1 = x, y1 = y;
            if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
                cutSegment(x0, y0, x1, y1, l, t, r, b)) {
                canvas.moveTo(truncPixel(x0), truncPixel(y0));
                canvas.lineTo(truncPixel(x1), truncPixel(y1));
            }
            atPen = false;
        }
        px = x, py = y;
    }
}

void TVxLineSeries::drawLastSegment() {
    if (!visible || xValues.size() < 2 || !chart || !xAxis || !yAxis) return;
    const TRect area = chart->chartRect(chart->clientRect());
    auto inside = [&](int32_t x, int32_t y) { return x >= area.Left && x < area.Right && y >= area.Top && y < area.Bottom; };
    const size_t n = xValues.size();
    const int32_t x0 = truncPixel(xAxis->valueToPixel(xValues[n - 2])), y0 = truncPixel(yAxis->valueToPixel(yValues[n - 2]));
    if (!inside(x0, y0)) return;
    const int32_t x1 = truncPixel(xAxis->valueToPixel(xValues[n - 1])), y1 = truncPixel(yAxis->valueToPixel(yValues[n - 1]));
    if (!inside(x1, y1)) return;
    // One spare pixel on each side, right and bottom being exclusive: x from 10 to 20 gives 9 to
    // 22.
    const TRect dirty = Rect(std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 2, std::max(y0, y1) + 2);
    const TColor c = color;
    chart->paintDirect(dirty, [&](TCanvas& canvas) {
        canvas.Pen.Color = c;
        canvas.Pen.Style = psSolid;
        canvas.Pen.Mode = pmCopy;
        canvas.moveTo(x0, y0);
        canvas.lineTo(x1, y1);
    });
}

void TVxBarSeries::draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!visible || isEmpty() || !xAxis || !yAxis) return;
    takePlot(left, top, right, bottom);
    // A lone point gets a 50 pixel bar. Otherwise the first two x values set the width for all
    // bars: a spacing of 10 in a span of 100 on a 400 pixel plot gives d = 40 and g = 4 off each
    // side, so bars are 32 wide.
    double d = 50.0, g = 0;
    if (xValues.size() >= 2) {
        const double xspan = xAxis->maxValue - xAxis->minValue;
        const double dx = xValues[1] - xValues[0];
        if (xspan == 0 || dx == 0) return;
        d = (right - left) / (xspan / dx);
        g = 0.1 * d;
        if (g < 0.5) g = 0;
    }
    canvas.Pen.Color = color;
    canvas.Pen.Style = psSolid;
    canvas.Pen.Mode = pmCopy;
    canvas.Brush.Color = color;
    canvas.Brush.Style = bsSolid;
    const double p0 = yAxis->valueToPixel(0);
    for (size_t i = 0; i < xValues.size(); ++i) {
        const double px = xAxis->valueToPixel(xValues[i]), py = yAxis->valueToPixel(yValues[i]);
        canvas.rectangle(truncPixel(px - d / 2 + g), truncPixel(py), truncPixel(px + d / 2 - g), truncPixel(p0));
    }
}

}  // namespace ko
