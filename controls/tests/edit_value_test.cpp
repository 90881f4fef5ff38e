/*
 * Checks how TNumericEditValue turns typed text into a stored and shown number, in integer and in
 * real mode. Most cases type between enter() and exit() and compare the text left behind, while a
 * few read GetValue() straight after setText().
 */
#include "controls/edit_value.h"

#include <gtest/gtest.h>

using Lmedit::TNumericEditValue;

TEST(EditValue, IntegerFieldClampsAndRestores) {
    TNumericEditValue e(true);
    e.CheckRange = true;
    e.SetMaxValue(4095);
    e.SetMinValue(8);
    EXPECT_EQ(e.text(), "8");  // re-clamped at once
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {{"5000", "4095"}, {"3", "8"}, {"12a", "8"}, {"1.5", "8"}, {"+77", "77"}, {" -3", "8"}};
    // The cases share one object, so each is entered with the text the one before left: "12a" is
    // typed over the 8 that "3" ended as.
    for (const Case& c : cases) {
        e.enter();
        e.setText(c.typed);
        e.exit();
        EXPECT_EQ(e.text(), c.shown) << c.typed;
    }
    TNumericEditValue swapped(true);
    swapped.CheckRange = true;
    swapped.SetMinValue(10);
    swapped.SetMaxValue(1);
    swapped.setText("20");
    // With the minimum above the maximum the minimum wins.
    EXPECT_EQ(swapped.GetValue(), 10);
}

TEST(EditValue, WithoutRangeCheckTheBoundsLimitNothing) {
    TNumericEditValue e(true);
    e.SetMinValue(5);
    e.SetMaxValue(6);
    e.setText("100");
    EXPECT_EQ(e.GetValue(), 100);
    e.setText("x");
    e.enter();  // no number on entry: the entry value is MinValue
    EXPECT_EQ(e.GetValue(), 5);
    e.SetValue(1e12);  // no conversion outside 32 bits
    EXPECT_EQ(e.text(), "2147483647");
}

TEST(EditValue, RealFieldNormalisesItsText) {
    TNumericEditValue e(false);
    e.CheckRange = true;
    e.SetMaxValue(1e6);
    for (auto [typed, shown] : {std::pair{"1e3", "1000"}, {"2.50", "2.5"}, {"-1", "0"}, {"2e", "0"}, {".5", "0.5"}}) {
        e.enter();
        e.setText(typed);
        e.exit();
        EXPECT_EQ(e.text(), shown) << typed;
    }
    EXPECT_TRUE(Lmedit::isValidRealChar('e'));
    EXPECT_FALSE(Lmedit::isValidIntChar('e'));
    // The character filter is looser than the parser: '.' passes, yet "1.5" is not kept in an
    // integer field.
    EXPECT_TRUE(Lmedit::isValidIntChar('.'));
    EXPECT_FALSE(Lmedit::isValidIntChar('\r'));
    EXPECT_TRUE(Lmedit::isValidIntChar('\b'));
}
