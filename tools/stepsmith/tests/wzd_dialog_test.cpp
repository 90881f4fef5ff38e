/*
 * Exercises the wizard from its text form to the finished output without a real window: the text
 * is parsed, the groups are laid out with the metrics of a fake user interface, and a script plays
 * the user while the dialog is open. The layout tests call layoutWizard directly and check sizes
 * by arithmetic. The dialog tests keep to the order parseText, createDialog, execute and, where
 * output is checked, generate. The template tests need no dialog, as they write the variables'
 * values themselves before generate.
 */
#include <gtest/gtest.h>

#include "tools/stepsmith/tests/fake_ui.h"

namespace {

// Catches only Exception, so an exception of another kind leaves the function and fails the test.
// A call without an error gives a text that matches none of the expected messages.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "(no error)";
}

// count starts at 2, below its minimum of 5, and its trigger names LIMIT in capitals, so the tests
// also cover clamping and lookup without regard to case. The last line stands outside the group
// and does not start with a per cent sign, which makes it the template.
const char* const kPulses =
    "%define_title('Pulses')\n"
    "%define_group('Timing')\n"
    "%define_var('count')\n"
    "type(int)\n"
    "init_value(2)\n"
    "minimum(5)\n"
    "maximum(100)\n"
    "%define_trigger\n"
    "condition('count > 10')\n"
    "set('LIMIT := count * 2')\n"
    "%end_trigger\n"
    "%end_var\n"
    "%define_var('limit')\n"
    "type(real)\n"
    "init_value(1.5)\n"
    "%end_var\n"
    "%define_var('dark')\n"
    "type(bool)\n"
    "init_value(true)\n"
    "%end_var\n"
    "%end_group\n"
    "n=%count% l=%limit% d=%dark%\n";

}  // namespace

TEST(WizardLayout, OneColumnEditsLineUpAtTheRight) {
    TWzdFile f("x");
    f.parseText("%define_group('g')\n%define_var('rate')\ntype(real)\n%end_var\n"
                "%define_var('n')\ntype(int)\ncaption('pulse count')\n%end_var\n%end_group\n");
    FakeUi ui;
    const TWzdLayout lay = layoutWizard(f.groups(), "T", ui.metrics());
    ASSERT_EQ(lay.boxes.size(), 1u);
    const auto& box = lay.boxes[0];
    // The longer caption sets the width of the box, 66 + 16 + 80 + 24 = 186. Both edits then start
    // at 186 - 80 - 16 = 90, also the one beside the shorter caption.
    const int32_t wide = 6 * 11;  // "pulse count"
    EXPECT_EQ(box.rect.width, wide + 16 + 80 + 24);
    EXPECT_EQ(box.rect.left, 8);
    EXPECT_EQ(box.rect.height, 8 + 88 - 8);  // 24 + 2 * 32, stretched to H + 8 - top
    ASSERT_EQ(box.items.size(), 4u);
    EXPECT_EQ(box.items[1].rect.left, box.rect.width - 80 - 16);
    EXPECT_EQ(box.items[3].rect.left, box.rect.width - 80 - 16);
    EXPECT_EQ(box.items[2].rect.top, 24 + 32 + 4);
    EXPECT_EQ(lay.width, 24 + box.rect.width);
    // A next box would start at 8 + 88 + 8 = 104; the 64 below that hold the buttons.
    EXPECT_EQ(lay.height, 8 + 88 + 8 + 64);
}

