// The abstract canvas drawn through a QPainter: paint boxes paint with it in
// their paint events, image views draw their overlays with it onto a QImage.
// Antialiasing stays off so that every figure covers whole pixels as the
// canvas interface describes them (end points left out, right and bottom
// edges exclusive), and so that an outline in XOR mode touches each pixel
// the same way every time: drawn twice, it leaves the image as it was.
#pragma once

#include <QPainter>
#include <QRegion>

#include "base/canvas.h"

namespace ko {

QColor toQColor(TColor color);
TColor fromQColor(const QColor& color);

class TQtCanvas : public TCanvas {
public:
    // The painter must be active on its device for the canvas's lifetime.
    explicit TQtCanvas(QPainter& painter);

    int32_t width() const override;
    int32_t height() const override;
    int32_t pixelsPerInch() const override;
    int32_t screenPixelsPerInch() const override;
    // The clip is laid over the one the painter had when the canvas was
    // made; clearClip goes back to that.
    void setClip(const TRect& rect) override;
    void clearClip() override;

    void moveTo(int32_t x, int32_t y) override;
    void lineTo(int32_t x, int32_t y) override;
    void setPixel(int32_t x, int32_t y, TColor color) override;
    void rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void fillRect(const TRect& rect) override;
    void ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x3, int32_t y3, int32_t x4,
             int32_t y4) override;
    void polygon(const TPoint* points, int32_t count) override;
    void textOut(int32_t x, int32_t y, const std::string& text) override;
    int32_t textWidth(const std::string& text) override;
    int32_t textHeight(const std::string& text) override;

    TPoint penPos() const { return m_pen; }

private:
    // Sets the painter up for the outline (pen in its mode, no brush) or for
    // the filling (brush copied, no pen).
    void outlineMode();
    void fillMode();
    QFont font() const;

    QPainter& m_painter;
    TPoint m_pen;
    bool m_hadClip = false;
    QRegion m_clip;
};

}  // namespace ko
