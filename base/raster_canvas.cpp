/*
 * Draws lines, figures and box text into a pixel array in memory. After the background fill,
 * pixels change only through setPixel and penPixel, and both test the clip first. Rectangles,
 * ellipses and pies hand figure() a coverage test and it splits their pixels between pen and
 * brush; polygons fill themselves and draw their outline with lineTo. The pen position and the
 * dash phase carry over from call to call, so the order of line calls matters. lineTo, polygon and
 * textOut move the pen position; the other figures leave it alone.
 */
#include "base/raster_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ko {

namespace {

// Cuts the line from `a` to `b` to the part inside `box` (right and bottom
// edges inclusive here); false when none of it lies inside. Painters hand the
// canvas lines whose ends come from outside numbers and may lie billions of
// pixels away. The ends are rounded to whole pixels; a line that already lies
// inside the box comes back unchanged.
bool clipLine(TPoint& a, TPoint& b, const TRect& box) {
    auto inside = [&](const TPoint& p) {
        return p.x >= box.Left && p.x <= box.Right && p.y >= box.Top && p.y <= box.Bottom;
    };
    if (inside(a) && inside(b)) return true;
    // Doubles hold the difference of two 32-bit numbers exactly, where int32_t could overflow.
    const double ax = a.x, ay = a.y, dx = double(b.x) - ax, dy = double(b.y) - ay;
    double t0 = 0, t1 = 1;
    // A point at fraction t of the line is inside edge i while p[i] * t <= q[i]; the edges come as
    // left, right, top, bottom. With a box from 0 to 10 and a line from (-10, 5) to (10, 5), the
    // left edge gives -10 / -20 = 0.5, so t0 becomes 0.5 and the line starts at x = -10 + 0.5 * 20
    // = 0.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - box.Left, box.Right - ax, ay - box.Top, box.Bottom - ay};
    for (int i = 0; i < 4; ++i) {
        // The line runs parallel to this edge: it is wholly outside or the edge sets no limit.
        // Dividing by p[i] is not possible here.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        // The line would enter the box after it has left it, so it misses.
        if (t0 > t1) return false;
    }
    auto at = [&](double t, double from, double d, int32_t lo, int32_t hi) {
        return std::clamp(int32_t(std::lround(from + t * d)), lo, hi);
    };
    // The second end is measured from the original start, which the next line may overwrite.
    const TPoint from = a;
    if (t0 > 0) a = Point(at(t0, ax, dx, box.Left, box.Right), at(t0, ay, dy, box.Top, box.Bottom));
    if (t1 < 1) b = Point(at(t1, from.x, dx, box.Left, box.Right), at(t1, from.y, dy, box.Top, box.Bottom));
    return true;
}

}  // namespace

// A negative size counts as 0 and gives an empty surface. The sizes are declared ahead of the
// pixels and the clip in the class, so they are ready when those two are built from them.
TRasterCanvas::TRasterCanvas(int32_t width, int32_t height, TColor background)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_pixels(size_t(m_width) * size_t(m_height), background), m_clip(Rect(0, 0, m_width, m_height)) {}

// Keeps the clip within the surface, which lets drawable() test the clip alone before the array is
// indexed. A rectangle beside the surface ends with Left at or beyond Right, or Top at or beyond
// Bottom, and then nothing is drawn.
void TRasterCanvas::setClip(const TRect& rect) {
    m_clip = Rect(std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, m_width),
                  std::min(rect.Bottom, m_height));
}

void TRasterCanvas::clearClip() { m_clip = Rect(0, 0, m_width, m_height); }

// Reading looks at the surface bounds only; the clip does not hide pixels.
TColor TRasterCanvas::pixel(int32_t x, int32_t y) const {
    return inside(x, y) ? m_pixels[size_t(y) * size_t(m_width) + size_t(x)] : clBlack;
}

int64_t TRasterCanvas::countColor(TColor color) const { return std::count(m_pixels.begin(), m_pixels.end(), color); }

void TRasterCanvas::setPixel(int32_t x, int32_t y, TColor color) {
    if (drawable(x, y)) m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = color & 0xFFFFFF;
}

// In XOR mode a second touch restores the old colour, so callers must touch a pixel once per
// shape.
void TRasterCanvas::penPixel(int32_t x, int32_t y) {
    if (!drawable(x, y)) return;
    TColor& p = m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
    p = Pen.Mode == pmXor ? (p ^ (Pen.Color & 0xFFFFFF)) : (Pen.Color & 0xFFFFFF);
}

// A brush that is not solid leaves the pixel as it was, which makes figures hollow.
void TRasterCanvas::brushPixel(int32_t x, int32_t y) {
    if (Brush.Style == bsSolid) setPixel(x, y, Brush.Color);
}

void TRasterCanvas::moveTo(int32_t x, int32_t y) { m_pen = Point(x, y); }