TEST(WizardLayout, ColumnsStartAndStretch) {
    TWzdFile f("x");
    f.parseText("%define_group('a')\n%define_var('x')\ntype(real)\n%end_var\n%end_group\n"
                "%define_group('b')\n%define_var('yy')\ntype(bool)\n%end_var\n%end_group\n"
                "%new_column\n"
                "%define_group('c')\n%define_var('h')\ntype(real)\nno_display\n%end_var\n%end_group\n");
    FakeUi ui;
    const TWzdLayout lay = layoutWizard(f.groups(), "T", ui.metrics());
    ASSERT_EQ(lay.boxes.size(), 3u);
    // The real variable x makes the widest box of the first column, 6 + 16 + 80 + 24 = 126. Group
    // c has just a hidden variable, so its box keeps the least width of 24.
    const int32_t W0 = 6 + 16 + 80 + 24;
    EXPECT_EQ(lay.boxes[0].rect.width, W0);
    EXPECT_EQ(lay.boxes[1].rect.width, W0);  // the column's width
    EXPECT_EQ(lay.boxes[1].rect.top, 8 + 56 + 8);
    EXPECT_EQ(lay.boxes[2].rect.left, 8 + W0 + 8);
    EXPECT_EQ(lay.boxes[2].rect.width, 24);
    // The first column holds two boxes of 56 with a gap of 8, so 120 is the height of the tallest
    // column and both columns must end at 120 + 8 = 128.
    const int32_t H = 56 + 8 + 56;
    EXPECT_EQ(lay.boxes[1].rect.height, H + 8 - lay.boxes[1].rect.top);
    EXPECT_EQ(lay.boxes[2].rect.height, H + 8 - 8);  // down to the first column's bottom
    EXPECT_EQ(lay.width, 24 + W0 + 24 + 8);
    EXPECT_EQ(lay.ok.left, lay.clientWidth / 2 - 83);
    EXPECT_EQ(lay.cancel.left, lay.clientWidth / 2 + 8);
    EXPECT_EQ(lay.ok.top, lay.clientHeight - 33);

    // A new column before the first group closes an empty column of width 0, so the box starts at
    // 8 + 0 + 8 = 16.
    TWzdFile g("y");
    g.parseText("%new_column\n%define_group('a')\n%end_group\n");
    const TWzdLayout one = layoutWizard(g.groups(), "T", ui.metrics());
    EXPECT_EQ(one.boxes[0].rect.left, 16);
    EXPECT_EQ(one.boxes[0].rect.width, 24);
    EXPECT_EQ(one.boxes[0].rect.height, 24);
}

TEST(WizardDialog, ShowsClampedValuesAndReadsThemBackOnOk) {
    FakeUi ui;
    ui.script = [](FakeDialog& d) {
        EXPECT_EQ(d.control("count").edit.text(), "5");  // 2 below the minimum 5
        EXPECT_TRUE(d.control("dark").box);
        d.control("dark").setChecked(false);
        return d.pressOk();
    };
    TWzdFile f("x", &ui);
    f.parseText(kPulses);
    EXPECT_EQ(errorOf([&] { f.execute(); }), "Wizard error: dialog box not yet created.");
    f.createDialog();
    EXPECT_EQ(f.findVariable("count")->value, 2);  // unchanged before OK
    ASSERT_TRUE(f.execute());
    // OK copies the controls into the variables, so the clamped 5 replaces the 2. As 5 is not
    // above 10, the trigger has left limit at 1.5.
    EXPECT_EQ(f.findVariable("count")->value, 5);
    EXPECT_EQ(f.findVariable("dark")->value, 0);
    f.generate();
    EXPECT_EQ(f.outputLines(), std::vector<std::string>{"n=5 l=1.5 d=0"});
    EXPECT_EQ(f.outputText(), "n=5 l=1.5 d=0\r\n");
}

TEST(WizardDialog, SetTriggerRunsWhenAFieldIsLeft) {
    FakeUi ui;
    ui.script = [](FakeDialog& d) {
        // 10 fails the condition count > 10, so limit keeps 1.5; 12 passes it and gives 12 * 2 =
        // 24.
        d.control("count").type("10");
        d.control("count").leave();
        EXPECT_EQ(d.control("limit").edit.text(), "1.5");
        d.control("count").type("12");
        d.control("count").leave();
        EXPECT_EQ(d.control("limit").edit.text(), "24");
        d.control("count").type("12a");  // no number: the entry value stays
        d.control("count").leave();
        EXPECT_EQ(d.control("count").edit.text(), "12");
        return d.pressOk();
    };
    TWzdFile f("x", &ui);
    f.parseText(kPulses);
    f.createDialog();
    ASSERT_TRUE(f.execute());
    f.generate();
    EXPECT_EQ(f.outputLines(), std::vector<std::string>{"n=12 l=24 d=1"});
}

