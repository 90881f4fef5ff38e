// A canvas drawing into plain memory: one 0x00BBGGRR value per pixel, row by
// row. It stands in for a window or bitmap wherever the drawing itself is
// under test. Text is drawn in a fixed-size box font: every character is a
// cell of (font height + 1) / 2 by font height pixels, a blank cell for a
// blank, a filled box one pixel inside the cell for anything else.
#pragma once

#include <vector>

#include "base/canvas.h"

namespace ko {

class TRasterCanvas : public TCanvas {
public:
    TRasterCanvas(int32_t width, int32_t height, TColor background = clBlack);

    int32_t width() const override { return m_width; }
    int32_t height() const override { return m_height; }

    int32_t pixelsPerInch() const override { return m_ppi; }
    // A raster of printer resolution, for drawing at a device scale.
    void setPixelsPerInch(int32_t ppi) { m_ppi = ppi; }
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

    // The pixel's colour; clBlack outside the surface.
    TColor pixel(int32_t x, int32_t y) const;
    const std::vector<TColor>& pixels() const { return m_pixels; }
    // Number of pixels of exactly this colour.
    int64_t countColor(TColor color) const;
    TPoint penPos() const { return m_pen; }

    // A line's far ends are cut to this margin around the surface before it
    // is walked, so that a line takes no more steps than the surface and the
    // margin are across, wherever its ends lie.
    static constexpr int32_t kFarMargin = 1024;
    // The steps every line drawn here has walked so far: what the cut bounds,
    // for tests (a walk between the integers' limits takes 2^32 of them).
    int64_t lineSteps() const { return m_lineSteps; }

private:
    bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    bool drawable(int32_t x, int32_t y) const {
        return x >= m_clip.Left && y >= m_clip.Top && x < m_clip.Right && y < m_clip.Bottom;
    }
    // A pixel touched by the pen: copied or XORed as the pen's mode says.
    void penPixel(int32_t x, int32_t y);
    void brushPixel(int32_t x, int32_t y);
    // Outlines a filled figure given by a coverage test over its bounding
    // box: pixels with an uncovered 4-neighbour take the pen, the others the
    // brush. Every pixel is touched once, so XOR outlines undo themselves.
    template <class Covered>
    void figure(int32_t left, int32_t top, int32_t right, int32_t bottom, Covered covered);

    int32_t m_width;
    int32_t m_height;
    std::vector<TColor> m_pixels;
    TPoint m_pen;
    // Drawable part of the surface: the whole surface or its clip.
    TRect m_clip;
    int32_t m_ppi = 96;
    // Position in the dash-dot pattern, carried on from line to line.
    uint32_t m_dash = 0;
    int64_t m_lineSteps = 0;
};

}  // namespace ko
