/*
 * Feeds mouse events to the line and multi-shape editors and checks the lists they leave behind. A
 * press starts a shape, moves drag its open point, and a release or later click finishes it, drops
 * it when too small, or leaves it open for more points. The editor carries this state in current,
 * so the order of events matters. Fixture counts change calls, which lets a test tell a finished
 * edit from a silent one.
 */
#include "imaging/shape_editors.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/tests/shape_test_util.h"

using namespace verdilux;
using vxtest::as;

namespace {

constexpr uint8_t L = ko::ssLeft, R = ko::ssRight;

// An enabled editor whose change handler counts into changes. The handler holds the address of
// that member, so a Fixture must not be copied or moved: the copy would count into the first one.
template <class Editor>
struct Fixture {
    Fixture() {
        list.setEnabled(true);
        list.changeHandler = [](void* data) { ++*static_cast<int*>(data); };
        list.changeData = &changes;
    }
    Editor list;
    int changes = 0;
};

}  // namespace

TEST(LineEditor, DrawKeepOrDropAndErase) {
    Fixture<TLineShapes> f;
    auto& list = f.list;
    // A click without a drag leaves nothing and calls no change.
    list.mouseDown(L, 10, 10);
    EXPECT_EQ(list.count(), 1);
    list.mouseUp(L, 10, 10);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(f.changes, 0);
    EXPECT_EQ(list.current, nullptr);

    list.mouseDown(L, 10, 10);
    list.mouseMove(L, 12, 11);
    list.mouseMove(L, 30, 14);
    list.mouseUp(L, 30, 14);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(as<TLineShape>(list.get(0))->rect, (TRect{10, 10, 30, 14}));
    EXPECT_EQ(f.changes, 1);

    // Dragging out of the image ends the line on the edge it crosses.
    list.mouseDown(L, 10, 10);
    // The end point is what intersectSegments returns for this drag and the left edge, (0, 9);
    // SegmentCrossing below pins the same value, so the two tests change together.
    list.mouseMove(L, -10, 10);
    EXPECT_EQ(as<TLineShape>(list.get(1))->rect, (TRect{10, 10, 0, 9}));
    list.mouseUp(L, -10, 10);
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(f.changes, 1);  // released outside: kept without a change
    EXPECT_EQ(as<TLineShape>(list.get(1))->rect, (TRect{10, 10, 0, 9}));

    // The right button erases every line it passes over.
    list.mouseDown(R, 20, 12);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(f.changes, 2);
    list.mouseMove(R, 5, 9);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(f.changes, 3);

    // Erasing the line being drawn forgets it as current.
    list.mouseDown(L, 100, 100);
    list.mouseMove(L, 140, 100);
    list.mouseMove(R, 100, 100);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.current, nullptr);
    // With current cleared, this move and release have no line to extend and must not add one; the
    // count of 0 further down covers that too.
    list.mouseMove(L, 150, 100);
    list.mouseUp(L, 150, 100);

    list.setEnabled(false);
    list.mouseDown(L, 10, 10);
    EXPECT_EQ(list.count(), 0);
}

TEST(LineEditor, SegmentCrossing) {
    TPoint p;
    ASSERT_TRUE(intersectSegments({10, 10}, {-10, 10}, {0, 0}, {0, 511}, p));
    EXPECT_EQ(p, (TPoint{0, 9}));
    EXPECT_FALSE(intersectSegments({0, 0}, {5, 0}, {0, 1}, {5, 1}, p));  // parallel
    EXPECT_FALSE(intersectSegments({0, 0}, {5, 5}, {10, 0}, {10, 10}, p));
}