TEST(WizardDialog, ErrorTriggerKeepsTheDialogOpen) {
    const std::string text =
        "%define_group('g')\n%define_var('count')\ntype(int)\ninit_value(5)\n"
        "%define_trigger\ncondition('count > 10')\nerror('Too many pulses')\n%end_trigger\n%end_var\n%end_group\n";
    FakeUi ui;
    ui.script = [](FakeDialog& d) {
        d.control("count").type("11");
        // Closing with OK runs the triggers again, and 11 > 10 refuses it. The message goes to the
        // dialog's error list, and no exception leaves execute.
        EXPECT_FALSE(d.pressOk());
        EXPECT_EQ(d.errors, std::vector<std::string>{"Wizard error: Too many pulses"});
        return false;  // Cancel
    };
    TWzdFile f("x", &ui);
    f.parseText(text);
    f.createDialog();
    EXPECT_FALSE(f.execute());
    // Cancel skips the read-back, so the typed 11 never reaches the variable.
    EXPECT_EQ(f.findVariable("count")->value, 5);

    // already true with the initial values: the dialog never shows
    TWzdFile g("y", &ui);
    // The text is cut around the 13 characters of init_value(5) and joined again with a start
    // value of 50.
    g.parseText(text.substr(0, text.find("init_value(5)")) + "init_value(50)" +
                text.substr(text.find("init_value(5)") + 13));
    g.createDialog();
    // execute runs the triggers before it shows the dialog, so here the error comes out of execute
    // itself as an exception.
    EXPECT_EQ(errorOf([&] { g.execute(); }), "Wizard error: Too many pulses");
    EXPECT_EQ(ui.last->shown, 0);
}

TEST(WizardDialog, HiddenTargetsChangeWhatLaterTriggersAndTheTemplateSee) {
    FakeUi ui;
    // The run on entry already fails on the unknown name, so the dialog does not open and this
    // script is not called.
    ui.script = [](FakeDialog& d) { return d.pressOk(); };
    TWzdFile f("x", &ui);
    f.parseText(
        "%define_group('g')\n"
        "%define_var('a')\ntype(real)\ninit_value(3)\n"
        "%define_trigger\nset('h := a * 2')\n%end_trigger\n"
        "%define_trigger\ncondition('h > 5')\nset('b := h + 1')\n%end_trigger\n%end_var\n"
        "%define_var('h')\ntype(real)\nno_display\n%end_var\n"
        "%define_var('b')\ntype(real)\n%end_var\n"
        "%define_var('u')\ntype(real)\n"
        "%define_trigger\nset('nobody := 1')\n%end_trigger\n%end_var\n"
        "%end_group\n"
        "v=%h% %b%\n");
    f.createDialog();
    EXPECT_EQ(errorOf([&] { f.execute(); }), "Wizard error: unknown variable nobody.");
    // a = 3 gives h = 6, and as h is hidden the second trigger sees the new value at once and sets
    // b to 7. The failure at nobody comes after both and undoes neither.
    EXPECT_EQ(f.findVariable("h")->value, 6);
    EXPECT_EQ(static_cast<FakeControl*>(f.findVariable("b")->control)->edit.text(), "7");
}

