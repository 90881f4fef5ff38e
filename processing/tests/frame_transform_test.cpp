// The frame-correction chain: each link on frames with known pixels, the
// settings that switch the links, and the calibrations' round trip through
// an experiment archive (listed by GNU tar, data.xml checked by xmllint).
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "base/storage/storage.h"
#include "base/storage/tar_storage.h"
#include "base/tests/python_util.h"
#include "base/tests/test_util.h"
#include "base/xml/xml_tree.h"
#include "config/dynvar.h"
#include "config/typed_vars.h"
#include "experiment/tests/exp_test_util.h"
#include "imaging/histogram.h"
#include "processing/frame_transform.h"

using namespace verdilux;
using vxtest::flatFrame;

namespace {

// Stores v low byte first at byte offset 2 * x, so it fits frames of 2 bytes a pixel and no
// others: 4000 is 0x0FA0 and becomes 0xA0, 0x0F. Neither x nor y is checked against the frame's
// size.
void setPixel(ko::TFrameData& f, int32_t x, int32_t y, uint16_t v) {
    uint8_t* p = f.getRow(y) + 2 * x;
    p[0] = uint8_t(v & 0xff);
    p[1] = uint8_t(v >> 8);
}

// Frames and their light states held by the test.
struct Source {
    // An index means the same frame here and in states, so both vectors have to grow and be
    // cleared together.
    std::vector<std::unique_ptr<ko::TFrameData>> frames;
    std::vector<int32_t> states;
    // The chain reads its frames through this, so a bad index surfaces from chain.frame and
    // chain.pixel as this exception; the pass-through test expects its text.
    const ko::TFrameData* raw(int32_t i) const {
        if (i < 0 || i >= int32_t(frames.size())) throw Exception("Error");
        return frames[size_t(i)].get();
    }
    // Takes ownership of f, so callers pass a frame made with new. The result is the index that
    // the chain's calls take.
    int32_t add(ko::TFrameData* f, int32_t state = 0) {
        frames.emplace_back(f);
        states.push_back(state);
        return int32_t(frames.size()) - 1;
    }
    // Both callbacks hold this Source by pointer and look frames up at call time. The Source must
    // therefore outlive the chain and stay at its address, while frames added after the chain was
    // made are still found. Unlike raw, the state callback does no range check of its own.
    TCorrectionChain chain() const {
        return TCorrectionChain([this](int32_t i) { return raw(i); }, [this](int32_t i) { return states[size_t(i)]; });
    }
};

// A frame with a gradient: values 600 + 7 * x + 13 * y, one dark pixel.
ko::TFrameData* gradient(int32_t w, int32_t h) {
    auto* f = new ko::TFrameData(w, h, 12, 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) setPixel(*f, x, y, uint16_t(600 + 7 * x + 13 * y));
    // Far below the rest, so that a factor of mean / 3 would be huge and has to run into the limit
    // of 4. It also lies under the 512 where meanOf starts.
    setPixel(*f, 0, 0, 3);
    return f;
}

// Mostly 2000, one pixel at 600 and one at 3000: a calibration frame of a
// few pixels that still has values to level to.
ko::TFrameData* spread(int32_t w, int32_t h) {
    ko::TFrameData* f = flatFrame(w, h, 2000);
    setPixel(*f, 0, 0, 600);
    setPixel(*f, w - 1, h - 1, 3000);
    return f;
}

// Works out the expected mean from the same histogram classes as the imaging code. The range
// starts at 512 unless the histogram's lower limit is higher, which keeps the dark pixel of
// gradient() out of the mean.
float meanOf(const ko::TFrameData& f) {
    ko::TFloatMatrix m;
    m.createFrom(f);
    ko::THistogram h;
    h.compute(m, ko::THistogram::suggestBinCount(m.count()));
    float lo = 0, hi = 0;
    h.getLimits(lo, hi);
    return THistogramAnalyzer::meanBetween(h, lo >= 512 ? lo : 512, hi);
}

class ChainTest : public vxtest::ExperimentTest {
protected:
    // Runs after the test body's locals are gone, so a Settings has already left the variable tree
    // when the root is destroyed. Resetting the maker keeps a chain installed by DocumentChainTest
    // from reaching later tests.
    void TearDown() override {
        setFrameChainMaker(nullptr);
        var::destroyRoot();
        vxtest::ExperimentTest::TearDown();
    }
    // A fixture member rather than a local, so it outlives the chains that test bodies make from
    // it and that point back to it.
    Source src;
    vxtest::TempDir dir;
};

// The three settings below "cfg.experiment", all false at the start.
struct Settings {
    // Links from the root downwards, and gives the three leaves their value before they join the
    // tree, so they appear there already false. Tests create a Settings before the chain that is
    // to find it.
    Settings() {
        cfg.setParent(var::root());
        experiment.setParent(&cfg);
        for (ko::TBoolVar* v : {&pixels, &objective, &chlorophyl}) {
            v->set(false);
            v->setParent(&experiment);
        }
    }
    // Detaches the leaves first and cfg last, so that the tree under var::root() keeps no link to
    // members about to be destroyed.
    ~Settings() {
        for (ko::TBoolVar* v : {&pixels, &objective, &chlorophyl}) v->setParent(nullptr);
        experiment.setParent(nullptr);
        cfg.setParent(nullptr);
    }
    ko::TDynVar cfg{"cfg"};
    ko::TDynVar experiment{"experiment"};
    // In the tests below, pixels switches the bad-pixel link, objective the light link and
    // chlorophyl the chlorophyll matrix.
    ko::TBoolVar pixels{"pixels-correction"};
    ko::TBoolVar objective{"objective-calibration"};
    ko::TBoolVar chlorophyl{"chlorophyl-calibration"};
};

TEST_F(ChainTest, LightFactorsLevelTheFieldAndNeverExceedFour) {
    std::unique_ptr<ko::TFrameData> cal(gradient(40, 30));
    const float mean = meanOf(*cal);
    // Pixels other than the dark one run from 607 to 1250, so a mean at or below 600 would show
    // that the setup is wrong, before any factor is judged.
    ASSERT_GT(mean, 600.0f);
    TLightTransform t(nullptr, [](int32_t) { return 1; });
    t.setCalibration(*cal, 1);
    ASSERT_TRUE(t.valid());
    const ko::TFloatMatrix& m = t.getCalibrationMatrix();
    ASSERT_EQ(m.width(), 40);
    ASSERT_EQ(m.height(), 30);
    EXPECT_EQ(*m.at(0, 0), 4.0f);  // the dark pixel: mean / (mean * 0.25)

    // every factor against numpy's mean / max(v, mean / 4)
    vxtest::TempDir d;
    const std::string values = d / "v.bin", factors = d / "f.bin";
    ko::TFloatMatrix raw;
    raw.createFrom(*cal);
    {
        FILE* a = std::fopen(values.c_str(), "wb");
        // Both matrices are dumped as plain 4-byte floats in element order, so numpy can compare
        // them position by position without knowing the width.
        std::fwrite(raw.elements(), 4, size_t(raw.count()), a);
        std::fclose(a);
        FILE* b = std::fopen(factors.c_str(), "wb");
        std::fwrite(m.elements(), 4, size_t(m.count()), b);
        std::fclose(b);
    }
    // to_string keeps six decimals. For a mean near 925, where neighbouring floats are about
    // 0.00006 apart, that is enough for np.float32 to get the same float back.
    const std::string script = "import numpy as np\n"
                               "v = np.fromfile('" + values + "', dtype='<f4')\n"
                               "f = np.fromfile('" + factors + "', dtype='<f4')\n"
                               "mean = np.float32(" + std::to_string(mean) + ")\n"
                               "e = mean / np.maximum(v, mean * np.float32(0.25))\n"
                               "print(np.allclose(f, e, rtol=1e-6, atol=0), f.max() <= 4, np.sum(f == 4))\n";
    // With a mean near 925 the floor is near 231. The dark pixel alone lies below it, hence
    // exactly one factor of 4.
    EXPECT_EQ(vxtest::runPython(script), "True True 1\n");
}

TEST_F(ChainTest, ACalibrationWithNothingAbove512IsInvalidAndSaysSo) {
    vxtest::LogCapture log;
    TLightTransform t(nullptr, [](int32_t) { return 1; });
    std::unique_ptr<ko::TFrameData> dark(flatFrame(8, 8, 300));
    // All pixels are 300, so no value is left from 512 upwards to take a mean of. The call does
    // not throw: the outcome shows in valid() and in one log line, which is why the capture starts
    // before it.
    t.setCalibration(*dark, 1);
    EXPECT_FALSE(t.valid());
    EXPECT_EQ(log.texts("TFrameTransform").size(), 1u);
}

TEST_F(ChainTest, LightMasksSelectTheFramesTheyCorrect) {
    std::unique_ptr<ko::TFrameData> cal(gradient(16, 8));
    // The rows follow one rule: the low bits of the state must not be zero and must all lie within
    // the mask. State 3 is therefore refused by masks 1 and 2 but taken by 3, state 1 is taken by
    // 1 and 3, and the high bit in 0x10001 does not count.
    const struct {
        int32_t state;
        bool byMask1, byMask2, byMask3;
    } cases[] = {
        {0, false, false, false}, {1, true, false, true},        {2, false, true, true},
        {3, false, false, true},  {4, false, false, false},      {0x10001, true, false, true},
    };
    for (const auto& c : cases) src.add(flatFrame(16, 8, 1000), c.state);
    TCorrectionChain chain = src.chain();
    TLightTransform mask3(nullptr, [&](int32_t i) { return src.states[size_t(i)]; });
    mask3.setCalibration(*cal, 3);
    TLightTransform mask0(nullptr, [&](int32_t i) { return src.states[size_t(i)]; });
    mask0.setCalibration(*cal, 0);
    chain.addLightTransform(*cal, 1);
    std::unique_ptr<ko::TFrameData> cal2(gradient(16, 8));
    // The first calibration holds 600 + 35 + 65 = 700 at this place. With 4000 the second gets a
    // clearly different factor there, so the product shows which of the two was applied.
    setPixel(*cal2, 5, 5, 4000);
    chain.addLightTransform(*cal2, 2);
    const float f1 = *chain.lights().item(0)->getCalibrationMatrix().at(5, 5);
    const float f2 = *chain.lights().item(1)->getCalibrationMatrix().at(5, 5);
    ASSERT_NE(f1, f2);
    for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
        const auto& c = cases[i];
        ko::TFloatMatrix out;
        chain.frame(i, out);
        const float expect = 1000.0f * (c.byMask1 ? f1 : 1.0f) * (c.byMask2 ? f2 : 1.0f);
        EXPECT_FLOAT_EQ(*out.at(5, 5), expect) << c.state;
        EXPECT_FLOAT_EQ(chain.pixel(i, 5, 5), expect) << c.state;
        EXPECT_EQ(mask3.useFrame(i), c.byMask3) << c.state;
        EXPECT_FALSE(mask0.useFrame(i)) << c.state;
        // readers may take the stored pixels of the frames no mask corrects
        EXPECT_EQ(chain.passesRaw(i), !c.byMask1 && !c.byMask2) << c.state;
    }
    // a calibration for a listed mask replaces the old one
    chain.addLightTransform(*cal, 2);
    // The count stays at 2, and item 1 now gives the factor of the first calibration, so the
    // replacement took the old entry's place in the list.
    EXPECT_EQ(chain.lights().count(), 2);
    EXPECT_FLOAT_EQ(*chain.lights().item(1)->getCalibrationMatrix().at(5, 5), f1);
}

