/*
 * Draws measuring shapes as outlines on a canvas, fills them into byte masks and answers whether a
 * point hits them. The free rasterisers do the pixel work through a TMaskPlotter, whose limits
 * bound their loops. toMask runs them over the whole mask, and contains runs the same ones through
 * THitCache over the shape's bounding box, so apart from shortcuts for small boxes a hit matches
 * the filled pixels. Shapes keep image coordinates, and the view functions scale them for
 * painting. Coordinates may come from a stored file and take extreme values, so sums and products
 * are widened or held at the ends of their range.
 */
#include "imaging/shape.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/object.h"
#include "base/text.h"

namespace verdilux {

namespace {

// Cut toward zero; values beyond the 32-bit range (coordinates from a
// damaged file, a zero ratio) stay at its ends instead of being undefined.
int32_t cut(long double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The ends lie a little inside the 64-bit range, so a loop starting from the result can still
// count on from it.
int64_t cut64(long double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.0e18L) return int64_t(9.0e18);
    if (v <= -9.0e18L) return -int64_t(9.0e18);
    return int64_t(v);
}

// The distance from one coordinate to another. Stored shapes may hold any
// coordinates, so it is taken in 64 bits and kept within +-INT32_MAX (whose
// absolute value also fits).
int32_t extent(int32_t from, int32_t to) {
    return int32_t(std::clamp<int64_t>(int64_t(to) - from, -std::numeric_limits<int32_t>::max(),
                                       std::numeric_limits<int32_t>::max()));
}

// A coordinate moved by an offset; a move beyond the 32-bit range stops at its end.
int32_t shifted(int32_t v, int32_t d) {
    return int32_t(std::clamp<int64_t>(int64_t(v) + d, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

// Each edge stops at the end of the range on its own. A rectangle pushed against it is squeezed,
// and moving back does not restore its size.
void moveRect(TRect& r, int32_t dx, int32_t dy) {
    r.Left = shifted(r.Left, dx);
    r.Right = shifted(r.Right, dx);
    r.Top = shifted(r.Top, dy);
    r.Bottom = shifted(r.Bottom, dy);
}

void movePoints(std::vector<TPoint>& points, int32_t dx, int32_t dy) {
    for (TPoint& p : points) {
        p.x = shifted(p.x, dx);
        p.y = shifted(p.y, dy);
    }
}

// Corners may be stored in either order, as a drag can run to the left or upwards.
TRect ordered(const TRect& r) {
    return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                 std::max(r.Top, r.Bottom)};
}

bool inBox(const TRect& n, int32_t x, int32_t y) { return x >= n.Left && x <= n.Right && y >= n.Top && y <= n.Bottom; }

// Reads points[0], so callers must rule out an empty list first.
TRect boundsOf(const std::vector<TPoint>& points) {
    TRect n{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const TPoint& p : points) {
        n.Left = std::min(n.Left, p.x);
        n.Right = std::max(n.Right, p.x);
        n.Top = std::min(n.Top, p.y);
        n.Bottom = std::max(n.Bottom, p.y);
    }
    return n;
}

void saveRect(ko::TXmlNode& node, const TRect& r) {
    node.attributes().add(new ko::TXmlAttr("left", int(r.Left)));
    node.attributes().add(new ko::TXmlAttr("top", int(r.Top)));
    node.attributes().add(new ko::TXmlAttr("right", int(r.Right)));
    node.attributes().add(new ko::TXmlAttr("bottom", int(r.Bottom)));
}

void loadRect(ko::TXmlNode& node, TRect& r) {
    r.Left = node.attributes()["left"]->asInt();
    r.Top = node.attributes()["top"]->asInt();
    r.Right = node.attributes()["right"]->asInt();
    r.Bottom = node.attributes()["bottom"]->asInt();
}

void savePoints(ko::TStream& stream, const std::vector<TPoint>& points) {
    stream << uint32_t(points.size());
    for (const TPoint& p : points) stream << p;
}

void loadPoints(ko::TStream& stream, std::vector<TPoint>& points) {
    points.clear();
    uint32_t count = 0;
    stream >> count;
    const int64_t left = int64_t(stream.size()) - stream.position();
    // A point takes eight bytes. The count is checked before the vector grows, since a damaged
    // count of 4000000000 would otherwise ask for 32 GB.
    if (int64_t(count) * 8 > left)
        throw ko::PersistException("Shape: %u points stored but only %lld bytes left", count,
                                   static_cast<long long>(left));
    points.resize(count);
    for (TPoint& p : points) stream >> p;
}

void savePoints(ko::TXmlNode& node, const std::vector<TPoint>& points) {
    for (const TPoint& p : points) {
        auto* child = new ko::TXmlNode("point", "");
        node.add(child);
        child->attributes().add(new ko::TXmlAttr("x", int(p.x)));
        child->attributes().add(new ko::TXmlAttr("y", int(p.y)));
    }
}

void loadPoints(ko::TXmlNode& node, std::vector<TPoint>& points) {
    points.clear();
    for (int i = 0; i < node.count(); ++i) {
        ko::TXmlNode* child = node[i];
        // Comments and other child nodes are passed over, so they may stand between the points.
        if (dynamic_cast<ko::TXmlComment*>(child) || child->getName() != "point") continue;
        const int32_t x = child->attributes()["x"]->asInt();
        const int32_t y = child->attributes()["y"]->asInt();
        points.push_back(TPoint{x, y});
    }
}

// Larger boxes than this are not cached but tested at the one point asked.
constexpr int64_t maxCacheCells = int64_t(1) << 22;
// Nor are taller ones: the polygon fill keeps two lists per row of its box,
// which for a box one cell wide and 2^22 rows high took seconds and 400 MB.
constexpr int64_t maxCacheRows = int64_t(1) << 12;

}  // namespace

// ---- view mapping and pen

int32_t viewX(int32_t x, const TViewGeometry& g) { return cut((long double)(int64_t(x) * g.zoom) / 100.0L); }
// The zoom is in percent. The row is cut to a whole pixel before the ratio is applied and cut
// again after it: y = 5 at zoom 150 and ratio 0.5 goes from 7.5 to 7, then from 3.5 to 3.
int32_t viewY(int32_t y, const TViewGeometry& g) {
    return cut((long double)cut((long double)(int64_t(y) * g.zoom) / 100.0L) * (long double)g.yRatio);
}
int32_t viewX1(int32_t x, const TViewGeometry& g) { return cut((long double)(int64_t(x) * g.zoom) / 100.0L + 1); }
// The extra pixel is added before the ratio is applied, so it is scaled too: y = 5 at zoom 100 and
// ratio 0.5 gives 3, where viewY gives 2.
int32_t viewY1(int32_t y, const TViewGeometry& g) {
    return cut((long double)cut((long double)(int64_t(y) * g.zoom) / 100.0L + 1) * (long double)g.yRatio);
}

// With an XOR pen, painting the same outline a second time restores the pixels beneath it. The
// clear brush leaves the inside untouched.
void setShapePen(ko::TCanvas& canvas) {
    canvas.Pen.Mode = ko::pmXor;
    canvas.Pen.Width = 1;
    canvas.Pen.Color = ko::clWhite;
    canvas.Brush.Style = ko::bsClear;
}

// ---- rasterisers

void drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const TMaskPlotter& plotter) {
    int64_t dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
    const int64_t sx = int64_t(x1) - x0 < 0 ? -1 : 1, sy = int64_t(y1) - y0 < 0 ? -1 : 1;
    const bool steep = dy > dx;
    // The roles of the axes are exchanged for steep lines so that one loop serves all directions:
    // a runs along the longer axis with length M, b along the shorter with length m.
    const int64_t M = steep ? dy : dx, m = steep ? dx : dy;
    const int64_t sa = steep ? sy : sx, sb = steep ? sx : sy;
    const int64_t a0 = steep ? y0 : x0, b0 = steep ? x0 : y0;
    // A line whose ends coincide plots nothing. The end point of a longer line is not plotted
    // either, as the steps run from 0 to M - 1.
    if (M == 0) return;
    // Only the steps whose major coordinate lies on the mask are walked; the
    // minor offset before step j of the walk is floor((2mj + M) / 2M).
    const int64_t lo = steep ? plotter.minY() : plotter.minX(), hi = steep ? plotter.maxY() : plotter.maxX();
    int64_t jFrom, jTo;
    // Solves for the steps that keep a between lo and hi. A line from x = -1000 to 1000 on columns
    // 0 .. 99 walks steps 1000 .. 1099 only.
    if (sa > 0) {
        jFrom = lo - a0;
        jTo = hi - a0;
    } else {
        jFrom = a0 - hi;
        jTo = a0 - lo;
    }
    jFrom = std::max<int64_t>(jFrom, 0);
    jTo = std::min<int64_t>(jTo, M - 1);
    if (jFrom > jTo) return;
    // Starting in the middle gives the same pixels as walking from the line's start, so clipping
    // does not shift it. From (0,0) to (4,2) the offsets before steps 0 .. 3 are 0, 1, 1 and 2,
    // which plots (0,0), (1,1), (2,1) and (3,2).
    int64_t c = int64_t((__int128(2) * m * jFrom + M) / (__int128(2) * M));
    // the terms reach 2^66 for a step far along a long line; the error itself
    // stays within +-2M
    int64_t e = int64_t(__int128(2) * m - M + __int128(2) * m * jFrom - __int128(2) * M * c);
    int64_t a = a0 + sa * jFrom, b = b0 + sb * c;
    // Only the major coordinate is limited here. The minor one can still lie outside the mask, so
    // plot has to deal with that.
    for (int64_t j = jFrom; j <= jTo; ++j) {
        if (steep)
            plotter.plot(b, a);
        else
            plotter.plot(a, b);
        while (e >= 0) {
            b += sb;
            e -= 2 * M;
        }
        a += sa;
        e += 2 * m;
    }
}

void fillRect(const TRect& rect, const TMaskPlotter& plotter) {
    const TRect n = ordered(rect);
    // Both edges belong to the rectangle, so one whose corners coincide still fills one pixel.
    const int64_t x0 = std::max<int64_t>(n.Left, plotter.minX()), x1 = std::min<int64_t>(n.Right, plotter.maxX());
    const int64_t y0 = std::max<int64_t>(n.Top, plotter.minY()), y1 = std::min<int64_t>(n.Bottom, plotter.maxY());
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) plotter.plot(x, y);
}

namespace {

// The loops of the ellipse fill, shared by the whole ellipse and the sector:
// keep(x, y) decides for each point of the loops whether it is plotted.
template <class Keep>
void ellipseLoops(int32_t L, int32_t T, int32_t R, int32_t B, const TMaskPlotter& plotter, Keep keep) {
    const float cx = float((int64_t(L) + R) * 0.5L);
    const float cy = float((int64_t(T) + B) * 0.5L);
    const float rx = float((long double)std::max(L, R) - cx);
    const float ry = float((long double)std::max(T, B) - cy);
    // A box without width or height plots nothing, and rx is not zero in the division below.
    if (R == L || B == T) return;
    const long double xEnd = (long double)cx + rx + 0.5L;
    // The loop begins at the mask's edge when the ellipse starts further left, so columns outside
    // the mask cost nothing.
    int64_t x = std::max(cut64((long double)cx - rx + 0.5L), int64_t(plotter.minX()));
    for (; x <= xEnd && x <= plotter.maxX(); ++x) {
        const long double dxc = (long double)x - cx;
        // q is the squared half height of the ellipse in this column. For a box 0 .. 10 both ways,
        // centre and radii are 5; column 2 lies 3 from the centre, so q = 16, h = 4 and rows 1 ..
        // 9 are visited.
        float q = float(((long double)rx * rx - dxc * dxc) * ((long double)ry * ry) / ((long double)rx * rx));
        if (!(q > 0)) q = 0;  // rounding at the outermost columns
        const float h = float(std::sqrt(double(q)));
        const long double yEnd = (long double)cy + h + 0.5L;
        int64_t y = std::max(cut64((long double)cy - h + 0.5L), int64_t(plotter.minY()));
        for (; y <= yEnd && y <= plotter.maxY(); ++y)
            if (keep(x, y, cx, cy)) plotter.plot(x, y);
    }
}

}  // namespace

void fillEllipse(int32_t L, int32_t T, int32_t R, int32_t B, const TMaskPlotter& plotter) {
    ellipseLoops(L, T, R, B, plotter, [](int64_t, int64_t, float, float) { return true; });
}

void fillSector(const TPoint& b0, const TPoint& b1, const TPoint& s, const TPoint& e, const TMaskPlotter& plotter) {
    // Each ray from the centre through s or e gives a line, and the sign of s1 or s2 tells on
    // which side the pixel lies. With y pointing down, the kept part runs counter-clockwise from s
    // to e: s to the right and e above the centre keep the upper right quarter. Two half planes
    // can enclose at most half a turn, which is why fillPie splits larger sections.
    ellipseLoops(b0.x, b0.y, b1.x, b1.y, plotter, [&](int64_t x, int64_t y, float cx, float cy) {
        const float A1 = float((long double)s.y - cy), B1 = float(-((long double)s.x - cx));
        const float C1 = float(-((long double)A1 * cx + (long double)B1 * cy));
        const float A2 = float((long double)e.y - cy), B2 = float(-((long double)e.x - cx));
        const float C2 = float(-((long double)A2 * cx + (long double)B2 * cy));
        const float s1 = float((long double)x * A1 + (long double)y * B1 + C1);
        const float s2 = float((long double)x * A2 + (long double)y * B2 + C2);
        return s1 >= 0 && s2 <= 0;
    });
}

void fillPolygon(const std::vector<TPoint>& points, const TMaskPlotter& plotter) {
    if (points.empty()) return;
    const TRect n = boundsOf(points);
    const int64_t rowFrom = std::max<int64_t>(n.Top, plotter.minY());
    const int64_t rowTo = std::min<int64_t>(n.Bottom, plotter.maxY());
    if (rowFrom > rowTo) return;
    // Lists exist only for rows shared by the polygon and the mask, so a polygon reaching far
    // outside the mask does not enlarge them.
    std::vector<std::vector<int64_t>> crossings(size_t(rowTo - rowFrom + 1));
    std::vector<std::vector<int64_t>> flats(crossings.size());
    const size_t count = points.size();
    for (size_t i = 0; i < count; ++i) {
        // For i = 0 this is the last point, so the edge that closes the polygon is included.
        const TPoint& P = points[(i + count - 1) % count];
        const TPoint& Q = points[i];
        const TPoint& U = Q.y <= P.y ? Q : P;
        const TPoint& D = Q.y <= P.y ? P : Q;
        const int64_t dx = int64_t(D.x) - U.x, dy = int64_t(D.y) - U.y;
        // A horizontal edge has no single crossing with its row and would divide by zero below, so
        // its two ends are kept in a separate list.
        if (dy == 0) {
            if (Q.y >= rowFrom && Q.y <= rowTo) {
                auto& list = flats[size_t(Q.y - rowFrom)];
                list.push_back(Q.x);
                list.push_back(P.x);
            }
            continue;
        }
        // An edge covers the rows from its upper end down to the one before its lower end. Where
        // one edge ends and the next continues downwards, the shared corner is thus counted once,
        // and the crossings of a row stay even in number.
        const int64_t iFrom = std::max<int64_t>(0, rowFrom - U.y), iTo = std::min<int64_t>(dy - 1, rowTo - U.y);
        for (int64_t k = iFrom; k <= iTo; ++k) {
            // Both factors can reach about 2^32, so the product needs more than 64 bits.
            const int64_t sum = U.x + int64_t(__int128(dx) * k / dy);
            crossings[size_t(U.y + k - rowFrom)].push_back(sum >= 0 ? sum : sum + 1);
        }
    }
    auto fillPairs = [&](const std::vector<int64_t>& xs, int64_t y) {
        // Columns are filled between the first and second crossing, the third and fourth, and so
        // on. Parts that a self-crossing polygon covers twice therefore stay empty.
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            const int64_t x0 = std::max<int64_t>(xs[i], plotter.minX());
            const int64_t x1 = std::min<int64_t>(xs[i + 1], plotter.maxX());
            for (int64_t x = x0; x <= x1; ++x) plotter.plot(x, y);
        }
    };
    for (size_t r = 0; r < crossings.size(); ++r) {
        // Edges add their crossings in the order of the points, so a row must be sorted from left
        // to right before it is split into pairs.
        std::sort(crossings[r].begin(), crossings[r].end());
        fillPairs(crossings[r], rowFrom + int64_t(r));
    }
    for (size_t r = 0; r < flats.size(); ++r) fillPairs(flats[r], rowFrom + int64_t(r));
}

