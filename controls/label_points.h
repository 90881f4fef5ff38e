// Labelled marks on a chart: a vertical mark is a line across the plot at an
// x value with a short leader and its text near the top; a horizontal mark a
// line across the plot at a y value with its text near the left edge. Labels
// that would overlap move to further levels. The series registers with its
// chart only, so it stays out of the legend and of the fitted range.
#pragma once

#include <string>
#include <vector>

#include "controls/chart.h"

namespace ko {

struct LabelPoint {
    // Vertical mark: x is the value, y the label's level in device pixels
    // below the plot's top. Horizontal mark: y is the value, x the label's
    // offset from the plot's left edge. Levels and offsets are set at drawing.
    double x = 0;
    double y = 0;
    std::string text;
};

class TVxLabelPoints : public TVxChartSeries {
public:
    TVxLabelPoints(TVxChart* chart, TVxChartAxis* yAxis, TVxChartAxis* xAxis);

    void addX(double x, const std::string& text);
    void addY(double y, const std::string& text);
    // Refused: throws and adds nothing.
    void addXY(double x, double y) override;
    void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void clear() override;

    std::vector<LabelPoint> xLabels;
    std::vector<LabelPoint> yLabels;
    int32_t xLevelStep = 20;
    int32_t yLevelStep = 40;

private:
    void placeXLabel(TCanvas& canvas, size_t i, double s);
    void placeYLabel(TCanvas& canvas, size_t i, double s);
    void drawXLabel(TCanvas& canvas, double px, double py, const std::string& text, const TRect& plot, double s);
    void drawYLabel(TCanvas& canvas, double px, double py, const std::string& text, const TRect& plot, double s);
};

}  // namespace ko