TEST_F(ChainTest, LinksWithoutCalibrationPassFramesThrough) {
    std::unique_ptr<ko::TFrameData> f(gradient(6, 4));
    src.add(new ko::TFrameData(*f), 1);
    TCorrectionChain chain = src.chain();
    ko::TFloatMatrix raw, out;
    raw.createFrom(*f);
    chain.frame(0, out);
    EXPECT_EQ(std::vector<float>(out.elements(), out.elements() + out.count()),
              std::vector<float>(raw.elements(), raw.elements() + raw.count()));
    EXPECT_FALSE(chain.lights().valid());
    EXPECT_FALSE(chain.badPixels().valid());
    EXPECT_FALSE(chain.chlorophyl().valid());
    EXPECT_TRUE(chain.passesRaw(0));
    // Index 1 is one past the single frame and -1 lies before it. Source::raw throws for both, and
    // the chain lets the exception through.
    EXPECT_EQ(vxtest::errorOf([&] { chain.frame(1, out); }), "Error");
    EXPECT_EQ(vxtest::errorOf([&] { chain.pixel(-1, 0, 0); }), "Error");

    // a chlorophyll matrix of another size leaves the frame as it is
    ko::TFloatMatrix other(4, 6);
    for (int64_t k = 0; k < other.count(); ++k) other.elements()[k] = 2.0f;
    chain.setChlorophylMatrix(other);
    // Valid means that a matrix is present, not that it fits the frame at hand. The fit is decided
    // frame by frame.
    EXPECT_TRUE(chain.chlorophyl().valid());
    chain.frame(0, out);
    EXPECT_EQ(*out.at(3, 2), *raw.at(3, 2));
    ko::TFloatMatrix same(6, 4);
    for (int64_t k = 0; k < same.count(); ++k) same.elements()[k] = 2.0f;
    chain.setChlorophylMatrix(same);
    chain.frame(0, out);
    // The raw value is 600 + 21 + 26 = 647, which gives 1294. Doubling is exact in floats, so
    // plain equality holds.
    EXPECT_EQ(*out.at(3, 2), 2.0f * *raw.at(3, 2));
    EXPECT_EQ(chain.pixel(0, 3, 2), 2.0f * *raw.at(3, 2));
    EXPECT_FALSE(chain.passesRaw(0));
}