void fillPie(const std::vector<TPoint>& points, const TMaskPlotter& plotter) {
    if (points.size() != 4) return;
    // in 64 bits: the corners and rays of a stored section may lie anywhere
    const TPoint M{int32_t((int64_t(points[0].x) + points[1].x) / 2), int32_t((int64_t(points[0].y) + points[1].y) / 2)};
    const int64_t Sx = int64_t(points[2].x) - M.x, Sy = int64_t(points[2].y) - M.y;
    const int64_t Ex = int64_t(points[3].x) - M.x, Ey = int64_t(points[3].y) - M.y;
    double sweep = ko::angle(M, points[3]) - ko::angle(M, points[2]);
    // Brings the sweep from the start ray to the end ray into 0 .. 2 pi when the end angle is the
    // smaller one.
    if (sweep < 0) sweep += 6.283185307179586;
    if (sweep > 3.141592653589793) {
        // F lies opposite the sum of both rays, inside the large section, so each half spans at
        // most half a turn, as fillSector needs. For rays (10,0) and (0,10) from the centre, F is
        // at (-5,-5).
        const TPoint F{cut((long double)(M.x + (-(Sx + Ex)) / 2)), cut((long double)(M.y + (-(Sy + Ey)) / 2))};
        fillSector(points[0], points[1], points[2], F, plotter);
        fillSector(points[0], points[1], F, points[3], plotter);
    } else {
        fillSector(points[0], points[1], points[2], points[3], plotter);
    }
}

