/*
 * Checks the set that joins a line list and a multi-shape list: import of mask elements,
 * forwarding of edits, and the XML and stream forms. Mouse events, count, get and remove go to the
 * list chosen by setCurrent, while geometry, the enabled flag and clear reach both lists. Edits in
 * either list come out through the one change handler of the set. The stored geometry is kept
 * apart from the view geometry and starts at -1.
 */
#include "imaging/shape_set.h"

#include <gtest/gtest.h>

#include "base/xml/xml_tree.h"
#include "imaging/tests/shape_test_util.h"
#include "imaging/tests/test_util.h"

using namespace verdilux;
using vxtest::as;
using vxtest::le32;
using vxtest::registerShapesOnce;

namespace {

TViewGeometry view(int w, int h, float yr) {
    TViewGeometry g;
    g.frameWidth = w;
    g.frameHeight = h;
    g.yRatio = yr;
    return g;
}

}  // namespace

TEST(ShapeSet, MaskFileImportConvertsUnitsIntoPixels) {
    ko::TXmlTree tree;
    tree.loadFromFile(std::string(VX_TEST_DATA) + "/shapes/masks.xml");
    ko::TXmlNode* masks = tree["MASKS"];
    ASSERT_NE(masks, nullptr);
    TAnyShapes set;
    int changes = 0;
    set.changeHandler = [](void* data) { ++*static_cast<int*>(data); };
    set.changeData = &changes;

    // unit cm (U 10), pixel size 4 and y ratio 1 (S 2) on a 640 x 480 view.
    set.loadMask(*(*masks)[1], view(640, 480, 1.0f), 4.0);
    EXPECT_EQ(changes, 1);
    TMultiShapes& m = set.multiShapes;
    ASSERT_EQ(m.count(), 5);  // the lower-case circle is skipped
    EXPECT_EQ(m.get(0)->name, "pot 1");
    EXPECT_EQ(as<TCircleShape>(m.get(0))->rect, (TRect{20, 30, 40, 50}));
    // This box lies (320, 240) beyond the first circle's, which is half of the 640 x 480 view.
    EXPECT_EQ(as<TCircleShape>(m.get(1))->rect, (TRect{340, 270, 360, 290}));
    // after ORIGIN x 10, y 20: left 0, top 0, right 2 cm = 40, bottom 1 cm = 20 pixels
    EXPECT_EQ(as<TRectangleShape>(m.get(2))->rect, (TRect{10, 20, 50, 40}));
    // 0 0, 10 0, 10 10 in cm; the seventh number is ignored
    EXPECT_EQ(as<TPolygonShape>(m.get(3))->points, (std::vector<TPoint>{{10, 20}, {210, 20}, {210, 220}}));
    auto* pie = as<TPieShape>(m.get(4));
    EXPECT_EQ(pie->name, "quarter");
    // centre (110, 120), radius 20: from straight right to straight up
    EXPECT_EQ(pie->points, (std::vector<TPoint>{{90, 100}, {130, 140}, {130, 120}, {110, 100}}));
    EXPECT_TRUE(pie->contains(120, 110));
    EXPECT_FALSE(pie->contains(100, 130));

    // An unknown unit counts as millimetres; a new import replaces the list.
    set.loadMask(*(*masks)[2], view(640, 480, 1.0f), 1.0);
    ASSERT_EQ(m.count(), 1);
    EXPECT_EQ(m.get(0)->name, "");
    EXPECT_EQ(as<TRectangleShape>(m.get(0))->rect, (TRect{1, 2, 3, 4}));
    // A mask that yields no shapes still empties the list and still calls change, hence the total
    // of 3.
    set.loadMask(*(*masks)[3], view(640, 480, 1.0f), 1.0);
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(changes, 3);
}