TEST_F(ChainTest, BadPixelsTakeTheMeanOfTheirRawNeighbours) {
    // 12 bits: the threshold is 4096 / 3 = 1365
    auto* bad = flatFrame(6, 5, 1364);
    // Exactly on the threshold and marked, while the 1364 around it is not: the comparison
    // includes the threshold itself.
    setPixel(*bad, 2, 2, 1365);
    setPixel(*bad, 3, 2, 4000);  // adjacent to (2, 2)
    setPixel(*bad, 0, 1, 2000);  // first column
    setPixel(*bad, 5, 4, 2000);  // last column, last row
    std::unique_ptr<ko::TFrameData> badFrame(bad);
    auto* f = new ko::TFrameData(6, 5, 12, 2);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) setPixel(*f, x, y, uint16_t(100 * y + x));
    src.add(f);
    TCorrectionChain chain = src.chain();
    chain.buildBadPixelMask(*badFrame);
    const ko::TByteMatrix& mask = chain.badPixels().mask();
    int marked = 0;
    // The mask holds 1 for a marked pixel and 0 elsewhere, so the sum is the number of marked
    // pixels.
    for (int64_t k = 0; k < mask.count(); ++k) marked += mask.elements()[k];
    EXPECT_EQ(marked, 4);
    EXPECT_EQ(*mask.at(2, 2), 1);
    auto v = [](int32_t x, int32_t y) { return float(100 * y + x); };
    // Neighbours are read from the raw frame, so the result does not depend on the order in which
    // bad pixels are handled. Beyond an edge the neighbour on the opposite side stands in. For (5,
    // 4) that gives (404 + 404 + 305 + 305) / 4 = 354.5 in place of 405.
    const struct {
        int32_t x, y;
        float expect;
    } cases[] = {
        {2, 2, (v(1, 2) + v(3, 2) + v(2, 1) + v(2, 3)) * 0.25f},  // includes the raw bad neighbour
        {3, 2, (v(2, 2) + v(4, 2) + v(3, 1) + v(3, 3)) * 0.25f},
        {0, 1, (v(1, 1) + v(1, 1) + v(0, 0) + v(0, 2)) * 0.25f},  // column 1 counts twice
        {5, 4, (v(4, 4) + v(4, 4) + v(5, 3) + v(5, 3)) * 0.25f},
        {1, 1, v(1, 1)},
    };
    ko::TFloatMatrix out;
    chain.frame(0, out);
    EXPECT_FALSE(chain.passesRaw(0));
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(*out.at(c.x, c.y), c.expect) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(chain.pixel(0, c.x, c.y), c.expect) << c.x << "," << c.y;
    }

    // a frame of another size is left alone, and so is everything under a
    // mask narrower than 2 pixels
    src.add(flatFrame(5, 5, 7));
    chain.frame(1, out);
    EXPECT_EQ(*out.at(2, 2), 7.0f);
    EXPECT_EQ(chain.pixel(1, 2, 2), 7.0f);
    EXPECT_TRUE(chain.passesRaw(1));
    src.add(flatFrame(1, 5, 9));
    // 4000 is over the threshold and the size matches the frame just added, so the width of 1 is
    // what keeps the correction away: there is no column beside the pixel to read.
    std::unique_ptr<ko::TFrameData> thin(flatFrame(1, 5, 4000));
    chain.buildBadPixelMask(*thin);
    chain.frame(2, out);
    EXPECT_EQ(*out.at(0, 3), 9.0f);
    EXPECT_EQ(chain.pixel(2, 0, 3), 9.0f);
    EXPECT_TRUE(chain.passesRaw(2));
    // a mask of the frame's size that marks nothing changes nothing
    std::unique_ptr<ko::TFrameData> clean(flatFrame(6, 5, 0));
    chain.buildBadPixelMask(*clean);
    // A mask that marks nothing is still valid. passesRaw looks at whether the mask would change
    // the frame, not just at whether there is one.
    EXPECT_TRUE(chain.badPixels().valid());
    EXPECT_TRUE(chain.passesRaw(0));
}

