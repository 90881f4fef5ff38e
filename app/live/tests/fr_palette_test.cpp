/*
 * Exercises the palette bar against a real palette list, and in the last test the arithmetic and
 * captions of a time entry. Selecting a palette, editing the list and clicking the menu or the bar
 * all end in the bar's two callbacks, which the Bar fixture writes into one log so that a test can
 * compare their order as well as their number. Many tests therefore select first, clear the log
 * and only then act. Paint results are read back from pixels of a raster canvas.
 */
#include "app/live/fr_palette.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/live/frame_time.h"
#include "base/raster_canvas.h"

using verdilux::TFrPalette;
using verdilux::TFrSender;
using verdilux::TFrView;

namespace frpalette_test {

// A list of n palettes named "p0", "p1", ..., palette i all of one colour.
std::unique_ptr<ko::TPaletteList> paletteList(int n) {
    auto list = std::make_unique<ko::TPaletteList>();
    for (int i = 0; i < n; ++i) {
        auto* p = new ko::TPalette;
        p->setName("p" + std::to_string(i));
        p->setCount(4096);
        // Entry k of palette i gets 0x100000 * (i + 1) + k, so palette 1 runs from 0x200000 to
        // 0x200FFF and no two palettes share a value.
        for (int32_t k = 0; k < 4096; ++k) p->setColor(k, uint32_t(0x100000 * (i + 1) + k));
        list->append(p);
    }
    return list;
}

// A bar over its own list, its menu filled, that logs what it tells.
struct Bar {
    // The menu is filled before the callbacks are set, because without menu items a selection
    // applies nothing. The callbacks capture this, so a Bar has to stay where it was built.
    explicit Bar(int n) : list(paletteList(n)), bar(list.get()) {
        bar.fillMenu();
        bar.onApply = [this](const TFrSender& s) {
            EXPECT_EQ(s.view, nullptr);
            EXPECT_EQ(s.palette, nullptr);
            log.push_back("apply");
        };
        bar.onChange = [this](const TFrSender& s) {
            EXPECT_EQ(s.palette, &bar);
            log.push_back("change " + std::to_string(bar.selected()));
        };
    }
    // Declared before the bar: the list has to exist when the bar takes its pointer, and as
    // members are destroyed in reverse order it also outlives the bar.
    std::unique_ptr<ko::TPaletteList> list;
    TFrPalette bar;
    std::vector<std::string> log;
};

}  // namespace frpalette_test

using frpalette_test::Bar;

TEST(FrPalette, SelectionFallsBackToTheFirstPalette) {
    struct Case {
        int palettes, index, selected;
        bool applied;
    };
    // With three palettes, 3 is the first index past the end and 2 the last valid one. An empty
    // list has nothing to fall back to, so the selection is -1 and neither callback runs.
    for (const Case& c : {Case{3, 5, 0, true}, Case{3, -2, 0, true}, Case{3, 3, 0, true}, Case{3, 2, 2, true},
                          Case{0, 0, -1, false}, Case{0, 4, -1, false}}) {
        Bar b(c.palettes);
        b.bar.setPaletteIndex(c.index);
        EXPECT_EQ(b.bar.selected(), c.selected) << c.palettes << " " << c.index;
        EXPECT_EQ(!b.log.empty(), c.applied) << c.palettes << " " << c.index;
    }
}

TEST(FrPalette, ApplyTellsTheOwnerInOrderAndRepaintsTheView) {
    Bar b(3);
    TFrView view;
    b.bar.view = &view;
    b.bar.applyPalette();
    EXPECT_TRUE(b.log.empty()) << "nothing selected yet";
    b.bar.setPaletteIndex(1);
    EXPECT_EQ(b.log, (std::vector<std::string>{"apply", "change 1"}));
    // One repaint in all: the earlier applyPalette, made with nothing selected, did not reach the
    // view.
    EXPECT_EQ(view.repaints, 1);
    EXPECT_EQ(b.bar.colorInvalidations, 1);
    ASSERT_EQ(b.bar.menu().size(), 3u);
    EXPECT_FALSE(b.bar.menu()[0].checked);
    EXPECT_TRUE(b.bar.menu()[1].checked);
    EXPECT_EQ(b.bar.menu()[2].caption, "p2");
    EXPECT_EQ(b.bar.selectedPalette(), b.list->get(1));
}

TEST(FrPalette, WithoutAMenuNothingIsApplied) {
    auto list = frpalette_test::paletteList(2);
    TFrPalette bar(list.get());
    int applied = 0;
    bar.onApply = [&](const TFrSender&) { ++applied; };
    bar.setPaletteIndex(1);
    // The index is kept even with an unfilled menu, but selectedPalette stays null and onApply is
    // not called.
    EXPECT_EQ(bar.selected(), 1);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(bar.selectedPalette(), nullptr);
}

