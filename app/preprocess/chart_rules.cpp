/*
 * Rules for the charts of the pre-processing page: one line series per experiment signal, the
 * switch of the time scale, the kinetics of a single pixel and the checkpoint labels. Times are
 * converted from microseconds to seconds for the points and labels.
 */
#include "app/preprocess/chart_rules.h"

#include "base/text.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"
#include "experiment/exp_data.h"

namespace verdilux {

void buildSignalSeries(TExpData& doc, TChartParams& params, ko::TVxChart& chart, ko::TVxChartAxis& signalAxis,
                       ko::TVxChartAxis& timeAxis) {
    // The parameters own their series through raw pointers, so these are deleted before the list
    // is cleared.
    for (TChartParam& p : params) delete p.series;
    params.clear();
    const TExpSignals& signals = doc.Signals;
    for (int32_t i = 0; i < signals.count(); ++i) {
        TChartParam p;
        p.name = signals.getName(i);
        // Stacks the signals 500 apart, slightly more than the multiplier of 490: signal 2 is
        // shifted by 1000.
        p.yShift = float(500 * i);
        p.multiplier = 490;
        p.times = &signals.getTimes();
        p.values = signals.getSignal(i);
        auto* series = new ko::TVxLineSeries(&chart, &signalAxis, &timeAxis);
        series->setTitle(p.name);
        series->setColor(ko::getColor(i % 21));
        series->setVisible(false);
        p.series = series;
        // Works on the parameter passed in, because p itself is moved into the list below.
        p.onChange = [](TChartParam& changed) { changed.replot(); };
        p.replot();
        params.push_back(std::move(p));
    }
    signalAxis.maxValue = 1.1 * signalAxis.getMaxY(0);
}

bool toggleLinearTime(bool linearTime, double timeAxisMinimum) {
    // Linear time is left only when the axis minimum is positive; the negated test also refuses
    // NaN.
    if (linearTime && !(timeAxisMinimum > 0)) return linearTime;
    return !linearTime;
}

std::vector<std::pair<double, double>> pixelKinetics(TSource& source, int32_t x, int32_t y, bool inside) {
    std::vector<std::pair<double, double>> points;
    if (!inside || source.count() <= 1) return points;
    std::vector<float> values;
    source.getKinetic(x, y, values);
    const ko::TTimeVector times = source.times();
    // The shorter of the two lists limits the points, so neither is read past its end.
    const size_t n = std::min(values.size(), size_t(times.count()));
    for (size_t i = 0; i < n; ++i) points.push_back({double(times[int32_t(i)].microseconds()) * 1e-6, values[i]});
    return points;
}

void fillCheckpointLabels(TExpData& doc, bool shown, ko::TVxLabelPoints& labels) {
    // Cleared before the test, so hiding the labels or emptying the experiment removes the old
    // ones.
    labels.clear();
    if (doc.isEmpty() || !shown) return;
    for (int32_t i = 0; i < doc.Checkpoints.count(); ++i) {
        const TFsCheck c = doc.Checkpoints.get(i);
        labels.addX(double(c.time.microseconds()) * 1e-6, c.name);
    }
}

}  // namespace verdilux