TEST_F(ChainTest, SettingsSwitchTheLinksFromTheirStartValueOn) {
    std::unique_ptr<ko::TFrameData> cal(spread(6, 4));
    // Apart from the 2000 around it, so that this pixel has a factor of its own for the checks at
    // (4, 1).
    setPixel(*cal, 4, 1, 1700);
    std::unique_ptr<ko::TFrameData> bad(flatFrame(6, 4, 0));
    setPixel(*bad, 2, 2, 4000);
    auto* f = new ko::TFrameData(6, 4, 12, 2);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) setPixel(*f, x, y, uint16_t(1000 + 10 * x + y));
    src.add(f, 1);
    // Made before the chain, so the chain can take over the false start values. The bad-pixel
    // setting is not touched before the first check, which therefore rests on its start value.
    Settings s;
    TCorrectionChain chain = src.chain();
    chain.addLightTransform(*cal, 1);
    chain.buildBadPixelMask(*bad);
    ko::TFloatMatrix m(6, 4);
    for (int64_t k = 0; k < m.count(); ++k) m.elements()[k] = 3.0f;
    chain.setChlorophylMatrix(m);  // the camera switches it on
    // Setting the matrix turned the link on although the variable is false. Going to true and back
    // gives the chain a change to false to follow.
    s.chlorophyl.set(true);
    s.chlorophyl.set(false);

    // all three false (the bad-pixel one never changed): the raw frame
    ko::TFloatMatrix out;
    chain.frame(0, out);
    EXPECT_EQ(*out.at(2, 2), 1022.0f);
    EXPECT_EQ(*out.at(4, 1), 1041.0f);
    EXPECT_TRUE(chain.passesRaw(0));

    s.pixels.set(true);
    EXPECT_FALSE(chain.passesRaw(0));
    chain.frame(0, out);
    EXPECT_EQ(*out.at(2, 2), (1012.0f + 1032.0f + 1021.0f + 1023.0f) * 0.25f);
    // (4, 1) is not marked, so the bad-pixel link leaves it at 1000 + 40 + 1 = 1041.
    EXPECT_EQ(*out.at(4, 1), 1041.0f);
    s.pixels.set(false);
    s.objective.set(true);
    EXPECT_FALSE(chain.passesRaw(0));
    s.pixels.set(true);
    const float light = *chain.lights().item(0)->getCalibrationMatrix().at(4, 1);
    ASSERT_TRUE(chain.lights().valid());
    chain.frame(0, out);
    EXPECT_EQ(*out.at(4, 1), 1041.0f * light);
    s.pixels.set(false);
    s.objective.set(false);
    s.chlorophyl.set(true);
    EXPECT_FALSE(chain.passesRaw(0));
    s.pixels.set(true);
    s.objective.set(true);
    chain.frame(0, out);
    // The comparison is exact, so the expected value multiplies in the chain's order: first the
    // light factor, then the chlorophyll one.
    EXPECT_EQ(*out.at(4, 1), 1041.0f * light * 3.0f);
    EXPECT_EQ(chain.pixel(0, 4, 1), 1041.0f * light * 3.0f);

    // no longer watching: changes are not followed
    chain.stopWatching();
    // The chain has taken its handlers off the variables, so setting chlorophyl to false below
    // goes unnoticed and the factor 3 stays.
    EXPECT_EQ(s.pixels.handlerCount(), 0u);
    s.chlorophyl.set(false);
    chain.frame(0, out);
    EXPECT_EQ(*out.at(4, 1), 1041.0f * light * 3.0f);
    // Watching again also reads the present values: the factor 3 goes at once, though the variable
    // changed while nobody was listening.
    chain.watchSettings();
    chain.frame(0, out);
    EXPECT_EQ(*out.at(4, 1), 1041.0f * light);
}