// ---- the hit-test cache

template <class Fill>
bool THitCache::test(const TRect& n, int32_t x, int32_t y, const TPoint* key, size_t keyCount, Fill fill) {
    // Width and height can each reach 2^32 for stored coordinates, so their product is taken in
    // 128 bits. Callers must have checked that the point lies in n, since the last line uses it as
    // an index into the mask.
    const __int128 cells = __int128(int64_t(n.Right) - n.Left + 1) * (int64_t(n.Bottom) - n.Top + 1);
    if (cells > maxCacheCells || int64_t(n.Bottom) - n.Top + 1 > maxCacheRows) {
        // A mask of one cell placed at the point lets the same rasteriser answer for that pixel
        // alone, without touching the cached mask.
        ko::TByteMatrix one(1, 1);
        one.fill(0);
        fill(TMaskPlotter(one, x, y, 1));
        return one.elements()[0] != 0;
    }
    // The defining points act as the key, so a moved or edited shape is redrawn at its next test
    // and no method has to reset the cache. An empty key means that nothing has been drawn yet.
    if (m_key.empty() || !std::equal(key, key + keyCount, m_key.begin(), m_key.end())) {
        m_key.assign(key, key + keyCount);
        m_mask.resize(n.Right - n.Left + 1, n.Bottom - n.Top + 1);
        m_mask.fill(0);
        fill(TMaskPlotter(m_mask, n.Left, n.Top, 1));
    }
    return *m_mask.at(x - n.Left, y - n.Top) != 0;
}