void TRasterCanvas::lineTo(int32_t x, int32_t y) {
    // Bresenham from the pen position, the end point left out. A wide pen
    // puts a square of its width on every point; each pixel is touched once.
    std::vector<TPoint> points;
    const int32_t margin = std::max(Pen.Width, 1);
    // A line wholly beside the surface touches nothing (and is not walked).
    if ((m_pen.x < -margin && x < -margin) || (m_pen.y < -margin && y < -margin) ||
        (m_pen.x >= m_width + margin && x >= m_width + margin) ||
        (m_pen.y >= m_height + margin && y >= m_height + margin)) {
        // The pen moves even when nothing is drawn, so that the next line starts from the right
        // place.
        m_pen = Point(x, y);
        return;
    }
    // Far ends are cut to a margin around the surface, so that the walk
    // has no more steps than the surface has pixels across.
    constexpr int32_t kFar = kFarMargin;
    TPoint from = m_pen, to = Point(x, y);
    if (!clipLine(from, to, Rect(-kFar, -kFar, m_width + kFar, m_height + kFar))) {
        m_pen = Point(x, y);
        return;
    }
    // The walk is in 64 bits so that adding the pen's width to a coordinate cannot overflow.
    int64_t x0 = from.x, y0 = from.y;
    const int64_t dx = std::llabs(int64_t(to.x) - x0), dy = -std::llabs(int64_t(to.y) - y0);
    const int64_t sx = x0 < to.x ? 1 : -1, sy = y0 < to.y ? 1 : -1;
    int64_t err = dx + dy;
    const int32_t w = std::max(Pen.Width, 1);
    // The square reaches from lo to hi around each point: width 3 gives -1 to 1, width 4 gives -1
    // to 2, with the extra pixel to the right and below.
    const int32_t lo = -(w - 1) / 2, hi = w / 2;
    // Dash-dot: 8 on, 3 off, 2 on, 3 off.
    const bool dashed = Pen.Style == psDashDot;
    while (x0 != to.x || y0 != to.y) {
        ++m_lineSteps;
        bool on = true;
        if (dashed) {
            // The counter wraps at 2^32, a multiple of 16, so the pattern does not jump there.
            const uint32_t phase = m_dash++ % 16;
            on = phase < 8 || (phase >= 11 && phase < 13);
        }
        // Only points that can reach the surface are kept.
        if (on && x0 + hi >= 0 && y0 + hi >= 0 && x0 + lo < m_width && y0 + lo < m_height)
            for (int32_t a = lo; a <= hi; ++a)
                for (int32_t b = lo; b <= hi; ++b) points.push_back(Point(int32_t(x0 + a), int32_t(y0 + b)));
        // Both tests must use the error from before this step. From (0,0) to (3,1), err starts at
        // 3 - 1 = 2 and e2 runs 4, 2, 6: the points are (0,0), (1,0) and (2,1), and the walk stops
        // on (3,1) without drawing it.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    // Squares of neighbouring points overlap. Sorting brings equal points together so that
    // unique() can drop them; otherwise an XOR pen would cancel itself.
    if (w > 1) {
        auto less = [](const TPoint& a, const TPoint& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
        std::sort(points.begin(), points.end(), less);
        points.erase(std::unique(points.begin(), points.end()), points.end());
    }
    for (const TPoint& p : points) penPixel(p.x, p.y);
    m_pen = Point(x, y);
    if (!dashed) m_dash = 0;
}

template <class Covered>
void TRasterCanvas::figure(int32_t left, int32_t top, int32_t right, int32_t bottom, Covered covered) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    const int32_t x0 = std::max(left, 0), x1 = std::min(right, m_width);
    const int32_t y0 = std::max(top, 0), y1 = std::min(bottom, m_height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            if (!covered(x, y)) continue;
            // Neighbours are asked of the shape, not of the surface, so a figure cut off by the
            // surface or the clip gets no outline along the cut. A 3 by 3 rectangle has eight pen
            // pixels and one brush pixel.
            const bool edge = !covered(x - 1, y) || !covered(x + 1, y) || !covered(x, y - 1) || !covered(x, y + 1);
            if (edge)
                penPixel(x, y);
            else
                brushPixel(x, y);
        }
}

void TRasterCanvas::rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The coverage test copies these corners, so they must be in order before it is made; figure()
    // sorts only its own copies.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    figure(left, top, right, bottom,
           [=](int32_t x, int32_t y) { return x >= left && x < right && y >= top && y < bottom; });
}

// Fills with the brush colour whatever the brush's style. Corners may come in either order; the
// right and bottom edges are left out.
void TRasterCanvas::fillRect(const TRect& rect) {
    const int32_t x0 = std::max(std::min(rect.Left, rect.Right), 0);
    const int32_t x1 = std::min(std::max(rect.Left, rect.Right), m_width);
    const int32_t y0 = std::max(std::min(rect.Top, rect.Bottom), 0);
    const int32_t y1 = std::min(std::max(rect.Top, rect.Bottom), m_height);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) setPixel(x, y, Brush.Color);
}

