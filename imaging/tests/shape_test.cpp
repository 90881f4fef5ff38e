/*
 * Checks single shapes: the cells they fill in a mask, hit tests, painting, stored forms and
 * behaviour at the ends of the 32-bit range. Most raster tests build a shape through setPoint and
 * setEnd, draw it into a zeroed mask and compare the set of marked cells. setPoint stands for a
 * click and may order corners or advance a pie, while setEnd just drags the open point. Hit tests
 * may answer from a cache, so several tests change a shape between two calls to contains.
 */
#include "imaging/shape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "base/raster_canvas.h"
#include "base/xml/xml_tree.h"
#include "imaging/tests/test_util.h"

using namespace verdilux;
using Cells = std::set<std::pair<int, int>>;

namespace {

ko::TByteMatrix emptyMask(int w, int h) {
    ko::TByteMatrix m(w, h);
    // The zero fill is needed because the helpers read any cell equal to the plotted value as part
    // of the shape.
    m.fill(0);
    return m;
}

Cells cellsOf(const ko::TByteMatrix& m, uint8_t value = 1) {
    Cells cells;
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (*m.at(x, y) == value) cells.insert({x, y});
    return cells;
}

Cells masked(TBaseShape& shape, int w = 64, int h = 64) {
    auto m = emptyMask(w, h);
    shape.toMask(m, 1);
    return cellsOf(m);
}

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    // The unsigned type matters: a signed 0xff would be widened to ffffffff and cut off by the
    // small buffer.
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(ShapeRaster, LineWalksBresenhamWithoutItsEndPoint) {
    TLineShape line;
    line.setPoint(2, 3);
    line.setEnd(6, 5);
    // Four steps in x give four cells. At x 3 the exact y is 3.5 and the walk takes 4; walking
    // back, at x 5 the exact y is 4.5 and it takes 4 again. Ties go in the direction of travel, so
    // the two directions mark different cells.
    EXPECT_EQ(masked(line), (Cells{{2, 3}, {3, 4}, {4, 4}, {5, 5}}));
    line.setPoint(5, 5);
    line.setEnd(5, 9);
    EXPECT_EQ(masked(line), (Cells{{5, 5}, {5, 6}, {5, 7}, {5, 8}}));
    line.setEnd(5, 5);
    EXPECT_TRUE(masked(line).empty());
    // Walking backwards plots the mirrored points, start included.
    line.setPoint(6, 5);
    line.setEnd(2, 3);
    EXPECT_EQ(masked(line), (Cells{{6, 5}, {5, 4}, {4, 4}, {3, 3}}));

    line.setPoint(2, 3);
    line.setEnd(6, 5);
    EXPECT_TRUE(line.contains(2, 3));
    EXPECT_TRUE(line.contains(4, 4));
    EXPECT_FALSE(line.contains(6, 5));
    EXPECT_FALSE(line.contains(4, 3));
    EXPECT_EQ(line.width(), 4);
    // A line's extents are absolute although the end now lies up and left of the start; a
    // rectangle in mid-drag gives a signed width instead.
    line.setEnd(0, 0);
    EXPECT_EQ(line.width(), 2);
    EXPECT_EQ(line.height(), 3);
}

TEST(ShapeRaster, ClippedLineMatchesTheFullWalk) {
    // The walk starts where the mask begins; the cells must be those of the
    // whole walk that fall inside.
    const int lines[][4] = {{-40, -7, 50, 30}, {50, 30, -40, -7}, {3, -90, 9, 60}, {70, 2, -5, 11}};
    for (const auto& l : lines) {
        auto big = emptyMask(200, 200);
        // The two offsets name the point that falls on cell (0, 0), so cell (100, 100) is the
        // point (0, 0). The big mask covers -100 to 99 and holds each line whole.
        drawLine(l[0], l[1], l[2], l[3], TMaskPlotter(big, -100, -100, 1));
        Cells expected;
        for (auto [x, y] : cellsOf(big))
            if (x - 100 >= 0 && x - 100 < 20 && y - 100 >= 0 && y - 100 < 20) expected.insert({x - 100, y - 100});
        auto small = emptyMask(20, 20);
        drawLine(l[0], l[1], l[2], l[3], TMaskPlotter(small, 0, 0, 1));
        EXPECT_EQ(cellsOf(small), expected) << l[0] << "," << l[1];
        // Guards the comparison: a line that missed the small mask would match with two empty
        // sets.
        EXPECT_FALSE(expected.empty());
    }
    // Coordinates far beyond any image finish at once and write only inside.
    auto m = emptyMask(16, 16);
    // The length of 4000000000 does not fit in 32 bits, and stepping through it from the start
    // would take far too long.
    drawLine(-2000000000, 0, 2000000000, 0, TMaskPlotter(m, 0, 0, 1));
    EXPECT_EQ(cellsOf(m).size(), 16u);
}

TEST(ShapeRaster, RectangleOrdersItsCornersAndFillsBothEdges) {
    TRectangleShape r;
    r.setPoint(10, 10);
    r.setEnd(4, 20);
    EXPECT_EQ(r.width(), -6);  // not ordered while dragging
    r.setPoint(4, 20);
    EXPECT_EQ(r.rect, (TRect{4, 10, 10, 20}));
    // Both edges belong to the box: x 4 to 10 is 7 columns, y 10 to 20 is 11 rows, 7 * 11 = 77.
    EXPECT_EQ(masked(r).size(), 77u);
    EXPECT_TRUE(r.contains(4, 20));
    EXPECT_FALSE(r.contains(11, 20));

    // Partly outside: only the cells inside; wholly outside: nothing.
    r.rect = TRect{-5, -5, 2, 1};
    EXPECT_EQ(masked(r, 8, 8).size(), 6u);
    r.rect = TRect{100, 100, 120, 130};
    EXPECT_TRUE(masked(r, 8, 8).empty());
    // Corners from a damaged file do not drive the loops beyond the mask.
    r.rect = TRect{-2000000000, -2000000000, 2000000000, 2000000000};
    EXPECT_EQ(masked(r, 8, 8).size(), 64u);
}

TEST(ShapeRaster, CircleFillsItsBoxColumns) {
    TCircleShape c;
    c.setPoint(0, 0);
    c.setPoint(10, 6);
    const Cells cells = masked(c);
    std::set<int> columns;
    for (auto [x, y] : cells) columns.insert(x);
    EXPECT_EQ(columns.size(), 11u);
    EXPECT_EQ(*columns.begin(), 0);
    EXPECT_EQ(*columns.rbegin(), 10);
    Cells edge;
    for (auto cell : cells)
        if (cell.first == 0 || cell.first == 10) edge.insert(cell);
    EXPECT_EQ(edge, (Cells{{0, 3}, {10, 3}}));
    // The middle column spans the whole height.
    for (int y = 0; y <= 6; ++y) EXPECT_TRUE(cells.count({5, y})) << y;
    // hand count per column: 1 5 5 7 7 7 7 7 5 5 1
    EXPECT_EQ(cells.size(), 57u);

    TCircleShape flat;
    flat.setPoint(5, 5);
    flat.setPoint(5, 20);
    // A circle of zero width marks no cells, yet the hit test below accepts a point in its box.
    // Mask and hit test follow different rules for narrow shapes.
    EXPECT_TRUE(masked(flat).empty());
    EXPECT_TRUE(flat.contains(5, 12));

    TCircleShape big;
    big.setPoint(0, 0);
    big.setPoint(30, 30);
    EXPECT_TRUE(big.contains(15, 15));
    EXPECT_FALSE(big.contains(0, 0));
    EXPECT_TRUE(big.contains(0, 15));
    // A huge box is tested at the point instead of cached in full.
    big.rect = TRect{-1000000000, -1000000000, 1000000000, 1000000000};
    EXPECT_TRUE(big.contains(0, 0));
    EXPECT_FALSE(big.contains(-999999990, -999999990));
}

TEST(ShapeRaster, PolygonScanLinesKeepTheFlatEdgeRule) {
    TPolygonShape p;
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 5}, {0, 5}}) p.setPoint(x, y);
    Cells cells = masked(p);
    EXPECT_EQ(cells.size(), 66u);
    for (int x = 0; x <= 10; ++x) EXPECT_TRUE(cells.count({x, 5}));

    TPolygonShape q;
    for (auto [x, y] : {std::pair{0, 0}, {0, 5}, {10, 5}, {10, 0}}) q.setPoint(x, y);
    cells = masked(q);
    // The same box with its vertices in the opposite order loses its bottom row: 11 * 5 = 55 cells
    // instead of 11 * 6 = 66. Whether a flat bottom edge is filled depends on the direction in
    // which it runs.
    EXPECT_EQ(cells.size(), 55u);
    EXPECT_FALSE(cells.count({0, 5}));

    TPolygonShape two;
    two.setPoint(2, 1);
    two.setPoint(6, 5);
    // Two points fill like a line, without the end point; a single point marks its own cell.
    EXPECT_EQ(masked(two), (Cells{{2, 1}, {3, 2}, {4, 3}, {5, 4}}));

    TPolygonShape one;
    one.setPoint(3, 4);
    EXPECT_EQ(masked(one), (Cells{{3, 4}}));
    TPolygonShape none;
    EXPECT_TRUE(masked(none).empty());
    EXPECT_FALSE(none.contains(0, 0));

    TPolygonShape tri;
    for (auto [x, y] : {std::pair{0, 0}, {100, 3}, {50, 40}}) tri.setPoint(x, y);
    EXPECT_EQ(tri.width(), 100);
    EXPECT_EQ(tri.height(), 40);
    EXPECT_TRUE(tri.contains(50, 20));
    EXPECT_FALSE(tri.contains(5, 30));

    // The polygon goes to y 600 although the rectangle passed in ends at 511, so that rectangle
    // does not limit the move.
    p.moveBy(TRect{0, 0, 511, 511}, -3, 600);
    EXPECT_EQ(p.points[0], (TPoint{-3, 600}));
    EXPECT_TRUE(p.contains(0, 602));  // cache kept relative to the box

    // Vertices from a damaged file: rows and columns stop at the mask.
    TPolygonShape huge;
    for (auto [x, y] : {std::pair{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000},
                        {-2000000000, 2000000000}})
        huge.setPoint(x, y);
    EXPECT_EQ(masked(huge, 8, 8).size(), 64u);
    EXPECT_TRUE(huge.contains(5, 5));
}