TEST_F(ChainTest, ElementsAreWrittenAsStoredAndOddOnesAreSkipped) {
    ko::TDirStorage storage;
    storage.openWrite(dir.path());
    ko::TXmlNode root("", "");
    auto* fs = new ko::TXmlNode("FSDATA", "");
    root.add(fs);
    auto* chl = new ko::TXmlNode("CHLOROPHYL", "");
    // The extra attribute and the OLD child are leftovers that save has to clear away; afterwards
    // the element holds its "file" attribute and nothing else.
    chl->attributes().add(new ko::TXmlAttr("extra", "1"));
    chl->attributes().add(new ko::TXmlAttr("file", ""));
    chl->add(new ko::TXmlNode("OLD", ""));
    fs->add(chl);
    auto* bp = new ko::TXmlNode("BADPIXELS", "");
    bp->attributes().add(new ko::TXmlAttr("file", ""));
    fs->add(bp);

    src.add(flatFrame(4, 4, 1000), 1);
    TCorrectionChain chain = src.chain();
    // empty "file": nothing to read, nothing changes
    chain.load(&storage, &root, bp, chl = (*fs)["CHLOROPHYL"]);
    EXPECT_FALSE(chain.badPixels().valid());
    ko::TFloatMatrix m(4, 4);
    for (int64_t k = 0; k < m.count(); ++k) m.elements()[k] = 0.5f;
    chain.setChlorophylMatrix(m);
    std::unique_ptr<ko::TFrameData> cal(spread(4, 4));
    chain.addLightTransform(*cal, 1);
    ASSERT_TRUE(chain.lights().valid());
    chain.save(&storage, &root, bp, chl);
    EXPECT_EQ(chl->attributes().count(), 1);
    EXPECT_EQ(chl->count(), 0);
    EXPECT_EQ(chl->attributes()["file"]->asString(), "calibrationChlorophyl");
    // The test never made a CALIBRATION element, so save has added it under FSDATA.
    ko::TXmlNode* light = (*(*fs)["CALIBRATION"])[0];
    EXPECT_EQ(light->getName(), "LIGHT");
    EXPECT_EQ(light->attributes()["file"]->asString(), "calibration1");
    EXPECT_EQ(light->attributes()["mask"]->asString(), "1");

    // a LIGHT whose member is missing is left out (saved, it would be an
    // empty frame no later opening reads); other children of CALIBRATION
    // are skipped
    auto* lost = new ko::TXmlNode("LIGHT", "");
    // No member of this name was written to the storage, so load finds the LIGHT element but
    // nothing behind it.
    lost->attributes().add(new ko::TXmlAttr("file", "calibration2"));
    lost->attributes().add(new ko::TXmlAttr("mask", "2"));
    (*fs)["CALIBRATION"]->add(lost);
    (*fs)["CALIBRATION"]->add(new ko::TXmlNode("NOTE", ""));
    storage.close();
    storage.openRead(dir.path());
    chain.load(&storage, &root, bp, chl);
    EXPECT_EQ(chain.lights().count(), 1);
    EXPECT_EQ(chain.lights().item(0)->mask(), 1);
    EXPECT_TRUE(chain.lights().valid());
    EXPECT_TRUE(chain.chlorophyl().valid());
    // a member of another class
    bp->attributes()["file"]->setValue("calibration1");
    // calibration1 holds a frame where a byte matrix is expected. Unlike a LIGHT without its
    // member, which is skipped, this stops the load with an error.
    EXPECT_EQ(vxtest::errorOf([&] { chain.load(&storage, &root, bp, chl); }),
              "TStream::loadObject -> Expect TByteMatrix receive TFrameData");
}

