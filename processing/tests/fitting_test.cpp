// The fit definition, its result members and the average table, through the
// kinetic fit (the one concrete fit).
#include "processing/fitting.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "fit_env.h"
#include "processing/kfitting.h"

using verdilux::TFitting;
using verdilux::TkFitting;
using vxtest::le32;

namespace {

// The bytes of the float as the machine holds them, so the expected members match only where
// floats are stored low byte first.
std::string lef(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string readMember(ko::TStorage& s, const std::string& name) {
    ko::iptr<ko::TStream> in(s.open(name, "r"));
    std::string bytes(size_t(in->size()), '\0');
    // An empty member returns an empty string without a read.
    if (!bytes.empty()) in->read(&bytes[0], int32_t(bytes.size()));
    return bytes;
}

// Width, height, then the cells counting up from v, row by row. A 2 x 2 matrix from 1 has cells 1,
// 2, 3, 4 and takes 8 + 16 = 24 bytes.
std::string matrixBytes(int32_t w, int32_t h, float v) {
    std::string b = le32(w) + le32(h);
    for (int32_t i = 0; i < w * h; ++i) b += lef(v + float(i));
    return b;
}

ko::TXmlNode* param(const char* name, const char* group, const char* visible, const char* acc) {
    auto* p = new ko::TXmlNode("PARAM", "");
    p->attributes().add(new ko::TXmlAttr("name", name));
    // A null group leaves the attribute out altogether, which is how LoadFailures gets a parameter
    // that cannot be loaded.
    if (group) p->attributes().add(new ko::TXmlAttr("group", group));
    p->attributes().add(new ko::TXmlAttr("visible", visible));
    p->attributes().add(new ko::TXmlAttr("acc", acc));
    return p;
}

class Fitting : public ::testing::Test {
protected:
    // The callbacks keep a pointer to `env`. It is declared before `fit`, so it is destroyed after
    // it and the pointer holds for the fit's whole life.
    void SetUp() override { env.bind(fit); }

    // An archive with the members a stored three-parameter fit has, open for reading.
    void storedFit(const std::string& avg, int32_t params = 3) {
        ko::TTarStorage w;
        w.openWrite(dir / "fit.tar");
        // Image i is 2 + i wide and 3 high and starts at 10 * i, so both the size and the first
        // cell tell which member was read.
        for (int32_t i = 0; i < params; ++i) w.writeMember(TFitting::resultMember(i), matrixBytes(2 + i, 3, float(10 * i)));
        w.writeMember(TFitting::kAverageMember, avg);
        // The archive must be closed before it is opened for reading. Each call writes fit.tar
        // anew and points the environment's storage at it, so a test may call this in a loop.
        w.close();
        tar.openRead(dir / "fit.tar");
        env.storage = &tar;
    }

    vxtest::TempDir dir;
    vxtest::FitEnv env;
    ko::TTarStorage tar;
    TkFitting fit;
};

}  // namespace

TEST_F(Fitting, AverageTableCells) {
    // A value no cell holds: a failed getAverage must leave the output as it was.
    float out = -7.0f;
    EXPECT_FALSE(fit.getAverage(0, 0, out));
    EXPECT_EQ(out, -7.0f);
    // Setting a cell outside the table grows it. Row 2 gets the five columns 0 to 4, padded with
    // zeros, while rows 0 and 1 exist but stay empty. The list of result images grows to three
    // along with it.
    fit.setAverage(2, 4, 1.5f);
    EXPECT_EQ(fit.results().size(), 3u);
    ASSERT_EQ(fit.averages().size(), 3u);
    EXPECT_TRUE(fit.averages()[0].empty());
    EXPECT_EQ(fit.averages()[2], (std::vector<float>{0, 0, 0, 0, 1.5f}));
    EXPECT_TRUE(fit.getAverage(2, 4, out));
    EXPECT_EQ(out, 1.5f);
    EXPECT_FALSE(fit.getAverage(2, 5, out));
    EXPECT_FALSE(fit.getAverage(1, 0, out));  // an empty row
    EXPECT_FALSE(fit.getAverage(-1, 0, out));
    EXPECT_FALSE(fit.getAverage(3, 0, out));
    EXPECT_NE(vxtest::errorOf([&] { fit.setAverage(-1, 0, 1.0f); }), "no error");

    // Unlike setAverage, this gives every row the same length: the third row goes and the two
    // empty ones are filled with three zeros.
    fit.resizeAverages(2, 3);
    EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{0, 0, 0}, {0, 0, 0}}));
    fit.resizeAverages(0, -1);  // no rows: the column count does not matter
    EXPECT_TRUE(fit.averages().empty());
    EXPECT_NE(vxtest::errorOf([&] { fit.resizeAverages(-1, 2); }), "no error");
    // A negative column count is refused as soon as there is a row to apply it to.
    EXPECT_NE(vxtest::errorOf([&] { fit.resizeAverages(1, -2); }), "no error");
}