TEST(ShapeRaster, PieBoxAndSectors) {
    TViewGeometry g;
    TPieShape pie(g);
    pie.setPoint(50, 50);
    pie.setEnd(60, 50);
    EXPECT_EQ(pie.points[0], (TPoint{40, 40}));
    EXPECT_EQ(pie.points[1], (TPoint{60, 60}));
    g.yRatio = 0.5f;
    TPieShape tall(g);
    tall.setPoint(50, 50);
    tall.setPoint(60, 50);
    // The horizontal radius is 10; the vertical one is divided by the y ratio, 10 / 0.5 = 20, so
    // the box runs from y 30 to 70.
    EXPECT_EQ(tall.points[0], (TPoint{40, 30}));
    EXPECT_EQ(tall.points[1], (TPoint{60, 70}));
    EXPECT_EQ(tall.clicks, 2);

    // Start straight right, end straight up: the upper-right quarter.
    pie.setPoint(60, 50);
    pie.setPoint(50, 40);
    TCircleShape whole;
    whole.setPoint(40, 40);
    whole.setPoint(60, 60);
    const Cells all = masked(whole, 100, 100);
    const Cells quarter = masked(pie, 100, 100);
    Cells expected;
    for (auto [x, y] : all)
        if (x >= 50 && y <= 50) expected.insert({x, y});
    // The sector marks the cells of the full circle in its quarter, with both bounding radii
    // included. The larger sector below includes the same radii, so the two overlap there.
    EXPECT_EQ(quarter, expected);

    // Exchanged: the other three quarters, through the split point.
    TPieShape rest(TViewGeometry{});
    rest.setPoint(50, 50);
    rest.setPoint(50, 40);
    rest.setPoint(60, 50);
    const Cells three = masked(rest, 100, 100);
    Cells expectedRest;
    for (auto [x, y] : all)
        if (x <= 50 || y >= 50) expectedRest.insert({x, y});
    EXPECT_EQ(three, expectedRest);

    EXPECT_TRUE(pie.contains(55, 45));
    EXPECT_FALSE(pie.contains(45, 55));
    TPieShape small(TViewGeometry{});
    small.setPoint(5, 5);
    small.setPoint(8, 5);
    // The centre is (5, 5) and the radius 3, so the box is 6 wide. At this size the hit test
    // accepts a point although no end of the sector has been set.
    EXPECT_TRUE(small.contains(3, 7));  // box narrower than 10
    EXPECT_EQ(small.width(), 6);
}