// A light calibration that gives no values (3 bytes a pixel, as a file from
// elsewhere in the calibration folder; no pixels) is refused when it is added
// and when an archive holds it, with an error naming the mask: the chain keeps
// the calibrations it has, and what it saves opens again.
TEST_F(ChainTest, UnreadableLightCalibrationsAreRefusedAndNeverSaved) {
    ko::TFrameData wide;
    wide.loadFrom(std::string(VX_TEST_DATA) + "/frame_transform/light_calibration_24bit.mtx");
    ASSERT_EQ(wide.bytesPerPixel(), 3);
    const ko::TFrameData empty(0, 0, 12, 2);
    struct Case {
        const char* what;
        const ko::TFrameData* frame;
    };
    for (const Case c : {Case{"3 bytes a pixel", &wide}, Case{"no pixels", &empty}}) {
        SCOPED_TRACE(c.what);
        vxtest::LogCapture log;
        // src belongs to the fixture and serves both rounds, so it is emptied to let the indices
        // start at 0 again. The chain of the previous round is gone by then.
        src.frames.clear();
        src.states.clear();
        src.add(flatFrame(4, 4, 1000), 1);
        src.add(flatFrame(4, 4, 1000), 2);
        TCorrectionChain chain = src.chain();
        std::unique_ptr<ko::TFrameData> good(spread(4, 4));
        chain.addLightTransform(*good, 1);
        chain.addLightTransform(*c.frame, 1);  // a known mask keeps its frame
        chain.addLightTransform(*c.frame, 2);  // a new one is not listed
        ASSERT_EQ(chain.lights().count(), 1);
        EXPECT_EQ(chain.lights().item(0)->mask(), 1);
        EXPECT_TRUE(chain.lights().valid());
        EXPECT_EQ(chain.lights().item(0)->getCalibrationFrame().bytesPerPixel(), 2);
        int refusals = 0;
        // rfind with position 0 can match at the start of the line and nowhere else, so this
        // counts lines that begin with the refusal. Two are expected, one for mask 1 and one for
        // mask 2.
        for (const std::string& line : log.texts("TFrameTransform"))
            refusals += line.rfind("ERROR addLightTransform -> light calibration of mask ", 0) == 0;
        EXPECT_EQ(refusals, 2);

        // an archive holding one (written by an older build) opens without
        // it, and saves what opens again
        const std::string folder = dir / (std::string("refused-") + (c.frame == &wide ? "wide" : "empty"));
        ko::TDirStorage storage;
        storage.openWrite(folder);
        ko::TXmlNode root("", "");
        auto* fs = new ko::TXmlNode("FSDATA", "");
        root.add(fs);
        auto* bp = new ko::TXmlNode("BADPIXELS", "");
        bp->attributes().add(new ko::TXmlAttr("file", ""));
        fs->add(bp);
        auto* chl = new ko::TXmlNode("CHLOROPHYL", "");
        chl->attributes().add(new ko::TXmlAttr("file", ""));
        fs->add(chl);
        chain.save(&storage, &root, bp, chl);
        {
            ko::iptr<ko::TStream> s = storage.open("/calibration2", "w");
            // Written by hand, because the chain refused this frame and so its save did not store
            // it. The LIGHT element below then makes the archive refer to it.
            ko::TStream::saveObject(*s, *c.frame);
            s->close();
        }
        auto* bad = new ko::TXmlNode("LIGHT", "");
        bad->attributes().add(new ko::TXmlAttr("file", "calibration2"));
        bad->attributes().add(new ko::TXmlAttr("mask", "2"));
        (*fs)["CALIBRATION"]->add(bad);
        storage.openRead(folder);
        TCorrectionChain back = src.chain();
        back.load(&storage, &root, bp, chl);
        ASSERT_EQ(back.lights().count(), 1);
        EXPECT_EQ(back.lights().item(0)->mask(), 1);
        back.save(&storage, &root, bp, chl);
        // CALIBRATION had two LIGHT children before this save. The refused one is gone because
        // save lists what the chain holds, not what the tree held.
        EXPECT_EQ((*fs)["CALIBRATION"]->count(), 1);
        TCorrectionChain again = src.chain();
        again.load(&storage, &root, bp, chl);
        EXPECT_EQ(again.lights().count(), 1);
        EXPECT_TRUE(again.lights().valid());
    }
}

