// The parameter computation: definitions read into commands, the per-pixel
// pass with its pictures and area statistics, the per-area pass with its
// values, errors shown once per pass, the definitions member and the
// recomputation when an experiment is opened.
#include <cmath>

#include "analysis_util.h"
#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "base/error_show.h"

using namespace verdilux;

namespace {

// Fo of pixel (x, y) and Fm: Fv/Fm changes within an area, so the mean of
// the pixel ratios differs from the ratio of the means.
uint16_t foAt(int32_t x, int32_t y) { return uint16_t(100 + 60 * x + 40 * y); }
uint16_t fmAt(int32_t x, int32_t y) { return uint16_t(400 + 10 * x + 150 * y * y); }

const char* const kFvFm = R"(<?xml version="1.0"?>
<NUMERIX>
  <ITEM type="none">
    <FORMULA var="Fo" term="frame{0}" accuracy="1"/>
    <FORMULA var="Fm" term="frame{fm}" group="2"/>
    <FORMULA var="Fv/Fm" term="(Fm-Fo)/Fm" group="2"/>
    <FORMULA var="Twice" term="FvLFm*2" visible="no"/>
  </ITEM>
</NUMERIX>)";

class NumerixTest : public vxtest::ExperimentTest {
protected:
    void SetUp() override {
        ExperimentTest::SetUp();
        setErrorShow([this](const std::string& text) { boxes.push_back(text); });
        doc.addCallback(&work);
    }
    void TearDown() override {
        doc.removeCallback(&work);
        setErrorShow(nullptr);
        ExperimentTest::TearDown();
    }
    // Three frames of 8 x 4 at 0, 20 and 40 ms (Fo, Fm, Fo); "fm" at 20 ms;
    // two areas: columns 0..3 and 4..7 of rows 1..2.
    void fillDocument() {
        vxtest::addFrames(doc, 3, 8, 4, [](int32_t i, int32_t x, int32_t y) { return i == 1 ? fmAt(x, y) : foAt(x, y); });
        doc.Checkpoints.add(TFsCheck(ko::TIME(20000), "fm"));
        doc.Areas.add(vxtest::rectArea(0, 1, 3, 2, "left"));
        doc.Areas.add(vxtest::rectArea(4, 1, 7, 2, "right"));
        doc.Areas.compute();
    }
    // Means of Fo, Fm and of the pixel ratios over area a.
    void expected(int32_t a, double& fo, double& fm, double& ratio) {
        fo = fm = ratio = 0;
        for (int32_t y = 1; y <= 2; ++y)
            for (int32_t x = 4 * a; x < 4 * a + 4; ++x) {
                fo += foAt(x, y);
                fm += fmAt(x, y);
                ratio += double(float(fmAt(x, y) - foAt(x, y)) / float(fmAt(x, y)));
            }
        fo /= 8;
        fm /= 8;
        ratio /= 8;
    }
    TExpData doc;
    vxtest::WorkLog work;
    std::vector<std::string> boxes;
};