TEST(ShapePaint, ViewMappingAndXorPen) {
    TViewGeometry g;
    EXPECT_EQ(viewX(10, g), 10);
    EXPECT_EQ(viewY(20, g), 20);
    g.zoom = 150;
    g.yRatio = 0.5f;
    // Zoom is in percent: 10 * 150 / 100 = 15. For y the ratio applies as well: 20 * 1.5 * 0.5 =
    // 15.
    EXPECT_EQ(viewX(10, g), 15);
    EXPECT_EQ(viewY(20, g), 15);
    g.zoom = 33;
    EXPECT_EQ(viewX(7, g), 2);
    // -7 * 33 / 100 is -2.31 and becomes -2: the mapping cuts towards zero instead of rounding
    // down.
    EXPECT_EQ(viewX(-7, g), -2);
    g = TViewGeometry{};
    EXPECT_EQ(viewX1(10, g), 11);
    EXPECT_EQ(viewY1(10, g), 11);

    ko::TRasterCanvas canvas(40, 40, ko::clBlack);
    TRectangleShape r;
    r.setPoint(5, 5);
    r.setPoint(14, 9);
    r.paint(canvas, g);
    EXPECT_EQ(canvas.Pen.Mode, ko::pmXor);
    EXPECT_EQ(canvas.Brush.Style, ko::bsClear);
    // The outline of the 10 x 5 box, both far edges included.
    EXPECT_EQ(canvas.countColor(ko::clWhite), 2 * 10 + 2 * 3);
    EXPECT_EQ(canvas.pixel(14, 9), ko::clWhite);
    EXPECT_EQ(canvas.pixel(15, 9), ko::clBlack);
    // A second paint with the same geometry restores the pixels, which is how a shape is removed
    // from the view. Painting with a changed zoom in between would leave the first outline
    // standing.
    r.paint(canvas, g);
    EXPECT_EQ(canvas.countColor(ko::clWhite), 0);

    TLineShape line;
    line.setPoint(1, 1);
    line.setEnd(8, 1);
    line.paint(canvas, g);
    EXPECT_EQ(canvas.countColor(ko::clWhite), 7);
    line.paint(canvas, g);

    TPolygonShape poly;
    for (auto [x, y] : {std::pair{2, 2}, {20, 2}, {20, 12}}) poly.setPoint(x, y);
    TCircleShape circle;
    circle.setPoint(20, 20);
    circle.setPoint(30, 35);
    TPieShape pie(g);
    pie.setPoint(20, 20);
    pie.setPoint(28, 20);
    pie.setPoint(20, 12);
    for (TBaseShape* s : std::initializer_list<TBaseShape*>{&poly, &circle, &pie}) {
        s->paint(canvas, g);
        EXPECT_GT(canvas.countColor(ko::clWhite), 0) << ko::TBase::shortClassName(s);
        s->paint(canvas, g);
        EXPECT_EQ(canvas.countColor(ko::clWhite), 0) << ko::TBase::shortClassName(s);
    }
    TPolygonShape twoPoints;
    twoPoints.setPoint(0, 30);
    twoPoints.setPoint(10, 30);
    twoPoints.paint(canvas, g);
    // A segment drawn back to the start would xor out the shared pixels and leave 2 of them, x 0
    // and x 10.
    EXPECT_EQ(canvas.countColor(ko::clWhite), 10);  // one segment, not closed back
}