TEST(MultiEditor, BoxesDrawnKeptOrDropped) {
    Fixture<TMultiShapes> f;
    auto& list = f.list;
    // The mode picks the tool: in these tests 0 draws circles, 1 rectangles, 2 polygons and 3
    // pies, 4 erases, 5 moves the shape pressed on and 6 moves all shapes.
    list.setMode(1);
    list.mouseDown(L, 20, 20);
    list.mouseMove(L, 40, 30);
    list.mouseMove(L, 60, 50);
    list.mouseUp(L, 60, 50);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(as<TRectangleShape>(list.get(0))->rect, (TRect{20, 20, 60, 50}));
    EXPECT_EQ(f.changes, 1);

    // Released past the right edge: the corner lands on the last column.
    list.mouseDown(L, 500, 10);
    list.mouseMove(L, 530, 40);
    list.mouseUp(L, 512, 40);
    EXPECT_EQ(as<TRectangleShape>(list.get(1))->rect, (TRect{500, 10, 511, 40}));

    // Small boxes go in every drag direction, large ones stay in every one,
    // also when dragged up and to the left.
    list.setMode(0);
    // Extents of up to 3 are dropped, while the drag by (-50, -30) below stays. The size test has
    // to use absolute values, or a drag up and left would count as tiny.
    for (auto [dx, dy] : {std::pair{3, 2}, {-3, -3}, {2, -1}}) {
        list.mouseDown(L, 200, 200);
        list.mouseMove(L, 200 + dx, 200 + dy);
        list.mouseUp(L, 200 + dx, 200 + dy);
        EXPECT_EQ(list.count(), 2) << dx << "," << dy;
        EXPECT_EQ(list.current, nullptr);
    }
    list.mouseDown(L, 200, 200);
    list.mouseMove(L, 150, 170);
    list.mouseUp(L, 150, 170);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(as<TCircleShape>(list.get(2))->rect, (TRect{150, 170, 200, 200}));
    EXPECT_EQ(f.changes, 3);

    // A right press selects without drawing.
    list.mouseDown(R, 30, 30);
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.count(), 3);
    list.mouseDown(R, 300, 300);
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST(MultiEditor, PolygonAndPie) {
    Fixture<TMultiShapes> f;
    auto& list = f.list;
    list.setMode(2);
    list.mouseDown(L, 10, 10);
    list.mouseUp(L, 10, 10);
    // Moves without a button drag the open vertex between clicks, so (50, 12) is replaced by (50,
    // 10) before the press fixes it.
    list.mouseMove(0, 50, 12);
    list.mouseMove(0, 50, 10);
    list.mouseDown(L, 50, 10);
    list.mouseUp(L, 50, 10);
    list.mouseMove(0, 48, 40);
    list.mouseMove(0, 50, 40);
    list.mouseDown(L, 50, 40);
    list.mouseUp(L, 50, 40);
    list.mouseMove(0, 20, 44);
    EXPECT_EQ(f.changes, 0);
    list.mouseUp(R, 10, 40);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(as<TPolygonShape>(list.get(0))->points, (std::vector<TPoint>{{10, 10}, {50, 10}, {50, 40}, {10, 40}}));
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(f.changes, 1);

    list.setMode(3);
    list.mouseDown(L, 100, 100);
    list.mouseUp(L, 100, 100);  // no radius: removed
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.current, nullptr);

    list.mouseDown(L, 100, 100);
    list.mouseMove(L, 105, 100);
    list.mouseMove(L, 110, 100);
    list.mouseUp(L, 110, 100);
    ASSERT_EQ(list.count(), 2);
    auto* pie = as<TPieShape>(list.get(1));
    // Centre (100, 100) and a drag to x 110 give radius 10, so the box starts at (90, 90). The
    // release counts as the second click and leaves the pie open; the press at (100, 90) finishes
    // it.
    EXPECT_EQ(pie->points[0], (TPoint{90, 90}));
    EXPECT_EQ(pie->clicks, 2);
    list.mouseMove(0, 100, 80);
    EXPECT_EQ(pie->points[3], (TPoint{100, 80}));
    list.mouseDown(L, 100, 90);
    EXPECT_EQ(pie->points[3], (TPoint{100, 90}));
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(f.changes, 2);
    EXPECT_TRUE(pie->contains(105, 95));
    EXPECT_FALSE(pie->contains(95, 105));
}

TEST(MultiEditor, MoveEraseAndDisabled) {
    Fixture<TMultiShapes> f;
    auto& list = f.list;
    list.setMode(1);
    for (int i = 0; i < 2; ++i) {
        list.mouseDown(L, 10 + 100 * i, 10);
        list.mouseMove(L, 50 + 100 * i, 50);
        list.mouseUp(L, 50 + 100 * i, 50);
    }
    ASSERT_EQ(list.count(), 2);
    f.changes = 0;

    list.setMode(5);
    list.mouseDown(L, 300, 300);  // beside every shape
    EXPECT_EQ(list.selectedIndex(), -1);
    list.mouseMove(L, 310, 310);
    list.mouseUp(L, 310, 310);
    EXPECT_EQ(as<TRectangleShape>(list.get(0))->rect, (TRect{10, 10, 50, 50}));
    EXPECT_EQ(f.changes, 0);

    list.mouseDown(L, 120, 20);
    EXPECT_EQ(list.selectedIndex(), 1);
    list.mouseMove(L, 125, 22);
    list.mouseMove(L, 130, 30);
    list.mouseUp(L, 130, 30);
    EXPECT_EQ(as<TRectangleShape>(list.get(1))->rect, (TRect{120, 20, 160, 60}));
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_EQ(f.changes, 1);

    list.setMode(6);
    list.mouseDown(L, 5, 5);
    // Each move shifts by the distance from the previous pointer: (5, 5) to (10, 2) adds (5, -3).
    // The clamped (0, 0) is the base for the next step, so returning to (5, 2) adds 2 rows, not
    // 22.
    list.mouseMove(L, 10, 2);
    EXPECT_EQ(as<TRectangleShape>(list.get(0))->rect, (TRect{15, 7, 55, 47}));
    list.mouseMove(L, 0, -20);  // clamped to (0, 0): back by (10, 2)
    list.mouseMove(L, 5, 2);
    EXPECT_EQ(as<TRectangleShape>(list.get(0))->rect, (TRect{10, 7, 50, 47}));
    EXPECT_EQ(as<TRectangleShape>(list.get(1))->rect, (TRect{120, 17, 160, 57}));
    list.mouseUp(L, 5, 2);
    EXPECT_EQ(f.changes, 2);

    // Erase: a release over a shape removes it; also the one still open.
    list.setMode(4);
    list.mouseUp(L, 20, 20);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(f.changes, 3);
    list.setMode(2);
    list.mouseDown(L, 300, 300);
    list.mouseMove(0, 340, 300);
    list.mouseDown(L, 340, 300);
    list.mouseMove(0, 340, 340);
    list.setMode(4);
    // (335, 310) lies inside the open triangle. Erasing it must clear current, or the polygon move
    // and right release below would work on a removed shape.
    list.mouseUp(L, 335, 310);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.current, nullptr);
    list.setMode(2);
    list.mouseMove(0, 350, 350);
    list.mouseUp(R, 350, 350);
    EXPECT_EQ(list.count(), 1);

    list.setEnabled(false);
    list.setMode(6);
    list.mouseDown(L, 0, 0);
    list.mouseMove(L, 50, 50);
    list.mouseUp(L, 50, 50);
    EXPECT_EQ(as<TRectangleShape>(list.get(0))->rect, (TRect{120, 17, 160, 57}));
    EXPECT_EQ(list.count(), 1);
}
