// The Pre-processing page's kinetics chart without a widget: the light
// signal series, the "L/L" axis switch, the frame marker's time, the pixel
// kinetics and the check-point labels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/analysis/chart_params.h"
#include "app/preprocess/source.h"
#include "controls/chart.h"
#include "controls/label_points.h"

namespace verdilux {

class TExpData;

// Deletes the old series of `params`, then one hidden line series per light
// signal of the document on (signalAxis, timeAxis): shift 500 x signal
// number, multiplier 490, colour by number; the signal axis' maximum becomes
// 1.1 x the largest value over its series.
void buildSignalSeries(TExpData& doc, TChartParams& params, ko::TVxChart& chart, ko::TVxChartAxis& signalAxis,
                       ko::TVxChartAxis& timeAxis);

// "L/L": the new value of the linear-time flag; switching to the
// logarithmic axis needs a time axis that starts above 0.
bool toggleLinearTime(bool linearTime, double timeAxisMinimum);

// The pixel's time course as (seconds, value) pairs; none for a source of
// one frame or a point outside the frame.
std::vector<std::pair<double, double>> pixelKinetics(TSource& source, int32_t x, int32_t y, bool inside);

// One label per check point of the document, at its time in seconds; none
// unless shown.
void fillCheckpointLabels(TExpData& doc, bool shown, ko::TVxLabelPoints& labels);

}  // namespace verdilux
