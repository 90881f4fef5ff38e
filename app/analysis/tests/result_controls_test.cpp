/*
 * Tests the step from document to controls in its two halves: resultFacts reads a document and its
 * page into plain flags, and resultControls turns such flags into the state of the controls. The
 * table test feeds hand-set flags to the second half, so it needs no document or page. The fixture
 * test builds a document with pictures, reads the facts before and after another picture is
 * selected, and ends by passing them on to the second half.
 */
#include "app/analysis/result_controls.h"

#include <gtest/gtest.h>

#include "app/analysis/analyse_page.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "experiment/exp_base.h"

using namespace verdilux;

namespace {

// The rules step by step: each row changes a few facts from "nothing" and
// says what every control then is.
TEST(ResultControls, TableOfFacts) {
    // One case: the text names it in a failure message, the facts go in and the controls must come
    // out.
    struct Row {
        const char* what;
        TResultFacts facts;
        TResultControls expected;
    };
    // Starts from default facts, so a row lists only what it switches on.
    auto facts = [](auto change) {
        TResultFacts f;
        change(f);
        return f;
    };
    // Both tabs are on in this base, so a row for "separate" has to take one away again.
    auto controls = [](auto change) {
        TResultControls c;
        c.numericTab = true;  // without "separate" both tabs show, "Numeric" current
        c.numericAvgTab = true;
        change(c);
        return c;
    };
    // Some rows work as pairs: the picture row and the grouped row differ in one fact, so only
    // Group Color may change between them. The leftover-picture row sets four facts without
    // hasData and expects none of their controls, which shows that hasData gates them; the
    // calibration and chlorophyll rows leave hasData off and still expect theirs.
    const Row rows[] = {
        {"an empty experiment offers nothing", facts([](TResultFacts&) {}), controls([](TResultControls&) {})},
        {"the check-point group shows by its setting, data or not",
         facts([](TResultFacts& f) { f.editCheckpoints = true; }),
         controls([](TResultControls& c) { c.checkpointGroupVisible = true; })},
        {"data alone: the general controls, no picture-bound ones", facts([](TResultFacts& f) { f.hasData = true; }),
         controls([](TResultControls& c) { c.general = true; })},
        {"a picture without a group: Select Only, not Group Color",
         facts([](TResultFacts& f) { f.hasData = f.hasPicture = true; }),
         controls([](TResultControls& c) { c.general = c.selectOnly = true; })},
        {"a grouped picture: Group Color too",
         facts([](TResultFacts& f) { f.hasData = f.hasPicture = f.pictureGrouped = true; }),
         controls([](TResultControls& c) { c.general = c.selectOnly = c.groupColor = true; })},
        {"a picture left over on an empty experiment offers none of it",
         facts([](TResultFacts& f) { f.hasPicture = f.pictureGrouped = f.manualColor = f.hasAveragedKinetics = true; }),
         controls([](TResultControls&) {})},
        {"Manual Color opens the range edits",
         facts([](TResultFacts& f) { f.hasData = f.hasPicture = f.manualColor = true; }),
         controls([](TResultControls& c) { c.general = c.selectOnly = c.rangeEdits = true; })},
        {"averaged kinetics offer Normalize",
         facts([](TResultFacts& f) { f.hasData = f.hasAveragedKinetics = true; }),
         controls([](TResultControls& c) { c.general = c.normalize = true; })},
        {"separate, frame mode: only Numeric",
         facts([](TResultFacts& f) { f.separate = true; }),
         controls([](TResultControls& c) { c.numericAvgTab = false; })},
        {"separate, average mode: only Numeric Avg, current",
         facts([](TResultFacts& f) { f.separate = f.avgMode = true; }),
         controls([](TResultControls& c) {
             // In average mode the Numeric tab goes, so the current mark has to move to the tab
             // that remains; in frame mode the other tab goes and the mark stays unset.
             c.numericTab = false;
             c.numericAvgCurrent = true;
         })},
        {"the average mode alone changes no tab", facts([](TResultFacts& f) { f.avgMode = true; }),
         controls([](TResultControls&) {})},
        {"the palette axis by its setting", facts([](TResultFacts& f) { f.axisView = true; }),
         controls([](TResultControls& c) { c.paletteAxis = true; })},
        {"the calibration boxes by the correction chain, data or not",
         facts([](TResultFacts& f) { f.lightCalibrationValid = true; }),
         controls([](TResultControls& c) { c.calibration = true; })},
        {"the chlorophyll box likewise", facts([](TResultFacts& f) { f.chlorophyllCalibrationValid = true; }),
         controls([](TResultControls& c) { c.chlorophyll = true; })},
    };
    for (const Row& r : rows) {
        const TResultControls c = resultControls(r.facts);
        const TResultControls& e = r.expected;
        SCOPED_TRACE(r.what);
        // Comparing field by field lets a failure name the control while the rest are still
        // checked. A field added to TResultControls needs its own line here, or its value goes
        // untested.
        EXPECT_EQ(c.checkpointGroupVisible, e.checkpointGroupVisible);
        EXPECT_EQ(c.general, e.general);
        EXPECT_EQ(c.selectOnly, e.selectOnly);
        EXPECT_EQ(c.groupColor, e.groupColor);
        EXPECT_EQ(c.rangeEdits, e.rangeEdits);
        EXPECT_EQ(c.numericTab, e.numericTab);
        EXPECT_EQ(c.numericAvgTab, e.numericAvgTab);
        EXPECT_EQ(c.numericAvgCurrent, e.numericAvgCurrent);
        EXPECT_EQ(c.paletteAxis, e.paletteAxis);
        EXPECT_EQ(c.normalize, e.normalize);
        EXPECT_EQ(c.calibration, e.calibration);
        EXPECT_EQ(c.chlorophyll, e.chlorophyll);
    }
}

// The facts of a document: a grouped picture is told from an ungrouped one
// by the page's current picture, and the averaged kinetics count.
class ResultFactsTest : public vxanalysis::AnalysisTest {
protected:
    // palette takes the address of palettes, and members are built in declaration order and
    // destroyed in reverse, so palettes has to stay above it.
    ko::TPaletteList palettes;
    TFrView view;
    TFrPalette palette{&palettes};
};

TEST_F(ResultFactsTest, ThePictureShownDecidesTheGroup) {
    TAnalysePage page(*doc, view, palette);
    // The third argument comes back as manualColor even without data; it is resultControls that
    // then keeps the range edits shut.
    TResultFacts f = resultFacts(*doc, page, true);
    EXPECT_FALSE(f.hasData);
    EXPECT_FALSE(f.hasPicture);
    EXPECT_TRUE(f.manualColor);
    EXPECT_FALSE(f.axisView) << "no configuration: the settings read as off";

    addFrames(4, 4);
    ko::TSubPicList& list = doc->Scripts.pictures();
    // The third argument is the group: -1 is none and 0 is a real one, so a test for non-zero
    // would get both pictures wrong.
    list.add("plain", "", -1, true, 2);
    list.add("grouped", "", 0, true, 2);
    for (int32_t k = 0; k < 2; ++k) list.setMatrix(k, new ko::TFloatMatrix(4, 4), 0, 85);
    // The page was built while the list was empty, so it is refreshed before the facts are read;
    // the ungrouped first picture is then the one shown.
    page.refresh();
    f = resultFacts(*doc, page, false);
    EXPECT_TRUE(f.hasData);
    EXPECT_TRUE(f.hasPicture);
    EXPECT_FALSE(f.pictureGrouped);
    EXPECT_FALSE(f.hasAveragedKinetics);
    // Row 0, column 1 is the second picture. Only the selection changes here, so the new answer
    // has to come from the page and not from the list.
    ASSERT_TRUE(page.selectCell(0, 1));
    f = resultFacts(*doc, page, false);
    EXPECT_TRUE(f.pictureGrouped) << "group 0 is a group";
    EXPECT_TRUE(resultControls(f).groupColor);
}

}  // namespace