// ---- common part

void TBaseShape::saveName(ko::TStream& stream) const { stream << name; }
void TBaseShape::loadName(ko::TStream& stream) {
    // Nothing is read in this case, so the stream must hold no name at this place or the fields
    // after it would be read out of step. The XML form below does not look at the flag.
    if (skipNameOnLoad) return;
    name.clear();
    stream >> name;
}
void TBaseShape::saveName(ko::TXmlNode& node) const { node.attributes().add(new ko::TXmlAttr("name", name)); }
void TBaseShape::loadName(ko::TXmlNode& node) { name = node.attributes()["name"]->asString(); }

// ---- two points

void TTwoPointShape::save(ko::TStream& stream) const {
    saveName(stream);
    stream << rect;
}
void TTwoPointShape::load(ko::TStream& stream) {
    loadName(stream);
    stream >> rect;
}
void TTwoPointShape::save(ko::TXmlNode& node) const {
    saveName(node);
    saveRect(node, rect);
}
void TTwoPointShape::load(ko::TXmlNode& node) {
    loadName(node);
    loadRect(node, rect);
}
// The move is limited by the 32-bit range alone; the rectangle argument is not used.
void TTwoPointShape::moveBy(TRect, int32_t dx, int32_t dy) { moveRect(rect, dx, dy); }

