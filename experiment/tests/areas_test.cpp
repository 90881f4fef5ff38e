// The areas section against a real tar archive: members numbered from 0,
// older mask areas, bad members that cost only themselves, and the label
// map; the pixel kinetics of both frame kinds.
#include "analysis_util.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"

using namespace verdilux;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty document and
// its own folder.
class AreasTest : public vxtest::ExperimentTest {
protected:
    TExpData doc;
    vxtest::TempDir dir;
};

// Returns an object's stored form as bytes, which lets a test place any storable object in an
// archive under a member name of its choice.
std::string storedObject(const ko::TStorable& object) {
    ko::TMStream s;
    ko::TStream::saveObject(s, object);
    return s.toBytes();
}

TEST_F(AreasTest, LabelMapNumbersAreasAndTheLaterAreaWinsAnOverlap) {
    // Only the frame size of 16 x 8 matters here, since it sets the size of the label map; the
    // pixel value plays no part.
    vxtest::addFrames(doc, 3, 16, 8, [](int32_t, int32_t, int32_t) { return uint16_t(5); });
    TExpAreas& a = doc.Areas;
    // Resetting the flag makes sure that the check below sees the change made by add and not the
    // one left by adding frames.
    doc.setModified(false);
    a.add(vxtest::rectArea(1, 1, 5, 3, "left"));
    EXPECT_TRUE(doc.isModified());
    a.add(vxtest::rectArea(4, 2, 20, 9, "right"));  // runs past the frame are clipped
    EXPECT_EQ(a.getLabelMap(), nullptr);            // not before compute
    a.compute();
    ko::TIntMatrix* map = a.getLabelMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width(), 16);
    EXPECT_EQ(map->height(), 8);
    // Labels are the area index plus one, with 0 for pixels in no area. Pixel (4, 2) lies in both
    // rectangles and carries 2, while (5, 1) is above the second one's first row and stays 1.
    EXPECT_EQ(*map->at(0, 0), 0);
    EXPECT_EQ(*map->at(1, 1), 1);
    EXPECT_EQ(*map->at(4, 2), 2);
    EXPECT_EQ(*map->at(5, 1), 1);
    EXPECT_EQ(*map->at(15, 7), 2);
    ko::TIntMatrix copy;
    ASSERT_TRUE(a.copyLabelMap(copy));
    EXPECT_EQ(copy.width(), 16);
    EXPECT_EQ(*copy.at(4, 2), 2);
    EXPECT_EQ(a.getName(1), "right");
    // Five columns by three rows: the pixels lost to the later area in the label map still count
    // for this one.
    EXPECT_EQ(a.getPixelCount(0), 15);
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.getLabelMap(), nullptr);
}

TEST_F(AreasTest, WithoutFramesThereIsNoLabelMapAndThermalFramesGiveItsSize) {
    doc.Areas.add(vxtest::rectArea(0, 0, 1, 1, "a"));
    doc.Areas.compute();
    EXPECT_EQ(doc.Areas.getLabelMap(), nullptr);
    // Starts at 2 x 2 so that the check after the failed copy can tell that the output was left
    // untouched.
    ko::TIntMatrix out(2, 2);
    EXPECT_FALSE(doc.Areas.copyLabelMap(out));
    EXPECT_EQ(out.width(), 2);
    doc.IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(6, 5, 100), 20.0);
    // The map is built by compute, so it has to run again once a thermal frame has supplied a
    // size.
    doc.Areas.compute();
    ASSERT_NE(doc.Areas.getLabelMap(), nullptr);
    EXPECT_EQ(doc.Areas.getLabelMap()->width(), 6);
    EXPECT_EQ(doc.Areas.getLabelMap()->height(), 5);
}

