/*
 * Checks the shape list as a container: its stream and XML forms, deep copies, handlers, and
 * painting through a canvas. Loading builds shapes from stored class names, so tests that load
 * call registerShapesOnce first. Shapes made with new are handed to append and not deleted here;
 * pointers such as poly stay usable while the list that took them lives.
 */
#include "imaging/shape_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/raster_canvas.h"
#include "base/xml/xml_tree.h"
#include "imaging/shape_editors.h"
#include "imaging/shape_set.h"
#include "imaging/tests/shape_test_util.h"
#include "imaging/tests/test_util.h"

using namespace verdilux;
using vxtest::le32;
using vxtest::registerShapesOnce;

namespace {

TRectangleShape* rectangle(const std::string& name, TRect r) {
    auto* s = new TRectangleShape;
    s->name = name;
    s->rect = r;
    return s;
}

}  // namespace

TEST(ShapeList, StreamFormByteForByteAndBack) {
    registerShapesOnce();
    TShapeList list;
    list.append(rectangle("r1", TRect{1, 2, 3, 4}));
    // The list writes its count, then for each shape the class name, the shape's name and its
    // fields. The length 19 is given because the literal holds zero bytes: 15 + 1 + 2 + 1.
    const std::string expected = le32(1) + std::string("TRectangleShape\0r1\0", 19) + le32(1) + le32(2) + le32(3) + le32(4);
    EXPECT_EQ(vxtest::stored(list), expected);

    vxtest::Reader in(expected);
    TShapeList back;
    back.load(in.stream);
    ASSERT_EQ(back.count(), 1);
    auto* r = ko::checkedCast<TRectangleShape>(static_cast<ko::TBase*>(back.get(0)));
    EXPECT_EQ(r->name, "r1");
    EXPECT_EQ(r->rect, (TRect{1, 2, 3, 4}));
    EXPECT_EQ(r->refCount(), 1);
}

TEST(ShapeList, StreamWithoutNamesLoadsThroughTheSecondPass) {
    registerShapesOnce();
    // Two shapes, no names: the first pass takes the line's corner bytes for
    // a name and fails; the second reads the fields only.
    const std::string bytes = le32(2) + std::string("TLineShape\0", 11) + le32(5) + le32(6) + le32(7) + le32(8) +
                              std::string("TPolygonShape\0", 14) + le32(1) + le32(9) + le32(10);
    // In the first pass the bytes 05 00 read as a name, which leaves 14 of the line's 16 bytes.
    // The corners then swallow "TP" as well, and the next class name reads "olygonShape". The
    // second pass must start again from the count with an empty list.
    vxtest::Reader in(bytes);
    TShapeList list;
    list.load(in.stream);
    ASSERT_EQ(list.count(), 2);
    auto* line = ko::checkedCast<TLineShape>(static_cast<ko::TBase*>(list.get(0)));
    EXPECT_EQ(line->rect, (TRect{5, 6, 7, 8}));
    EXPECT_EQ(line->name, "");
    auto* poly = ko::checkedCast<TPolygonShape>(static_cast<ko::TBase*>(list.get(1)));
    EXPECT_EQ(poly->points, (std::vector<TPoint>{{9, 10}}));

    // Damaged in both forms: the error reaches the caller.
    vxtest::Reader bad(le32(1) + std::string("TNoSuchShape\0", 13));
    EXPECT_NE(vxtest::errorOf([&] { list.load(bad.stream); }), "no error");
}