namespace {

struct Ellipse {
    double cx, cy, a, b;
    Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom)
        : cx((double(left) + right) / 2), cy((double(top) + bottom) / 2), a(std::fabs(double(right) - left) / 2),
          b(std::fabs(double(bottom) - top) / 2) {}
    // Tests the pixel's centre. In a box from 0 to 4 each way, pixel (0,0) gives 0.5625 + 0.5625 =
    // 1.125 and is out, while (1,0) gives 0.0625 + 0.5625 and is in. A box without width or height
    // covers nothing, which also avoids dividing by zero.
    bool contains(int32_t x, int32_t y) const {
        if (a <= 0 || b <= 0) return false;
        const double u = (x + 0.5 - cx) / a, v = (y + 0.5 - cy) / b;
        return u * u + v * v <= 1.0;
    }
    // Angle of a point counter-clockwise from the positive x axis, y up.
    double angle(double x, double y) const { return std::atan2(-(y - cy), x - cx); }
};

// Brings an angle into one turn from 0. fmod keeps the sign, so -90 degrees needs a turn added and
// becomes 270.
double wrapAngle(double a) {
    const double twoPi = 2 * M_PI;
    a = std::fmod(a, twoPi);
    return a < 0 ? a + twoPi : a;
}

}  // namespace

void TRasterCanvas::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const Ellipse e(left, top, right, bottom);
    figure(left, top, right, bottom, [&](int32_t x, int32_t y) { return e.contains(x, y); });
}

void TRasterCanvas::pie(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x3, int32_t y3, int32_t x4,
                        int32_t y4) {
    const Ellipse e(left, top, right, bottom);
    const double start = e.angle(x3, y3);
    // The sweep runs counter-clockwise from the first ray to the second: from 90 degrees to 0 it
    // is 270, not -90.
    double sweep = wrapAngle(e.angle(x4, y4) - start);
    if (sweep == 0) sweep = 2 * M_PI;  // equal rays: the whole ellipse
    figure(left, top, right, bottom, [&](int32_t x, int32_t y) {
        if (!e.contains(x, y)) return false;
        const double px = x + 0.5, py = y + 0.5;
        // A pixel right on the centre has no direction of its own, so it belongs to every pie.
        if (std::fabs(px - e.cx) < 0.5 && std::fabs(py - e.cy) < 0.5) return true;  // the centre
        return wrapAngle(e.angle(px, py) - start) <= sweep;
    });
}

void TRasterCanvas::polygon(const TPoint* points, int32_t count) {
    if (!points || count <= 0) return;
    if (Brush.Style == bsSolid && count >= 3) {
        int32_t l = points[0].x, r = points[0].x, t = points[0].y, b = points[0].y;
        for (int32_t i = 1; i < count; ++i) {
            l = std::min(l, points[i].x), r = std::max(r, points[i].x);
            t = std::min(t, points[i].y), b = std::max(b, points[i].y);
        }
        l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, m_width - 1), b = std::min(b, m_height - 1);
        // Even-odd rule on pixel centres.
        for (int32_t y = t; y <= b; ++y)
            for (int32_t x = l; x <= r; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                bool in = false;
                for (int32_t i = 0, j = count - 1; i < count; j = i++) {
                    const double xi = points[i].x, yi = points[i].y, xj = points[j].x, yj = points[j].y;
                    // Counts the edges crossed to the right of the pixel's centre; an odd count is
                    // inside. The first test is true only if the ends differ in y, so the division
                    // is never by zero. Corners are whole numbers and centres end in .5, so no
                    // centre is level with a corner.
                    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
                }
                if (in) brushPixel(x, y);
            }
    }
    // Starting at the last point draws the closing edge first. As lineTo leaves out its end, each
    // corner is drawn by the edge that starts there.
    moveTo(points[count - 1].x, points[count - 1].y);
    for (int32_t i = 0; i < count; ++i) lineTo(points[i].x, points[i].y);
}

// One cell per byte of the string; at font height 11 a cell is 6 wide and two bytes take 12.
int32_t TRasterCanvas::textWidth(const std::string& text) {
    return int32_t(text.size()) * ((std::max(Font.Height, 1) + 1) / 2);
}

int32_t TRasterCanvas::textHeight(const std::string&) { return std::max(Font.Height, 1); }

void TRasterCanvas::textOut(int32_t x, int32_t y, const std::string& text) {
    const int32_t h = textHeight(text), cw = (h + 1) / 2;
    if (Brush.Style == bsSolid) fillRect(Rect(x, y, x + textWidth(text), y + h));
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        const int32_t cx = x + int32_t(i) * cw;
        // The box leaves a pixel free on each side of the cell: a 6 by 11 cell holds a 4 by 9 box.
        // Below height 5 no box is left to draw.
        for (int32_t py = y + 1; py < y + h - 1; ++py)
            for (int32_t px = cx + 1; px < cx + cw - 1; ++px) setPixel(px, py, Font.Color);
    }
    moveTo(x + textWidth(text), y);
}

}  // namespace ko
