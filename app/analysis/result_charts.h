// The two charts of the Result page without their widgets: the kinetics
// chart (the areas' averaged kinetics, the light signals stacked on their
// own axis, the kinetics of the pixel under the mouse, the autoscale
// buttons, the linear or logarithmic time axis and the line of the marked
// frame, the check-point marks) and the histogram chart of the current picture. Each works on a
// `ko::TVxChart` it is given (the page's widget, or a plain chart in the
// tests); it owns the axes and the series it puts there.
#pragma once

#include <cstdint>

#include "app/analysis/chart_params.h"
#include "base/canvas.h"
#include "base/time.h"
#include "base/vector.h"
#include "controls/chart.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"
#include "controls/label_points.h"
#include "imaging/histogram.h"

namespace verdilux {

class TExpData;

class TKineticsChart {
public:
    TKineticsChart(TExpData& doc, ko::TVxChart& chart);
    ~TKineticsChart();
    TKineticsChart(const TKineticsChart&) = delete;
    TKineticsChart& operator=(const TKineticsChart&) = delete;

    // Everything again from the document: the time axis, the signal and
    // the area curves.
    void rebuild();
    // Empties "Local"; the bottom axis spans the thermal frames' times.
    void resetTimeAxis();
    // One hidden curve per light signal, 500 units apart and 490 high, on
    // the right axis, which is scaled to the highest of them.
    void buildSignalSeries();
    // One visible curve per area's averaged kinetic, then "Autoscale XY".
    void buildAreaSeries();
    // The area curves again with the multipliers "Normalize" gives (the
    // stored records keep theirs), then "Autoscale Y".
    void normalizeAreaSeries();
    // "Local": the kinetics of pixel (x, y) over the fluorescence frames,
    // when show is set, "Normalize" is off and there is more than one frame.
    void showPixelKinetics(bool show, int32_t x, int32_t y);

    // A double click on area a of the picture: its curve's Visible flag
    // (the area's selection) turns over and the curve shows exactly when it
    // is set. False, changing nothing, for an area without a curve.
    bool toggleArea(int32_t a);

    // The check-point marks: emptied, then, with `shown` ("Checkpoint") and
    // an experiment that is not empty, one mark per check point in list
    // order at its time in seconds, named as the check point.
    void showCheckpoints(bool shown);

    void autoscaleY();
    void autoscaleX();
    void autoscaleXY() { m_chart.zoomToNormal(); }
    // "L/L": to the logarithmic time axis only while the linear one starts
    // above 0, back to the linear one always. True when the axis changed.
    bool switchTimeAxis();
    // A double click at client pixel x: the fluorescence frame nearest to
    // that time becomes the marked frame. False (nothing changes) without
    // fluorescence frames.
    bool markFrameAt(int32_t x);
    // The time of the marked frame, taken from the frames it was chosen
    // among (the fluorescence frames; the thermal frames when there are
    // none). False when that frame does not exist.
    bool markedTime(ko::TIME& time) const;
    // Draws the marked frame's line over the plot of the chart drawn in rect.
    void paintMarkedLine(ko::TCanvas& canvas, const TRect& rect) const;

    // The multiplier "Normalize" gives area kinetic i: 1 / its value at the
    // marked frame, 1 when that value is 0 or missing or "Normalize" is off.
    float normalizeMultiplier(int32_t i) const;

    ko::TVxChart& chart() { return m_chart; }

    bool normalize = false;   // "Normalize"
    bool linearTime = true;
    int32_t currentFrame = 0;  // the marked frame
    ko::TVxLinAxis kineticsAxis;
    ko::TVxLinAxis signalAxis;
    ko::TVxLinAxis timeAxis;
    ko::TVxLogAxis logTimeAxis;
    ko::TVxLineSeries* localSeries = nullptr;  // "Local"
    ko::TVxLabelPoints* checkpointLabels = nullptr;
    TChartParams areaParams;
    TChartParams signalParams;

private:
    ko::TVxChartAxis* areaTimeAxis() { return linearTime ? static_cast<ko::TVxChartAxis*>(&timeAxis) : &logTimeAxis; }
    static void deleteSeries(TChartParams& params);

    TExpData& m_doc;
    ko::TVxChart& m_chart;
};

class THistogramChart {
public:
    explicit THistogramChart(ko::TVxChart& chart);
    ~THistogramChart();
    THistogramChart(const THistogramChart&) = delete;
    THistogramChart& operator=(const THistogramChart&) = delete;

    // The bars of the bins at their centres, then the chart fitted to them:
    // the bottom axis from the lower edge of the first bar's bin to the
    // upper edge of the last one, so that the end bars stand whole in the
    // plot; with optimize it spans the histogram's level range instead.
    // Bin 0 of a whole picture holds its background and is not plotted
    // (bins 1 .. n - 1); a histogram of the selected areas only
    // (selectedOnly) has no background, and its bin 0, the lowest-valued
    // pixels, is plotted with the others. Empty when nothing was found.
    void plot(const ko::THistogram& histogram, bool found, bool optimize, bool selectedOnly);
    void clear();

    ko::TVxLinAxis yAxis;
    ko::TVxLinAxis xAxis;
    ko::TVxBarSeries* series = nullptr;

private:
    ko::TVxChart& m_chart;
};

}  // namespace verdilux
