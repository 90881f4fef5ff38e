/*
 * Draws a chart with up to four axes, a title, a legend and its series, and turns mouse drags into
 * zooming and panning. A paint first measures the room the axis labels need, because title, axes,
 * legend and plot all take their place from the resulting margins. Zooming and panning change
 * nothing but the minimum and maximum of the left and bottom axes and then ask for a repaint. A
 * series enters itself in the chart's list when constructed and takes itself out when destroyed;
 * clear relies on this when it deletes the series.
 */
#include "controls/chart.h"

#include <algorithm>
#include <cstdlib>

namespace ko {

// ------------------------------------------------------------------ series

TVxChartSeries::TVxChartSeries(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis)
    : TVxChartSeries(chart, yAxis, xAxis, ChartOnly{}) {
    // The delegated constructor has already stored the pointers and joined the chart; only the
    // entry in the axes' lists is left to do.
    if (yAxis) yAxis->addSeries(this);
    if (xAxis) xAxis->addSeries(this);
}

// Keeps the axis pointers without entering the series in the axes' lists. Such a series is drawn
// by the chart, but the legend, which walks the left axis' list, does not show it.
TVxChartSeries::TVxChartSeries(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis, ChartOnly)
    : chart(chart), yAxis(yAxis), xAxis(xAxis) {
    if (chart) chart->add(this);
}

TVxChartSeries::~TVxChartSeries() {
    // The pointer is null if the chart was destroyed first, since the chart's destructor clears it
    // in its remaining series.
    if (chart) chart->remove(this);
    if (yAxis) yAxis->removeSeries(this);
    if (xAxis) xAxis->removeSeries(this);
}

// Does not repaint, so many points can be added at the cost of one repaint afterwards. Adding x
// and y together keeps the two vectors the same length.
void TVxChartSeries::addXY(double x, double y) {
    xValues.push_back(x);
    yValues.push_back(y);
}

void TVxChartSeries::clear() {
    xValues.clear();
    yValues.clear();
    invalidateChart();
}

// An empty series yields 0, because there is no element to dereference. Callers that must tell
// this from a real 0 have to ask isEmpty.
double TVxChartSeries::minY() const { return yValues.empty() ? 0 : *std::min_element(yValues.begin(), yValues.end()); }

double TVxChartSeries::maxY() const { return yValues.empty() ? 0 : *std::max_element(yValues.begin(), yValues.end()); }

// This is the x added first, which is the smallest one only if points are added in ascending
// order; lastX likewise.
double TVxChartSeries::firstX() const { return xValues.empty() ? 0 : xValues.front(); }

double TVxChartSeries::lastX() const { return xValues.empty() ? 0 : xValues.back(); }

void TVxChartSeries::setTitle(const std::string& text) {
    title = text;
    invalidateChart();
}

void TVxChartSeries::setColor(TColor value) {
    color = value;
    invalidateChart();
}

void TVxChartSeries::setVisible(bool value) {
    visible = value;
    invalidateChart();
}

void TVxChartSeries::endUpdate() {
    updating = false;
    invalidateChart();
}

void TVxChartSeries::setXAxis(TVxChartAxis* axis) {
    // Leaves the old axis before joining the new one, so the old axis keeps no pointer to this
    // series. Null just detaches it.
    if (xAxis) xAxis->removeSeries(this);
    xAxis = axis;
    if (xAxis) xAxis->addSeries(this);
}

void TVxChartSeries::takePlot(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (xAxis) xAxis->pixelAtMin = left, xAxis->pixelAtMax = right;
    // Pixel rows grow downwards, so the minimum belongs to the bottom edge: a plot from row 40 to
    // 240 gets pixelAtMin 240 and pixelAtMax 40.
    if (yAxis) yAxis->pixelAtMin = bottom, yAxis->pixelAtMax = top;
}

void TVxChartSeries::invalidateChart() {
    if (chart) chart->invalidate();
}

// ------------------------------------------------------------------ legend

TLegendLayout layoutLegend(const std::vector<int32_t>& titleWidths, int32_t bandWidth, int32_t scale) {
    // Fills rows from left to right and opens a new one when the next item would reach the band
    // width. With titles 50, 60 and 40 wide, band 200 and scale 1, the items take 85, 95 and 75:
    // the first two form a row of 180, and the third would make 255, so it starts a row of 75.
    TLegendLayout layout;
    std::vector<size_t> row;
    int32_t w = 0;
    for (size_t i = 0; i < titleWidths.size(); ++i) {
        // The 35 units are the 25 before the title and the 10 after it that drawLegend steps over;
        // both places must change together.
        const int32_t item = titleWidths[i] + 35 * scale;
        w += item;
        if (w < bandWidth) {
            row.push_back(i);
            continue;
        }
        // Takes the item that did not fit off again, so the closed row is recorded with its own
        // width.
        w -= item;
        layout.widths.push_back(w);
        layout.rows.push_back(row);
        row.assign(1, i);
        w = item;
    }
    // The loop closes a row only when the next item overflows it, so the last one is still open
    // here.
    if (!row.empty()) {
        layout.widths.push_back(w);
        layout.rows.push_back(row);
    }
    return layout;
}

// ------------------------------------------------------------------ chart

TVxChart::~TVxChart() {
    // The series outlive the chart only by mistake; they must not reach it.
    for (TVxChartSeries* s : seriesList) s->chart = nullptr;
}

// Only the pointer is stored: the replaced axis is not deleted here. Null is allowed; without a
// left or bottom axis the grid, zooming and panning do nothing, and without a left one there is no
// legend either.
void TVxChart::setLeftAxis(TVxChartAxis* axis) {
    leftAxis = axis;
    invalidate();
}

void TVxChart::setRightAxis(TVxChartAxis* axis) {
    rightAxis = axis;
    invalidate();
}

void TVxChart::setTopAxis(TVxChartAxis* axis) {
    topAxis = axis;
    invalidate();
}

void TVxChart::setBottomAxis(TVxChartAxis* axis) {
    bottomAxis = axis;
    invalidate();
}

void TVxChart::setMargins(const TChartMargins& margins) {
    Margins = margins;
    invalidate();
}

void TVxChart::add(TVxChartSeries* series) { seriesList.push_back(series); }

void TVxChart::remove(TVxChartSeries* series) {
    auto it = std::find(seriesList.begin(), seriesList.end(), series);
    // A series that is not in the list is ignored, so a second removal does no harm.
    if (it != seriesList.end()) seriesList.erase(it);
}

// Deletes the series, so they must have been created with new. Each destructor shrinks seriesList
// through remove, which is why the loop takes the front element anew instead of iterating.
void TVxChart::clear() {
    while (!seriesList.empty()) {
        TVxChartSeries* first = seriesList.front();
        delete first;
        // A series that did not take itself out is not deleted twice.
        if (!seriesList.empty() && seriesList.front() == first) seriesList.erase(seriesList.begin());
    }
}

namespace {

// Each side the wider of the two.
TChartMargins widest(const TChartMargins& a, const TChartMargins& b) {
    return TChartMargins{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::max(a.Right, b.Right),
                         std::max(a.Bottom, b.Bottom)};
}

bool sameMargins(const TChartMargins& a, const TChartMargins& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

}  // namespace

// The set margins are a lower limit, and the measured label room can only widen them. Both are in
// unscaled units.
TChartMargins TVxChart::margins() const { return widest(Margins, m_room); }

// Finds the margins at which the labels stay inside the rectangle with a small gap. Rectangle and
// label boxes are in device pixels, while the result is in units of `s` pixels.
TChartMargins TVxChart::labelRoom(TCanvas& canvas, const TRect& r) {
    const int32_t s = deviceScale(canvas);
    const int32_t gap = 2 * s;
    // No side takes more than a third of the rectangle: a chart too small
    // for its labels keeps a plot.
    const int32_t most[4] = {r.Width() / (3 * s), r.Height() / (3 * s), r.Width() / (3 * s), r.Height() / (3 * s)};
    // A side that needs no widening stays 0 here and so leaves the set margin in force.
    TChartMargins room{0, 0, 0, 0};
    TChartMargins m = Margins;
    // Widening one side moves the ticks of the others (the plot's length
    // sets the tick step), so the room is measured again with the wider
    // margins until it holds; it only grows and is bounded.
    for (int pass = 0; pass < 8; ++pass) {
        TChartMargins grown = room;
        auto widen = [&](int32_t& side, int32_t now, int32_t over, int32_t limit) {
            if (over <= 0) return;
            // Rounds up to whole units: with margin 30, scale 2 and 7 pixels missing, the side
            // becomes 30 + 4 = 34. The limit never cuts a margin that is already wider than a
            // third.
            side = std::min(std::max(side, now + (over + s - 1) / s), std::max(limit, now));
        };
        auto fit = [&](TVxChartAxis* axis, char code) {
            if (!axis) return;
            // The labels are laid out with this pass's margins `m`, so each overlap is measured
            // against the margins that caused it.
            for (const TAxisLabel& l : axis->labels(canvas, r.Left, r.Top, r.Right, r.Bottom, code, m)) {
                widen(grown.Left, m.Left, r.Left + gap - l.box.Left, most[0]);
                widen(grown.Top, m.Top, r.Top + gap - l.box.Top, most[1]);
                widen(grown.Right, m.Right, l.box.Right - (r.Right - gap), most[2]);
                widen(grown.Bottom, m.Bottom, l.box.Bottom - (r.Bottom - gap), most[3]);
            }
        };
        // The codes 0, 1, 2 and 3 stand for left, top, right and bottom and must match those in
        // drawAxis, or the measured labels are not the drawn ones.
        fit(leftAxis, 0);
        fit(rightAxis, 2);
        fit(bottomAxis, 3);
        fit(topAxis, 1);
        // An unchanged result means that another pass would measure the same labels again.
        if (sameMargins(grown, room)) break;
        room = grown;
        m = widest(Margins, room);
    }
    return room;
}

TRect TVxChart::chartRect(const TRect& r) const {
    const TChartMargins m = margins();
    return Rect(r.Left + m.Left, r.Top + m.Top, r.Right - m.Right, r.Bottom - m.Bottom);
}

// Scales the margins to device pixels: a left margin of 40 at scale 2 moves the plot's left edge
// 80 pixels in.
TRect TVxChart::plotRect(const TRect& r, int32_t s) const {
    const TChartMargins m = margins();
    return Rect(r.Left + m.Left * s, r.Top + m.Top * s, r.Right - m.Right * s, r.Bottom - m.Bottom * s);
}

TRect TVxChart::clientRect() const {
    return m_surface ? Rect(0, 0, m_surface->width(), m_surface->height()) : Rect(0, 0, 0, 0);
}

void TVxChart::paintDirect(const TRect&, const std::function<void(TCanvas&)>& paint) {
    // The region is ignored and the painter gets the whole surface; without a surface nothing is
    // painted.
    if (m_surface) paint(*m_surface);
}

void TVxChart::draw(TCanvas& canvas, const TRect& rect) {
    const int32_t s = deviceScale(canvas);
    // Must come before the other steps, since they read m_room through margins().
    m_room = labelRoom(canvas, rect);
    drawBackground(canvas, rect);
    drawTitle(canvas, rect);
    drawAxis(canvas, rect);
    drawLegend(canvas, rect);
    const TRect plot = plotRect(rect, s);
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = clWhite;
    canvas.fillRect(plot);
    // Grid and frame come before the series, so the curves lie on top of them.
    drawGrid(canvas, plot);
    drawRect(canvas, plot);
    // After zooming, points may lie outside the axis range; the clip keeps them out of the labels
    // and title. It is lifted before afterPaint so that a handler can use the whole rectangle.
    canvas.setClip(plot);
    drawSeries(canvas, plot);
    canvas.clearClip();
    afterPaint(canvas, rect);
}

// Follows the order of draw but leaves out the background and the white plot area, so the paper
// shows through.
void TVxChart::pprint(TCanvas& canvas, const TRect& rect) {
    const int32_t s = deviceScale(canvas);
    // Paper has its own label room; the screen's comes back afterwards.
    struct Restore {
        TChartMargins& room;
        TChartMargins kept;
        // Runs even if drawing throws. `room` refers to m_room itself, while `kept` is a copy made
        // before the next statement overwrites it.
        ~Restore() { room = kept; }
    } restore{m_room, m_room};
    m_room = labelRoom(canvas, rect);
    drawTitle(canvas, rect);
    drawAxis(canvas, rect);
    drawLegend(canvas, rect);
    const TRect plot = plotRect(rect, s);
    drawGrid(canvas, plot);
    drawRect(canvas, plot);
    canvas.setClip(plot);
    drawSeries(canvas, plot);
    canvas.clearClip();
    afterPaint(canvas, rect);
}

void TVxChart::afterPaint(TCanvas& canvas, const TRect& rect) {
    if (!OnAfterPaint) return;
    try {
        OnAfterPaint(canvas, rect);
    } catch (...) {
        // A failing handler leaves the chart drawn; it is tried again next paint.
    }
}

void TVxChart::drawBackground(TCanvas& canvas, const TRect& rect) {
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = Color;
    canvas.fillRect(rect);
}

void TVxChart::drawTitle(TCanvas& canvas, const TRect& rect) {
    const int32_t s = deviceScale(canvas);
    canvas.Font.Bold = true;
    const int32_t w = canvas.textWidth(Caption), h = canvas.textHeight(Caption);
    // Centres the text vertically in the top margin: with margin 40, scale 1 and text height 16 it
    // starts 20 - 8 = 12 pixels below the top.
    canvas.textOut((rect.Right - rect.Left) / 2 - w / 2, rect.Top + (margins().Top * s) / 2 - h / 2, Caption);
}

void TVxChart::drawAxis(TCanvas& canvas, const TRect& r) {
    const TChartMargins m = margins();
    if (leftAxis) leftAxis->draw(canvas, r.Left, r.Top, r.Right, r.Bottom, 0, m);
    if (rightAxis) rightAxis->draw(canvas, r.Left, r.Top, r.Right, r.Bottom, 2, m);
    if (bottomAxis) bottomAxis->draw(canvas, r.Left, r.Top, r.Right, r.Bottom, 3, m);
    if (topAxis) topAxis->draw(canvas, r.Left, r.Top, r.Right, r.Bottom, 1, m);
}

void TVxChart::drawLegend(TCanvas& canvas, const TRect& r) {
    const int32_t s = deviceScale(canvas);
    const TChartMargins m = margins();
    // The first row starts 25 units below the plot: with rectangle bottom 400, bottom margin 60
    // and scale 1, the plot ends at 340 and the legend begins at 365.
    const int32_t top = r.Bottom - (m.Bottom - 25) * s;
    const int32_t left = r.Left + m.Left * s;
    const int32_t right = r.Right - (m.Right + 1) * s;
    const int32_t width = right - left;
    if (!leftAxis) return;
    std::vector<const TVxChartSeries*> items;
    std::vector<int32_t> widths;
    for (const TVxChartSeries* series : leftAxis->seriesList) {
        // Skipped series take no space. `items` and `widths` are filled together, so an index from
        // the layout fits both.
        if (!series->visible || series->isEmpty() || series->title.empty()) continue;
        items.push_back(series);
        widths.push_back(canvas.textWidth(series->title));
    }
    const TLegendLayout layout = layoutLegend(widths, width, s);
    const int32_t centre = left + width / 2;
    for (size_t k = 0; k < layout.rows.size(); ++k) {
        const int32_t rowTop = top + 20 * int32_t(k) * s;
        // Centres each row by its own width: a row 180 wide around centre 300 starts at 210.
        int32_t x = centre - layout.widths[k] / 2;
        for (size_t i : layout.rows[k]) {
            const TVxChartSeries* item = items[i];
            const TColor brush = canvas.Brush.Color;
            const TBrushStyle style = canvas.Brush.Style;
            canvas.Brush.Color = item->color;
            canvas.Brush.Style = bsSolid;
            canvas.fillRect(Rect(x, rowTop + 5 * s, x + 15 * s, rowTop + 10 * s));
            // The brush is put back before the title is written, so the colour of the swatch does
            // not affect the text.
            canvas.Brush.Color = brush;
            canvas.Brush.Style = style;
            canvas.textOut(x + 25 * s, rowTop, item->title);
            x += 25 * s + widths[i] + 10 * s;
        }
    }
}

void TVxChart::drawGrid(TCanvas& canvas, const TRect& p) {
    // The lines stand at the tick positions held by the axes, so both axes need ticks before
    // anything is drawn.
    if (!bottomAxis || !leftAxis || bottomAxis->tickPixels.empty() || leftAxis->tickPixels.empty()) return;
    canvas.Pen.Color = clSilver;
    canvas.Pen.Style = psDashDot;
    canvas.Pen.Mode = pmCopy;
    for (int32_t x : bottomAxis->tickPixels) canvas.lineFromTo(x, p.Top, x, p.Bottom - 1);
    for (int32_t y : leftAxis->tickPixels) canvas.lineFromTo(p.Left, y, p.Right - 1, y);
    canvas.Pen.Style = psSolid;
}

void TVxChart::drawRect(TCanvas& canvas, const TRect& p) {
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = clBlack;
    // A plot squeezed to nothing gets no frame; the strips below would otherwise fall outside it.
    if (p.Right <= p.Left || p.Bottom <= p.Top) return;
    // The frame is four filled strips one pixel wide, lying on the outermost pixels inside the
    // plot.
    canvas.fillRect(Rect(p.Left, p.Top, p.Right, p.Top + 1));
    canvas.fillRect(Rect(p.Left, p.Bottom - 1, p.Right, p.Bottom));
    canvas.fillRect(Rect(p.Left, p.Top, p.Left + 1, p.Bottom));
    canvas.fillRect(Rect(p.Right - 1, p.Top, p.Right, p.Bottom));
}

void TVxChart::drawSeries(TCanvas& canvas, const TRect& p) {
    // A copy: a series' drawing cannot change the order under the walk.
    const std::vector<TVxChartSeries*> list = seriesList;
    // Series added later are drawn over earlier ones.
    for (TVxChartSeries* s : list) s->draw(canvas, p.Left, p.Top, p.Right, p.Bottom);
}

void TVxChart::drawZoomRect(TCanvas& canvas) {
    if (!zooming) return;
    // A clear brush leaves the chart visible inside the rectangle.
    canvas.Brush.Style = bsClear;
    canvas.Pen.Color = rgbColor(128, 128, 128);
    canvas.Pen.Style = psSolid;
    canvas.Pen.Mode = pmCopy;
    canvas.Pen.Width = 1;
    // The drag may run in any direction, so the corners are sorted here and the drag points stay
    // as they are.
    canvas.rectangle(std::min(dragStart.x, dragEnd.x), std::min(dragStart.y, dragEnd.y),
                     std::max(dragStart.x, dragEnd.x) + 1, std::max(dragStart.y, dragEnd.y) + 1);
    canvas.Brush.Style = bsSolid;
}

void TVxChart::zoomFyz(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!leftAxis || !bottomAxis) return;
    // After sorting, y1 is the upper row and so holds the larger value on an axis that grows
    // upwards.
    if (y1 > y2) std::swap(y1, y2);
    if (x1 > x2) std::swap(x1, x2);
    // All four values are read before a limit changes, because the conversion depends on the
    // current range. On a linear axis from 0 to 100 over rows 240 to 40, rows 90 and 140 give the
    // new range 50 to 75.
    const double top = leftAxis->pixelToValue(y1), bottom = leftAxis->pixelToValue(y2);
    const double left = bottomAxis->pixelToValue(x1), right = bottomAxis->pixelToValue(x2);
    leftAxis->maxValue = top;
    leftAxis->minValue = bottom;
    bottomAxis->minValue = left;
    bottomAxis->maxValue = right;
    invalidate();
}

// Takes axis values, not pixels, so nothing is converted; either order of each pair is accepted.
void TVxChart::zoomLog(double x1, double x2, double y1, double y2) {
    if (!leftAxis || !bottomAxis) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    bottomAxis->minValue = x1;
    bottomAxis->maxValue = x2;
    leftAxis->minValue = y1;
    leftAxis->maxValue = y2;
    invalidate();
}

void TVxChart::zoomToNormal() {
    if (!leftAxis || !bottomAxis) return;
    const bool any = std::any_of(seriesList.begin(), seriesList.end(),
                                 [](const TVxChartSeries* s) { return s->visible && !s->isEmpty(); });
    // With nothing visible to measure, the present range stays.
    if (!any) return;
    // Single precision, as the extents were always held.
    float yMax = float(leftAxis->getMaxY(1)), yMin = float(leftAxis->getMinY(1));
    float xMax = float(bottomAxis->getMaxX(1)), xMin = float(bottomAxis->getMinX(1));
    // A single point would give a range of zero width; x = 5 becomes 4 to 6.
    if (xMin == xMax) xMin -= 1, xMax += 1;
    if (yMin == yMax) yMin -= 1, yMax += 1;
    // Only the y range gets a tenth of air on each side: 0 to 50 becomes -5 to 55, while x fits
    // the data exactly.
    const float pad = (yMax - yMin) * 0.1f;
    leftAxis->minValue = yMin - pad;
    leftAxis->maxValue = yMax + pad;
    bottomAxis->minValue = xMin;
    bottomAxis->maxValue = xMax;
    invalidate();
}

void TVxChart::moveBy(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!leftAxis || !bottomAxis) return;
    // Shifts both limits of an axis by the same amount, so the visible span keeps its width. Both
    // distances are taken before a limit moves.
    const double dy = leftAxis->pixelToValue(y2) - leftAxis->pixelToValue(y1);
    const double dx = bottomAxis->pixelToValue(x2) - bottomAxis->pixelToValue(x1);
    leftAxis->minValue += dy;
    leftAxis->maxValue += dy;
    bottomAxis->minValue += dx;
    bottomAxis->maxValue += dx;
    invalidate();
}

