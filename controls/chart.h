// The chart control without its widget: x-y series in a plot rectangle
// framed by up to four axes (chart_axis.h), a bold title, a legend of the
// left axis' series, a dash-dot grid at the major ticks; zoom by a dragged
// rectangle, pan by a right drag, `zoomToNormal` to fit the data; printing
// through `pprint`. Everything is drawn on a `ko::TCanvas`: the Qt widget
// (controls/gui/chart_widget.h) derives from this class and supplies the
// surface (repaint requests, the client rectangle, drawing outside a paint);
// tests use the plain class on a raster canvas.
//
// Every length is in screen pixels and multiplied by the device scale of
// the canvas (1 on the screen, printer resolution over screen resolution on
// paper); real coordinates are cut toward zero.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "controls/chart_axis.h"

namespace ko {

class TVxChart;

// One set of points drawn against a vertical and a horizontal axis. A series
// puts itself into its chart (and its axes) when made and takes itself out
// when destroyed; it must go before its chart and axes.
class TVxChartSeries {
public:
    // Registers with the chart, then with the vertical and the horizontal axis.
    TVxChartSeries(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis);
    // Registers with the chart only (marks that stay out of legend and extents).
    struct ChartOnly {};
    TVxChartSeries(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis, ChartOnly);
    TVxChartSeries(const TVxChartSeries&) = delete;
    TVxChartSeries& operator=(const TVxChartSeries&) = delete;
    virtual ~TVxChartSeries();

    // Appends a point; the base form draws nothing.
    virtual void addXY(double x, double y);
    // Draws into the plot rectangle; first sets the axes' pixel ranges to it.
    virtual void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // Empties the points and repaints the chart.
    virtual void clear();
    // The smallest y, 0 without points.
    virtual double minY() const;
    double maxY() const;
    double firstX() const;
    double lastX() const;
    bool isEmpty() const { return xValues.empty(); }

    void setTitle(const std::string& text);
    void setColor(TColor value);
    void setVisible(bool value);
    void beginUpdate() { updating = true; }
    void endUpdate();
    // Moves the series to another horizontal axis (no repaint).
    void setXAxis(TVxChartAxis* axis);

    std::string title;
    TColor color = clBlack;
    TVxChart* chart;
    TVxChartAxis* yAxis;
    TVxChartAxis* xAxis;
    std::vector<double> xValues;
    std::vector<double> yValues;
    bool updating = false;
    bool visible = true;

protected:
    // Sets the axes' pixel ranges to the plot rectangle.
    void takePlot(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void invalidateChart();
};

// One legend row after another: item indices and the row widths.
struct TLegendLayout {
    std::vector<std::vector<size_t>> rows;
    std::vector<int32_t> widths;
};
// Fills rows left to right: an entry takes its title width plus 35 pixels
// (times the scale) and starts a new row when the running width reaches the
// band width. A first entry wider than the band leaves an empty first row.
TLegendLayout layoutLegend(const std::vector<int32_t>& titleWidths, int32_t bandWidth, int32_t scale);

enum TChartButton { cbLeft, cbRight, cbMiddle };

class TVxChart {
public:
    TVxChart() = default;
    TVxChart(const TVxChart&) = delete;
    TVxChart& operator=(const TVxChart&) = delete;
    // Releases the series list only (the series stay the owner's).
    virtual ~TVxChart();

    TVxChartAxis* getLeftAxis() const { return leftAxis; }
    TVxChartAxis* getRightAxis() const { return rightAxis; }
    TVxChartAxis* getTopAxis() const { return topAxis; }
    TVxChartAxis* getBottomAxis() const { return bottomAxis; }
    void setLeftAxis(TVxChartAxis* axis);
    void setRightAxis(TVxChartAxis* axis);
    void setTopAxis(TVxChartAxis* axis);
    void setBottomAxis(TVxChartAxis* axis);

    void add(TVxChartSeries* series);
    void remove(TVxChartSeries* series);
    // Deletes every series.
    void clear();

