// Shapes drawn with the mouse over a camera image. A shape lives in image
// pixels: it paints its outline over the view (XOR, so a second paint
// removes it), writes itself as filled cells into a byte mask (the areas
// are built from those cells, so the rasterisers below must stay exactly as
// they are for stored selections to give the same areas), answers hit tests
// and stores itself in a stream and as an XML element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/canvas.h"
#include "base/geometry.h"
#include "base/matrix.h"
#include "base/stream.h"
#include "base/xml/xml_doc.h"
#include "imaging/view_geometry.h"

namespace verdilux {

// Writes one value into the cells of a byte mask; the image point
// (originX, originY) is the mask's cell (0, 0). Points outside the mask are
// dropped silently. The rasterisers also ask it for its bounds so that their
// loops never run beyond the mask, however far away a stored shape lies.
struct TMaskPlotter {
    ko::TByteMatrix* mask = nullptr;
    int32_t originX = 0;
    int32_t originY = 0;
    uint8_t value = 0;
    int32_t width = 0;
    int32_t height = 0;

    TMaskPlotter() = default;
    TMaskPlotter(ko::TByteMatrix& target, int32_t x0, int32_t y0, uint8_t v)
        : mask(&target), originX(x0), originY(y0), value(v), width(target.width()), height(target.height()) {}

    void plot(int64_t x, int64_t y) const {
        const int64_t cx = x - originX, cy = y - originY;
        if (cx >= 0 && cx < width && cy >= 0 && cy < height) mask->elements()[cy * width + cx] = value;
    }
    // The image rows and columns the mask covers: [minX, maxX] x [minY, maxY].
    int64_t minX() const { return originX; }
    int64_t maxX() const { return int64_t(originX) + width - 1; }
    int64_t minY() const { return originY; }
    int64_t maxY() const { return int64_t(originY) + height - 1; }
};

// Image to view coordinates for painting (zoom, then the y ratio).
int32_t viewX(int32_t x, const TViewGeometry& g);
int32_t viewY(int32_t y, const TViewGeometry& g);
// The right and bottom edges of boxes, one view pixel further.
int32_t viewX1(int32_t x, const TViewGeometry& g);
int32_t viewY1(int32_t y, const TViewGeometry& g);
// The white XOR pen with a clear brush that every shape paints with.
void setShapePen(ko::TCanvas& canvas);

// The rasterisers. drawLine leaves out the end point.
void drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TMaskPlotter& plotter);
void fillRect(const TRect& rect, const TMaskPlotter& plotter);
void fillEllipse(int32_t L, int32_t T, int32_t R, int32_t B, const TMaskPlotter& plotter);
void fillPolygon(const std::vector<TPoint>& points, const TMaskPlotter& plotter);
void fillSector(const TPoint& b0, const TPoint& b1, const TPoint& s, const TPoint& e, const TMaskPlotter& plotter);
void fillPie(const std::vector<TPoint>& points, const TMaskPlotter& plotter);

class TBaseShape : public ko::TStorable, public ko::TXmlDoc {
public:
    using ko::TStorable::load;
    using ko::TStorable::save;
    using ko::TXmlDoc::load;
    using ko::TXmlDoc::save;

    TBaseShape() = default;
    TBaseShape(const TBaseShape& other) : ko::TBase(), ko::TStorable(), ko::TXmlDoc(), name(other.name) {}
    ~TBaseShape() override = default;

    virtual void setEnd(int32_t x, int32_t y) = 0;
    virtual void setPoint(int32_t x, int32_t y) = 0;
    virtual void paint(ko::TCanvas& canvas, TViewGeometry geometry) = 0;
    virtual void toMask(ko::TByteMatrix& mask, uint8_t value) = 0;
    // The bounds are not applied: a shape may be moved off the image.
    virtual void moveBy(TRect bounds, int32_t dx, int32_t dy) = 0;
    virtual bool contains(int32_t x, int32_t y) = 0;
    virtual int32_t width() = 0;
    virtual int32_t height() = 0;

    std::string name;
    // Set by the list loader for streams that hold no shape names.
    bool skipNameOnLoad = false;

protected:
    void saveName(ko::TStream& stream) const;
    void loadName(ko::TStream& stream);
    void saveName(ko::TXmlNode& node) const;
    void loadName(ko::TXmlNode& node);
};

// The hit-test cache of the shapes that keep one: the shape's cells inside
// its ordered bounding box, made again whenever the points that define the
// shape (`key`) differ from those it was made for, however they changed (the
// mouse, a move, a load). Boxes too large to cache (coordinates from a
// damaged file) are tested cell by cell instead.
class THitCache {
public:
    template <class Fill>
    bool test(const TRect& box, int32_t x, int32_t y, const TPoint* key, size_t keyCount, Fill fill);

private:
    ko::TByteMatrix m_mask;
    std::vector<TPoint> m_key;  // empty: no cells yet
};