bool TVxChart::inside(int32_t x, int32_t y) const {
    const TRect r = chartRect(clientRect());
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

void TVxChart::mouseDown(TChartButton button, int32_t x, int32_t y) {
    if (button == cbLeft) {
        // A left press outside the plot starts no zoom and does not reach OnMouseDown either; a
        // right press may start a pan anywhere.
        if (!inside(x, y)) return;
        zooming = true;
        dragStart = dragEnd = Point(x, y);
    } else if (button == cbRight) {
        panning = true;
        dragStart = dragEnd = Point(x, y);
    }
    if (OnMouseDown) OnMouseDown(button, x, y);
}

void TVxChart::mouseMove(int32_t x, int32_t y) {
    if (zooming) {
        // Outside the plot the last inside point stays, so the zoom rectangle cannot leave the
        // plot.
        if (inside(x, y)) dragEnd = Point(x, y);
        invalidate();
    } else if (panning) {
        dragEnd = Point(x, y);
        // The new position goes first and the old one second, so the range moves against the
        // pointer and the curves follow it.
        moveBy(x, y, dragStart.x, dragStart.y);
        // The range has already moved by this step, so the next one must count from here or the
        // distance would be applied twice.
        dragStart = Point(x, y);
    }
    if (OnMouseMove) OnMouseMove(x, y);
}

void TVxChart::mouseUp(TChartButton button, int32_t x, int32_t y) {
    if (button == cbLeft && zooming) {
        zooming = false;
        if (inside(x, y)) dragEnd = Point(x, y);
        // Both sides must be at least 5 pixels, so a click or a thin drag, say 40 by 3, does not
        // zoom.
        if (std::abs(dragStart.x - dragEnd.x) >= 5 && std::abs(dragStart.y - dragEnd.y) >= 5)
            zoomFyz(dragStart.x, dragStart.y, dragEnd.x, dragEnd.y);
    } else if (button == cbRight && panning) {
        // The moves were applied during the drag, so the release only ends it.
        panning = false;
    }
    if (OnMouseUp) OnMouseUp(button, x, y);
}

}  // namespace ko