    // The plot area of a rectangle on the screen (unscaled margins).
    TRect chartRect(const TRect& r) const;
    // The plot area at the canvas' device scale.
    TRect plotRect(const TRect& r, int32_t scale) const;

    // New margins repaint the chart.
    void setMargins(const TChartMargins& margins);
    // The margins the plot keeps: each side the one set in `Margins`, or
    // wider where the last paint's axis labels needed more room to stand
    // whole inside the painted rectangle.
    TChartMargins margins() const;
    // The room each side needs so that every axis label drawn on the canvas
    // in rect lies whole inside rect, 2 pixels (times the scale) off its
    // edges: for each side the smallest margin that holds its labels, 0
    // where the set margin does. Measured with the canvas' own text widths;
    // every paint takes it before it draws.
    TChartMargins labelRoom(TCanvas& canvas, const TRect& rect);

    // Paints the chart on the screen; `pprint` paints it for paper and the
    // preview (no background, no white plot). Neither draws the zoom
    // rectangle: the widget lays it over the picture in its paint event.
    void draw(TCanvas& canvas, const TRect& rect);
    void pprint(TCanvas& canvas, const TRect& rect);

    void drawBackground(TCanvas& canvas, const TRect& rect);
    void drawTitle(TCanvas& canvas, const TRect& rect);
    void drawAxis(TCanvas& canvas, const TRect& rect);
    void drawLegend(TCanvas& canvas, const TRect& rect);
    void drawGrid(TCanvas& canvas, const TRect& plot);
    void drawSeries(TCanvas& canvas, const TRect& plot);
    void drawRect(TCanvas& canvas, const TRect& plot);
    // The rectangle being dragged (while zooming), drawn over the chart.
    void drawZoomRect(TCanvas& canvas);

    // Zooms to a rectangle of pixels, to given values, to the data; pans by
    // the value difference of two pixel points. Without a left or a bottom
    // axis these do nothing.
    void zoomFyz(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void zoomLog(double x1, double x2, double y1, double y2);
    void zoomToNormal();
    void moveBy(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

    // Mouse handling in client pixels. A left press outside the plot is not
    // passed on (no OnMouseDown).
    void mouseDown(TChartButton button, int32_t x, int32_t y);
    void mouseMove(int32_t x, int32_t y);
    void mouseUp(TChartButton button, int32_t x, int32_t y);

    // The surface: a repaint request, the client rectangle, and drawing
    // straight onto what is shown, outside a paint (the host shows the
    // dirty rectangle afterwards). Without a host the chart counts repaint
    // requests and draws onto the canvas given to setSurface.
    virtual void invalidate() { ++invalidations; }
    virtual TRect clientRect() const;
    virtual void paintDirect(const TRect& dirty, const std::function<void(TCanvas&)>& paint);
    void setSurface(TCanvas* canvas) { m_surface = canvas; }

    TVxChartAxis* leftAxis = nullptr;
    TVxChartAxis* rightAxis = nullptr;
    TVxChartAxis* topAxis = nullptr;
    TVxChartAxis* bottomAxis = nullptr;
    std::vector<TVxChartSeries*> seriesList;
    TChartMargins Margins;
    std::string Caption;
    TColor Color = clBtnFace;
    std::function<void(TCanvas& canvas, const TRect& rect)> OnAfterPaint;
    std::function<void(TChartButton button, int32_t x, int32_t y)> OnMouseDown;
    std::function<void(int32_t x, int32_t y)> OnMouseMove;
    std::function<void(TChartButton button, int32_t x, int32_t y)> OnMouseUp;
    TPoint dragStart;
    TPoint dragEnd;
    bool zooming = false;
    bool panning = false;
    int64_t invalidations = 0;

private:
    bool inside(int32_t x, int32_t y) const;
    void afterPaint(TCanvas& canvas, const TRect& rect);

    TCanvas* m_surface = nullptr;
    // The label room of the last paint (labelRoom).
    TChartMargins m_room{0, 0, 0, 0};
};

}  // namespace ko