class DocumentChainTest : public ChainTest {
protected:
    void SetUp() override {
        ChainTest::SetUp();
        // Has to come before a test creates its TExpData, so that the document gets a correction
        // chain. ChainTest::TearDown takes the maker away again.
        installFrameChain();
    }
    // frames 0..5 with light states 1, 2, 3, 1, 2, 0
    void record(TExpData& d) {
        TCameraCallback sink;
        d.getSink(sink);
        sink.onMeasureStart();
        const int32_t states[] = {1, 2, 3, 1, 2, 0};
        for (int i = 0; i < 6; ++i) {
            // The event comes before the frame of the same time, so the frame is taken under this
            // light state. The low bits carry the light, as in the mask test above.
            sink.onMeasureEvent(i * 50, 0x10000 | states[i]);
            std::unique_ptr<ko::TFrameData> f(gradient(64, 48));
            // The gradient would give 600 + 70 + 130 = 800 here, so the pixel stands out clearly,
            // and it differs from frame to frame.
            setPixel(*f, 10, 10, uint16_t(3000 + i));  // a hot pixel
            sink.onMeasureFrame(i * 50, 0x10000, f.get());
        }
        sink.onMeasureEnd(0);
    }
    // Flattens the corrected frame row by row: pixel (x, y) is at y * width + x, which the tests
    // below rely on for their indices.
    static std::vector<float> corrected(TExpData& d, int32_t i) {
        ko::TFloatMatrix m;
        d.Frames.getCorrectedFrame(i, m);
        return std::vector<float>(m.elements(), m.elements() + m.count());
    }
};

TEST_F(DocumentChainTest, CalibrationsTravelWithTheArchive) {
    TExpData doc;
    record(doc);
    std::unique_ptr<ko::TFrameData> cal1(gradient(64, 48)), cal2(flatFrame(64, 48, 2000));
    setPixel(*cal2, 3, 3, 1000);
    setPixel(*cal2, 4, 3, 2600);
    doc.addLightTransform(*cal1, 1);
    doc.addLightTransform(*cal2, 2);
    std::unique_ptr<ko::TFrameData> bad(flatFrame(64, 48, 100));
    setPixel(*bad, 10, 10, 4095);
    doc.buildBadPixelMask(*bad);
    auto* chl = new ko::TFloatMatrix(64, 48);
    // Eighths are exact in floats. Row 10 gets 1 + 3 / 8 = 1.375 and row 0 gets exactly 1.
    for (int64_t k = 0; k < chl->count(); ++k) chl->elements()[k] = 1.0f + float(k / 64 % 7) / 8;  // one factor per row
    // chl is handed over to the document here; the test does not free it.
    doc.setChlorophyl(chl, "Act1", 1.0, 2.0);

    std::vector<std::vector<float>> before;
    for (int32_t i = 0; i < doc.Frames.count(); ++i) before.push_back(corrected(doc, i));
    // each link did its part: the hot pixel is gone, the calibrations applied
    ko::TFloatMatrix raw;
    raw.createFrom(*doc.Frames.rawFrame(0));
    // Both pixels lie in row 10 and share its chlorophyll factor. Left alone, the hot pixel would
    // give a ratio of about 3.75; the mean of its neighbours, 800, brings it back to 1.
    EXPECT_NEAR(before[0][10 * 64 + 10] / before[0][10 * 64 + 11], 1.0f, 0.2f);
    // Row 0 has a chlorophyll factor of 1 and the pixel is not marked bad, so a difference here
    // comes from the light calibration.
    EXPECT_NE(before[0][5], raw.elements()[5]);

    const std::string path = dir / "cal.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
    }
    const std::string list = vxtest::shellRun("tar -tvf '" + path + "'");
    for (const char* m : {"./calibration1", "./calibration2", "./badpixels", "./calibrationChlorophyl"})
        EXPECT_NE(list.find(m), std::string::npos) << m << "\n" << list;
    // xmllint --noout prints nothing for a well-formed document, so the output is just the echo.
    EXPECT_EQ(vxtest::shellRun("tar -xOf '" + path + "' ./data.xml | xmllint --noout - && echo ok"), "ok\n");
    const std::string xml = vxtest::shellRun("tar -xOf '" + path + "' ./data.xml");
    EXPECT_NE(xml.find("file=\"calibration2\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("mask=\"2\""), std::string::npos) << xml;

    TExpData back;
    {
        ko::TTarStorage tar;
        tar.openRead(path);
        back.load(&tar);
        tar.close();
    }
    ASSERT_EQ(back.Frames.count(), doc.Frames.count());
    // Compared without tolerance: the calibrations must come back from the archive so exactly that
    // every corrected float is the same.
    for (int32_t i = 0; i < back.Frames.count(); ++i) EXPECT_EQ(corrected(back, i), before[size_t(i)]) << i;
    // Frame 1 has light state 2, and (3, 3) is where its calibration holds 1000 instead of 2000.
    // The single-pixel path must agree there with the whole frame from before saving.
    EXPECT_EQ(back.Frames.getCorrectedPixel(1, 3, 3), before[1][3 * 64 + 3]);
}

