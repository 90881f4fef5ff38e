// The drawing surface of areas, axes, palettes, intervals and shapes: a small
// abstract canvas after the class library's one, with a pen (colour, width,
// copy or XOR mode), a brush (colour, solid or clear), a font (colour and
// pixel height) and the primitives those painters need. The Qt layer draws
// through QPainter; tests draw into the in-memory raster of raster_canvas.h.
//
// Coordinates are view pixels, (0, 0) top left. As in the class library:
// - lineTo draws from the pen position up to, not including, the end point;
// - rectangle, ellipse and pie take a bounding box whose right and bottom
//   edges are exclusive; the outline is drawn with the pen, the inside
//   filled with the brush unless the brush style is clear;
// - a dash-dot pen draws lines in dashes and dots (figures stay solid);
// - drawing can be limited to a clip rectangle (right and bottom edges
//   exclusive) until the clip is cleared;
// - a pen in XOR mode inverts the bits of the pen colour in every pixel it
//   touches, so drawing the same outline twice restores the picture.
#pragma once

#include <cstdint>
#include <string>

#include "base/geometry.h"

namespace ko {

// The class library's colour value: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
// The system colours of buttons and dialogs.
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clBtnShadow = 0xA0A0A0;

inline TColor rgbColor(uint8_t red, uint8_t green, uint8_t blue) {
    return TColor(red) | (TColor(green) << 8) | (TColor(blue) << 16);
}

enum TPenMode { pmCopy, pmXor };
enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psDashDot };

struct TPen {
    TColor Color = clBlack;
    int32_t Width = 1;
    TPenMode Mode = pmCopy;
    TPenStyle Style = psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TFont {
    TColor Color = clBlack;
    // Screen pixels: a device of higher resolution (a printer) draws the
    // font as many times larger as its device scale says.
    int32_t Height = 11;
    bool Bold = false;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    // The size of the surface (a paint box's client size, a bitmap's size).
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Horizontal resolution of the device and of the screen, in pixels per
    // inch; equal on the screen and on bitmaps, larger on a printer.
    virtual int32_t pixelsPerInch() const { return 96; }
    virtual int32_t screenPixelsPerInch() const { return 96; }

    // Limits drawing to the rectangle, replacing any clip set before, until
    // clearClip.
    virtual void setClip(const TRect& rect) = 0;
    virtual void clearClip() = 0;

    virtual void moveTo(int32_t x, int32_t y) = 0;
    virtual void lineTo(int32_t x, int32_t y) = 0;
    // One pixel in the given colour (the pen's mode does not apply).
    virtual void setPixel(int32_t x, int32_t y, TColor color) = 0;
    virtual void rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // Fills with the brush colour, no outline.
    virtual void fillRect(const TRect& rect) = 0;
    virtual void ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // The part of the ellipse in the bounding box that runs counter-clockwise
    // from the ray through (x3, y3) to the ray through (x4, y4), both from
    // the centre, closed by the two radii.
    virtual void pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x3, int32_t y3, int32_t x4,
                     int32_t y4) = 0;
    // A closed polygon: outlined with the pen, filled with the brush.
    virtual void polygon(const TPoint* points, int32_t count) = 0;
    // Text with its top-left corner at (x, y) in the font colour, on a box
    // of the brush colour unless the brush style is clear.
    virtual void textOut(int32_t x, int32_t y, const std::string& text) = 0;
    virtual int32_t textWidth(const std::string& text) = 0;
    virtual int32_t textHeight(const std::string& text) = 0;

    void lineFromTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        moveTo(x1, y1);
        lineTo(x2, y2);
    }
};

// How many device pixels stand for one screen pixel: the integer quotient of
// the device's resolution by the screen's, at least 1 (a bitmap of lower
// resolution than the screen still draws at scale 1).
inline int32_t deviceScale(const TCanvas& canvas) {
    const int32_t screen = canvas.screenPixelsPerInch();
    const int32_t s = screen > 0 ? canvas.pixelsPerInch() / screen : 1;
    return s < 1 ? 1 : s;
}

}  // namespace ko
