/*
 * Turns mouse events into edits of a shape list. A press creates a shape, appends it at once and
 * keeps it in current, moves drag its end, and the release finishes lines, circles and rectangles
 * or takes them out again when they are too small. Polygons and pies stay current over several
 * clicks. The handlers share current, selected and the last pointer position, so they count on
 * press, move and release arriving in that order, and they do nothing while the editor is
 * disabled.
 */
#include "imaging/shape_editors.h"

#include <cmath>
#include <cstdlib>

namespace verdilux {

namespace {

bool inside(const TViewGeometry& g, int32_t x, int32_t y) {
    return x >= 0 && x < g.frameWidth && y >= 0 && y < g.frameHeight;
}

// The lowest index wins, while paintShapes() draws in list order: of two overlapping shapes the
// one painted first, underneath, is found. -1 means that no shape contains the point.
int32_t firstShapeAt(TShapes& list, int32_t x, int32_t y) {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list.get(i)->contains(x, y)) return i;
    return -1;
}

// Removes the shape; the editor forgets it when it was the one being drawn,
// so no later event reaches a deleted shape.
void removeShape(TShapes& list, int32_t index) {
    if (list.current == list.get(index)) list.current = nullptr;
    list.remove(index);
}

int32_t indexOf(TShapes& list, const TBaseShape* shape) {
    for (int32_t i = 0; i < list.count(); ++i)
        if (list.get(i) == shape) return i;
    return -1;
}

}  // namespace

// Solves P1 + t * (P2 - P1) = P3 + s * (P4 - P3) with cross products. For P1 (50,50), P2 (150,50)
// and the edge (100,0)-(100,100), den is -10000, s and t are both 0.5 and the crossing is
// (100,50). The output argument is written only when the result is true.
bool intersectSegments(TPoint P1, TPoint P2, TPoint P3, TPoint P4, TPoint& crossing) {
    const int64_t d12x = int64_t(P2.x) - P1.x, d12y = int64_t(P2.y) - P1.y;
    const int64_t d34x = int64_t(P4.x) - P3.x, d34y = int64_t(P4.y) - P3.y;
    const int64_t den = d12y * d34x - d12x * d34y;
    // Parallel segments, even overlapping ones, and segments of zero length count as not crossing;
    // the divisions below need a den other than 0.
    if (den == 0) return false;
    const int64_t ax = int64_t(P3.x) - P1.x, ay = int64_t(P3.y) - P1.y;
    const double s = double(ay * d12x - ax * d12y) / double(den);
    const double t = double(ay * d34x - ax * d34y) / double(den);
    if (!(t >= 0 && t <= 1 && s >= 0 && s <= 1)) return false;
    // The crossing in extended precision, as the stored s is double: a
    // point that lies a hair before an integer must stay before it.
    crossing = TPoint{int32_t(std::trunc((long double)P3.x + (long double)d34x * (long double)s)),
                      int32_t(std::trunc((long double)P3.y + (long double)d34y * (long double)s))};
    return true;
}

// ---- line editor

void TLineShapes::eraseAt(int32_t x, int32_t y) {
    const int32_t i = firstShapeAt(*this, x, y);
    if (i < 0) return;
    removeShape(*this, i);
    change();
}

void TLineShapes::mouseDown(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled || !inside(geometry, x, y)) return;
    if (shift & ko::ssLeft) {
        auto* line = new TLineShape;
        current = line;
        line->setPoint(x, y);
        append(line);
        // The fixed end is kept apart from the shape because mouseMove() needs it to clip the line
        // once the pointer leaves the frame.
        start = TPoint{x, y};
    } else if (shift & ko::ssRight) {
        eraseAt(x, y);
    }
}

void TLineShapes::mouseMove(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled) return;
    const bool in = inside(geometry, x, y);
    if ((shift & ko::ssLeft) && current) {
        if (in) {
            current->setEnd(x, y);
            return;
        }
        end = TPoint{x, y};
        const int32_t w = geometry.frameWidth, h = geometry.frameHeight;
        const TPoint edges[4][2] = {{{0, 0}, {w - 1, 0}},
                                    {{w - 1, 0}, {w - 1, h - 1}},
                                    {{w - 1, h - 1}, {0, h - 1}},
                                    {{0, 0}, {0, h - 1}}};
        // Outside the frame the line ends where the way from start to the pointer meets the
        // border, whose edges run along the last valid pixels, w - 1 and h - 1. Without a crossing
        // the line keeps its former end.
        for (const auto& edge : edges) {
            TPoint p;
            if (intersectSegments(start, end, edge[0], edge[1], p)) current->setEnd(p.x, p.y);
        }
    } else if (shift & ko::ssRight) {
        eraseAt(x, y);
    }
}

void TLineShapes::mouseUp(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled || !(shift & ko::ssLeft)) return;
    if (inside(geometry, x, y) && current) {
        // Measures the line as the last move left it; the release point is stored only when the
        // line is kept.
        if (current->width() <= 3 && current->height() <= 3) {
            const int32_t i = indexOf(*this, current);
            // remove() does not touch current, so it is cleared here, but only after indexOf() has
            // used it.
            current = nullptr;
            if (i >= 0) remove(i);
        } else {
            current->setEnd(x, y);
            current = nullptr;
            change();
        }
    } else if (current) {
        // A release outside the frame just ends the drawing; the line keeps the end that the moves
        // gave it.
        current = nullptr;
    }
}

