/*
 * Checks the small rules behind the analysis page on hand-made values: histogram bars, grid cells,
 * readout texts, layout order, picture browsing and normalizing. These cases need no experiment
 * and are plain tests. The marked-frame case alone uses the fixture's document, first empty and
 * then with thermal frames, because its rules search a time axis.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <string>

#include "app/analysis/page_rules.h"
#include "app/analysis/tests/analysis_fixture.h"

using namespace verdilux;

namespace {

TEST(PageRules, HistogramOfNIntervalsPlotsNMinusOneBars) {
    ko::TFloatMatrix m(256, 1);
    for (int32_t x = 0; x < 256; ++x) *m.at(x, 0) = float(x);
    ko::THistogram h;
    h.compute(m, 256);
    const auto bars = histogramBars(h);
    ASSERT_EQ(bars.size(), 255u);
    // Bin 0 gets no bar, so bar 0 stands for bin 1, centred halfway between binValue(1) and
    // binValue(2).
    EXPECT_DOUBLE_EQ(bars[0].first, (double(h.binValue(1)) + h.binValue(2)) * 0.5);
    EXPECT_EQ(bars[0].second, h.at(1));
    EXPECT_TRUE(histogramBars(ko::THistogram()).empty());
}

TEST(PageRules, GridCellsAndTexts) {
    // The arguments are row, column, columns and pictures: row 0, column 2 gives 0 * 3 + 2 = 2,
    // while row 1, column 2 gives 5 and is held at 3. Without pictures or columns the answer is
    // -1.
    EXPECT_EQ(pictureCell(0, 2, 3, 4), 2);
    EXPECT_EQ(pictureCell(1, 2, 3, 4), 3);  // behind the last picture: the last
    EXPECT_EQ(pictureCell(0, 0, 3, 0), -1);
    EXPECT_EQ(pictureCell(0, 0, 0, 4), -1);

    ko::TAreaResult r;
    r.min = 1;
    r.max = 3.456f;
    r.mean = 2;
    r.stdDev = 0.5f;
    r.average = 7.125f;
    EXPECT_EQ(pointerReadout("Fv/Fm", "leaf", 2.5f, r),
              "Name:Fv/Fm  Obj:leaf   Act:2.50  Min:1.00  Max:3.46  Avg:2.00 \xB1 0.50 ");
    // The flag picks average over mean; 7.125 is exact in binary, so the tie prints as 7.12, not
    // 7.13.
    EXPECT_EQ(areaNumber(r, false), " 2.00 ");
    EXPECT_EQ(areaNumber(r, true), " 7.12 ");

    // the layout button: image only, results only, both
    TResultLayout l = lyBoth;
    std::vector<TResultLayout> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(l = nextLayout(l));
    EXPECT_EQ(seen, (std::vector<TResultLayout>{lyImageOnly, lyResultOnly, lyBoth, lyImageOnly}));
}

TEST(PageRules, WebCamBrowserStaysWithinItsPictures) {
    TWebCamIndex b;
    b.reset(0);
    EXPECT_FALSE(b.tabsVisible());
    EXPECT_EQ(b.counterText(), "0 / 0");
    EXPECT_FALSE(b.next());
    EXPECT_FALSE(b.prev());
    b.reset(2);
    EXPECT_EQ(b.counterText(), "1 / 2");
    EXPECT_FALSE(b.prev());
    EXPECT_TRUE(b.next());
    EXPECT_FALSE(b.next());
    EXPECT_EQ(b.counterText(), "2 / 2");
    EXPECT_TRUE(b.prev());
    EXPECT_EQ(b.index(), 0);
}

TEST(PageRules, NormalizeMultiplier) {
    ko::TFloatVector v;
    v.add(4.0f);
    v.add(0.0f);
    // 1 / 4 = 0.25; index 5 lies past the two values and leaves 1, as does switching normalizing
    // off.
    EXPECT_EQ(normalizeMultiplier(v, 0, true), 0.25f);
    EXPECT_EQ(normalizeMultiplier(v, 1, true), 1.0f);  // a zero leaves 1
    EXPECT_EQ(normalizeMultiplier(v, 0, false), 1.0f);
    EXPECT_EQ(normalizeMultiplier(v, 5, true), 1.0f);
}

class MarkedFrameTest : public vxanalysis::AnalysisTest {};

// The marked frame and its line come from one time axis: the thermal
// frames' here, as the experiment has no fluorescence frames.
TEST_F(MarkedFrameTest, MarkedFrameAndItsLineShareOneAxis) {
    double s = -1;
    EXPECT_EQ(nearestMarkedFrame(*doc, 1.0), -1);
    EXPECT_FALSE(markedFrameSeconds(*doc, 0, s));
    addFrames();  // thermal frames at 0, 0.5 s and 1 s
    // 0.6 s lies 0.1 s from frame 1 and 0.4 s from frame 2.
    EXPECT_EQ(nearestMarkedFrame(*doc, 0.6), 1);
    EXPECT_EQ(nearestMarkedFrame(*doc, 9.0), 2);
    // seconds beyond the microsecond count are held at its limits
    EXPECT_EQ(nearestMarkedFrame(*doc, 1e308), 2);
    EXPECT_EQ(nearestMarkedFrame(*doc, -1e308), 0);
    EXPECT_EQ(nearestMarkedFrame(*doc, std::nan("")), 0);
    ASSERT_TRUE(markedFrameSeconds(*doc, 1, s));
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_FALSE(markedFrameSeconds(*doc, 3, s));
}

}  // namespace