TEST(ShapeSet, MaskOriginRatioAndBadScale) {
    TAnyShapes set;
    ko::TXmlNode mask("M", "");
    auto* origin = new ko::TXmlNode("ORIGIN", "");
    origin->attributes().add(new ko::TXmlAttr("x", "10"));
    origin->attributes().add(new ko::TXmlAttr("y", "20"));
    mask.add(origin);
    auto* r = new ko::TXmlNode("RECTANGLE", "");
    for (const char* a : {"left", "top", "right", "bottom"}) r->attributes().add(new ko::TXmlAttr(a, "0"));
    mask.add(r);
    // y ratio 2, pixel size 0.5: S = 1, one pixel per millimetre across.
    set.loadMask(mask, view(512, 512, 2.0f), 0.5);
    ASSERT_EQ(set.multiShapes.count(), 1);
    EXPECT_EQ(as<TRectangleShape>(set.multiShapes.get(0))->rect, (TRect{10, 10, 10, 10}));

    // No usable scale: refused before the list is touched.
    for (auto [yr, ps] : {std::pair{0.0f, 1.0}, {1.0f, 0.0}, {-1.0f, 1.0}, {1.0f, -2.0}}) {
        EXPECT_NE(vxtest::errorOf([&] { set.loadMask(mask, view(512, 512, yr), ps); }), "no error");
        EXPECT_EQ(set.multiShapes.count(), 1);
    }
}

TEST(ShapeSet, ForwardsToTheCurrentList) {
    TAnyShapes set;
    int changes = 0;
    set.changeHandler = [](void* data) { ++*static_cast<int*>(data); };
    set.changeData = &changes;
    set.setGeometry(view(100, 100, 1.0f));
    set.setEnabled(true);
    EXPECT_EQ(set.multiShapes.geometry.frameWidth, 100);
    EXPECT_TRUE(set.lineShapes.enabled);

    set.mouseDown(ko::ssLeft, 10, 10);
    set.mouseMove(ko::ssLeft, 50, 10);
    set.mouseUp(ko::ssLeft, 50, 10);
    EXPECT_EQ(set.lineShapes.count(), 1);
    EXPECT_EQ(changes, 1);

    // An index outside 0 to 1 is ignored and the previous choice stays.
    set.setCurrent(1);
    set.setCurrent(5);
    set.setCurrent(-1);
    EXPECT_EQ(set.currentList, 1);
    set.setEditMode(1);
    set.mouseDown(ko::ssLeft, 10, 10);
    set.mouseMove(ko::ssLeft, 30, 30);
    set.mouseUp(ko::ssLeft, 30, 30);
    // count and size cover the current list alone; the line drawn earlier sits in the other one.
    EXPECT_EQ(set.count(), 1);
    EXPECT_EQ(set.size(), 1);
    EXPECT_EQ(changes, 2);

    // The tab's "Copy": a clone appended without a change, moved by 10, 10.
    auto* copy = ko::checkedCast<TBaseShape>(set.get(0)->clone());
    set.add(copy);
    copy->moveBy(TRect{}, 10, 10);
    EXPECT_EQ(as<TRectangleShape>(set.get(1))->rect, (TRect{20, 20, 40, 40}));
    EXPECT_EQ(changes, 2);
    // (35, 35) is inside the copy, (20, 20) to (40, 40), but outside the original, which ends at
    // 30. The press can therefore select index 1 alone.
    set.mouseDown(ko::ssRight, 35, 35);
    EXPECT_EQ(set.selectedIndex(), 1);
    set.remove(0);
    EXPECT_EQ(set.count(), 1);
    // Unlike remove, clear empties both lists, so the line goes too although the multi-shape list
    // is current.
    set.clear();
    EXPECT_EQ(set.lineShapes.count() + set.multiShapes.count(), 0);
    EXPECT_EQ(set.listCount(), 2);
    EXPECT_EQ(set.getAt(0), &set.lineShapes);
}