// ---- multi-shape editor

void TMultiShapes::clampInside(int32_t& x, int32_t& y) const {
    // In a frame 640 wide, -5 becomes 0 and 700 becomes 639, so a drag beyond the border goes on
    // along it.
    if (x < 0) x = 0;
    if (x >= geometry.frameWidth) x = geometry.frameWidth - 1;
    if (y < 0) y = 0;
    if (y >= geometry.frameHeight) y = geometry.frameHeight - 1;
}

void TMultiShapes::startShape(TBaseShape* shape, int32_t x, int32_t y) {
    current = shape;
    shape->setPoint(x, y);
    append(shape);
}

// The shape being drawn goes again (too small to keep).
void TMultiShapes::removeCurrent() {
    // The index must be found while current still points at the shape. No change event is raised
    // for a shape dropped this way.
    const int32_t i = indexOf(*this, current);
    current = nullptr;
    if (i >= 0) remove(i);
}

void TMultiShapes::mouseDown(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled || !inside(geometry, x, y)) return;
    // A right press only picks a shape. While one is being drawn it is passed over, so that the
    // right release can close an open polygon.
    if ((shift & ko::ssRight) && !current) {
        selected = firstShapeAt(*this, x, y);
        return;
    }
    if (!(shift & ko::ssLeft)) return;
    switch (mode) {
        case mdCircle:
            startShape(new TCircleShape, x, y);
            break;
        case mdRectangle:
            startShape(new TRectangleShape, x, y);
            break;
        case mdPolygon:
            // The first press passes its point to setPoint() twice, in startShape() and below;
            // later presses add one point each. The polygon stays current until the right button
            // is released.
            if (!current) startShape(new TPolygonShape, x, y);
            current->setPoint(x, y);
            break;
        case mdPie:
            // A pie takes two presses: the first sets its first point and the release its second,
            // then this second press sets the last point and finishes it.
            if (current) {
                current->setPoint(x, y);
                current = nullptr;
                change();
            } else {
                startShape(new TPieShape(geometry), x, y);
            }
            break;
        case mdMoveOne:
            // A press that hits nothing leaves selected at -1, and the moves that follow then
            // shift nothing.
            if (!current) {
                last = TPoint{x, y};
                selected = firstShapeAt(*this, x, y);
            }
            break;
        case mdMoveAll:
            last = TPoint{x, y};
            break;
        default:
            break;
    }
}

void TMultiShapes::mouseUp(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled) return;
    clampInside(x, y);
    const bool left = shift & ko::ssLeft, right = shift & ko::ssRight;
    // A shape left open by a change of mode (a polygon, a pie section
    // waiting for its end) does not block the other modes' releases, so
    // erasing can reach it.
    if (left && current && (mode == mdCircle || mode == mdRectangle || mode == mdPie)) {
        if (mode == mdCircle || mode == mdRectangle) {
            // Absolute extents: a box dragged up and to the left is as
            // large as the same box dragged the other way.
            if (std::abs(current->width()) <= 3 && std::abs(current->height()) <= 3) {
                removeCurrent();
            } else {
                current->setPoint(x, y);
                current = nullptr;
                change();
            }
        } else if (mode == mdPie) {
            current->setPoint(x, y);
            // A pie that is large enough stays current here, waiting for the press that sets its
            // last point.
            if (current->width() <= 3 && current->height() <= 3) removeCurrent();
        }
    } else if (right && current && mode == mdPolygon) {
        current->setEnd(x, y);
        current = nullptr;
        change();
    } else if (left && mode == mdMoveOne && selected != -1) {
        // Dropping the selection ends the drag. The change is reported once, on release, and not
        // for each step of the move.
        selected = -1;
        change();
    } else if (left && mode == mdMoveAll) {
        change();
    } else if (left && mode == mdErase) {
        const int32_t i = firstShapeAt(*this, x, y);
        if (i >= 0) {
            removeShape(*this, i);
            change();
        }
    }
}

void TMultiShapes::mouseMove(uint8_t shift, int32_t x, int32_t y) {
    if (!enabled) return;
    clampInside(x, y);
    const bool left = shift & ko::ssLeft;
    // Both limits are inclusive: a 640 x 480 frame gives 639 and 479.
    const TRect bounds{0, 0, geometry.frameWidth - 1, geometry.frameHeight - 1};
    if (left && current) {
        if (mode == mdCircle || mode == mdRectangle || mode == mdPie) current->setEnd(x, y);
    } else if (shift == 0 && current && (mode == mdPolygon || mode == mdPie)) {
        // With no button held, the open end of a polygon or pie follows the pointer between two
        // clicks.
        current->setEnd(x, y);
    } else if (left && mode == mdMoveOne && selected != -1) {
        // The list may have become shorter since the shape was picked, so the index is checked
        // again.
        if (selected < count()) get(selected)->moveBy(bounds, x - last.x, y - last.y);
        // Moves are relative to the previous event: a press at x = 10 followed by moves to 14 and
        // 17 shifts by 4 and then by 3.
        last = TPoint{x, y};
    } else if (left && mode == mdMoveAll) {
        for (int32_t i = 0; i < count(); ++i) get(i)->moveBy(bounds, x - last.x, y - last.y);
        last = TPoint{x, y};
    }
}

}  // namespace verdilux