// ---- line

void TLineShape::setEnd(int32_t x, int32_t y) {
    rect.Right = x;
    rect.Bottom = y;
}
void TLineShape::setPoint(int32_t x, int32_t y) {
    // Both ends start at the same place, and setEnd then moves the second one.
    rect = TRect{x, y, x, y};
}
void TLineShape::paint(ko::TCanvas& canvas, TViewGeometry g) {
    setShapePen(canvas);
    canvas.moveTo(viewX(rect.Left, g), viewY(rect.Top, g));
    canvas.lineTo(viewX(rect.Right, g), viewY(rect.Bottom, g));
}
void TLineShape::toMask(ko::TByteMatrix& mask, uint8_t value) {
    drawLine(rect.Left, rect.Top, rect.Right, rect.Bottom, TMaskPlotter(mask, 0, 0, value));
}
bool TLineShape::contains(int32_t x, int32_t y) {
    const TRect n = ordered(rect);
    if (!inBox(n, x, y)) return false;
    // The corners go into the key as drawn, not ordered: the two diagonals of a box share their
    // bounds but are different lines.
    const TPoint key[2] = {{rect.Left, rect.Top}, {rect.Right, rect.Bottom}};
    return m_cache.test(n, x, y, key, 2,
                        [&](const TMaskPlotter& p) { drawLine(rect.Left, rect.Top, rect.Right, rect.Bottom, p); });
}
int32_t TLineShape::width() { return std::abs(extent(rect.Left, rect.Right)); }
int32_t TLineShape::height() { return std::abs(extent(rect.Top, rect.Bottom)); }