TEST_F(DocumentChainTest, AnArchiveWithoutCalibrationsLoadsEmptyOnes) {
    TExpData doc;
    record(doc);
    const std::string path = dir / "plain.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        doc.save(&tar);
        tar.close();
    }
    // an older archive: no calibration elements at all
    const std::string xml = vxtest::shellRun("tar -xOf '" + path + "' ./data.xml");
    ko::TXmlTree tree;
    tree.loadFromString(xml);
    ko::TXmlNode* fs = tree["FSDATA"];
    for (const char* n : {"CALIBRATION", "CHLOROPHYL", "BADPIXELS"})
        if (fs->indexOf(n) >= 0) fs->remove(n);
    vxtest::TempDir unpacked;
    ASSERT_EQ(vxtest::shellRun("tar -xf '" + path + "' -C '" + unpacked.path() + "'"), "");
    {
        ko::TFStream out(unpacked / "data.xml", "w");
        tree.write(out, 0);
        out.close();
    }
    const std::string old = dir / "old.tar";
    // Packed from inside the folder, so members keep the ./ prefix seen in the listing above.
    // old.tar is written to another folder and cannot end up inside itself.
    ASSERT_EQ(vxtest::shellRun("cd '" + unpacked.path() + "' && tar -cf '" + old + "' ."), "");

    TExpData back;
    ko::TTarStorage tar;
    tar.openRead(old);
    back.load(&tar);
    tar.close();
    ko::TFloatMatrix raw;
    raw.createFrom(*back.Frames.rawFrame(2));
    // Frame 2 was recorded under light state 3, yet without calibrations its corrected values
    // equal the raw ones.
    EXPECT_EQ(corrected(back, 2), std::vector<float>(raw.elements(), raw.elements() + raw.count()));
    ko::TXmlNode* bfs = back.tree()["FSDATA"];
    for (const char* n : {"CHLOROPHYL", "BADPIXELS"}) {
        // Load has put the two missing elements back into the tree with an empty "file", the form
        // that stands for no calibration.
        ASSERT_GE(bfs->indexOf(n), 0) << n;
        EXPECT_EQ((*bfs)[n]->attributes()["file"]->asString(), "") << n;
    }
}

}  // namespace

namespace {

TEST_F(ChainTest, FramesReadOnAWorkerWhileCalibrationsChange) {
    std::unique_ptr<ko::TFrameData> cal(spread(32, 16)), bad(flatFrame(32, 16, 0));
    setPixel(*bad, 3, 3, 4000);
    src.add(flatFrame(32, 16, 1000), 1);
    TCorrectionChain chain = src.chain();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The thread uses the chain, the counters and the frame by reference, so it has to be joined
    // before any of these locals goes away.
    std::thread reader([&] {
        ko::TFloatMatrix out;
        while (!stop.load()) {
            chain.frame(0, out);
            // whatever the calibrations are, the frame is whole
            if (out.width() != 32 || out.height() != 16) ADD_FAILURE() << out.width();
            chain.pixel(0, 3, 3);
            reads.fetch_add(1);
        }
    });
    ko::TFloatMatrix m(32, 16);
    for (int64_t k = 0; k < m.count(); ++k) m.elements()[k] = 1.5f;
    // Runs at least 50 rounds, and longer until the reader has finished 10 passes, so that a slow
    // thread start cannot let the changes end before any read took place.
    for (int round = 0; round < 50 || reads.load() < 10; ++round) {
        // Cycles through masks 1, 2 and 3. The frame has state 1, so masks 1 and 3 apply to it and
        // 2 does not: the set of active links changes under the reader.
        chain.addLightTransform(*cal, 1 + round % 3);
        chain.buildBadPixelMask(*bad);
        chain.setChlorophylMatrix(m);
        // Clears after rounds 0, 7, 14 and so on, so the reader also meets a chain that has just
        // lost all its calibrations.
        if (round % 7 == 0) chain.clear();
    }
    stop.store(true);
    reader.join();
    EXPECT_GE(reads.load(), 10);
}

}  // namespace
