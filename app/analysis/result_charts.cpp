/*
 * Fills two charts from the experiment: curves over time with a marked frame, and histogram bars.
 * TKineticsChart builds one record per curve, pointing at the document's own time and value
 * vectors, so rebuild must run again when those vectors are replaced. The marked frame ties the
 * parts together: it sets the divisor for normalising, and the painted line is placed from its
 * time. Both classes lend their member axes to a chart they do not own, so that chart must outlive
 * them.
 */
#include "app/analysis/result_charts.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "experiment/exp_data.h"

namespace verdilux {

namespace {

// The largest y of the visible, non-empty series drawn against an axis.
double visibleMaxY(const ko::TVxChartAxis& axis) {
    // The first series replaces the initial 0, so curves that are all negative give their true,
    // negative maximum. With no series to look at the result is 0.
    bool any = false;
    double hi = 0;
    for (const ko::TVxChartSeries* s : axis.seriesList) {
        if (!s->visible || s->isEmpty()) continue;
        hi = any ? std::max(hi, s->maxY()) : s->maxY();
        any = true;
    }
    return hi;
}

}  // namespace

TKineticsChart::TKineticsChart(TExpData& doc, ko::TVxChart& chart) : m_doc(doc), m_chart(chart) {
    timeAxis.title = "time [s]";
    logTimeAxis.title = "time [s]";
    m_chart.setLeftAxis(&kineticsAxis);
    m_chart.setRightAxis(&signalAxis);
    m_chart.setBottomAxis(&timeAxis);
    localSeries = new ko::TVxLineSeries(&m_chart, &kineticsAxis, &timeAxis);
    localSeries->setTitle("Local");
    localSeries->setColor(ko::TColor(255));
    checkpointLabels = new ko::TVxLabelPoints(&m_chart, &kineticsAxis, &timeAxis);
}

TKineticsChart::~TKineticsChart() {
    // The series are deleted while the axes they were built on still exist. The chart then has to
    // let go of the axes, because they are members and die with this object.
    deleteSeries(areaParams);
    deleteSeries(signalParams);
    delete localSeries;
    delete checkpointLabels;
    m_chart.setLeftAxis(nullptr);
    m_chart.setRightAxis(nullptr);
    m_chart.setBottomAxis(nullptr);
}

void TKineticsChart::deleteSeries(TChartParams& params) {
    // A record holds a bare pointer to its series, and copies of the record share it, so the
    // series is freed here and not by the record.
    for (TChartParam& p : params) delete p.series;
    params.clear();
}

void TKineticsChart::rebuild() {
    resetTimeAxis();
    buildSignalSeries();
    buildAreaSeries();
}

void TKineticsChart::resetTimeAxis() {
    localSeries->clear();
    const ko::TTimeVector& times = m_doc.IrFrames.getTimes();
    if (m_doc.IrFrames.count() == 0 || times.count() == 0) return;
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (!bottom) return;
    // Times are in microseconds and the axis in seconds. Without thermal frames the axis keeps its
    // previous range.
    bottom->minValue = double(times[0].value) * 1e-6;
    bottom->maxValue = double(times[times.count() - 1].value) * 1e-6;
}

void TKineticsChart::buildSignalSeries() {
    deleteSeries(signalParams);
    const ko::TTimeVector& times = m_doc.Signals.getTimes();
    for (int32_t i = 0; i < m_doc.Signals.count(); ++i) {
        TChartParam p;
        p.name = m_doc.Signals.getName(i);
        // Signal 2 is shifted by 1000, and the multiplier of 490 against a step of 500 leaves a
        // gap of 10 below the next signal.
        p.yShift = 500.0f * float(i);
        p.multiplier = 490.0f;
        p.times = &times;
        p.values = m_doc.Signals.getSignal(i);
        p.visible = false;
        p.onChange = [](TChartParam& changed) { changed.replot(); };
        p.series = new ko::TVxLineSeries(&m_chart, &signalAxis, &timeAxis);
        p.series->setTitle(p.name);
        p.series->setColor(ko::TColor(ko::getColor(i)));
        p.series->setVisible(false);
        p.replot();
        signalParams.push_back(std::move(p));
    }
    // A tenth of headroom above the highest signal. This has to follow the loop, since the maximum
    // comes from the curves just plotted.
    signalAxis.maxValue = 1.1 * signalAxis.getMaxY(0);
}

float TKineticsChart::normalizeMultiplier(int32_t i) const {
    // Each index is checked before it is used, and any miss leaves the curve unscaled. A value of
    // 0.25 at the marked frame gives 4, which brings the curve to 1 there.
    if (!normalize || i < 0 || i >= m_doc.AvgKinetics.count()) return 1;
    const ko::TFloatVector* k = m_doc.AvgKinetics.getKinetic(i);
    if (!k || currentFrame < 0 || currentFrame >= k->count()) return 1;
    const float v = (*k)[currentFrame];
    return v != 0 ? 1.0f / v : 1.0f;
}

void TKineticsChart::buildAreaSeries() {
    deleteSeries(areaParams);
    const ko::TTimeVector& times = m_doc.AvgKinetics.getTimes();
    for (int32_t i = 0; i < m_doc.AvgKinetics.count(); ++i) {
        TChartParam p;
        p.name = m_doc.AvgKinetics.getName(i);
        p.yShift = 0;
        p.multiplier = normalizeMultiplier(i);
        p.times = &times;
        p.values = m_doc.AvgKinetics.getKinetic(i);
        p.visible = true;
        p.onChange = [](TChartParam& changed) { changed.replot(); };
        // The series is tied to the time axis in use at this moment, which is why switchTimeAxis
        // builds the area curves again.
        p.series = new ko::TVxLineSeries(&m_chart, &kineticsAxis, areaTimeAxis());
        p.series->setTitle(p.name);
        p.series->setColor(ko::TColor(ko::getColor(i)));
        p.replot();
        areaParams.push_back(std::move(p));
    }
    autoscaleXY();
}

void TKineticsChart::normalizeAreaSeries() {
    // The records may date from an earlier state of the document, so the loop stops at the shorter
    // of the two lists.
    const int32_t n = std::min(m_doc.AvgKinetics.count(), int32_t(areaParams.size()));
    for (int32_t i = 0; i < n; ++i) {
        // The copy shares the series pointer, so replotting it redraws the visible curve while the
        // stored multiplier stays as it was.
        TChartParam copy = areaParams[size_t(i)];
        copy.multiplier = normalizeMultiplier(i);
        copy.replot();
    }
    autoscaleY();
}

void TKineticsChart::showPixelKinetics(bool show, int32_t x, int32_t y) {
    // Emptied before the tests, so every early return leaves no curve of a previous pixel behind.
    localSeries->clear();
    if (normalize || !show || m_doc.isEmpty() || m_doc.Frames.count() <= 1) return;
    ko::TFloatVector values;
    m_doc.Kinetics.getKinetic(x, y, values);
    const ko::TTimeVector& times = m_doc.Kinetics.getTimes();
    const int32_t n = std::min(values.count(), times.count());
    localSeries->beginUpdate();
    for (int32_t i = 0; i < n; ++i) localSeries->addXY(double(times[i].value) * 1e-6, double(values[i]));
    localSeries->endUpdate();
    ko::TVxChartAxis* left = m_chart.getLeftAxis();
    // The axis is only ever raised here, so it does not shrink as the mouse moves. With a limit of
    // 100 and a highest visible value of 120 it becomes 132.
    if (left) left->maxValue = std::max(left->maxValue, 1.1 * visibleMaxY(*left));
    m_chart.invalidate();
}

bool TKineticsChart::toggleArea(int32_t a) {
    if (a < 0 || size_t(a) >= areaParams.size()) return false;
    TChartParam& p = areaParams[size_t(a)];
    p.visible = !p.visible;
    if (p.series) p.series->setVisible(p.visible);
    m_chart.invalidate();
    return true;
}

void TKineticsChart::showCheckpoints(bool shown) {
    checkpointLabels->clear();
    if (!m_doc.isEmpty() && shown)
        for (int32_t i = 0; i < m_doc.Checkpoints.count(); ++i)
            checkpointLabels->addX(double(m_doc.Checkpoints.getTime(i).value) * 1e-6, m_doc.Checkpoints.getName(i));
    m_chart.invalidate();
}

void TKineticsChart::autoscaleY() {
    ko::TVxChartAxis* left = m_chart.getLeftAxis();
    if (!left) return;
    const float hi = float(left->getMaxY(1));
    const float lo = float(left->getMinY(1));
    // A tenth of the span goes on each side: values from 10 to 110 give an axis from 0 to 120.
    const float pad = (hi - lo) * 0.1f;
    left->minValue = lo - pad;
    left->maxValue = hi + pad;
    m_chart.invalidate();
}

void TKineticsChart::autoscaleX() {
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (!bottom) return;
    bottom->minValue = float(bottom->getMinX(1));
    bottom->maxValue = float(bottom->getMaxX(1));
    m_chart.invalidate();
}

bool TKineticsChart::switchTimeAxis() {
    // A logarithmic axis cannot start at 0 or below. The negated test also refuses a NaN.
    if (linearTime && !(timeAxis.minValue > 0)) return false;
    linearTime = !linearTime;
    ko::TVxChartAxis* axis = areaTimeAxis();
    if (!linearTime) {
        // The limits are copied before the chart receives the logarithmic axis, so the switch
        // keeps the time span shown.
        logTimeAxis.minValue = timeAxis.minValue;
        logTimeAxis.maxValue = timeAxis.maxValue;
    }
    localSeries->setXAxis(axis);
    checkpointLabels->setXAxis(axis);
    m_chart.setBottomAxis(axis);
    buildAreaSeries();
    return true;
}

bool TKineticsChart::markFrameAt(int32_t x) {
    if (m_doc.isEmpty() || m_doc.Frames.count() == 0) return false;
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (!bottom) return false;
    const double us = bottom->pixelToValue(x) * 1000000.0;
    // Converting a double outside the range of int64_t is undefined, so the value is clamped just
    // inside it, and an infinite or NaN position counts as time 0.
    const ko::TIME t(std::isfinite(us) ? int64_t(std::clamp(us, -9.0e18, 9.0e18)) : 0);
    currentFrame = m_doc.Frames.findNearestFrame(t);
    m_chart.invalidate();
    // The divisor is the value at the marked frame, so moving the mark changes the scale of each
    // area curve.
    if (normalize) normalizeAreaSeries();
    return true;
}

bool TKineticsChart::markedTime(ko::TIME& time) const {
    const ko::TTimeVector& times = m_doc.Frames.count() > 0 ? m_doc.Frames.getTimes() : m_doc.IrFrames.getTimes();
    if (currentFrame < 0 || currentFrame >= times.count()) return false;
    time = times[currentFrame];
    return true;
}

void TKineticsChart::paintMarkedLine(ko::TCanvas& canvas, const TRect& rect) const {
    ko::TIME t;
    ko::TVxChartAxis* bottom = m_chart.getBottomAxis();
    if (!bottom || !markedTime(t)) return;
    const TRect plot = m_chart.plotRect(rect, ko::deviceScale(canvas));
    // The position comes from the chart's current bottom axis, so the line stays at its time on
    // the linear and the logarithmic scale alike.
    const int32_t x = ko::truncPixel(bottom->valueToPixel(double(t.value) * 1e-6));
    canvas.Pen.Color = ko::clBlack;
    canvas.Pen.Style = ko::psSolid;
    canvas.Pen.Mode = ko::pmCopy;
    canvas.lineFromTo(x, plot.Top, x, plot.Bottom);
}

THistogramChart::THistogramChart(ko::TVxChart& chart) : m_chart(chart) {
    m_chart.setLeftAxis(&yAxis);
    m_chart.setBottomAxis(&xAxis);
    series = new ko::TVxBarSeries(&m_chart, &yAxis, &xAxis);
    series->setColor(ko::TColor(255));
}

THistogramChart::~THistogramChart() {
    // Same order as in TKineticsChart: the series goes first, then the chart drops the member
    // axes.
    delete series;
    m_chart.setLeftAxis(nullptr);
    m_chart.setBottomAxis(nullptr);
}

void THistogramChart::clear() {
    series->clear();
    m_chart.invalidate();
}

void THistogramChart::plot(const ko::THistogram& histogram, bool found, bool optimize, bool selectedOnly) {
    // Cleared even when nothing was found, so the bars of the previous picture do not remain.
    series->clear();
    if (found) {
        const int32_t n = histogram.count();
        const int32_t first = selectedOnly ? 0 : 1;
        // Values without spread are all in bin 0: of the selected areas
        // that is one bar; the other bins would stand on top of it.
        const bool spread = histogram.binValue(0) < histogram.binValue(n);
        // The minimum with n keeps an empty histogram from reading bin 0.
        const int32_t last = spread || !selectedOnly ? n : std::min(n, 1);
        series->beginUpdate();
        for (int32_t i = first; i < last; ++i)
            series->addXY((double(histogram.binValue(i)) + double(histogram.binValue(i + 1))) * 0.5,
                          double(histogram.at(i)));
        series->endUpdate();
        // Fitting comes before the explicit limits below, which would otherwise be overwritten.
        m_chart.zoomToNormal();
        // Without spread the outer edges coincide and would give an axis of no width, so the
        // fitted range stays.
        if (spread && first < n) {
            xAxis.minValue = histogram.binValue(first);
            xAxis.maxValue = histogram.binValue(n);
        }
        // Applied last, so the level range wins over the bin edges set above.
        if (optimize) {
            float lo = 0, hi = 0;
            ::THistogramAnalyzer::levelRange(histogram, 1.0f, lo, hi);
            xAxis.minValue = lo;
            xAxis.maxValue = hi;
        }
    }
    m_chart.invalidate();
}

}  // namespace verdilux