// ---- rectangle and circle

namespace {
void secondCorner(TRect& rect, int32_t x, int32_t y) {
    rect.Right = x;
    rect.Bottom = y;
    // Restores the order of the edges whichever way the rectangle was drawn. A first corner
    // (10,10) and a second (4,20) give left 4, top 10, right 10, bottom 20.
    if (x < rect.Left) std::swap(rect.Left, rect.Right);
    if (rect.Bottom < rect.Top) std::swap(rect.Top, rect.Bottom);
}
}  // namespace

void TBoxShape::setEnd(int32_t x, int32_t y) {
    // The edges are not ordered here, as the first corner must stay in Left and Top while the
    // second follows. Until setPoint orders them, width and height can be negative.
    rect.Right = x;
    rect.Bottom = y;
}
void TBoxShape::setPoint(int32_t x, int32_t y) {
    if (firstPoint) {
        rect = TRect{x, y, x, y};
        firstPoint = false;
    } else {
        secondCorner(rect, x, y);
    }
}
int32_t TBoxShape::width() { return extent(rect.Left, rect.Right); }
int32_t TBoxShape::height() { return extent(rect.Top, rect.Bottom); }

void TRectangleShape::paint(ko::TCanvas& canvas, TViewGeometry g) {
    setShapePen(canvas);
    canvas.rectangle(viewX(rect.Left, g), viewY(rect.Top, g), viewX1(rect.Right, g), viewY1(rect.Bottom, g));
}
void TRectangleShape::toMask(ko::TByteMatrix& mask, uint8_t value) { fillRect(rect, TMaskPlotter(mask, 0, 0, value)); }
// The box is the shape itself, so no mask is needed.
bool TRectangleShape::contains(int32_t x, int32_t y) { return inBox(ordered(rect), x, y); }