TEST(FrPalette, RangeRepaintsTheAxisOnlyOnAChange) {
    Bar b(1);
    b.bar.setRange(0, 4095);
    b.bar.setRange(0, 4095);
    EXPECT_EQ(b.bar.axisRepaints, 1);
    EXPECT_EQ(b.bar.minimum(), 0.0);
    EXPECT_EQ(b.bar.maximum(), 4095.0);
    b.bar.setRange(0, 0);  // stored, but an all-zero axis is not painted
    EXPECT_EQ(b.bar.maximum(), 0.0);
    EXPECT_EQ(b.bar.axisRepaints, 1);
    // One end at zero is still a range to paint; only 0 to 0 is skipped.
    b.bar.setRange(-1.5, 0);
    EXPECT_EQ(b.bar.axisRepaints, 2);
}

TEST(FrPalette, ListChangesKeepTheSelectedPalette) {
    {
        // Removing palette 1 while 3 is selected selects 2: the same palette.
        Bar b(5);
        b.bar.setPaletteIndex(3);
        const ko::TPalette* chosen = b.bar.selectedPalette();
        b.log.clear();
        b.list->remove(1);
        EXPECT_EQ(b.bar.selected(), 2);
        EXPECT_EQ(b.bar.selectedPalette(), chosen);
        EXPECT_EQ(b.bar.menu().size(), 4u);
        EXPECT_TRUE(b.bar.menu()[2].checked);
        // Applying the palette again logs the first pair, and the list change itself adds the
        // second "change". Both read 2, so the index was already corrected when the callbacks ran.
        EXPECT_EQ(b.log, (std::vector<std::string>{"apply", "change 2", "change 2"}));
    }
    {
        // Removing the selected palette selects the one before it; palette
        // 0 leaves none, and the owner still hears of it.
        Bar b(3);
        b.bar.setPaletteIndex(0);
        b.log.clear();
        b.list->remove(0);
        EXPECT_EQ(b.bar.selected(), -1);
        // With no palette left selected there is nothing to apply, so only the change is told.
        EXPECT_EQ(b.log, (std::vector<std::string>{"change -1"}));
    }
    {
        // Removal after the selected one, and a removal the menu never had.
        Bar b(3);
        b.bar.setPaletteIndex(0);
        b.list->remove(2);
        EXPECT_EQ(b.bar.selected(), 0);
        b.log.clear();
        // Calls the list handler directly: code 2 is a removal, and index 7 lies beyond the three
        // menu items.
        b.bar.onListChange(2, 7);
        EXPECT_TRUE(b.log.empty());
    }
    {
        // A change of the selected palette re-applies it; of another, nothing.
        Bar b(3);
        b.bar.setPaletteIndex(1);
        b.log.clear();
        // Code 3 reports a changed palette, its index second.
        b.bar.onListChange(3, 2);
        EXPECT_TRUE(b.log.empty());
        b.bar.onListChange(3, 1);
        EXPECT_EQ(b.log, (std::vector<std::string>{"apply", "change 1", "change 1"}));
        b.log.clear();
        // An unknown code is ignored even though its index is the selected one.
        b.bar.onListChange(9, 1);
        EXPECT_TRUE(b.log.empty());
    }
    {
        // An appended palette gets its menu item; nothing is applied.
        Bar b(2);
        b.bar.setPaletteIndex(1);
        b.log.clear();
        auto* p = new ko::TPalette;
        p->setName("new one");
        b.list->append(p);
        ASSERT_EQ(b.bar.menu().size(), 3u);
        EXPECT_EQ(b.bar.menu()[2].caption, "new one");
        EXPECT_EQ(b.bar.menu()[2].palette, p);
        EXPECT_TRUE(b.log.empty());
    }
}

TEST(FrPalette, MenuItemsFindTheirPaletteByIdentity) {
    Bar b(4);
    b.bar.setPaletteIndex(0);
    b.bar.menuItemClick(3);
    EXPECT_EQ(b.bar.selected(), 3);
    b.list->remove(1);  // menu item 2 is now the old palette 3
    b.bar.menuItemClick(2);
    EXPECT_EQ(b.bar.selectedPalette()->getName(), "p3");
    EXPECT_EQ(b.bar.selected(), 2);
    // Three items remain, 0 to 2, so -1 and 3 lie just outside the menu and leave the selection
    // alone.
    b.bar.menuItemClick(-1);
    b.bar.menuItemClick(3);
    EXPECT_EQ(b.bar.selected(), 2);
}