TEST(ShapeList, AssignCloneAndXml) {
    registerShapesOnce();
    TShapeList source;
    source.append(rectangle("a", TRect{0, 0, 5, 5}));
    auto* line = new TLineShape;
    line->name = "b";
    line->setPoint(1, 1);
    line->setEnd(9, 4);
    source.append(line);
    auto* poly = new TPolygonShape;
    poly->name = "c";
    poly->setPoint(3, 3);
    poly->setPoint(8, 3);
    poly->setPoint(8, 9);
    source.append(poly);

    TShapeList copy;
    copy.assign(source);
    ASSERT_EQ(copy.count(), 3);
    EXPECT_NE(copy.get(0), source.get(0));
    copy.get(0)->moveBy(TRect{}, 10, 10);
    EXPECT_EQ(ko::checkedCast<TRectangleShape>(static_cast<ko::TBase*>(source.get(0)))->rect, (TRect{0, 0, 5, 5}));

    ko::iptr<ko::TBase> cloned(source.clone());
    // The clone is a different class from its source, so a caller has to cast it to
    // ko::TList<TBaseShape>, not to TShapeList.
    EXPECT_NE(ko::TBase::shortClassName(cloned.get()), "TShapeList");
    EXPECT_EQ(ko::checkedCast<ko::TList<TBaseShape>>(cloned.get())->count(), 3);

    ko::TMStream m;
    ko::TXmlDoc::saveTo(source, m);
    const std::string xml = m.toBytes();
    EXPECT_NE(xml.find("<TShapeList>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<TLineShape name=\"b\" left=\"1\" top=\"1\" right=\"9\" bottom=\"4\"/>"), std::string::npos)
        << xml;
    vxtest::Reader in(xml);
    TShapeList back;
    ko::TXmlDoc::loadFrom(back, in.stream);
    ASSERT_EQ(back.count(), 3);
    EXPECT_EQ(back.get(2)->name, "c");
    EXPECT_EQ(ko::checkedCast<TPolygonShape>(static_cast<ko::TBase*>(back.get(2)))->points, poly->points);

    // Comments are skipped; an unknown element raises and keeps what came before.
    ko::TXmlNode node("TShapeList", "");
    auto* note = new ko::TXmlComment;
    note->setText("drawn by hand");
    node.add(note);
    for (int i = 0; i < 2; ++i) {
        auto* e = new ko::TXmlNode("TRectangleShape", "");
        e->attributes().add(new ko::TXmlAttr("name", "r"));
        for (const char* a : {"left", "top", "right", "bottom"}) e->attributes().add(new ko::TXmlAttr(a, i));
        node.add(e);
    }
    // back held three shapes before this, so a count of 2 shows both that load replaces the old
    // content and that the comment node gives no shape.
    back.load(node);
    EXPECT_EQ(back.count(), 2);
    node.add(new ko::TXmlNode("TUnknown", ""));
    EXPECT_NE(vxtest::errorOf([&] { back.load(node); }), "no error");
    EXPECT_EQ(back.count(), 2);
}

TEST(ShapeList, HandlersAndChange) {
    TLineShapes list;
    std::vector<std::pair<int, int>> seen;
    auto record = [](void* data, int32_t code, int32_t index) {
        static_cast<std::vector<std::pair<int, int>>*>(data)->push_back({code, index});
    };
    for (int i = 0; i < 3; ++i) list.append(new TLineShape);
    list.addHandler(record, &seen);
    list.addHandler(record, &seen);
    list.remove(1);
    list.append(new TLineShape);
    // Code 2 reports a removal with the index removed, code 1 an append with the new index:
    // removing 1 of 3 leaves 2, so the append lands at 2. A handler added twice is called twice,
    // and the three earlier appends go unrecorded.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 1}, {2, 1}, {1, 2}, {1, 2}}));

    list.change();  // no handler: nothing
    int calls = 0;
    list.changeHandler = [](void* data) { ++*static_cast<int*>(data); };
    list.changeData = &calls;
    list.change();
    EXPECT_EQ(calls, 1);
    // change() swallows what its handler throws, so a failing refresh does not break off the edit
    // that called it.
    list.changeHandler = [](void*) { throw std::runtime_error("refresh failed"); };
    EXPECT_NO_THROW(list.change());

    list.current = list.get(0);
    list.selected = 1;
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(list.selectedIndex(), -1);
}

TEST(ShapeList, PaintShapesPaintsEveryShapeInOrder) {
    TLineShapes list;
    auto* a = new TLineShape;
    a->setPoint(0, 0);
    a->setEnd(10, 0);
    list.append(a);
    list.append(rectangle("r", TRect{2, 2, 6, 6}));
    ko::TRasterCanvas canvas(20, 20);
    EXPECT_EQ(paintShapes(canvas, &list, TViewGeometry{}), 2);
    // The line covers 10 pixels, as its end point is left out; the 5 x 5 outline has 2 * 5 + 2 * 3
    // = 16. The two shapes must not overlap here, because the xor pen would cancel shared pixels.
    EXPECT_EQ(canvas.countColor(ko::clWhite), 10 + 16);
    paintShapes(canvas, &list, TViewGeometry{});
    EXPECT_EQ(canvas.countColor(ko::clWhite), 0);
}