TEST_F(Fitting, SavingWithoutParameters) {
    env.areas.resize(4);
    ko::TTarStorage w;
    w.openWrite(dir / "empty.tar");
    env.storage = &w;
    ko::TXmlNode node("whatever", "");
    fit.saveData(node);
    w.close();
    // saveData renames the node it is given.
    EXPECT_EQ(node.getName(), "DATA");
    EXPECT_EQ(node.count(), 0);
    tar.openRead(dir / "empty.tar");
    // The table is written even with no parameters. Its header has 0 rows but 4 columns, since the
    // column count comes from the areas and not from the table.
    EXPECT_EQ(tar.index().size(), 1u);
    EXPECT_EQ(readMember(tar, "/result/param.avg"), le32(0) + le32(4));
}

TEST_F(Fitting, AverageRowsArePaddedOrCutToTheAreaCount) {
    // Gives the fit three parameters, so the saved table has three rows although only two of them
    // are set below.
    fit.defineParams();
    fit.setAverage(0, 0, 1.0f);
    fit.setAverage(1, 0, 2.0f);
    fit.setAverage(1, 1, 3.0f);
    fit.setAverage(1, 2, 4.0f);
    env.areas.resize(2);
    ko::TTarStorage w;
    w.openWrite(dir / "avg.tar");
    env.storage = &w;
    ko::TXmlNode node("DATA", "");
    fit.saveData(node);
    w.close();
    tar.openRead(dir / "avg.tar");
    // With two areas, row 0 is padded from {1} to {1, 0}, row 1 loses its third cell, the 4, and
    // the untouched row 2 becomes {0, 0}.
    EXPECT_EQ(readMember(tar, "/result/param.avg"),
              le32(3) + le32(2) + lef(1) + lef(0) + lef(2) + lef(3) + lef(0) + lef(0));
    // empty result images are stored as 0 x 0
    EXPECT_EQ(readMember(tar, "/result/param2.mtx"), le32(0) + le32(0));
}

TEST_F(Fitting, LoadingReadsTheDefinitionAndTheMembersAndCanBeRepeated) {
    std::string avg = le32(3) + le32(2);
    for (int i = 0; i < 6; ++i) avg += lef(0.5f * float(i));
    storedFit(avg);
    ko::TXmlNode data("DATA", "");
    // The attributes test the parsing: "True" and "yes" count as visible but "1" does not, and a
    // group that is no number becomes 0. The element OTHER in between must not take up a parameter
    // number.
    data.add(param("A", "20", "True", "2"));
    data.add(new ko::TXmlNode("OTHER", ""));
    data.add(param("t", "21", "yes", "3"));
    data.add(param("off", "x", "1", "2"));
    // The second round must replace what the first one loaded. If it appended, there would be six
    // names.
    for (int round = 0; round < 2; ++round) {
        fit.loadData(data);
        EXPECT_EQ(fit.names(), (std::vector<std::string>{"A", "t", "off"}));
        EXPECT_EQ(fit.groups(), (std::vector<int32_t>{20, 21, 0}));
        EXPECT_EQ(fit.visible(), (std::vector<bool>{true, true, false}));
        EXPECT_EQ(fit.acc(), (std::vector<int32_t>{2, 3, 2}));
        ASSERT_EQ(fit.results().size(), 3u);
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(fit.results()[size_t(i)].width(), 2 + i);
            EXPECT_EQ(fit.results()[size_t(i)].height(), 3);
            // For i = 1 the image is 3 wide, so column 1 of row 2 is element 7 and holds 10 + 7 =
            // 17.
            EXPECT_EQ(*fit.results()[size_t(i)].at(1, 2), float(10 * i + 2 * (2 + i) + 1));  // element 2 w + 1
        }
        EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{0, 0.5f}, {1, 1.5f}, {2, 2.5f}}));
    }
    // another element changes nothing
    ko::TXmlNode other("PARAMS", "");
    fit.loadData(other);
    EXPECT_EQ(fit.paramCount(), 3);
}

TEST_F(Fitting, ChildrenOtherThanParamLoadNoParametersButTheTable) {
    // No images are stored, only a table header of 0 rows and 5 columns.
    storedFit(le32(0) + le32(5), 0);
    fit.defineParams();
    ko::TXmlNode data("DATA", "");
    // The name only begins with PARAM, and a prefix is not enough. The three parameters defined
    // above still go, because a DATA element replaces the whole definition.
    data.add(new ko::TXmlNode("PARAMETER", ""));
    fit.loadData(data);
    EXPECT_EQ(fit.paramCount(), 0);
    EXPECT_TRUE(fit.results().empty());
    EXPECT_TRUE(fit.averages().empty());
}

