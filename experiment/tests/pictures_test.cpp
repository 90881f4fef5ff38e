// Result pictures: the list's tables, statistics and group ranges, the one
// picture index over the script and Numerix lists, and the parameters
// section's HEIGHT in "/data.xml".
#include <cmath>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "exp_test_util.h"
#include "imaging/area.h"

using namespace verdilux;

namespace {

// Copies the values in storage order, which is row by row: {1..8} in a 4 x 2 matrix puts 5 at
// column 0 of row 1. There is no bounds check, so pass at most w * h values. The caller gets a raw
// pointer and has to give it an owner.
ko::TFloatMatrix* matrixOf(int32_t w, int32_t h, std::initializer_list<float> values) {
    auto* m = new ko::TFloatMatrix(w, h);
    float* p = m->elements();
    for (float v : values) *p++ = v;
    return m;
}

TEST(SubPicList, AreaResultsGrowWithDefaultRecords) {
    ko::TSubPicList list;
    // Reading is not passive here: asking for picture 5, area 3 on an empty list grows the table
    // to 6 rows and gives row 5 four columns, while count() stays 0.
    const ko::TAreaResult r = list.getAreaResult(5, 3);
    EXPECT_EQ(r.flags, 3u);
    EXPECT_EQ(r.min, 0);
    EXPECT_EQ(r.mean, 0);
    EXPECT_EQ(r.average, 0);
    EXPECT_EQ(list.resultRows(), 6);
    EXPECT_EQ(list.resultColumns(5), 4);
    EXPECT_EQ(list.count(), 0);
    // neutral answers out of range
    EXPECT_EQ(list.getName(0), "");
    EXPECT_FALSE(list.isVisible(0));
    EXPECT_EQ(list.getGroup(0), -1);
    EXPECT_EQ(list.getAccuracy(0), 0);
    EXPECT_EQ(list.getMatrixPtr(0), nullptr);
    // add trims the tables to the pictures
    list.add("a", "a=1", 1, true, 2);
    EXPECT_EQ(list.resultRows(), 1);
    EXPECT_EQ(list.getTerm(0), "a=1");
}

TEST(SubPicList, GroupRangesMergeAreaResultsAndAverages) {
    ko::TSubPicList list;
    list.add("p", "p=1", 2, true, 3);
    list.add("q", "q=1", 2, true, 3);
    // The pictures contribute min/max 1..4 and -3..2, so the group's range is -3..4. Their means 2
    // and 0 form the separate range that getGroupRange2 returns.
    list.setResult(0, 0, 1, 4, 2, 0.5f, 0.25f);
    list.setResult(1, 0, -3, 2, 0, 0, 0);
    float lo = 99, hi = 99;
    ASSERT_TRUE(list.getGroupRange(2, lo, hi));
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, 4);
    ASSERT_TRUE(list.getGroupRange2(2, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2);
    // Before an average is set the pair already answers as 0..0. It is only widened from there, so
    // averages 5 and 7 later give 0..7 and not 5..7.
    ASSERT_TRUE(list.getGroupAvgRange(2, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    list.setAverage(0, 0, 5);
    list.setAverage(1, 0, 7);
    ASSERT_TRUE(list.getGroupAvgRange(2, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 7);
    // setResult and setAverage each clear one of the two flag bits a new record starts with (3),
    // so a record that had both calls reads 0.
    EXPECT_EQ(list.getAreaResult(0, 0).flags, 0u);
    EXPECT_FALSE(list.getGroupRange(3, lo, hi));
    // a picture without group makes an entry -1 too
    list.add("n", "n=1", -1, true, 3);
    list.setResult(2, 0, 1, 1, 1, 0, 0);
    EXPECT_EQ(list.getGroupCount(), 2);
    // The entry for -1 stands before the one for 2 although group 2 got its results first, so an
    // entry's position is not the order of creation.
    EXPECT_EQ(list.getGroupId(0), -1);
    EXPECT_EQ(list.getGroupId(1), 2);
    list.clear();
    EXPECT_EQ(list.getGroupCount(), 0);
    EXPECT_EQ(list.count(), 0);
}

TEST(SubPicList, NumberResultsHaveNoMatrixAndRangesFillGaps) {
    ko::TSubPicList list;
    for (int i = 0; i < 3; ++i) list.add("p" + std::to_string(i), "", 1, true, 2);
    // Plain numbers fill the statistics only. Without setMatrix the picture has neither a display
    // range nor a matrix to copy, and both getters answer false.
    for (int j = 0; j < 2; ++j) list.setResult(0, j, 7, 7, 7, 0, 0);
    float lo = 0, hi = 0;
    EXPECT_FALSE(list.getRange(0, lo, hi));
    ko::TFloatMatrix m;
    EXPECT_FALSE(list.getMatrix(0, m));
    EXPECT_EQ(list.getAreaResult(0, 1).mean, 7);
    // picture 2 has a matrix: picture 0 and 1 take part with (0, 0)
    list.setMatrix(2, matrixOf(2, 1, {-5, -2}), -5, -2);
    ASSERT_TRUE(list.getMatrix(2, m));
    EXPECT_EQ(*m.at(1, 0), -2);
    // An inverted start range lets the first merged pair set both ends. Here the matrix brings
    // -5..-2, and the (0, 0) of the pictures without one lifts the high end to 0.
    lo = 3.4e38f;
    hi = -3.4e38f;
    ASSERT_TRUE(list.getGroupValueRange(1, lo, hi));
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 0);
}

TEST(SubPicList, TwoPassStatisticsOverTheRunsOfAnArea) {
    ko::TSubPicList list;
    list.add("p", "p", 4, true, 2);
    list.add("q", "q", 4, true, 2);
    // values 1..8 in a 4 x 2 matrix; the area is row 0 columns 1..3 and row 1 column 0
    std::unique_ptr<ko::TFloatMatrix> m(matrixOf(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    ko::TArea area;
    area.setLines({{0, 1, 3}, {1, 0, 0}});
    area.countPixels();
    // The runs are row, first column and last column, both ends included, so they pick 2, 3, 4 and
    // 5. The mean 14 / 4 = 3.5 must be known before the second pass can sum deviations: squares 5
    // / 4 = 1.25, absolute values 4 / 4 = 1.
    ko::setAreaStatistics(list, 0, 0, *m, area);
    const ko::TAreaResult r = list.getAreaResult(0, 0);
    // The statistics bit is cleared and the bit for the missing average stays, hence 2.
    EXPECT_EQ(r.flags, 2u);
    EXPECT_EQ(r.min, 2);
    EXPECT_EQ(r.max, 5);
    EXPECT_FLOAT_EQ(r.mean, 3.5f);
    EXPECT_FLOAT_EQ(r.stdDev, std::sqrt(1.25f));  // deviations 1.5, 0.5, 0.5, 1.5
    EXPECT_FLOAT_EQ(r.meanAbsDev, 1.0f);
    // an area without pixels leaves "statistics missing" and the group range alone
    ko::TArea empty;
    ko::setAreaStatistics(list, 1, 0, *m, empty);
    EXPECT_EQ(list.getAreaResult(1, 0).flags, 3u);
    float lo = 0, hi = 0;
    ASSERT_TRUE(list.getGroupRange(4, lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 5);
    ko::setAreaStatistics(list, 1, 1, *m, empty);
    // a run outside the matrix (a picture of another size) is not read
    ko::TArea wide;
    wide.setLines({{1, 2, 4}});
    ko::setAreaStatistics(list, 1, 2, *m, wide);
    EXPECT_EQ(list.getAreaResult(1, 2).flags, 3u);
    // A group's range spans areas as well as pictures: the mean 3.5 of picture 0 in area 0 joins
    // the mean 8 of picture 1 in area 1.
    list.setResult(1, 1, 8, 8, 8, 0, 0);
    ASSERT_TRUE(list.getGroupRange2(4, lo, hi));
    EXPECT_FLOAT_EQ(lo, 3.5f);
    EXPECT_EQ(hi, 8);
}

class PicturesTest : public vxtest::ExperimentTest {
protected:
    TExpData doc;
};

TEST_F(PicturesTest, OneIndexOverScriptAndNumerixPictures) {
    ko::TSubPicList numerix;
    // The script list comes first in the joint index, then the added list: 0 and 1 are scripts, 2
    // to 4 are numerix.
    doc.Pictures.addList(&numerix);
    ko::TSubPicList& scripts = doc.Scripts.pictures();
    scripts.add("s0", "s0", 1, true, 2);
    scripts.add("same", "same", 1, true, 2);
    numerix.add("n0", "n0=1", 1, true, 3);
    numerix.add("same", "same=2", 5, true, 4);
    numerix.add("n2", "n2=3", 1, true, 3);
    EXPECT_EQ(doc.Pictures.count(), 5);
    EXPECT_EQ(doc.Pictures.getName(2), "n0");
    EXPECT_EQ(doc.Pictures.getTerm(3), "same=2");
    // Both lists hold a picture "same", at joint indexes 1 and 3, and the later one is found.
    EXPECT_EQ(doc.Pictures.indexOf("same"), 3);
    EXPECT_EQ(doc.Pictures.indexOf("none"), -1);
    EXPECT_EQ(doc.Pictures.getAccuracy(3), 4);
    // Out of range the joint index answers group 0, whereas a single list answers -1.
    EXPECT_EQ(doc.Pictures.getGroup(99), 0);
    doc.Pictures.setVisible(1, false);
    EXPECT_FALSE(scripts.isVisible(1));
    EXPECT_TRUE(numerix.isVisible(1));
    EXPECT_FALSE(doc.Pictures.isVisible(1));
    // Unlike the list's own getter, the joint one returns a default record for a bad index without
    // growing a table: numerix still has 3 rows for its 3 pictures.
    const ko::TAreaResult none = doc.Pictures.getAreaResult(99, 0);
    EXPECT_EQ(none.flags, 3u);
    EXPECT_EQ(numerix.resultRows(), 3);
    numerix.setResult(1, 0, 1, 2, 1.5f, 0, 0);
    EXPECT_EQ(doc.Pictures.getAreaResult(3, 0).mean, 1.5f);
    // group entries over both lists; a group in both has two entries
    scripts.setResult(0, 0, 1, 1, 1, 0, 0);
    numerix.setResult(0, 0, 4, 9, 6, 0, 0);
    EXPECT_EQ(doc.Pictures.getGroupCount(), 3);
    EXPECT_EQ(doc.Pictures.getGroupId(0), 1);
    EXPECT_EQ(doc.Pictures.getGroupId(2), 5);
    EXPECT_EQ(doc.Pictures.getGroupId(3), 0);
    float lo = 0, hi = 0;
    ASSERT_TRUE(doc.Pictures.getGroupRange(1, lo, hi));  // the last list's pair
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 9);
    // value ranges: pictures of the group with a display range, all negative
    numerix.setMatrix(0, matrixOf(1, 1, {-2}), -6, -2);
    numerix.setMatrix(2, matrixOf(1, 1, {-3}), -8, -3);
    scripts.setMatrix(0, matrixOf(1, 1, {-1}), -4, -1);
    // Unlike getGroupRange, this merges both lists: -4..-1, -6..-2 and -8..-3 give -8..-1. Script
    // picture 1 is in the group too but has no matrix, and counting it as (0, 0) would raise the
    // high end to 0.
    ASSERT_TRUE(doc.Pictures.getGroupValueRange(1, lo, hi));
    EXPECT_EQ(lo, -8);
    EXPECT_EQ(hi, -1);
    // Even when it answers false the call overwrites both bounds with the inverted float limits,
    // so a caller must not expect its old values back.
    EXPECT_FALSE(doc.Pictures.getGroupValueRange(7, lo, hi));
    EXPECT_EQ(lo, 3.4028235e38f);
    EXPECT_EQ(hi, -3.4028235e38f);
    ko::TFloatMatrix m;
    EXPECT_TRUE(doc.Pictures.getMatrix(4, m));
    EXPECT_TRUE(doc.Pictures.getRange(0, lo, hi));
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(doc.Pictures.getMatrixPtr(3), nullptr);
    // clearing the section empties both lists
    doc.Pictures.clear();
    EXPECT_EQ(doc.Pictures.count(), 0);
    EXPECT_EQ(numerix.count(), 0);
}

TEST_F(PicturesTest, HeightIsOneElementUnderParams) {
    vxtest::TempDir dir;
    ko::TXmlNode* fs = fsdataNode(&doc.tree());
    auto* params = new ko::TXmlNode("PARAMS");
    // A foreign child and an old attribute are planted so that the save has something to replace:
    // afterwards HEIGHT is the only child and no attribute is left.
    params->add(new ko::TXmlNode("OTHER", "x"));
    params->attributes().add(new ko::TXmlAttr("old", "1"));
    fs->add(params);
    doc.setObjectiveHeight(250);
    EXPECT_TRUE(doc.isModified());
    EXPECT_EQ(doc.Params.getHeight(), 250);
    const std::string path = dir / "p.tar";
    ko::TTarStorage tar;
    tar.openWrite(path);
    doc.save(&tar);
    tar.close();
    // The node is looked up again because the save rewrites PARAMS and the earlier pointer need
    // not be the node now in the tree.
    ko::TXmlNode* p = (*fs)["PARAMS"];
    ASSERT_EQ(p->count(), 1);
    EXPECT_EQ((*p)[0]->getName(), "HEIGHT");
    EXPECT_EQ((*p)[0]->getText(), "250");
    EXPECT_EQ(p->attributes().count(), 0);
    // Outside tools read the archive, so an error shared by the program's own writer and reader
    // would still show. xmllint ends its output with the line break.
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./data.xml | xmllint --xpath 'string(/FSDATA/PARAMS/HEIGHT)' -"),
              "250\n");
    // reading the value does not mark the document
    TExpData back;
    tar.openRead(path);
    back.load(&tar);
    tar.close();
    EXPECT_EQ(back.Params.getHeight(), 250);
    EXPECT_FALSE(back.isModified());
    // without PARAMS the height is 0; clearing marks the document
    back.newExperiment();
    EXPECT_FALSE(back.isModified());
    // The height lies wholly in the tree, so the section loads without a storage.
    back.Params.loadFrom(nullptr, &back.tree());
    EXPECT_EQ(back.Params.getHeight(), 0);
    back.Params.clear();
    EXPECT_TRUE(back.isModified());
    // text that is no number reads as 0
    (*fsdataNode(&back.tree())).add(new ko::TXmlNode("PARAMS"));
    (*(*fsdataNode(&back.tree()))["PARAMS"]).add(new ko::TXmlNode("HEIGHT", "abc"));
    back.Params.loadFrom(nullptr, &back.tree());
    EXPECT_EQ(back.Params.getHeight(), 0);
}

}  // namespace
