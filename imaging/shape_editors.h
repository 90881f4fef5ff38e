// The two mouse editors of shape lists: lines dragged with the left button
// (the right button erases), and the multi-shape editor whose edit mode
// draws circles, rectangles, polygons or pie sections, erases a shape, or
// moves one shape or all of them.
#pragma once

#include <cstdint>

#include "imaging/shape_list.h"

namespace verdilux {

// Whether the segments P1-P2 and P3-P4 cross, and where.
bool intersectSegments(TPoint P1, TPoint P2, TPoint P3, TPoint P4, TPoint& crossing);

class TLineShapes : public TShapes {
public:
    void mouseDown(uint8_t shift, int32_t x, int32_t y) override;
    void mouseUp(uint8_t shift, int32_t x, int32_t y) override;
    void mouseMove(uint8_t shift, int32_t x, int32_t y) override;
    TBase* clone() const override { return nullptr; }

    TPoint start;
    TPoint end;

protected:
    void eraseAt(int32_t x, int32_t y);
};

class TMultiShapes : public TShapes {
public:
    enum : int8_t { mdCircle, mdRectangle, mdPolygon, mdPie, mdErase, mdMoveOne, mdMoveAll };

    void mouseDown(uint8_t shift, int32_t x, int32_t y) override;
    void mouseUp(uint8_t shift, int32_t x, int32_t y) override;
    void mouseMove(uint8_t shift, int32_t x, int32_t y) override;
    TBase* clone() const override { return nullptr; }
    void setMode(uint8_t value) { mode = int8_t(value); }

    int8_t mode = mdRectangle;
    TPoint last;

private:
    void startShape(TBaseShape* shape, int32_t x, int32_t y);
    void removeCurrent();
    void clampInside(int32_t& x, int32_t& y) const;
};

}  // namespace verdilux
