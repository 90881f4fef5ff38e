/*
 * Drives the wizard dialog as a user would, from wizard text to generated output, with no mocks in
 * between. WizardRun parses the text and builds the dialog; its execute() blocks in the modal
 * loop, so the steps of a test are handed over beforehand and run from inside that loop. The steps
 * find widgets by object name (a variable's own name, btOk, btCancel, Group1) and move the focus
 * to set off triggers. Results are read afterwards from the variables, the output lines and the
 * captured log.
 */
#include "tools/stepsmith/gui/wizard_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "base/exception.h"
#include "base/tests/test_util.h"
#include "gui/numeric_edit.h"
#include "gui/tests/modal.h"

using Lmedit::TFloatEdit;
using Lmedit::TIntEdit;

namespace {

// A wizard run as the selector runs it: parsed from text, built with the Qt
// dialog and executed; `fill` drives the dialog from inside its loop.
struct WizardRun {
    // The dialog is built here but not shown, so a test can look at its layout without running the
    // loop. Parsing has to come first, since the controls are made from the parsed variables.
    explicit WizardRun(const std::string& text) : file("test.wzd", &ui) {
        file.parseText(text);
        file.createDialog();
    }
    // The handler is registered before execute(), which does not return until the dialog closes.
    // It receives the next modal widget, which must be the wizard's own dialog for the cast to
    // hold.
    bool execute(std::function<void(QDialog*)> fill) {
        onNextModal([fill](QWidget* w) { fill(static_cast<QDialog*>(w)); });
        return file.execute();
    }
    // Declared before the file, which is given its address in the constructor and, as the later
    // member, is destroyed first.
    TQtWzdUi ui;
    TWzdFile file;
};

// A name that is not found, or has another type, fails the test with that name in the message; the
// caller still gets the null.
template <class T>
T* child(QWidget* form, const char* name) {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The user types into an edit as after a click into it, then moves on.
void type(QDialog* form, const char* name, const char* text, const char* next = "btOk") {
    auto* edit = child<QLineEdit>(form, name);
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    // Clears the selected old text, so that the field holds just what is typed next.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    // Moving the focus away is what raises the field's exit event. The default target, btOk, is
    // only focused, not clicked, so the check on OK does not run yet.
    child<QWidget>(form, next)->setFocus(Qt::TabFocusReason);
}

// Qt delivers focus events only in the active window. Without this wait, setFocus() in the steps
// would raise no enter or exit events and no trigger would run.
void activate(QDialog* form) {
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form));
}

// The start value of count lies below its minimum, to show the clamping. Above 10 it sets limit to
// its double (12 gives 24), and above 50 it raises the error. The last line is the template, which
// names each of the four variables once.
const char* const kLimits =
    "%define_title('Limits')\n"
    "%define_group('Counting')\n"
    "%define_var('count')\ntype(int)\ncaption('Count')\ninit_value(2)\nminimum(5)\nmaximum(100)\n"
    "%define_trigger\ncondition('count > 10')\nset('limit := count * 2')\n%end_trigger\n"
    "%define_trigger\ncondition('count > 50')\nerror('Too many pulses')\n%end_trigger\n%end_var\n"
    "%define_var('limit')\ntype(real)\ncaption('A longer caption for the limit')\ninit_value(0.5)\n%end_var\n"
    "%end_group\n"
    "%new_column\n"
    "%define_group('Options')\n"
    "%define_var('dark')\ntype(bool)\ncaption('Dark')\ninit_value(true)\n%end_var\n"
    "%define_var('fixed')\ntype(int)\ncaption('Fixed')\ninit_value(7)\nread_only\n%end_var\n"
    "%end_group\n"
    "count=%count% limit=%limit% dark=%dark% fixed=%fixed%\n";

}  // namespace