TEST(ShapeStore, StreamFormsByteForByte) {
    TRectangleShape r;
    r.name = "r1";
    r.rect = TRect{1, 2, 30, -4};
    // Numbers are 32-bit little-endian and -4 is two's complement. The corners are written as they
    // stand, unordered.
    EXPECT_EQ(hex(vxtest::stored(r)), "723100" "01000000" "02000000" "1e000000" "fcffffff");

    TPolygonShape p;
    p.name = "p";
    p.setPoint(1, 2);
    p.setPoint(-1, 256);
    EXPECT_EQ(hex(vxtest::stored(p, true)),
              hex(std::string("TPolygonShape\0p\0", 16)) + "02000000" "01000000" "02000000" "ffffffff" "00010000");

    vxtest::Reader in(vxtest::stored(p));
    TPolygonShape back;
    back.load(in.stream);
    EXPECT_EQ(back.name, "p");
    EXPECT_EQ(back.points, p.points);

    // A count larger than the bytes that follow is refused before allocating.
    vxtest::Reader bad(std::string("x\0\xff\xff\xff\x7f\0\0\0\0", 10));
    EXPECT_NE(vxtest::errorOf([&] { back.load(bad.stream); }), "no error");

    // A pie section is always four points: others would be read past.
    TPolygonShape three;
    for (int i = 0; i < 3; ++i) three.setPoint(i, i);
    vxtest::Reader wrong(vxtest::stored(three));
    TPieShape pie;
    EXPECT_EQ(vxtest::errorOf([&] { pie.load(wrong.stream); }), "TPieShape: 3 points stored, a pie section has 4");
    // The count is checked before the points are replaced, so the pie still has the four it was
    // made with.
    EXPECT_EQ(pie.points.size(), 4u);

    TLineShape l;
    // With this flag load takes the first bytes as corners and leaves the name alone, the form
    // that a list stream without names needs.
    l.skipNameOnLoad = true;
    l.name = "kept";
    vxtest::Reader noName(std::string("\x05\0\0\0\x06\0\0\0\x07\0\0\0\x08\0\0\0", 16));
    l.load(noName.stream);
    EXPECT_EQ(l.name, "kept");
    EXPECT_EQ(l.rect, (TRect{5, 6, 7, 8}));
}