TEST_F(NumerixTest, FvFmPerPixelAndPerArea) {
    fillDocument();
    doc.Numerix.setDefinitions(kFvFm);
    doc.Numerix.compute();
    ko::TSubPicList& list = doc.Numerix.pictures();
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.getName(2), "Fv/Fm");
    EXPECT_EQ(list.getTerm(2), "Fv/Fm=(Fm-Fo)/Fm");
    EXPECT_EQ(list.getGroup(2), 2);
    EXPECT_EQ(list.getAccuracy(0), 1);
    EXPECT_EQ(list.getAccuracy(1), 3);
    EXPECT_FALSE(list.isVisible(3));
    ko::TFloatMatrix m;
    ASSERT_TRUE(list.getMatrix(2, m));
    EXPECT_EQ(m.width(), 8);
    EXPECT_FLOAT_EQ(*m.at(5, 2), float(fmAt(5, 2) - foAt(5, 2)) / float(fmAt(5, 2)));
    for (int32_t a = 0; a < 2; ++a) {
        double fo, fm, ratio;
        expected(a, fo, fm, ratio);
        const ko::TAreaResult rFo = list.getAreaResult(0, a);
        EXPECT_FLOAT_EQ(rFo.mean, float(fo)) << a;
        EXPECT_EQ(rFo.flags, 0u);
        // frame-based: the per-area value is the picture's mean
        EXPECT_EQ(rFo.average, rFo.mean);
        EXPECT_EQ(list.getAreaResult(1, a).average, list.getAreaResult(1, a).mean);
        const ko::TAreaResult r = list.getAreaResult(2, a);
        EXPECT_NEAR(r.mean, ratio, 1e-6) << a;
        EXPECT_NEAR(r.average, (fm - fo) / fm, 1e-6) << a;
        EXPECT_GT(std::fabs(r.average - r.mean), 0.01) << a;
        EXPECT_GT(r.stdDev, 0);
        // a later definition uses FvLFm in both passes
        EXPECT_NEAR(list.getAreaResult(3, a).mean, 2 * ratio, 1e-5);
        EXPECT_NEAR(list.getAreaResult(3, a).average, 2 * (fm - fo) / fm, 1e-5);
    }
    // the display range lies within the values inside the areas
    float lo = 0, hi = 0;
    ASSERT_TRUE(list.getRange(0, lo, hi));
    EXPECT_GE(lo, float(foAt(0, 1)));
    EXPECT_LE(hi, float(foAt(7, 2)));
    EXPECT_TRUE(boxes.empty());
    // the work of both passes
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 4 Compute Numerix", "end 4 0", "start 4 Compute Numerix AVG",
                                                    "end 4 0"}));
    EXPECT_EQ(work.steps, (std::vector<int32_t>{0, 25, 50, 75, 100, 0, 0, 12, 25, 37, 50, 62, 75, 87}));
    // the pictures index reaches them after the script pictures
    doc.Scripts.pictures().add("script", "script", -1, true, 2);
    EXPECT_EQ(doc.Pictures.indexOf("Fv/Fm"), 3);
    EXPECT_EQ(doc.indexOfPicture("Fv/Fm"), 3);
}

TEST_F(NumerixTest, NumbersFailuresAndOneBoxPerPass) {
    fillDocument();
    doc.Numerix.setDefinitions(R"(<NUMERIX><X type="none">
        <FORMULA var="A" term="2*3"/>
        <FORMULA var="B" term="nothing+1"/>
        <FORMULA var="C" term="A+1"/>
        <FORMULA var="D" term="fm*2"/>
      </X></NUMERIX>)");
    doc.Numerix.compute();
    ko::TSubPicList& list = doc.Numerix.pictures();
    ASSERT_EQ(list.count(), 4);
    // a number: min = max = mean, no deviation, no matrix
    const ko::TAreaResult a = list.getAreaResult(0, 1);
    EXPECT_EQ(a.min, 6);
    EXPECT_EQ(a.max, 6);
    EXPECT_EQ(a.mean, 6);
    EXPECT_EQ(a.stdDev, 0);
    ko::TFloatMatrix m;
    EXPECT_FALSE(list.getMatrix(0, m));
    // the per-pixel pass stops at B: B, C and D keep no results
    for (int i = 1; i < 4; ++i) EXPECT_EQ(list.getAreaResult(i, 0).flags & 1u, 1u) << i;
    // the per-area pass runs every definition; B fails in both areas and D
    // (a check point, unknown there) too, all in one box
    for (int32_t o = 0; o < 2; ++o) {
        EXPECT_EQ(list.getAreaResult(0, o).average, 6);
        EXPECT_EQ(list.getAreaResult(1, o).average, 0);  // the picture's mean
        EXPECT_EQ(list.getAreaResult(2, o).average, 7);
        EXPECT_EQ(list.getAreaResult(3, o).flags & 2u, 0u);
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("Error on evaluate term\nB = nothing+1\n", 0), 0u) << boxes[0];
    size_t failures = 0;
    for (size_t at = 0; (at = boxes[1].find("Error on evaluate term", at)) != std::string::npos; ++at) ++failures;
    EXPECT_EQ(failures, 4u) << boxes[1];
    EXPECT_NE(boxes[1].find("D = fm*2"), std::string::npos);
}

