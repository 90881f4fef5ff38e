#include <gtest/gtest.h>

#include <string>

#include "app/analysis/analyse_page.h"
#include "app/analysis/page_rules.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "base/raster_canvas.h"
#include "processing/image_export.h"

using namespace verdilux;

namespace {

// A 16 x 8 experiment: picture "v" (x + 10 y, visible), "hidden", "w"
// (visible, group 2); areas "left" (columns 0..3 of rows 0..3) and "right"
// (columns 8..11 of rows 4..7).
class AnalysePageTest : public vxanalysis::AnalysisTest {
protected:
    void SetUp() override {
        AnalysisTest::SetUp();
        addFrames(16, 8);
        palettes.append(grey());
        ko::TSubPicList& list = doc->Scripts.pictures();
        list.add("v", "x+10y", -1, true, 2);
        list.add("hidden", "", -1, false, 2);
        list.add("w", "", 2, true, 1);
        for (int32_t k = 0; k < 3; ++k) {
            auto* m = new ko::TFloatMatrix(16, 8);
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 16; ++x) *m->at(x, y) = float(x + 10 * y);
            list.setMatrix(k, m, 0, 85);
        }
        doc->Areas.add(vxanalysis::areaOf("left", {{0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}}));
        doc->Areas.add(vxanalysis::areaOf("right", {{4, 8, 11}, {5, 8, 11}, {6, 8, 11}, {7, 8, 11}}));
        for (int32_t k = 0; k < 3; ++k) {
            ko::TFloatMatrix m;
            list.getMatrix(k, m);
            for (int32_t i = 0; i < 2; ++i) ko::setAreaStatistics(list, k, i, m, *doc->Areas.getArea(i));
        }
        list.setAverage(0, 0, 2.0f);
        palette.setPaletteIndex(0);
    }
    static ko::TPalette* grey() {
        auto* p = new ko::TPalette;
        p->setCount(4096);
        for (int32_t i = 0; i < 4096; ++i) p->setColor(i, uint32_t((i / 16) * 0x010101));
        return p;
    }

    ko::TPaletteList palettes;
    TFrView view;
    TFrPalette palette{&palettes};
    TAnalysePage page{*doc, view, palette};
};

