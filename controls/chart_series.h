// The chart's series kinds: `TVxLineSeries` joins its points by lines and
// draws a point added while data streams in as one segment, at once, without
// repainting the chart; `TVxBarSeries` draws one bar per point from the zero
// line (histograms), its bars as wide as the spacing of the first two points.
#pragma once

#include "controls/chart.h"

namespace ko {

class TVxLineSeries : public TVxChartSeries {
public:
    using TVxChartSeries::TVxChartSeries;

    // Appends the point, then draws the last segment unless the series is
    // hidden or between beginUpdate and endUpdate.
    void addXY(double x, double y) override;
    void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    // The segment to the last point, straight onto the chart's surface, when
    // both of its ends lie in the plot area as last painted.
    void drawLastSegment();
};

class TVxBarSeries : public TVxChartSeries {
public:
    using TVxChartSeries::TVxChartSeries;

    void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    // Always 0: the zero line stays in the fitted range.
    double minY() const override { return 0; }
};

}  // namespace ko