TEST_F(Fitting, LoadFailures) {
    storedFit(le32(3) + le32(1) + lef(1) + lef(2) + lef(3));
    // a missing attribute: the parameters before it stay, no results
    ko::TXmlNode data("DATA", "");
    data.add(param("A", "20", "true", "2"));
    data.add(param("t", nullptr, "true", "2"));
    EXPECT_NE(vxtest::errorOf([&] { fit.loadData(data); }), "no error");
    // Parameters are added one at a time, so "A" is already in place when "t" fails for want of
    // its group. The images are not read until the whole list has been.
    EXPECT_EQ(fit.names(), std::vector<std::string>{"A"});
    EXPECT_TRUE(fit.results().empty());
    // a member that is not there
    ko::TXmlNode four("DATA", "");
    // Four parameters against the three stored images: the fourth image cannot be opened.
    for (const char* n : {"a", "b", "c", "d"}) four.add(param(n, "1", "true", "2"));
    EXPECT_NE(vxtest::errorOf([&] { fit.loadData(four); }), "no error");
    // unbound storage
    verdilux::TkFitting bare;
    ko::TXmlNode one("DATA", "");
    one.add(param("A", "20", "true", "2"));
    EXPECT_EQ(vxtest::errorOf([&] { bare.loadData(one); }), "TFitting -> OnGetStorage is not bound");
}

// The counts of "/result/param.avg" come from the archive: they must fit
// the member and sane limits before they size the table.
TEST_F(Fitting, DamagedAverageTablesAreRefused) {
    ko::TXmlNode data("DATA", "");
    data.add(param("A", "20", "true", "2"));
    // Two negative counts come first. 2000000000 rows of no columns need no cell bytes, so the
    // member's length alone cannot refuse them. 60000 * 60000 is 3.6 billion cells, beyond a
    // signed 32-bit integer, so the product needs a wider type. The last two end inside the header
    // or before it.
    const std::string cases[] = {
        le32(-1) + le32(2),
        le32(1) + le32(-2),
        le32(2000000000) + le32(0),
        le32(1) + le32(2000000000),
        le32(60000) + le32(60000),
        le32(1) + le32(3) + lef(1) + lef(2),  // one cell short
        le32(1),
        "",
    };
    for (const std::string& avg : cases) {
        // One good image goes with each bad table, so that the error can only come from the table.
        storedFit(avg, 1);
        const std::string error = vxtest::errorOf([&] { fit.loadData(data); });
        EXPECT_NE(error, "no error") << avg.size();
        // No load has succeeded in this test so far, so cells found here would have come from the
        // refused table.
        EXPECT_TRUE(fit.averages().empty()) << error;
    }
    // every cut of a good member fails cleanly, the whole one loads
    const std::string good = le32(1) + le32(3) + lef(1) + lef(2) + lef(3);
    // The member is 8 + 3 * 4 = 20 bytes long, and the loop includes n = 20, the uncut one.
    for (size_t n = 0; n <= good.size(); ++n) {
        storedFit(good.substr(0, n), 1);
        const std::string error = vxtest::errorOf([&] { fit.loadData(data); });
        if (n == good.size()) {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{1, 2, 3}}));
        } else {
            EXPECT_NE(error, "no error") << n;
        }
    }
    // and every cut of a result image
    const std::string image = matrixBytes(2, 2, 1.0f);
    for (size_t n = 0; n < image.size(); ++n) {
        ko::TTarStorage w;
        w.openWrite(dir / "cut.tar");
        w.writeMember(TFitting::resultMember(0), image.substr(0, n));
        // Here the table is whole, so each failure must come from the cut image.
        w.writeMember(TFitting::kAverageMember, good);
        w.close();
        tar.openRead(dir / "cut.tar");
        EXPECT_NE(vxtest::errorOf([&] { fit.loadData(data); }), "no error") << n;
    }
}

// The reader of "/result/param.avg" on its own, as a fuzz target calls it.
TEST_F(Fitting, AverageTableFromAStream) {
    const std::string good = le32(2) + le32(2) + lef(1) + lef(2) + lef(3) + lef(4);
    ko::TMStream in(good.data(), int32_t(good.size()), 0);
    fit.loadAverages(in);
    EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{1, 2}, {3, 4}}));
    for (size_t n = 0; n < good.size(); ++n) {
        ko::TMStream cut(good.data(), int32_t(n), 0);
        // Every cut from 0 to 23 bytes must raise an error, even n = 20, where three of the four
        // cells are complete.
        EXPECT_NE(vxtest::errorOf([&] { fit.loadAverages(cut); }), "no error") << n;
        // a refused table leaves the one before
        EXPECT_EQ(fit.averages(), (std::vector<std::vector<float>>{{1, 2}, {3, 4}})) << n;
    }
}