TEST_F(NumerixTest, ConstantsAreKnownToTheReaderAndToBothPasses) {
    fillDocument();
    doc.addArrayConstant("k", {1.5, 2.5, 3.5});
    doc.addDoubleConstant("gain", 4);
    EXPECT_EQ(doc.Numerix.collectNames(), (std::vector<std::string>{"fm", "gain", "k[1]", "k[2]", "k[3]"}));
    doc.Numerix.setDefinitions(R"(<NUMERIX>
        <R type="repeat"><EXIST name="k[%d]"/><FORMULA var="P%d" term="k[%d]*2"/></R>
        <N type="none"><FORMULA var="G" term="gain*frame{0}"/><FORMULA var="H" term="G/gain"/></N>
      </NUMERIX>)");
    doc.Numerix.compute();
    ko::TSubPicList& list = doc.Numerix.pictures();
    ASSERT_EQ(list.count(), 5);
    EXPECT_EQ(list.getTerm(2), "P3=k[3]*2");
    for (int32_t o = 0; o < 2; ++o) {
        EXPECT_EQ(list.getAreaResult(0, o).mean, 3.0f);
        EXPECT_EQ(list.getAreaResult(2, o).average, 7.0f);
        double fo, fm, ratio;
        expected(o, fo, fm, ratio);
        EXPECT_FLOAT_EQ(list.getAreaResult(3, o).mean, float(4 * fo));
        // H is evaluated per area on G's mean
        EXPECT_FLOAT_EQ(list.getAreaResult(4, o).average, float(fo));
    }
    EXPECT_TRUE(boxes.empty());
    // the constants are stored in the NUMERIX element and come back
    vxtest::TempDir dir;
    ko::TTarStorage tar;
    tar.openWrite(dir / "c.tar");
    doc.save(&tar);
    tar.close();
    TExpData back;
    tar.openRead(dir / "c.tar");
    back.load(&tar);
    tar.close();
    EXPECT_EQ(back.Numerix.constants.count(), 2);
    ASSERT_EQ(back.Numerix.pictures().count(), 5);
    EXPECT_EQ(back.Numerix.pictures().getAreaResult(2, 1).average, 7.0f);
}

TEST_F(NumerixTest, NoAreasOrNoDefinitionsComputeNothing) {
    doc.Numerix.setDefinitions(kFvFm);
    doc.Numerix.compute();
    EXPECT_EQ(doc.Numerix.pictures().count(), 0);
    EXPECT_TRUE(work.lines.empty());
    fillDocument();
    // a formula without term: the reader gives no command at all
    doc.Numerix.setDefinitions(R"(<NUMERIX><X type="none"><FORMULA var="A"/></X></NUMERIX>)");
    doc.Numerix.compute();
    EXPECT_EQ(doc.Numerix.pictures().count(), 0);
    EXPECT_TRUE(work.lines.empty());
    // clearing keeps the definitions
    doc.Numerix.setDefinitions(kFvFm);
    doc.Numerix.clear();
    EXPECT_FALSE(doc.Numerix.isEmpty());
    TExpData fresh;
    EXPECT_TRUE(fresh.Numerix.isEmpty());
}

TEST_F(NumerixTest, DefinitionsAreStoredAndOpeningRecomputesThePictures) {
    vxtest::TempDir dir;
    fillDocument();
    doc.Numerix.setDefinitions(kFvFm);
    doc.Numerix.compute();
    const std::string path = dir / "n.tar";
    ko::TTarStorage tar;
    for (int pass = 0; pass < 2; ++pass) {
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
    }
    ko::TXmlNode* numerix = (*(*fsdataNode(&doc.tree()))["ANALYSE"])["NUMERIX"];
    EXPECT_EQ(numerix->attributes().count(), 1);
    EXPECT_EQ(numerix->attributes()["file"]->asString(), "/result/numerix.nmx");
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./result/numerix.nmx | xmllint --xpath 'count(//FORMULA)' -"),
              "4\n");
    TExpData back;
    tar.openRead(path);
    back.load(&tar);
    tar.close();
    ASSERT_EQ(back.Numerix.pictures().count(), 4);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t o = 0; o < 2; ++o) {
            const ko::TAreaResult x = doc.Numerix.pictures().getAreaResult(i, o);
            const ko::TAreaResult y = back.Numerix.pictures().getAreaResult(i, o);
            EXPECT_EQ(x.mean, y.mean);
            EXPECT_EQ(x.average, y.average);
            EXPECT_EQ(x.stdDev, y.stdDev);
        }
    ko::TFloatMatrix a, b;
    ASSERT_TRUE(doc.Numerix.pictures().getMatrix(2, a));
    ASSERT_TRUE(back.Numerix.pictures().getMatrix(2, b));
    ASSERT_EQ(a.count(), b.count());
    for (int64_t k = 0; k < a.count(); ++k) EXPECT_EQ(a.elements()[k], b.elements()[k]);
}

}  // namespace