TEST(FrPalette, LeftClickOnTheBarCyclesThePalettes) {
    Bar b(3);
    b.bar.colorMouseDown(true);
    EXPECT_EQ(b.bar.selected(), -1) << "nothing selected: nothing to step";
    b.bar.setPaletteIndex(2);
    b.bar.colorMouseDown(false);
    EXPECT_EQ(b.bar.selected(), 2);
    // Stepping on from the last palette, 2 of 0 to 2, wraps round to 0.
    b.bar.colorMouseDown(true);
    EXPECT_EQ(b.bar.selected(), 0);
    b.bar.colorMouseDown(true);
    EXPECT_EQ(b.bar.selected(), 1);
}

TEST(FrPalette, AxisButtonTogglesTheWidth) {
    Bar b(1);
    EXPECT_EQ(b.bar.frameWidth(), 72);
    b.bar.axisButtonClick();
    EXPECT_FALSE(b.bar.axisVisible());
    // Hiding the axis takes off 72 - 26 = 46 pixels, the width of the axis canvas in the paint
    // test.
    EXPECT_EQ(b.bar.frameWidth(), 26);
    b.bar.axisButtonClick();
    EXPECT_EQ(b.bar.frameWidth(), 72);
}

TEST(FrPalette, PaintsTheBarHighColourOnTopAndTheAxisBesideIt) {
    Bar b(2);
    ko::TRasterCanvas empty(25, 100);
    b.bar.paintColor(empty);
    EXPECT_EQ(empty.countColor(ko::clBlack), 25 * 100) << "no palette selected";
    b.bar.setPaletteIndex(1);
    ko::TRasterCanvas bar(25, 100);
    b.bar.paintColor(bar);
    const ko::TPalette* p = b.list->get(1);
    // Rows count from the top: on a bar 100 high the bottom row 99 shows 1/100 of the scale and
    // row 0 shows 100/100, the highest colour.
    EXPECT_EQ(bar.pixel(3, 99), p->colorAt(1.0f / 100).toColor());
    EXPECT_EQ(bar.pixel(3, 0), p->colorAt(1.0f).toColor());

    b.bar.setRange(0, 4095);
    ko::TRasterCanvas axis(46, 589, ko::clWhite);
    b.bar.paintAxis(axis, 32, 545);
    // The bar starts at row 32 and is 545 high, so the minimum sits on its last row, 32 + 545 - 1
    // = 576, and the maximum on row 32.
    EXPECT_EQ(b.bar.axis().pos0, 576);
    EXPECT_EQ(b.bar.axis().pos1, 32);
    EXPECT_GT(axis.countColor(ko::clBlack), 0);
    for (int32_t y = 0; y < 30; ++y) EXPECT_EQ(axis.pixel(0, y), ko::clWhite) << "no tick above the bar, row " << y;
}

TEST(FrPalette, LeavesTheListWhenDestroyed) {
    auto list = frpalette_test::paletteList(1);
    {
        TFrPalette a(list.get());
        a.fillMenu();
    }
    list->append(new ko::TPalette);  // would reach a dead bar
    list->remove(0);
    // One palette at the start, one appended and one removed leave one.
    EXPECT_EQ(list->count(), 1);
}

TEST(FrameTime, SecondsOfHoursMinutesSeconds) {
    verdilux::TFrameTime t;
    EXPECT_EQ(t.getSeconds(), 0);
    t.setValue(verdilux::TFrameTime::Hours, 1);
    t.setValue(verdilux::TFrameTime::Minutes, 2);
    t.setValue(verdilux::TFrameTime::Seconds, 3);
    // 1 * 3600 + 2 * 60 + 3 = 3723.
    EXPECT_EQ(t.getSeconds(), 3723);
    t.setValue(verdilux::TFrameTime::Hours, 700000);  // no range: no overflow either
    // 700000 * 3600 + 123 is above 2147483647, the largest 32-bit signed value, so the sum has to
    // be formed in 64 bits.
    EXPECT_EQ(t.getSeconds(), 2520000123LL);
    EXPECT_EQ(t.caption(), "LabelCaption");
    EXPECT_EQ(t.unit(verdilux::TFrameTime::Hours), "hod");
    t.setCaptions("Period", "h", "m", "s");
    EXPECT_EQ(t.caption(), "Period");
    EXPECT_EQ(t.unit(verdilux::TFrameTime::Seconds), "s");
    t.setEnabled(false);
    EXPECT_FALSE(t.isEnabled());
}