void TCircleShape::paint(ko::TCanvas& canvas, TViewGeometry g) {
    setShapePen(canvas);
    canvas.ellipse(viewX(rect.Left, g), viewY(rect.Top, g), viewX1(rect.Right, g), viewY1(rect.Bottom, g));
}
void TCircleShape::toMask(ko::TByteMatrix& mask, uint8_t value) {
    fillEllipse(rect.Left, rect.Top, rect.Right, rect.Bottom, TMaskPlotter(mask, 0, 0, value));
}
bool TCircleShape::contains(int32_t x, int32_t y) {
    const TRect n = ordered(rect);
    if (!inBox(n, x, y)) return false;
    // In a box less than 10 across in either direction the whole box counts as a hit. That also
    // covers a flat circle, for which fillEllipse plots nothing.
    if (int64_t(n.Right) - n.Left < 10 || int64_t(n.Bottom) - n.Top < 10) return true;
    const TPoint key[2] = {{rect.Left, rect.Top}, {rect.Right, rect.Bottom}};
    return m_cache.test(n, x, y, key, 2, [&](const TMaskPlotter& p) {
        fillEllipse(rect.Left, rect.Top, rect.Right, rect.Bottom, p);
    });
}

// ---- polygon

void TPolygonShape::save(ko::TStream& stream) const {
    saveName(stream);
    savePoints(stream, points);
}
void TPolygonShape::load(ko::TStream& stream) {
    loadName(stream);
    loadPoints(stream, points);
}
void TPolygonShape::save(ko::TXmlNode& node) const {
    saveName(node);
    savePoints(node, points);
}
void TPolygonShape::load(ko::TXmlNode& node) {
    points.clear();
    loadName(node);
    loadPoints(node, points);
}
void TPolygonShape::setEnd(int32_t x, int32_t y) {
    if (points.empty()) return;
    // The last point follows until setPoint adds another one behind it.
    points.back() = TPoint{x, y};
}
void TPolygonShape::setPoint(int32_t x, int32_t y) {
    points.push_back(TPoint{x, y});
}
void TPolygonShape::paint(ko::TCanvas& canvas, TViewGeometry g) {
    if (points.empty()) return;
    setShapePen(canvas);
    canvas.moveTo(viewX(points[0].x, g), viewY(points[0].y, g));
    for (const TPoint& p : points) canvas.lineTo(viewX(p.x, g), viewY(p.y, g));
    // Two points are not closed: the way back would run over the same line and, with the XOR pen,
    // erase it.
    if (points.size() > 2) canvas.lineTo(viewX(points[0].x, g), viewY(points[0].y, g));
}
void TPolygonShape::toMask(ko::TByteMatrix& mask, uint8_t value) { fillPolygon(points, TMaskPlotter(mask, 0, 0, value)); }
void TPolygonShape::moveBy(TRect, int32_t dx, int32_t dy) { movePoints(points, dx, dy); }
bool TPolygonShape::contains(int32_t x, int32_t y) {
    if (points.empty()) return false;
    const TRect n = boundsOf(points);
    if (!inBox(n, x, y)) return false;
    // The points are the key themselves, so changing one of them makes the cache redraw.
    return m_cache.test(n, x, y, points.data(), points.size(), [&](const TMaskPlotter& p) { fillPolygon(points, p); });
}
int32_t TPolygonShape::width() {
    if (points.empty()) return 0;
    const TRect n = boundsOf(points);
    return extent(n.Left, n.Right);
}
int32_t TPolygonShape::height() {
    if (points.empty()) return 0;
    const TRect n = boundsOf(points);
    return extent(n.Top, n.Bottom);
}

// ---- pie section