// Saved, listed by GNU tar, loaded into a fresh document: the same areas in
// the same order with the same names and label map.
TEST_F(AreasTest, SaveAndLoadGiveTheSameAreas) {
    vxtest::addFrames(doc, 2, 12, 6, [](int32_t i, int32_t x, int32_t) { return uint16_t(i * 10 + x); });
    // The two areas share columns 2 to 3 in rows 1 to 2, so loading them in the wrong order would
    // also change the label map.
    doc.Areas.add(vxtest::rectArea(0, 0, 3, 2, "Leaf 1"));
    doc.Areas.add(vxtest::rectArea(2, 1, 8, 5, "Leaf 2"));
    // Gives this document the map that the loaded one is compared with; the loaded document gets
    // its own without a compute call here.
    doc.Areas.compute();
    const std::string path = dir / "areas.tar";
    {
        // The storage is closed and gone before GNU tar and the second document read the file.
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
    }
    const std::string list = vxtest::shellRun("tar -tf '" + path + "' | grep result/area | sort");
    EXPECT_EQ(list, "./result/area0.mtx\n./result/area1.mtx\n");
    TExpData back;
    {
        ko::TTarStorage tar;
        tar.openRead(path);
        back.load(&tar);
        tar.close();
    }
    ASSERT_EQ(back.Areas.count(), 2);
    EXPECT_FALSE(back.isModified());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Areas.getName(i), doc.Areas.getName(i));
        EXPECT_EQ(back.Areas.getArea(i)->lines(), doc.Areas.getArea(i)->lines());
    }
    ASSERT_NE(back.Areas.getLabelMap(), nullptr);
    const ko::TIntMatrix& m1 = *doc.Areas.getLabelMap();
    const ko::TIntMatrix& m2 = *back.Areas.getLabelMap();
    // The loop below runs over the first map's bounds and reads both, so equal sizes are a
    // precondition.
    ASSERT_TRUE(m1.sameSize(m2));
    for (int32_t y = 0; y < m1.height(); ++y)
        for (int32_t x = 0; x < m1.width(); ++x) EXPECT_EQ(*m1.at(x, y), *m2.at(x, y)) << x << "," << y;
    // saving again writes one AREA per area, named after its number
    ko::TXmlNode* areas = (*(*fsdataNode(&back.tree()))["ANALYSE"])["AREAS"];
    ASSERT_EQ(areas->count(), 2);
    EXPECT_EQ(vxtest::attrOf(areas, 1, "file"), "/result/area1.mtx");
}

// Members are found by number, not by their "file" attributes; an area
// without pixels is dropped, an older mask area without a name takes its
// number, and a missing, unreadable or foreign member is logged and costs
// only itself.
TEST_F(AreasTest, MembersAreReadByNumberAndABadOneCostsOnlyItself) {
    ko::TArea first;
    first.fromMask([] {
        ko::TByteMatrix m(4, 4);
        m.fill(0);
        m.set(1, 1, 1);
        return m;
    }());
    first.setName("first");
    // Without any lines the area has no pixels, which makes member 1 readable but not worth
    // keeping.
    ko::TArea empty;
    empty.setName("empty");
    // The older mask form, with two pixels set in row 3 and no name given.
    ko::TMaskArea unnamed(4, 4);
    unnamed.fill(0);
    unnamed.set(2, 3, 1);
    unnamed.set(3, 3, 1);
    // A valid stored object of a class that is no area, to be told apart from bytes that can't be
    // read.
    ko::TFloatVector foreign;
    const std::string path = dir / "bad.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        writeMember(&tar, "/result/area0.mtx", storedObject(first));
        writeMember(&tar, "/result/area1.mtx", storedObject(empty));
        writeMember(&tar, "/result/area2.mtx", storedObject(unnamed));
        // area3 is missing
        writeMember(&tar, "/result/area4.mtx", std::string("TArea\0\x05\0", 8));
        writeMember(&tar, "/result/area5.mtx", storedObject(foreign));
        // A good member after the bad ones shows that reading goes on past them; its repeated name
        // is no reason to drop it.
        writeMember(&tar, "/result/area6.mtx", storedObject(first));
        tar.close();
    }
    ko::TXmlNode* analyse = (*fsdataNode(&doc.tree()))["ANALYSE"];
    auto* areas = new ko::TXmlNode("AREAS");
    analyse->add(areas);
    // Seven entries ask for members 0 to 6. Their paths name nothing in the archive, so a reader
    // that followed them would find no area at all.
    for (int i = 0; i < 7; ++i) {
        auto* a = new ko::TXmlNode("AREA");
        a->attributes().add(new ko::TXmlAttr("file", "/elsewhere/" + std::to_string(i)));
        areas->add(a);
    }
    // Capturing has to begin before loadFrom, whose messages are counted below.
    vxtest::LogCapture log;
    ko::TTarStorage tar;
    tar.openRead(path);
    doc.Areas.loadFrom(&tar, &doc.tree());
    tar.close();
    // Of the seven, 1 is empty, 3 is missing, 4 is unreadable and 5 is foreign, which leaves 0, 2
    // and 6 as areas 0, 1 and 2.
    ASSERT_EQ(doc.Areas.count(), 3);
    EXPECT_EQ(doc.Areas.getName(0), "first");
    // The default name comes from the member number plus one, 2 + 1 = 3, and not from the area's
    // position 1 in the list.
    EXPECT_EQ(doc.Areas.getName(1), "Area 3");
    EXPECT_EQ(doc.Areas.getPixelCount(1), 2);
    EXPECT_EQ(doc.Areas.getName(2), "first");
    int errors = 0;
    for (const std::string& line : log.texts("TExpData")) {
        // rfind with position 0 matches only at the start of the line, so each test is a prefix
        // check that adds 1 when it holds.
        errors += line.rfind("ERROR TExpAreas::loadFrom -> /result/area3.mtx not read", 0) == 0;
        errors += line.rfind("ERROR TExpAreas::loadFrom -> /result/area4.mtx not read", 0) == 0;
        errors += line.rfind("WARN TExpAreas::loadFrom -> /result/area5.mtx holds a", 0) == 0;
    }
    EXPECT_EQ(errors, 3) << ::testing::PrintToString(log.texts("TExpData"));
    // an older archive without AREAS gets the element
    TExpData other;
    ko::TTarStorage none;
    none.openRead(path);
    other.Areas.loadFrom(&none, &other.tree());
    none.close();
    // The archive does hold area members, but with no AREA entries in the tree none of them is
    // read.
    EXPECT_EQ(other.Areas.count(), 0);
    EXPECT_GE((*fsdataNode(&other.tree()))["ANALYSE"]->indexOf("AREAS"), 0);
}

