// Axes: a value range mapped onto a pixel range (linearly, `ko::TLinAxis`),
// drawn as a ruler of major ticks with numbers and four minor ticks between
// them. Value intervals are built on a linear axis; palette bars and image
// exports draw their value scales with it. Stored as the two values; the
// pixel positions belong to whoever draws the axis.
#pragma once

#include <cstdint>

#include "base/canvas.h"
#include "base/stream.h"

namespace ko {

class TAxis : public TStorable, public TPersist {
public:
    TAxis() = default;
    TAxis(const TAxis& other);
    TAxis& operator=(const TAxis& other);
    ~TAxis() override = default;

    void save(TStream& stream) const override;
    // Replaces the two values; the pixel positions stay.
    void load(TStream& stream) override;
    // Copies positions and values of any axis.
    void assign(const TPersist& other) override;
    virtual double toValue(double position) const = 0;
    virtual double toPos(double value) const = 0;

    // Pixel positions of the two ends (pos1 may lie below pos0) and the
    // values there.
    int32_t pos0 = 0;
    int32_t pos1 = 0;
    double value0 = 0;
    double value1 = 0;
};

class TLinAxis : public TAxis {
public:
    TLinAxis() = default;
    TLinAxis(const TLinAxis& other) = default;
    TLinAxis& operator=(const TLinAxis& other) = default;
    ~TLinAxis() override = default;

    // 0 for an empty pixel range.
    double toValue(double position) const override;
    // 0 for an empty value range.
    double toPos(double value) const override;
    TBase* clone() const override { return new TLinAxis(*this); }
};

// The distance of two major ticks: the entry of a fixed table of steps
// nearest to the value that 100 pixels cover (the smaller one on a tie).
double axisTickStep(double range, double pixels);

// Draws the ruler with the canvas's pen and font. Layout 0: ticks from the
// left edge, 1: from the top edge, 2: from the right edge, 3: from the bottom
// edge; any other layout draws nothing. An axis without a pixel range draws
// nothing.
void paintAxis(TCanvas& canvas, const TLinAxis& axis, int32_t layout);
// Unless skip is set: puts the axis's pos1 at the rectangle's top and pos0 at
// its bottom, and draws the ruler along the rectangle's left edge.
void paintAxisToBitmap(TCanvas& canvas, const TRect& rect, TLinAxis& axis, bool skip);

}  // namespace ko
