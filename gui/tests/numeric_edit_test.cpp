#include "gui/numeric_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

using Lmedit::TFloatEdit;
using Lmedit::TIntEdit;

namespace {

// A window with an integer field, a real field and a button to move the
// focus to, shown and active so that focus moves as it does for a user.
class NumericEdit : public ::testing::Test {
protected:
    void SetUp() override {
        window.setGeometry(0, 0, 200, 100);
        ints = new TIntEdit(&window);
        reals = new TFloatEdit(&window);
        reals->move(0, 30);
        button = new QPushButton("x", &window);
        button->move(0, 60);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        button->setFocus(Qt::TabFocusReason);
    }

    // The user enters the field, replaces its text by typing and leaves.
    static void typeAndLeave(QLineEdit* edit, const char* keys, QWidget* next) {
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, keys);
        next->setFocus(Qt::TabFocusReason);
    }

    QWidget window;
    TIntEdit* ints;
    TFloatEdit* reals;
    QPushButton* button;
};

}  // namespace

TEST_F(NumericEdit, StartsAtZeroWithoutRangeCheck) {
    EXPECT_EQ(ints->text(), "0");
    EXPECT_EQ(reals->text(), "0");
    EXPECT_FALSE(ints->CheckRange());
    EXPECT_EQ(ints->MinValue(), 0);
    EXPECT_EQ(ints->MaxValue(), 0);
    ints->setText("100");
    EXPECT_EQ(ints->GetValue(), 100);  // bounds limit nothing without the check
}

TEST_F(NumericEdit, IntegerFieldClampsWhenLeftAndTheExitHandlerSeesTheResult) {
    ints->SetCheckRange(true);
    ints->SetMaxValue(4095);
    ints->SetMinValue(8);
    EXPECT_EQ(ints->text(), "8");  // rewritten at once
    std::vector<QString> seen;
    int enters = 0;
    ints->OnExit = [&] { seen.push_back(ints->text()); };
    ints->OnEnter = [&] { ++enters; };
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"5000", "4095"},
        {"3", "8"},
        {"+077", "77"},
        {"1.5", "77"},  // the separator can be typed; no number: the entry value comes back
        {"x1y2", "12"},  // letters never reach the text
        {"-", "12"},
    };
    for (const Case& c : cases) {
        typeAndLeave(ints, c.typed, button);
        EXPECT_EQ(ints->text(), c.shown) << c.typed;
        EXPECT_EQ(seen.back(), c.shown) << c.typed;
    }
    EXPECT_EQ(enters, 6);
    // A pasted text passes the key filter; leaving restores the entry value.
    ints->setFocus(Qt::TabFocusReason);
    ints->setText("12a");
    EXPECT_EQ(ints->GetValue(), 12);
    EXPECT_EQ(ints->text(), "12a");
    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ints->text(), "12");
}

TEST_F(NumericEdit, EnteringWithoutANumberRemembersMinValue) {
    ints->SetMinValue(5);
    ints->SetMaxValue(1);  // the smaller bound is the lower one
    ints->setText("abc");
    ints->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ints->GetValue(), 5);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ints->text(), "5");
    ints->SetCheckRange(true);
    ints->SetValue(20);
    EXPECT_EQ(ints->text(), "5");
    ints->SetValue(-3);
    EXPECT_EQ(ints->text(), "1");
}

TEST_F(NumericEdit, RealFieldWritesTheNormalForm) {
    reals->SetCheckRange(true);
    reals->SetMaxValue(1e6);
    for (auto [typed, shown] : {std::pair{"1e3", "1000"}, {"2.50", "2.5"}, {"-4", "0"}, {"1E7", "1000000"}}) {
        typeAndLeave(reals, typed, button);
        EXPECT_EQ(reals->text(), shown) << typed;
    }
    EXPECT_DOUBLE_EQ(double(reals->GetValue()), 1e6);
    reals->SetValue(0.125);
    EXPECT_EQ(reals->text(), "0.125");
}

TEST_F(NumericEdit, EnterReachesTheOwnerOfARealFieldOnly) {
    std::vector<int> intKeys, realKeys;
    ints->OnKeyPress = [&](char& k) { intKeys.push_back(k); };
    reals->OnKeyPress = [&](char& k) {
        realKeys.push_back(k);
        if (k == '9') k = 0;  // the owner drops a key
    };
    ints->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ints, Qt::Key_Return);
    QTest::keyClick(ints, Qt::Key_A);
    QTest::keyClick(ints, Qt::Key_5);
    EXPECT_EQ(intKeys, std::vector<int>{'5'});
    reals->setFocus(Qt::TabFocusReason);
    reals->selectAll();
    QTest::keyClicks(reals, "19");
    QTest::keyClick(reals, Qt::Key_Return);
    EXPECT_EQ(realKeys, (std::vector<int>{'1', '9', 1}));
    EXPECT_EQ(reals->text(), "1");
}

TEST_F(NumericEdit, TheWindowLosingTheFocusIsNoExit) {
    ints->SetCheckRange(true);
    ints->SetMaxValue(10);
    int exits = 0;
    ints->OnExit = [&] { ++exits; };
    ints->setFocus(Qt::TabFocusReason);
    ints->setText("50");
    // a message box coming up takes the active window, not the field's focus
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(ints, &away);
    EXPECT_EQ(ints->text(), "50");
    EXPECT_EQ(exits, 0);
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(ints->text(), "10");
    EXPECT_EQ(exits, 1);
}