TEST(ShapeSet, XmlFormOfTheSet) {
    registerShapesOnce();
    TAnyShapes set;
    ko::TMStream m;
    ko::TXmlDoc::saveTo(set, m);
    EXPECT_EQ(m.toBytes(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<TAnyShapes width=\"-1\" height=\"-1\" xratio=\"-1.0\" yratio=\"-1.0\" ps=\"-1.0\">\n"
              "  <TLineShapes/>\n"
              "  <TMultiShapes/>\n"
              "</TAnyShapes>\n");

    // The ratio 0.5 and pixel size 0.25 are exact in binary, so the values read back from text can
    // be compared for equality.
    set.setStoredGeometry(view(640, 480, 0.5f), 0.25);
    auto* r = new TRectangleShape;
    r->name = "r";
    r->rect = TRect{1, 2, 3, 4};
    set.multiShapes.append(r);
    auto* l = new TLineShape;
    l->setPoint(5, 6);
    set.lineShapes.append(l);
    ko::TMStream out;
    ko::TXmlDoc::saveTo(set, out);
    vxtest::Reader in(out.toBytes());
    TAnyShapes back;
    ko::TXmlDoc::loadFrom(back, in.stream);
    TViewGeometry g;
    double ps = 0;
    back.getStoredGeometry(g, ps);
    EXPECT_EQ(g.frameWidth, 640);
    EXPECT_EQ(g.yRatio, 0.5f);
    EXPECT_EQ(ps, 0.25);
    ASSERT_EQ(back.multiShapes.count(), 1);
    EXPECT_EQ(as<TRectangleShape>(back.multiShapes.get(0))->rect, (TRect{1, 2, 3, 4}));
    EXPECT_EQ(back.lineShapes.count(), 1);

    // Absent attributes keep the reset values; fewer than two children raise.
    ko::TXmlNode node("TAnyShapes", "");
    node.attributes().add(new ko::TXmlAttr("height", "480"));
    node.attributes().add(new ko::TXmlAttr("yratio", "0.5"));
    node.add(new ko::TXmlNode("TLineShapes", ""));
    // The error comes from asking for the second child, after the attributes and the line list
    // were read. Thus height and y ratio are new, width has gone from 640 back to -1, and the old
    // rectangle is gone.
    EXPECT_EQ(vxtest::errorOf([&] { back.load(node); }), "TXMLNode::operator[] index out of range");
    back.getStoredGeometry(g, ps);
    EXPECT_EQ(g.frameHeight, 480);
    EXPECT_EQ(g.yRatio, 0.5f);
    EXPECT_EQ(g.frameWidth, -1);
    EXPECT_EQ(ps, -1.0);
    EXPECT_EQ(back.multiShapes.count(), 0);
}

TEST(ShapeSet, StreamFormOfTheSet) {
    registerShapesOnce();
    TAnyShapes set;
    auto* r = new TRectangleShape;
    r->name = "r1";
    r->rect = TRect{1, 2, 3, 4};
    set.multiShapes.append(r);
    // The stream form is the class name, the number of lists and then each list with its own
    // count. Unlike the XML form it carries no geometry.
    const std::string expected = std::string("TAnyShapes\0", 11) + le32(2) + le32(0) + le32(1) +
                                 std::string("TRectangleShape\0r1\0", 19) + le32(1) + le32(2) + le32(3) + le32(4);
    EXPECT_EQ(vxtest::stored(set, true), expected);

    vxtest::Reader in(expected);
    ko::iptr<ko::TBase> loaded(ko::TStorable::createObject(in.stream));
    auto* back = ko::checkedCast<TAnyShapes>(loaded.get());
    ASSERT_EQ(back->multiShapes.count(), 1);
    EXPECT_EQ(back->multiShapes.get(0)->name, "r1");

    // More lists than the set has are refused.
    vxtest::Reader three(le32(3) + le32(0) + le32(0) + le32(0));
    EXPECT_EQ(vxtest::errorOf([&] { back->load(three.stream); }), "TAnyShapes: 3 shape lists stored, at most 2 expected");
    // One list is fine: the multi-shape list stays empty.
    vxtest::Reader one(le32(1) + le32(0));
    // back still held r1 when the loads began, so a count of 0 also shows that old shapes do not
    // survive a shorter stream.
    back->load(one.stream);
    EXPECT_EQ(back->multiShapes.count(), 0);
}