// Checks the widgets against the computed layout and against fixed pixel distances, without
// executing the dialog.
TEST(WizardForm, ControlsStandWhereTheLayoutPutsThem) {
    WizardRun run(kLimits);
    const TWzdLayout& lay = run.file.layout();
    auto* form = static_cast<TQtWzdDialog*>(run.file.dialog())->form();
    EXPECT_EQ(form->windowTitle(), "Limits");
    EXPECT_EQ(form->width(), lay.clientWidth);
    EXPECT_EQ(form->height(), lay.clientHeight);
    auto* counting = child<QGroupBox>(form, "Group1");
    auto* options = child<QGroupBox>(form, "Group2");
    EXPECT_EQ(counting->title(), "Counting");
    EXPECT_EQ(counting->geometry(), QRect(8, 8, lay.boxes[0].rect.width, lay.boxes[0].rect.height));
    EXPECT_EQ(options->x(), 8 + counting->width() + 8);
    EXPECT_EQ(options->height(), counting->height());  // both columns end on one line
    // The edits of a box line up 16 pixels from its right edge; the label
    // width comes from the dialog's font.
    auto* count = child<TIntEdit>(form, "count");
    auto* limit = child<TFloatEdit>(form, "limit");
    EXPECT_EQ(count->parentWidget(), counting);
    // QRect::right() is left + width - 1, so 1 is added to get the true edge.
    EXPECT_EQ(count->geometry().right() + 1, counting->width() - 16);
    EXPECT_EQ(limit->geometry().right() + 1, counting->width() - 16);
    EXPECT_EQ(count->width(), 80);
    const int labelWidth = child<QLabel>(form, "lb_limit")->width();
    // Besides the label, the box holds the 80 pixel edit, the 16 pixels to its right and 24 more,
    // so a label 150 pixels wide makes a box of 270.
    EXPECT_EQ(counting->width(), labelWidth + 16 + 80 + 24);
    EXPECT_TRUE(child<TIntEdit>(form, "fixed")->isReadOnly());
    auto* ok = child<QPushButton>(form, "btOk");
    // The button ends 8 pixels left of the middle and 8 above the bottom: with a client width of
    // 400 it runs from 117 to 192.
    EXPECT_EQ(ok->geometry(), QRect(lay.clientWidth / 2 - 75 - 8, lay.clientHeight - 33, 75, 25));
    EXPECT_TRUE(ok->isDefault());
}

TEST(WizardForm, ValuesShownClampedTriggersOnLeavingAndTheTextAfterOk) {
    WizardRun run(kLimits);
    QString opened, limitAfter12, limitAfter10;
    EXPECT_TRUE(run.execute([&](QDialog* form) {
        activate(form);
        opened = child<TIntEdit>(form, "count")->text();
        // Leaving the field with 12 meets the condition count > 10 and sets limit to 24.
        type(form, "count", "12");
        limitAfter12 = child<TFloatEdit>(form, "limit")->text();
        // entering the field with 12 runs the triggers again; then 10
        // typed and the field left: the condition no longer holds
        auto* count = child<TIntEdit>(form, "count");
        count->setFocus(Qt::TabFocusReason);
        // Must follow the entry into count, whose trigger run would otherwise put 24 back over the
        // 3. The 3 then shows whether the run on leaving with 10 sets anything.
        child<TFloatEdit>(form, "limit")->SetValue(3);
        count->selectAll();
        QTest::keyClicks(count, "10");
        child<QWidget>(form, "btOk")->setFocus(Qt::TabFocusReason);
        limitAfter10 = child<TFloatEdit>(form, "limit")->text();
        // Turns the box off from its start value true, which the template writes as 0.
        child<QCheckBox>(form, "dark")->click();
        child<QPushButton>(form, "btOk")->click();
    }));
    EXPECT_EQ(opened, "5");  // an integer 2 with minimum 5
    EXPECT_EQ(limitAfter12, "24");
    EXPECT_EQ(limitAfter10, "3");  // the condition does not hold: nothing set
    run.file.generate();
    ASSERT_EQ(run.file.outputLines().size(), 1u);
    EXPECT_EQ(run.file.outputLines()[0], "count=10 limit=3 dark=0 fixed=7");
}

TEST(WizardForm, AnErrorOnOkKeepsTheDialogOpenUntilCancel) {
    WizardRun run(kLimits);
    vxtest::LogCapture log;
    QString shown;
    bool openAfterError = false;
    EXPECT_FALSE(run.execute([&](QDialog* form) {
        activate(form);
        auto* count = child<TIntEdit>(form, "count");
        // Setting the text directly moves no focus, so the check on OK is the first to meet the
        // 60.
        count->setText("60");  // typed without leaving the field
        // Registered before OK is clicked, because that click returns only after the error box has
        // closed.
        onNextModal(
            [&, form](QWidget* box) {
                shown = static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                // The zero timer puts these steps into the dialog's own loop, after the box is
                // gone, so the visibility read here is that of a dialog that survived the error.
                QTimer::singleShot(0, form, [&, form] {
                    openAfterError = form->isVisible();
                    child<QPushButton>(form, "btCancel")->click();
                });
            },
            form);
        child<QPushButton>(form, "btOk")->click();
    }));
    EXPECT_EQ(shown, "Wizard error: Too many pulses");
    EXPECT_EQ(log.count("TfmMain", "btOkClick -> Wizard error: Too many pulses", ko::LOG_ERROR), 1);
    // Together with the count above, this shows that the error was logged once and nothing else
    // was logged as an error.
    EXPECT_EQ(log.errors(), 1);
    EXPECT_TRUE(openAfterError);
    EXPECT_EQ(run.file.findVariable("count")->value, 2);  // Cancel leaves the values
}