TEST_F(AnalysePageTest, RefreshShowsTheVisiblePicturesAndTheirTables) {
    page.refresh();
    EXPECT_EQ(page.visiblePictures(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(page.thumbnailRows(), 1);
    EXPECT_EQ(page.currentCell(), 0);
    ASSERT_NE(page.currentPicture(), nullptr);
    EXPECT_EQ(page.tableTitles(), (std::vector<std::string>{"", "size [pixels]", "v", "w"}));
    EXPECT_EQ(page.tableRows(), 3);
    EXPECT_EQ(page.tableCell(0, 1, false), "left");
    EXPECT_EQ(page.tableCell(1, 2, false), "16");
    EXPECT_EQ(page.tableCell(2, 1, false), "16.50");  // mean of x + 10 y over the left block
    EXPECT_EQ(page.tableCell(3, 1, false), "16.5");
    EXPECT_EQ(page.tableCell(2, 1, true), "2.00");
    EXPECT_EQ(page.tableCell(2, 2, true), "  ----  ");
    page.standardDeviation = true;
    EXPECT_EQ(page.tableCell(2, 1, false).find("16.50 \xB1 "), 0u);
    page.areaSelected[0] = false;  // not selected: the row stays empty
    EXPECT_EQ(page.tableCell(0, 1, false), "");
    EXPECT_EQ(page.tableCell(2, 1, false), "");
    // a click behind the last picture takes the last one
    EXPECT_TRUE(page.selectCell(0, 2));
    EXPECT_EQ(page.currentCell(), 1);
    EXPECT_EQ(page.currentPictureNumber(), 2);
}

TEST_F(AnalysePageTest, DisplayModesPaintTheAreasIntoTheView) {
    page.refresh();
    page.optimalRange = false;
    page.mode = dmByPixel;
    view.redraw();
    const TBitmap24& bmp = view.bitmap();
    ASSERT_EQ(bmp.width, 16);
    ASSERT_EQ(bmp.height, 8);
    // range over the selected areas: 0 .. 81
    EXPECT_EQ(page.lastRange().limitMin, 0.0f);
    EXPECT_EQ(page.lastRange().limitMax, 81.0f);
    EXPECT_EQ(palette.minimum(), 0.0);
    EXPECT_EQ(palette.maximum(), 81.0);
    const std::vector<ko::RGB_PIXEL> table = colorTable(*palettes[0]);
    EXPECT_EQ(bmp.at(3, 3), table[size_t(paletteStep(33.0f, 0.0f, 81.0f))]);
    // outside the areas: the grey background of the picture's own range
    EXPECT_EQ(bmp.at(15, 0), ko::RGB_PIXEL(45, 45, 45));

    // one area deselected: painted grey 75, and out of the range
    page.areaSelected[1] = false;
    view.redraw();
    EXPECT_EQ(bmp.at(9, 5), kGrey75);
    EXPECT_EQ(page.lastRange().limitMax, 33.0f);

    // by object: one colour per area from its mean
    page.areaSelected[1] = true;
    page.mode = dmByObject;
    view.redraw();
    ASSERT_EQ(page.areaColors().size(), 2u);
    EXPECT_EQ(bmp.at(0, 0), page.areaColors()[0]);
    EXPECT_EQ(bmp.at(3, 3), page.areaColors()[0]);
    EXPECT_EQ(bmp.at(11, 7), page.areaColors()[1]);
    EXPECT_EQ(page.modePanelText(), "");

    // by average: the right area has no average and falls back to its mean
    page.mode = dmByAverage;
    view.redraw();
    EXPECT_EQ(page.modePanelText(), "Color by Object");
    EXPECT_EQ(view.panelText(2), "Color by Object");

    // manual range: the stored values, cut to three decimals
    page.mode = dmByPixel;
    page.currentRanges().modes[0] = {true, 10.0004f, 20.0f};
    view.redraw();
    EXPECT_TRUE(page.lastRange().manual);
    EXPECT_FLOAT_EQ(page.lastRange().min, 10.0f);
    EXPECT_EQ(bmp.at(0, 0), table[0]);

    // "Show Selected Only": a black background
    page.showOnlySelect = true;
    view.redraw();
    EXPECT_EQ(bmp.at(15, 0), ko::RGB_PIXEL());
}

TEST_F(AnalysePageTest, OverlayDrawsOutlinesAndNumbersOfSelectedAreas) {
    page.refresh();
    ko::TRasterCanvas canvas(16, 8);
    canvas.Font.Height = 1;
    page.showNumber = false;
    page.areaSelected[1] = false;
    view.onPaintOverlay(canvas);
    EXPECT_EQ(canvas.pixel(0, 0), ko::clRed);
    EXPECT_EQ(canvas.pixel(3, 3), ko::clRed);
    EXPECT_EQ(canvas.pixel(8, 4), ko::clBlack);
    // the histogram over the selected area only, 256 intervals
    page.updateHistogram();
    EXPECT_TRUE(page.histogramFound());
    EXPECT_EQ(page.histogram().count(), 256);
    int64_t counted = 0;
    for (int32_t c : page.histogram().bins()) counted += c;
    EXPECT_EQ(counted, 16);
}

// An archive's "xratio" and "yratio" may hold any integer: the page lays
// out its view and draws the areas with them all the same, the parts that
// would lie beyond the integers held at their limits.
TEST_F(AnalysePageTest, AreasOfAnArchiveWithRatiosAtTheIntegersLimitsAreDrawn) {
    for (const int32_t ratio : {INT32_MAX, 1 << 24}) {
        doc->Frames.xratio = doc->Frames.yratio = ratio;
        page.refresh();
        ko::TRasterCanvas canvas(16, 8);
        canvas.Font.Height = 1;
        page.showNumber = false;
        view.onPaintOverlay(canvas);
        EXPECT_EQ(canvas.pixel(0, 0), ko::clRed) << ratio;  // the corner of "left" stays at the origin
        EXPECT_EQ(canvas.countColor(ko::clRed), 1) << ratio;
        page.showNumber = true;  // and the numbers beside the far centres
        view.onPaintOverlay(canvas);
    }
}

// Thumbnails colour every area over the picture's own range, selected or
// not, on the sampled label map.
TEST_F(AnalysePageTest, ThumbnailsPaintAllAreas) {
    doc->Areas.compute();
    page.refresh();
    page.areaSelected.assign(2, false);
    page.optimalRange = true;
    TBitmap24 bmp;
    page.renderThumbnail(0, bmp);
    ASSERT_EQ(bmp.width, 128);
    const std::vector<ko::RGB_PIXEL> table = colorTable(*palettes[0]);
    // thumbnail (0, 0) is picture pixel (0, 0) = 0, the range 0 .. 85
    EXPECT_EQ(bmp.at(0, 0), table[0]);
    // (127, 127) is pixel (15, 7) = 85, outside the areas: grey 255
    EXPECT_EQ(bmp.at(127, 127), ko::RGB_PIXEL(255, 255, 255));
    // (80, 80) is pixel (10, 5) = 60 in the right area
    EXPECT_EQ(bmp.at(80, 80), table[size_t(paletteStep(60.0f, 0.0f, 85.0f))]);
    page.mode = dmByObject;
    page.renderThumbnail(0, bmp);
    EXPECT_EQ(bmp.at(0, 0), palettes[0]->colorAt(0.0f));   // the lowest mean
    EXPECT_EQ(bmp.at(80, 80), palettes[0]->colorAt(1.0f)); // the highest
    EXPECT_EQ(page.thumbnailCaption(1), "w");
    EXPECT_EQ(page.thumbnailCaptionColors(1).background, 0xFFFFFFu);
    page.groupColor = true;
    EXPECT_EQ(page.thumbnailCaptionColors(1).background, 0xFF0000u);
}

TEST_F(AnalysePageTest, AnEmptyPictureListShowsNothing) {
    for (int32_t k = 0; k < doc->Pictures.count(); ++k) doc->Pictures.setVisible(k, false);
    page.refresh();
    EXPECT_EQ(page.thumbnailRows(), 1);
    EXPECT_EQ(page.currentPicture(), nullptr);
    EXPECT_FALSE(page.selectCell(0, 0));
    EXPECT_EQ(page.tableTitles().size(), 2u);
    view.redraw();
    EXPECT_TRUE(view.isEmpty());
}

}  // namespace

namespace {

// "Manual Color" and the range edits: the flag and the typed range go into
// the current picture's record of the display mode (its group's with
// "Group Color"); Enter in an edit stores a bound without the flag; each
// mode and each picture keeps its own; a refresh forgets them all.
TEST_F(AnalysePageTest, RangeEditsStoreIntoThePictureOrGroupRecordOfTheMode) {
    page.refresh();
    page.optimalRange = false;
    page.mode = dmByPixel;
    view.redraw();
    EXPECT_FALSE(page.lastRange().manual);

    ASSERT_TRUE(page.setManual(true, 10.0f, 20.0f));
    view.redraw();
    EXPECT_TRUE(page.lastRange().manual);
    EXPECT_EQ(page.lastRange().min, 10.0f);
    EXPECT_EQ(page.lastRange().max, 20.0f);
    EXPECT_EQ(palette.maximum(), 20.0);
    // the "Limit" labels still give the areas' range
    EXPECT_EQ(page.lastRange().limitMax, 81.0f);
    // a bound typed and confirmed: read back cut to three decimals
    ASSERT_TRUE(page.setRangeMax(30.12345f));
    view.redraw();
    EXPECT_FLOAT_EQ(page.lastRange().max, 30.123f);
    // switched off: the areas' range again, the typed values kept
    ASSERT_TRUE(page.setManual(false, 0, 0));
    view.redraw();
    EXPECT_FALSE(page.lastRange().manual);
    EXPECT_EQ(page.lastRange().max, 81.0f);
    EXPECT_FLOAT_EQ(page.currentRanges().modes[0].max, 30.12345f);
    // Enter without the flag stores the bound and leaves the flag off
    ASSERT_TRUE(page.setRangeMin(5.0f));
    EXPECT_FALSE(page.currentRanges().modes[0].manual);
    EXPECT_EQ(page.currentRanges().modes[0].min, 5.0f);

    // another mode has its own record
    page.mode = dmByObject;
    EXPECT_FALSE(page.currentRanges().modes[1].manual);
    page.mode = dmByPixel;

    // picture "w" is in group 2: with "Group Color" the group's record
    ASSERT_TRUE(page.selectCell(0, 1));
    page.groupColor = true;
    ASSERT_TRUE(page.setManual(true, 1.0f, 2.0f));
    page.groupColor = false;
    EXPECT_FALSE(page.currentRanges().modes[0].manual);
    page.groupColor = true;
    EXPECT_TRUE(page.currentRanges().modes[0].manual);
    // "Group Color" on a picture without a group acts on the picture's own
    ASSERT_TRUE(page.selectCell(0, 0));
    EXPECT_EQ(page.currentRanges().modes[0].min, 5.0f);

    // a refresh starts every record at zero
    page.refresh();
    EXPECT_FALSE(page.currentRanges().modes[0].manual);
    EXPECT_EQ(page.currentRanges().modes[0].min, 0.0f);
}

TEST_F(AnalysePageTest, RangeEditsChangeNothingWithoutAPicture) {
    for (int32_t k = 0; k < doc->Pictures.count(); ++k) doc->Pictures.setVisible(k, false);
    page.refresh();
    EXPECT_FALSE(page.setManual(true, 1, 2));
    EXPECT_FALSE(page.setRangeMax(3));
    EXPECT_FALSE(page.setRangeMin(0));
    EXPECT_FALSE(page.currentRanges().modes[0].manual);
}

}  // namespace

namespace {

// The pointer over the picture: the read-out of the current picture over
// the area under it, the empty text between the areas, nothing outside
// the picture.
TEST_F(AnalysePageTest, PointerReadoutAndTheAreaUnderAPixel) {
    doc->Areas.compute();
    page.refresh();
    EXPECT_EQ(page.areaAt(1, 1), 0);
    EXPECT_EQ(page.areaAt(9, 5), 1);
    EXPECT_EQ(page.areaAt(15, 0), -1);
    EXPECT_EQ(page.areaAt(16, 0), -1);
    EXPECT_EQ(page.areaAt(-1, 0), -1);
    std::string text = "before";
    ASSERT_TRUE(page.pointerText(2, 1, text));
    EXPECT_EQ(text, pointerReadout("v", "left", 12.0f, doc->Pictures.getAreaResult(0, 0)));
    EXPECT_EQ(text.rfind("Name:v  Obj:left   Act:12.00  Min:0.00  Max:33.00", 0), 0u) << text;
    ASSERT_TRUE(page.pointerText(15, 0, text));
    EXPECT_EQ(text, "");
    text = "kept";
    EXPECT_FALSE(page.pointerText(16, 0, text));
    EXPECT_FALSE(page.pointerText(0, -1, text));
    EXPECT_EQ(text, "kept");
}

}  // namespace