// The original's class library ran a check box's click event when code
// changed its state, so a trigger setting a box with triggers of its own ran
// the triggers again inside the run. Here the run in progress is the only one.
TEST(WizardDialog, CheckBoxSetFromCodeStartsNoNestedRun) {
    FakeUi ui;
    ui.script = [](FakeDialog& d) {
        // The run takes first as 1 and second as 0 at its start. Setting the box of second leaves
        // the evaluator's copy alone, so the error trigger of second still sees 0 in this run.
        d.control("first").setChecked(true);  // the user's click
        EXPECT_TRUE(d.control("second").box);
        // Cancel, because OK would run the triggers afresh with second at 1 and meet the error.
        return false;
    };
    TWzdFile f("x", &ui);
    f.parseText(
        "%define_group('g')\n"
        "%define_var('first')\ntype(bool)\n"
        "%define_trigger\ncondition('first')\nset('second := 1')\n%end_trigger\n%end_var\n"
        "%define_var('second')\ntype(bool)\n"
        "%define_trigger\ncondition('second')\nerror('nested run')\n%end_trigger\n%end_var\n"
        "%end_group\n");
    f.createDialog();
    EXPECT_NO_THROW(f.execute());
}

TEST(WizardTemplate, ConditionsNestAndPlaceholdersExpand) {
    // With a = 2 the first branch is put out and the else part is skipped, its inner %if counted
    // but not evaluated. With a = 0 the else part is entered and 0 < 1 holds, so "inner else" is
    // skipped and "y" follows.
    struct Case {
        double a;
        std::vector<std::string> out;
    } cases[] = {
        {2, {"x 2", "after"}},
        {0, {"y", "after"}},
    };
    for (const Case& c : cases) {
        TWzdFile f("x");
        f.parseText(
            "%define_group('g')\n%define_var('a')\ntype(real)\n%end_var\n%end_group\n"
            "%if('a > 1')\n"
            "x %A%\n"
            "%else\n"
            "  %if('a < 1')\n"
            "  %else\n"
            "inner else\n"
            "  %endif\n"
            "y\n"
            "%endif\n"
            "%endif\n"  // unbalanced: does nothing
            "after\n");
        f.findVariable("a")->value = c.a;
        f.generate();
        EXPECT_EQ(f.outputLines(), c.out) << c.a;
    }
}

TEST(WizardTemplate, ValueTextsAndPlaceholderErrors) {
    const std::string vars =
        "%define_group('g')\n"
        "%define_var('r')\ntype(real)\n%end_var\n"
        "%define_var('i')\ntype(int)\n%end_var\n"
        "%define_var('b')\ntype(bool)\n%end_var\n"
        "%end_group\n";
    // Integers are rounded by floor(v + 0.5), so 2.5 becomes 3 and -2.5 becomes -2. Reals carry 15
    // significant digits, which turns 0.1 + 0.2 into 0.3.
    struct Case {
        double r, i;
        const char* out;
    } cases[] = {
        {0.5, 2.5, "v 0.5 3 0"},
        {3, -2.5, "v 3 -2 0"},
        {1e20, 1e12, "v 1E20 1000000000000 0"},
        {0.1 + 0.2, 0, "v 0.3 0 0"},
    };
    for (const Case& c : cases) {
        TWzdFile f("x");
        f.parseText(vars + "v %r% %I% %b%\n");
        f.findVariable("r")->value = c.r;
        f.findVariable("i")->value = c.i;
        f.generate();
        ASSERT_EQ(f.outputLines().size(), 1u);
        EXPECT_EQ(f.outputLines()[0], c.out);
    }
    // A per cent sign within a template line opens a placeholder, so "50% light" asks for a
    // variable whose name starts with a blank, and "%%" for the empty name. An %if without quotes
    // yields an empty expression, which fails when its result is read. A name without a closing
    // sign runs to the end of the line, so %r is found.
    struct Bad {
        const char* line;
        const char* error;
    } bad[] = {
        {"load 50% light\n", "Wizard error: unknown variable  light."},
        {"100%%\n", "Wizard error: unknown variable ."},
        {"%if(r)\n", "Error in resultAsDouble"},
        {"%if\n", "Wizard error: error parsing '%if'."},
        {"end %r\n", "(no error)"},
    };
    for (const Bad& b : bad) {
        TWzdFile f("x");
        f.parseText(vars + b.line);
        EXPECT_EQ(errorOf([&] { f.generate(); }), b.error) << b.line;
    }
}