TEST(ShapeStore, HitTestsFollowTheShapeThatWasLoaded) {
    // Each shape is hit-tested, then loaded with other points: the answers
    // must be those of the loaded shape.
    TLineShape down, up;
    down.rect = TRect{0, 0, 20, 20};
    // Equal boxes make this strict: a cache checked by position and size alone would still answer
    // for the old diagonal.
    up.rect = TRect{0, 20, 20, 0};  // the same box, the other diagonal
    EXPECT_TRUE(down.contains(5, 5));
    vxtest::Reader upBytes(vxtest::stored(up));
    down.load(upBytes.stream);
    EXPECT_FALSE(down.contains(5, 5));
    EXPECT_TRUE(down.contains(5, 15));

    TPolygonShape small, large;
    for (TPoint p : {TPoint{0, 0}, TPoint{4, 0}, TPoint{4, 4}, TPoint{0, 4}}) small.setPoint(p.x, p.y);
    for (TPoint p : {TPoint{0, 0}, TPoint{40, 0}, TPoint{40, 40}, TPoint{0, 40}}) large.setPoint(p.x, p.y);
    EXPECT_TRUE(small.contains(1, 1));
    vxtest::Reader largeBytes(vxtest::stored(large));
    small.load(largeBytes.stream);
    EXPECT_TRUE(small.contains(30, 30));
    EXPECT_TRUE(small.contains(39, 1));

    TCircleShape circle, other;
    circle.rect = TRect{0, 0, 40, 40};
    other.rect = TRect{0, 0, 80, 80};
    EXPECT_FALSE(circle.contains(38, 38));  // outside the circle, inside its box
    ko::TXmlNode node("circle", "");
    // Here the new box arrives through XML, so this load path must also make a cached hit test
    // give way. (38, 38) is close to the centre (40, 40) of the loaded circle.
    other.save(node);
    circle.load(node);
    EXPECT_TRUE(circle.contains(38, 38));
    EXPECT_FALSE(circle.contains(78, 2));
}