// Two points: the line runs from (Left, Top) to (Right, Bottom); the
// rectangle and the circle's box have those two as opposite corners.
class TTwoPointShape : public TBaseShape {
public:
    TTwoPointShape() = default;
    TTwoPointShape(const TTwoPointShape& other) : ko::TBase(), TBaseShape(other), rect(other.rect) {}
    void save(ko::TStream& stream) const override;
    void load(ko::TStream& stream) override;
    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;
    void moveBy(TRect bounds, int32_t dx, int32_t dy) override;

    TRect rect;
};

class TLineShape : public TTwoPointShape {
public:
    TLineShape() = default;
    TLineShape(const TLineShape& other) : ko::TBase(), TTwoPointShape(other) {}
    void setEnd(int32_t x, int32_t y) override;
    void setPoint(int32_t x, int32_t y) override;
    void paint(ko::TCanvas& canvas, TViewGeometry geometry) override;
    void toMask(ko::TByteMatrix& mask, uint8_t value) override;
    bool contains(int32_t x, int32_t y) override;
    int32_t width() override;
    int32_t height() override;
    TBase* clone() const override { return new TLineShape(*this); }

private:
    THitCache m_cache;
};

// The rectangle and the circle: a box between two opposite corners. The
// first click sets both corners; dragging moves the second, and a second
// click sets it and orders the corners.
class TBoxShape : public TTwoPointShape {
public:
    TBoxShape() = default;
    TBoxShape(const TBoxShape& other) : ko::TBase(), TTwoPointShape(other), firstPoint(other.firstPoint) {}
    void setEnd(int32_t x, int32_t y) override;
    void setPoint(int32_t x, int32_t y) override;
    int32_t width() override;
    int32_t height() override;

    bool firstPoint = true;
};

class TRectangleShape : public TBoxShape {
public:
    TRectangleShape() = default;
    TRectangleShape(const TRectangleShape& other) : ko::TBase(), TBoxShape(other) {}
    void paint(ko::TCanvas& canvas, TViewGeometry geometry) override;
    void toMask(ko::TByteMatrix& mask, uint8_t value) override;
    bool contains(int32_t x, int32_t y) override;
    TBase* clone() const override { return new TRectangleShape(*this); }
};

class TCircleShape : public TBoxShape {
public:
    TCircleShape() = default;
    TCircleShape(const TCircleShape& other) : ko::TBase(), TBoxShape(other) {}
    void paint(ko::TCanvas& canvas, TViewGeometry geometry) override;
    void toMask(ko::TByteMatrix& mask, uint8_t value) override;
    bool contains(int32_t x, int32_t y) override;
    TBase* clone() const override { return new TCircleShape(*this); }

private:
    THitCache m_cache;
};

// A closed polygon through its vertices in drawing order.
class TPolygonShape : public TBaseShape {
public:
    TPolygonShape() = default;
    TPolygonShape(const TPolygonShape& other) : ko::TBase(), TBaseShape(other), points(other.points) {}
    void save(ko::TStream& stream) const override;
    void load(ko::TStream& stream) override;
    void setEnd(int32_t x, int32_t y) override;
    void setPoint(int32_t x, int32_t y) override;
    void paint(ko::TCanvas& canvas, TViewGeometry geometry) override;
    void toMask(ko::TByteMatrix& mask, uint8_t value) override;
    void moveBy(TRect bounds, int32_t dx, int32_t dy) override;
    bool contains(int32_t x, int32_t y) override;
    int32_t width() override;
    int32_t height() override;
    TBase* clone() const override { return new TPolygonShape(*this); }
    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;

    std::vector<TPoint> points;

private:
    THitCache m_cache;
};

// A pie section: points [0] and [1] are the corners of the ellipse's box,
// [2] the start point and [3] the end point; the section runs
// counter-clockwise on the screen from the start ray to the end ray.
class TPieShape : public TBaseShape {
public:
    TPieShape() : points(4) {}
    explicit TPieShape(TViewGeometry viewGeometry) : points(4), geometry(viewGeometry) {}
    TPieShape(const TPieShape& other)
        : ko::TBase(), TBaseShape(other), points(other.points), clicks(other.clicks), geometry(other.geometry) {}
    void save(ko::TStream& stream) const override;
    void load(ko::TStream& stream) override;
    void setEnd(int32_t x, int32_t y) override;
    void setPoint(int32_t x, int32_t y) override;
    void paint(ko::TCanvas& canvas, TViewGeometry geometry) override;
    void toMask(ko::TByteMatrix& mask, uint8_t value) override;
    void moveBy(TRect bounds, int32_t dx, int32_t dy) override;
    bool contains(int32_t x, int32_t y) override;
    int32_t width() override;
    int32_t height() override;
    TBase* clone() const override { return new TPieShape(*this); }
    void save(ko::TXmlNode& node) const override;
    void load(ko::TXmlNode& node) override;

    std::vector<TPoint> points;
    int32_t clicks = 0;
    TViewGeometry geometry;
    TPoint centre;

private:
    // The box from the centre and the start point, round in the view.
    void setBounds();
    THitCache m_cache;
};

}  // namespace verdilux