namespace {
// Painting, filling and hit tests read all four points.
void checkPieCount(size_t count) {
    if (count != 4)
        throw ko::PersistException("TPieShape: %d points stored, a pie section has 4", int32_t(count));
}
}  // namespace

void TPieShape::save(ko::TStream& stream) const {
    saveName(stream);
    savePoints(stream, points);
}
void TPieShape::load(ko::TStream& stream) {
    loadName(stream);
    // The points are read aside and counted before they replace the old ones, so a wrong count
    // leaves the four present points in place. The name has already been replaced by then.
    std::vector<TPoint> read;
    loadPoints(stream, read);
    checkPieCount(read.size());
    points = read;
}
void TPieShape::save(ko::TXmlNode& node) const {
    saveName(node);
    savePoints(node, points);
}
void TPieShape::load(ko::TXmlNode& node) {
    loadName(node);
    std::vector<TPoint> read;
    loadPoints(node, read);
    checkPieCount(read.size());
    points = read;
}
void TPieShape::setBounds() {
    const double yr = geometry.yRatio;
    // The radius is measured with rows stretched by yRatio and divided back for the box, so the
    // circle is round in the stretched view. With ratio 2, centre (100,100) and a point at
    // (130,120), the distances 30 and 40 give r = 50 and the box (50,75) .. (150,125).
    const int32_t r = cut(std::sqrt(ko::sqr(double(centre.x) - points[2].x) +
                                    ko::sqr(double(centre.y) * yr - double(points[2].y) * yr)) +
                          0.5);
    points[0] = TPoint{cut((long double)centre.x - r), cut(centre.y + 0.5 - r / yr)};
    points[1] = TPoint{cut((long double)centre.x + r), cut(centre.y + 0.5 + r / yr)};
}
void TPieShape::setPoint(int32_t x, int32_t y) {
    // The first click sets the centre, the second the radius and the start ray, the third the end
    // ray. clicks stays at 2 from then on, so a further click moves the end ray again.
    switch (clicks) {
        case 0:
            centre = TPoint{x, y};
            points[2] = TPoint{x, y};
            clicks = 1;
            setBounds();
            break;
        case 1:
            points[2] = TPoint{x, y};
            clicks = 2;
            setBounds();
            break;
        case 2:
            points[3] = TPoint{x, y};
            break;
        default:
            break;
    }
}
void TPieShape::setEnd(int32_t x, int32_t y) {
    if (clicks == 1) {
        // Until the second click both rays follow the same point, and the box grows with it. After
        // that the radius is fixed and just the end ray moves.
        points[2] = points[3] = TPoint{x, y};
        setBounds();
    } else if (clicks == 2) {
        points[3] = TPoint{x, y};
    }
}
void TPieShape::paint(ko::TCanvas& canvas, TViewGeometry g) {
    setShapePen(canvas);
    canvas.pie(viewX(points[0].x, g), viewY(points[0].y, g), viewX(points[1].x, g), viewY(points[1].y, g),
               viewX(points[2].x, g), viewY(points[2].y, g), viewX(points[3].x, g), viewY(points[3].y, g));
}
void TPieShape::toMask(ko::TByteMatrix& mask, uint8_t value) { fillPie(points, TMaskPlotter(mask, 0, 0, value)); }
void TPieShape::moveBy(TRect, int32_t dx, int32_t dy) { movePoints(points, dx, dy); }
bool TPieShape::contains(int32_t x, int32_t y) {
    // The box is that of the whole ellipse, so width and height below also describe the ellipse
    // and not the visible section.
    const TRect n = ordered(TRect{points[0].x, points[0].y, points[1].x, points[1].y});
    if (!inBox(n, x, y)) return false;
    if (int64_t(n.Right) - n.Left < 10 || int64_t(n.Bottom) - n.Top < 10) return true;
    return m_cache.test(n, x, y, points.data(), points.size(), [&](const TMaskPlotter& p) { fillPie(points, p); });
}
int32_t TPieShape::width() { return extent(points[0].x, points[1].x); }
int32_t TPieShape::height() { return extent(points[0].y, points[1].y); }

}  // namespace verdilux