TEST(WizardForm, AnErrorWhenLeavingAFieldIsShownAndTheDialogStays) {
    WizardRun run(kLimits);
    vxtest::LogCapture log;
    QString shown;
    EXPECT_TRUE(run.execute([&](QDialog* form) {
        activate(form);
        onNextModal(
            [&, form](QWidget* box) {
                shown = static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                // While the error is up, okClick() returns at once. The new value and the click
                // therefore wait for the dialog's loop to go on.
                QTimer::singleShot(0, form, [form] {
                    child<TIntEdit>(form, "count")->SetValue(20);
                    child<QPushButton>(form, "btOk")->click();
                });
            },
            form);
        // Focus goes from count to limit, so the exit event of count meets the 99 and reports
        // under the name countClick, not btOkClick.
        type(form, "count", "99", "limit");
    }));
    EXPECT_EQ(shown, "Wizard error: Too many pulses");
    EXPECT_EQ(log.count("TfmMain", "countClick -> Wizard error: Too many pulses", ko::LOG_ERROR), 1);
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(run.file.findVariable("count")->value, 20);
    EXPECT_EQ(run.file.findVariable("limit")->value, 40);  // set again by the check on OK
}

// A check box set by a trigger is changed from code: no run of its own
// starts inside the run in progress, so each event counts once.
TEST(WizardForm, ACheckBoxSetByATriggerStartsNoNestedRun) {
    WizardRun run(
        "%define_group('g')\n"
        "%define_var('a')\ntype(int)\ncaption('A')\ninit_value(1)\nmaximum(10)\n"
        "%define_trigger\ncondition('a > 5')\nset('flag := 1')\n%end_trigger\n%end_var\n"
        "%define_var('flag')\ntype(bool)\ncaption('Flag')\n"
        "%define_trigger\nset('runs := runs + 1')\n%end_trigger\n%end_var\n"
        "%define_var('runs')\ntype(int)\nno_display\n%end_var\n"
        "%end_group\n"
        "runs=%runs% flag=%flag%\n");
    double before = -1;
    EXPECT_TRUE(run.execute([&](QDialog* form) {
        activate(form);
        // Takes the focus off the field that got it on opening, so that its events are counted
        // before the reading and entering a below is a real change of focus.
        child<QPushButton>(form, "btOk")->setFocus(Qt::TabFocusReason);
        before = run.file.findVariable("runs")->value;
        type(form, "a", "6");  // enter and leave: two runs
        child<QPushButton>(form, "btOk")->click();  // the check on OK: one run per variable
    }));
    EXPECT_GE(before, 2);  // at least the two runs when the dialog opened
    run.file.generate();
    // Four runs follow the reading: entering a, leaving a, and one each for a and flag on OK. If
    // runs stood at 2 it must end at 6; a nested run started by setting flag would make it more.
    EXPECT_EQ(run.file.outputLines()[0], "runs=" + std::to_string(int(before) + 4) + " flag=1");
}

// The trigger fails in the runs made before the dialog appears, so the exception reaches the
// caller of execute() and no message box opens. No modal handler is registered, since no loop is
// expected to start.
TEST(WizardForm, ATriggerErrorBeforeShowingLeavesExecute) {
    TQtWzdUi ui;
    TWzdFile file("w.wzd", &ui);
    file.parseText(
        "%define_group('g')\n%define_var('n')\ntype(int)\ncaption('N')\ninit_value(3)\n"
        "%define_trigger\nerror('No way')\n%end_trigger\n%end_var\n%end_group\n");
    file.createDialog();
    try {
        file.execute();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Wizard error: No way");
    }
    EXPECT_FALSE(static_cast<TQtWzdDialog*>(file.dialog())->form()->isVisible());
}
