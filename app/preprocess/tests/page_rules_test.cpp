/*
 * Checks the decisions of the Pre-processing page as plain functions and small state objects,
 * without any controls: which controls are enabled, when a mode change starts a detection, which
 * value ranges apply, and what the area menu offers. The display half covers texts, palette
 * indices, painting into a bitmap and the layout switch, including infinite and NaN values.
 * Several tests carry one object through successive steps, so the order of their statements
 * matters.
 */
#include "app/preprocess/page_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/preprocess/display_rules.h"
#include "base/tests/test_util.h"
#include "imaging/shape.h"
#include "imaging/shape_list.h"

using namespace verdilux;

namespace {

TEST(PreprocEnabling, TableOfFacts) {
    // One set of facts is built up through the whole test, so each block also relies on the facts
    // set before it.
    TPreprocFacts f;
    TPreprocEnabling e = preprocEnabling(f);
    EXPECT_FALSE(e.general);
    EXPECT_FALSE(e.contrast);
    EXPECT_FALSE(e.adjustIntervals);
    // the calibration boxes follow their transforms whatever the experiment
    f.lightCalibrationValid = true;
    EXPECT_TRUE(preprocEnabling(f).calibration);
    // The light calibration alone enables the calibration boxes but not the chlorophyll one.
    EXPECT_FALSE(preprocEnabling(f).chlorophyll);

    f.experimentNotEmpty = true;
    e = preprocEnabling(f);
    EXPECT_TRUE(e.general);
    EXPECT_FALSE(e.shapeTools);
    EXPECT_TRUE(e.adjustIntervals);  // Auto: always
    EXPECT_FALSE(e.eraseShapeAll);

    f.manual = true;
    e = preprocEnabling(f);
    EXPECT_TRUE(e.shapeTools);
    EXPECT_FALSE(e.adjustIntervals);  // Manual without shapes
    EXPECT_FALSE(e.eraseShape);

    f.currentShapes = 1;
    e = preprocEnabling(f);
    EXPECT_TRUE(e.adjustIntervals);
    EXPECT_TRUE(e.eraseShape);
    EXPECT_TRUE(e.eraseShapeAll);

    // "Contrast" follows the position of the selected item, not the kind
    f.firstSourceSelected = true;
    f.hasSubtractCheckpoint = true;
    f.hasAreas = true;
    f.firstFrameTimeNonZero = true;
    e = preprocEnabling(f);
    EXPECT_TRUE(e.contrast);
    EXPECT_TRUE(e.subtract);
    EXPECT_TRUE(e.selectOnly);
    EXPECT_TRUE(e.logTime);
}

TEST(PreprocRules, EditModeCodesFollowTheButtons) {
    // The numbers are written out, so a change to any tool's code fails here.
    const std::pair<TShapeTool, uint8_t> table[] = {
        {TShapeTool::circle, 0},    {TShapeTool::rectangle, 1}, {TShapeTool::polygon, 2}, {TShapeTool::pie, 3},
        {TShapeTool::erase, 4},     {TShapeTool::moveShape, 5}, {TShapeTool::moveAll, 6}};
    for (const auto& [tool, code] : table) EXPECT_EQ(editModeCode(tool), code);
}

TEST(PreprocRules, OnlyTheFirstModeChangeAfterArmingDetects) {
    TSelectionMode m;
    EXPECT_TRUE(m.change(true));
    EXPECT_EQ(m.mode(), 1);
    // Set while the mode is 1. Mode 0 then still answers false, and returning to mode 1 brings the
    // true back.
    m.setBoundaries(true);
    EXPECT_FALSE(m.change(false));
    EXPECT_FALSE(m.boundaries());  // remembered per mode
    EXPECT_FALSE(m.change(true));
    EXPECT_TRUE(m.boundaries());
    // Arming again makes the next change report a detection, whichever mode it goes to.
    m.armDetection();
    EXPECT_TRUE(m.change(false));
}

TEST(PreprocRules, DetectionRange) {
    struct Case {
        bool contrast;
        float min, max;
        int32_t full;
        float lo, hi;
    } cases[] = {
        {true, 12.5f, 800.25f, 4096, 12.5f, 800.25f},
        {false, 12.5f, 800.25f, 4096, 0.0f, 4096.0f},
        {false, -7.5f, 20000.75f, 16384, -7.0f, 20000.0f},
        {false, 3.0f, 9.5f, 0, 0.0f, 9.0f},  // a picture: full scale 0
    };
    // With contrast on, the frame's own limits pass through unchanged. Otherwise the range runs
    // from 0 to the full scale and is widened by values outside it, with the fraction cut towards
    // zero: -7.5 becomes -7 and 20000.75 becomes 20000.
    for (const Case& c : cases) {
        float lo = 0, hi = 0;
        detectionRange(c.contrast, c.min, c.max, c.full, lo, hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(PreprocRules, AreaMenuAndRelease) {
    EXPECT_TRUE(popupOnRelease(true, false));
    EXPECT_FALSE(popupOnRelease(true, true));
    EXPECT_FALSE(popupOnRelease(false, false));
    // The bits passed in are kept; the first flag adds 8 and the second 16, so 1 becomes 9.
    EXPECT_EQ(releaseShift(1, true, false), 1 | 8);
    EXPECT_EQ(releaseShift(0, false, true), 16);

    TAreaMenu m = prepareAreaMenu(false, 2, 0, false);
    EXPECT_FALSE(m.rename);  // outside the mask
    EXPECT_FALSE(m.remove);  // Auto
    EXPECT_TRUE(m.copy);
    m = prepareAreaMenu(true, 0, 3, true);
    EXPECT_TRUE(m.rename);
    EXPECT_TRUE(m.remove);
    EXPECT_TRUE(m.removeAll);
    // Manual mode alone does not offer removal: with both indices at -1 there is no area to
    // remove.
    EXPECT_FALSE(prepareAreaMenu(true, -1, -1, false).remove);
    EXPECT_FALSE(prepareAreaMenu(true, -1, -1, false).rename);  // no valid mask
}

TEST(PreprocRules, DetectedNamesOnlyForIndicesBothListsHold) {
    TShapeList detected, manual;
    for (const char* n : {"A", "B", "C"}) {
        auto* s = new TRectangleShape;
        s->name = n;
        detected.append(s);
    }
    for (const char* n : {"x", "y"}) {
        auto* s = new TRectangleShape;
        s->name = n;
        manual.append(s);
    }
    // Three detected names meet two manual shapes, so only indices 0 and 1 are copied and the
    // manual list does not grow.
    copyDetectedNames(&detected, &manual);
    EXPECT_EQ(manual.get(0)->name, "A");
    EXPECT_EQ(manual.get(1)->name, "B");
    EXPECT_EQ(detected.get(2)->name, "C");
    copyDetectedNames(nullptr, &manual);  // no result: nothing
}

TEST(PreprocRules, MasksAreListedOnceWhateverTheNumberOfLoads) {
    vxtest::TempDir dir;
    const std::string path = dir / "masks.xml";
    {
        // The inner scope closes the stream, so the whole text is on disk before load reads it.
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?>\n<MASKS><MASK name=\"Tray\"/><MASK/><MASK name=\"Plate\"/></MASKS>\n";
    }
    TMaskList masks;
    masks.load(path);
    // The second load must replace the list rather than add to it, or each name would appear
    // twice.
    masks.load(path);
    ASSERT_EQ(masks.names(), (std::vector<std::string>{"Tray", "Plate"}));
    ASSERT_NE(masks.element(1), nullptr);
    // The unnamed MASK is skipped and does not count, so index 1 is "Plate" although it is the
    // third element of the file. Names and elements thus share one numbering.
    EXPECT_EQ(masks.element(1)->attributes()["name"]->asString(), "Plate");
    EXPECT_EQ(masks.element(2), nullptr);

    masks.load(dir / "none.xml");  // missing: unchanged
    EXPECT_EQ(masks.names().size(), 2u);
    {
        std::ofstream out(path);
        out << "<MASKS><MASK name=\"Broken\"";
    }
    masks.load(path);  // damaged: emptied, silently
    EXPECT_TRUE(masks.names().empty());
    EXPECT_FALSE(masks.hasMasks());
}

TEST(PreprocDisplay, ReferenceCheckpointAndPixelText) {
    // With both check points present "subtract" wins over "reftime"; with the first flag off
    // neither is used.
    EXPECT_EQ(referenceCheckpoint(true, true, true), "subtract");
    EXPECT_EQ(referenceCheckpoint(true, false, true), "reftime");
    EXPECT_EQ(referenceCheckpoint(false, true, true), "");
    EXPECT_EQ(pixelValueText(3, 4, 1500, true, 0.1, -100, false), "X:3 Y:4 Value:50.0");
    // The last flag drops the offset but keeps the scale: 1500 x 0.1 = 150, against 150 - 100 = 50
    // in the line above. An offset common to two values cancels out in their difference.
    EXPECT_EQ(pixelValueText(3, 4, 1500, true, 0.1, -100, true), "X:3 Y:4 Value:150.0");
    // Without the thermal conversion the raw value is shown, with two decimals instead of one.
    EXPECT_EQ(pixelValueText(0, 1, 12.345f, false, 0.1, -100, false), "X:0 Y:1 Value:12.35");
    double a = 1500, b = 2000;
    paletteRange(true, 0.1, -100, false, a, b);
    EXPECT_NEAR(a, 50, 1e-3);
    EXPECT_NEAR(b, 100, 1e-3);
    a = 1500;
    b = 2000;
    paletteRange(false, 0.1, -100, false, a, b);
    EXPECT_EQ(a, 1500);
}

TEST(PreprocDisplay, RangesAndPaletteIndex) {
    double lo = 0, hi = 0;
    // With the second flag off the given limits are ignored and the 12 decides the range: 2^12 - 1
    // = 4095. With it on, 100 and 200 are taken as they are.
    drawRange(true, false, 12, 100, 200, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 4095);
    drawRange(true, true, 12, 100, 200, lo, hi);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 200);
    EXPECT_EQ(paletteIndexOf(7, 7, 7), 0);  // all values equal
    EXPECT_EQ(paletteIndexOf(-5, 0, 4095), 0);
    EXPECT_EQ(paletteIndexOf(5000, 0, 4095), 4095);
    EXPECT_EQ(paletteIndexOf(std::nanf(""), 10, 20), 0);
    // Halfway through the range gives 0.5 x 4095 = 2047.5, which is cut to 2047 and not rounded.
    EXPECT_EQ(paletteIndexOf(15, 10, 20), 2047);
}

// A stored float frame may hold any float, infinities too, and so may the
// range drawn: every value finds a colour.
TEST(PreprocDisplay, ValuesAndRangesAtTheEdgesOfTheFloats) {
    const double inf = std::numeric_limits<double>::infinity();
    const float finf = std::numeric_limits<float>::infinity(), fmax = std::numeric_limits<float>::max();
    // Infinite limits can make the scaled value NaN, as infinity / infinity does, and these cases
    // must end at index 0. Converting NaN or a number too large for the integer type is undefined
    // in C++, so such values have to be caught before the conversion.
    const struct {
        float v;
        double lo, hi;
        int32_t index;
    } cases[] = {
        {finf, 0, inf, 0},       {5, -inf, inf, 0},     {-finf, -inf, 0, 0},  {5, 0, inf, 0},
        {fmax, 0, 1e308, 0},     {fmax, 0, 1, 4095},    {-fmax, 0, 1, 0},     {finf, 0, 4095, 4095},
        {-finf, 0, 4095, 0},     {std::nanf(""), -inf, inf, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(paletteIndexOf(c.v, c.lo, c.hi), c.index) << c.v << " " << c.lo << " " << c.hi;

    ko::TFloatMatrix frame(4, 1);
    frame.elements()[0] = fmax;
    frame.elements()[1] = -fmax;
    // 1e20 x 192 is about 2^74, where even neighbouring doubles lie 2^22 apart. Adding 63
    // therefore changes nothing, and the low byte is 0.
    frame.elements()[2] = 1e20f;
    frame.elements()[3] = 2;
    ko::TByteMatrix mask(4, 1);
    mask.fill(1);
    TBitmap24 bmp;
    bmp.setSize(4, 1);
    paintMask(frame, mask, 0, 1, bmp);
    EXPECT_EQ(bmp.at(0, 0).green, 0);  // whole numbers far beyond 2^63 end in a zero byte
    EXPECT_EQ(bmp.at(1, 0).green, 0);
    EXPECT_EQ(bmp.at(2, 0).green, 0);
    EXPECT_EQ(bmp.at(3, 0).green, 191);  // 2 x 192 + 63 = 447, its low byte
}

TEST(PreprocDisplay, PaintingAreasAndMask) {
    ko::TFloatMatrix frame(3, 1);
    frame.elements()[0] = 0;
    frame.elements()[1] = 4095;
    frame.elements()[2] = 10;
    ko::TIntMatrix areas(3, 1);
    areas.fill(1);
    // Area number 0 means outside every area; the pixel's value 10 would otherwise get a palette
    // colour.
    areas.elements()[2] = 0;
    ko::TPalette palette;
    TBitmap24 bmp;
    paintFrame(frame, palette, 0, 4095, &areas, bmp);
    ASSERT_EQ(bmp.pixels.size(), 3u);
    const ko::RGB_PIXEL top = palette.getColor(4095);
    EXPECT_EQ(bmp.at(1, 0).red, top.red);
    EXPECT_EQ(bmp.at(2, 0).blue | bmp.at(2, 0).green | bmp.at(2, 0).red, 0);  // outside the areas: black

    ko::TByteMatrix mask(3, 1);
    mask.fill(0);
    mask.elements()[0] = 1;
    mask.elements()[1] = 1;
    // Green runs from 63 to 63 + 192 = 255 across the range, so a masked pixel at the lower limit
    // still differs from black.
    paintMask(frame, mask, 0, 4095, bmp);
    EXPECT_EQ(bmp.at(0, 0).green, 63);   // at the lower limit
    EXPECT_EQ(bmp.at(1, 0).green, 255);  // at the upper limit
    EXPECT_EQ(bmp.at(1, 0).blue | bmp.at(1, 0).red, 0);
    paintMask(frame, mask, 5, 5.0004f, bmp);  // equal thousandths: blue
    EXPECT_EQ(bmp.at(0, 0).blue, 255);
    EXPECT_EQ(bmp.at(0, 0).green, 0);
}

TEST(PreprocDisplay, FrameLimitsOverAreas) {
    ko::TFloatMatrix frame(2, 2);
    const float v[4] = {5, -3, 9, 1};
    std::copy(v, v + 4, frame.elements());
    ko::TIntMatrix areas(2, 2);
    areas.fill(0);
    // Pixels 0 and 3 belong to different areas and both count, so the limits come from 5 and 1,
    // while -3 and 9 are left out.
    areas.elements()[3] = 2;
    areas.elements()[0] = 1;
    float mn = 0, mx = 0;
    frameLimits(frame, nullptr, mn, mx);
    EXPECT_EQ(mn, -3);
    EXPECT_EQ(mx, 9);
    frameLimits(frame, &areas, mn, mx);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 5);
    areas.fill(0);
    // With no pixel in an area both limits must be set to 0; the 1 and 5 of the previous call may
    // not remain.
    frameLimits(frame, &areas, mn, mx);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
}

TEST(PreprocDisplay, ThreeLayoutClicksRestoreTheStart) {
    TLayoutSwitch s;
    TPreprocLayout l = s.click(253, 700);
    EXPECT_FALSE(l.chart);
    EXPECT_EQ(l.glyph, 0);
    l = s.click(253, 700);
    EXPECT_TRUE(l.chart);
    EXPECT_FALSE(l.splitter);
    EXPECT_EQ(l.chartHeight, 700);
    // The chart fills all 700 by now, so the 253 expected next can only come from the height
    // remembered from an earlier click.
    l = s.click(700, 700);
    EXPECT_TRUE(l.image && l.chart && l.splitter);
    EXPECT_EQ(l.chartHeight, 253);
    EXPECT_EQ(s.state(), 0);
}

TEST(PreprocDialogs, BarCodeAndRepeat) {
    // 13 is the carriage return that the Enter key sends; a digit must leave the dialog open.
    EXPECT_TRUE(barCodeKeyCloses(13));
    EXPECT_FALSE(barCodeKeyCloses('4'));
    const auto ok = repeatAnswer(true, TRepeatParams{});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, std::make_pair(2, 10));
    // A refused dialog gives no value at all, so it cannot be mistaken for the default answer of 2
    // and 10.
    EXPECT_FALSE(repeatAnswer(false, TRepeatParams{}).has_value());
}

}  // namespace
