// Axes of the chart control: a value range mapped onto the pixels of one
// side of the plot, linearly (`TVxLinAxis`) or in decades (`TVxLogAxis`),
// drawn in the chart's margin with ticks, labels and a title. An axis
// records where its major ticks fell (the chart's grid follows them) and
// keeps the series drawn against it, from which it gives the data extents.
// Axes belong to whoever creates them; the chart and the series only point
// to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/canvas.h"

namespace ko {

class TVxChartSeries;

// Widths of the four margins around the plot, in screen pixels.
struct TChartMargins {
    int32_t Left = 20;
    int32_t Top = 30;
    int32_t Right = 10;
    int32_t Bottom = 20;
};

// One tick label of an axis: its text and the box it takes on the canvas
// (right and bottom edges exclusive).
struct TAxisLabel {
    std::string text;
    TRect box;
};

// A real pixel coordinate cut toward zero to an int, held within a range
// that any surface's clipping can take (no undefined conversion of huge or
// not-a-number values).
int32_t truncPixel(double value);

// The 41 major tick steps, ascending.
extern const double tickStepTable[41];
// The table's entry nearest to the span that 100 pixels cover.
double tickStep(double span, double pixels);

class TVxChartAxis {
public:
    TVxChartAxis() = default;
    TVxChartAxis(const TVxChartAxis&) = delete;
    TVxChartAxis& operator=(const TVxChartAxis&) = delete;
    virtual ~TVxChartAxis() = default;

    // Draws the axis in the margin given by the layout code (0 left, 1 top,
    // 2 right, 3 bottom) of the rectangle, and sets the pixel range and the
    // major tick pixels.
    virtual void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
                      const TChartMargins& margins) = 0;
    // The tick labels draw would write in that layout, each with its box,
    // measured in the canvas' font as draw sets it; sets the pixel range as
    // draw does and draws nothing. The chart widens its margins by them.
    virtual std::vector<TAxisLabel> labels(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                           char code, const TChartMargins& margins);
    virtual double pixelToValue(double pixel) const = 0;
    virtual double valueToPixel(double value) const = 0;

    void addSeries(TVxChartSeries* series);
    // Removes the first occurrence; an absent series changes nothing.
    void removeSeries(TVxChartSeries* series);

    // Extents over the series. Mode 0: every series (an empty one counts
    // with 0); mode 1: visible, non-empty series only (0 when there is
    // none); any other mode and an empty list give 0.
    double getMinY(uint8_t mode) const;
    double getMaxY(uint8_t mode) const;
    double getMinX(uint8_t mode) const;
    double getMaxX(uint8_t mode) const;

    std::string title;
    std::vector<TVxChartSeries*> seriesList;
    double minValue = 0;
    double maxValue = 1000;
    std::vector<int32_t> tickPixels;
    int32_t pixelAtMin = 0;
    int32_t pixelAtMax = 0;

protected:
    // The ruler of a linear value range placed through valueToPixel: both
    // kinds of axis draw their ticks this way.
    void drawRuler(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
                   const TChartMargins& margins);
    // The ruler's labels; with paint it also draws the ticks, the labels and
    // the title.
    std::vector<TAxisLabel> ruler(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
                                  const TChartMargins& margins, bool paint);
};

class TVxLinAxis : public TVxChartAxis {
public:
    void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
              const TChartMargins& margins) override;
    // 0 for an empty pixel range.
    double pixelToValue(double pixel) const override;
    // 0 for an empty value range.
    double valueToPixel(double value) const override;
};

// Base 10. Only the bottom layout draws; the ticks are those of the linear
// range, placed logarithmically. Values and ranges not above 0 map to 0.
class TVxLogAxis : public TVxChartAxis {
public:
    // Only the bottom layout has labels.
    std::vector<TAxisLabel> labels(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   char code, const TChartMargins& margins) override;
    void draw(TCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, char code,
              const TChartMargins& margins) override;
    double pixelToValue(double pixel) const override;
    double valueToPixel(double value) const override;
};

}  // namespace ko