TEST_F(AreasTest, PixelKineticsClampIntoTheFrameAndFollowTheFrameCount) {
    ko::TFloatVector out;
    out.resize(4);
    // With no frames the result is 0 and the vector is emptied, whatever size it had.
    EXPECT_EQ(doc.Kinetics.getKinetic(1, 1, out), 0);
    EXPECT_EQ(out.count(), 0);
    // The value spells out frame, row and column, so a result shows which pixel was read.
    vxtest::addFrames(doc, 3, 8, 4, [](int32_t i, int32_t x, int32_t y) { return uint16_t(100 * i + 10 * y + x); });
    out.resize(10);
    // Column -5 clamps to 0 and row 10000 to 3, giving 10 * 3 + 0 = 30 in frame 0 and 100 more in
    // each later frame.
    ASSERT_EQ(doc.Kinetics.getKinetic(-5, 10000, out), 3);
    EXPECT_EQ(out.items(), (std::vector<float>{30, 130, 230}));
    // Column 9 clamps to 7, the last one: 10 * 2 + 7 = 27.
    doc.Kinetics.getKinetic(9, 2, out);
    EXPECT_EQ(out.items(), (std::vector<float>{27, 127, 227}));
    EXPECT_EQ(doc.Kinetics.count(), 3);
    EXPECT_EQ(doc.Kinetics.getTimes().count(), 3);
    // addFrames spaces frames 20 ms apart by default, so frame 2 is at 40 ms, which is 40000 in
    // the microseconds of TIME.
    EXPECT_EQ(doc.Kinetics.getTimes()[2], ko::TIME(40000));

    // thermal: raw value times a plus b, edges for pixels outside the frame
    doc.IrFrames.setCoefficients(0.5, 1.0, 0.0);
    doc.IrFrames.addFrame(ko::TIME(0), vxtest::flatFrame(4, 4, 10), 0);
    doc.IrFrames.addFrame(ko::TIME(1000), vxtest::flatFrame(2, 2, 20), 0);
    out.resize(7);
    // Pixel (3, 3) is inside the first frame but outside the 2 x 2 second one, which must still
    // supply a value: 0.5 * 10 + 1 = 6 and 0.5 * 20 + 1 = 11.
    ASSERT_EQ(doc.IrKinetics.getKinetic(3, 3, out), 2);
    EXPECT_EQ(out.items(), (std::vector<float>{6, 11}));
    doc.IrKinetics.getKinetic(-1, 500, out);
    EXPECT_EQ(out.items(), (std::vector<float>{6, 11}));
    EXPECT_EQ(doc.IrKinetics.count(), 2);
    EXPECT_EQ(doc.IrKinetics.getTimes()[1], ko::TIME(1000));
}

}  // namespace