TEST(ShapeStore, XmlFormsAndClones) {
    TRectangleShape r;
    r.name = "leaf";
    r.rect = TRect{1, 2, 30, 40};
    ko::TXmlNode node("TRectangleShape", "");
    r.save(node);
    EXPECT_EQ(node.toString(), "<TRectangleShape name=\"leaf\" left=\"1\" top=\"2\" right=\"30\" bottom=\"40\"/>\n");

    TCircleShape c;
    // Attribute numbers may be written in hexadecimal, 0x10 being 16. A circle can read a
    // rectangle's element because both store the same four corners.
    node.attributes()["left"]->setValue("0x10");
    c.load(node);
    EXPECT_EQ(c.rect, (TRect{16, 2, 30, 40}));
    EXPECT_EQ(c.name, "leaf");
    node.attributes().clear();
    node.attributes().add(new ko::TXmlAttr("name", "x"));
    EXPECT_EQ(vxtest::errorOf([&] { c.load(node); }), "TXmlAttrList::operator[] attr: left not exist");

    TPieShape pie(TViewGeometry{});
    pie.name = "s";
    pie.setPoint(50, 50);
    pie.setPoint(60, 50);
    pie.setPoint(50, 40);
    ko::TXmlNode pn("TPieShape", "");
    pie.save(pn);
    EXPECT_EQ(pn.toString(),
              "<TPieShape name=\"s\">\n  <point x=\"40\" y=\"40\"/>\n  <point x=\"60\" y=\"60\"/>\n"
              "  <point x=\"60\" y=\"50\"/>\n  <point x=\"50\" y=\"40\"/>\n</TPieShape>\n");
    auto* note = new ko::TXmlComment;
    note->setText("note");
    pn.add(note);
    pn.add(new ko::TXmlNode("other", ""));
    TPolygonShape asPolygon;
    // A pie stores its two box corners, the start and the end as plain points, so a polygon can
    // read them; the comment and the element "other" are passed over.
    asPolygon.load(pn);
    EXPECT_EQ(asPolygon.points, pie.points);
    // Three points are left, and the rule of four holds for XML as it does for the stream.
    pn.remove(0);
    TPieShape back;
    EXPECT_NE(vxtest::errorOf([&] { back.load(pn); }), "no error");

    ko::iptr<ko::TBase> copy(pie.clone());
    auto* pc = ko::checkedCast<TPieShape>(copy.get());
    EXPECT_EQ(pc->name, "s");
    EXPECT_EQ(pc->points, pie.points);
    EXPECT_EQ(pc->clicks, 2);
    // The centre is not carried over: the source was clicked at (50, 50), the clone has (0, 0).
    EXPECT_EQ(pc->centre, (TPoint{0, 0}));
    EXPECT_FALSE(pc->skipNameOnLoad);
    EXPECT_EQ(pc->refCount(), 1);
}

// Stored shapes may hold any coordinates: extents are measured in 64 bits
// and kept within +-INT32_MAX, moves stop at the ends of the 32-bit range,
// and no pixel step or hit test overflows (found by fuzzing: a rectangle
// from Top 1164276577 to Bottom -1835907739).
TEST(ShapeExtremes, ExtentsMovesAndHitTestsStayInRange) {
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    const TRect found{1164284671, 1164276577, 1935774354, -1835907739};
    const TRect widest{lo, lo, hi, hi};
    std::vector<ko::iptr<TBaseShape>> shapes;
    for (const TRect& r : {found, widest}) {
        auto* l = new TLineShape;
        l->rect = r;
        auto* b = new TRectangleShape;
        b->rect = r;
        auto* c = new TCircleShape;
        c->rect = r;
        auto* p = new TPolygonShape;
        p->points = {TPoint{r.Left, r.Top}, TPoint{r.Right, r.Bottom}, TPoint{r.Left, r.Bottom}};
        auto* pie = new TPieShape;
        pie->points = {TPoint{r.Left, r.Top}, TPoint{r.Right, r.Bottom}, TPoint{r.Right, r.Top},
                       TPoint{r.Left, r.Bottom}};
        for (TBaseShape* s : {(TBaseShape*)l, (TBaseShape*)b, (TBaseShape*)c, (TBaseShape*)p, (TBaseShape*)pie})
            shapes.emplace_back(s);
    }
    for (auto& s : shapes) {
        const std::string what = ko::TBase::shortClassName(s.get());
        // std::abs is defined here because extents stop at +-INT32_MAX; INT32_MIN has no positive
        // counterpart. 771489683 is the width of the first box, and the wider one is capped at hi.
        EXPECT_GE(std::abs(s->width()), 771489683) << what;
        EXPECT_EQ(std::abs(s->height()), hi) << what;  // 3000184316 apart
        (void)s->contains(0, 0);
        ko::TByteMatrix mask = emptyMask(8, 8);
        s->toMask(mask, 1);
        // The results are not compared: the two moves push the coordinates against both ends of
        // the range and have to finish without overflow.
        s->moveBy(TRect{}, hi, hi);
        s->moveBy(TRect{}, lo, lo);
    }
    // found by fuzzing: the line's error term at its first step on a mask
    // far along the line took 66 bits
    TLineShape far;
    far.rect = TRect{-1979777031, -1701734548, 944652352, 1685218678};
    // At x 0 this line passes near y 591 million, so both points are far from it.
    EXPECT_FALSE(far.contains(0, 0));
    EXPECT_FALSE(far.contains(3, 5));

    // found by fuzzing: a polygon one cell wide and 2.8 million rows high
    // is hit-tested at the point asked, not through a cache of its box
    TPolygonShape tall;
    tall.points = {TPoint{0, 0}, TPoint{0, 2818048}, TPoint{0, 378}};
    EXPECT_TRUE(tall.contains(0, 5));
    EXPECT_FALSE(tall.contains(1, 5));

    TRectangleShape moved;
    moved.rect = TRect{hi - 1, lo + 1, 5, 5};
    moved.moveBy(TRect{}, 10, -10);
    // Each coordinate stops by itself: the left edge goes 1 of its 10 steps and the right edge all
    // 10, so a move against the limit changes the size of the box.
    EXPECT_EQ(moved.rect, (TRect{hi, lo, 15, -5}));
    EXPECT_EQ(moved.width(), -(hi - 15));
}

// The rectangle and the circle share their box: corners by clicks, moves,
// both stored forms.
TEST(ShapeBox, RectangleAndCircleShareTheBox) {
    TRectangleShape r;
    TCircleShape c;
    for (TBoxShape* b : {(TBoxShape*)&r, (TBoxShape*)&c}) {
        b->setPoint(10, 20);
        b->setEnd(4, 30);
        EXPECT_EQ(b->rect, (TRect{10, 20, 4, 30}));
        b->setPoint(4, 8);  // a second click orders the corners
        // The second click replaces the dragged end (4, 30), keeps the first corner (10, 20) and
        // then sorts each axis.
        EXPECT_EQ(b->rect, (TRect{4, 8, 10, 20}));
        EXPECT_EQ(b->width(), 6);
        EXPECT_EQ(b->height(), 12);
        b->moveBy(TRect{}, 1, -1);
        EXPECT_EQ(b->rect, (TRect{5, 7, 11, 19}));
    }
    // the circle's hit test follows a change of its box
    TCircleShape ring;
    ring.setPoint(0, 0);
    ring.setPoint(20, 20);
    EXPECT_TRUE(ring.contains(10, 10));
    EXPECT_FALSE(ring.contains(0, 0));
    ring.setEnd(40, 40);
    // (20, 3) is in the middle column of the new circle, near its top; in the old one it was in
    // the last column, well away from the middle row.
    EXPECT_TRUE(ring.contains(20, 3));
    // An empty name is stored as a single zero byte, followed by the corners the loop left in c.
    EXPECT_EQ(hex(vxtest::stored(c)), hex(std::string("\0", 1)) + "05000000" "07000000" "0b000000" "13000000");
}
