/*
 * Exercises the dialog that renames an area, both through its Qt form and through the logic object
 * behind it. The fixture registers the classes before each test and frees the factories after it.
 * Because execute() blocks in a modal loop, each test queues its clicks and key presses with
 * onNextModal first and checks the outcome once execute() has returned.
 */
#include "imaging/gui/area_rename_dlg.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "base/factory.h"
#include "gui/tests/modal.h"

namespace {

class AreaRenameDlg : public ::testing::Test {
protected:
    void SetUp() override {
        ko::registerAreaClasses();
        ko::registerAreaDialogs();
        area.setName("Area 1");
    }
    void TearDown() override { ko::freeFactories(); }

    // sendEvent delivers the key before it returns, so a message box opened by Enter runs inside
    // this call; its handler has to be queued beforehand.
    static void pressEnter(QWidget* w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }

    ko::TArea area;
};

}  // namespace

TEST_F(AreaRenameDlg, FoundByTheObjectsClassNameAndNullBeforeAnArea) {
    // The lookup key is the class name of the edited object, not that of the dialog,
    // TAreaRenameDlg.
    std::unique_ptr<ko::TDialog> d(ko::createDialog("TAreaRename"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getObject(), nullptr);
    EXPECT_EQ(static_cast<QDialog*>(d->getForm())->windowTitle(), "Rename");
    d->setObject(&area);
    EXPECT_EQ(d->getObject(), &area);
    auto* form = static_cast<QDialog*>(d->getForm());
    EXPECT_EQ(form->findChild<QLabel*>("lbName")->text(), "Area 1");
}

TEST_F(AreaRenameDlg, EmptyNameShowsTheErrorAndKeepsTheDialogOpen) {
    ko::TAreaRenameDlg d;
    d.setObject(&area);
    QDialog* form = static_cast<QDialog*>(d.getForm());
    QString shown;
    bool openAfterOk = false, openAfterEnter = false;
    onNextModal([&](QWidget*) {
        // Ok with an empty field: the error box comes up over the form.
        onNextModal(
            [&](QWidget* box) {
                shown = static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                // The zero timer waits for the event loop, so the box can finish closing before
                // the form's visibility is read.
                QTimer::singleShot(0, [&] {
                    openAfterOk = form->isVisible();
                    // Enter with an empty field does the same.
                    onNextModal(
                        [&](QWidget* box2) {
                            static_cast<QMessageBox*>(box2)->accept();
                            QTimer::singleShot(0, [&] {
                                openAfterEnter = form->isVisible();
                                form->findChild<QLineEdit*>("edName")->setText("B");
                                pressEnter(form->findChild<QLineEdit*>("edName"));
                            });
                        },
                        form);
                    pressEnter(form->findChild<QLineEdit*>("edName"));
                });
            },
            form);
        // Nothing was typed: the field starts empty although the area has a name, which the form
        // shows in lbName instead.
        form->findChild<QPushButton*>("btOk")->click();
    });
    EXPECT_TRUE(d.execute());
    EXPECT_EQ(shown, "An empty name is invalid.");
    EXPECT_TRUE(openAfterOk);
    EXPECT_TRUE(openAfterEnter);
    EXPECT_EQ(area.getName(), "B");
}

TEST_F(AreaRenameDlg, CancelKeepsTheOldNameAndBlanksAreANameAsTyped) {
    {
        ko::TAreaRenameDlg d;
        d.setObject(&area);
        auto* form = static_cast<QDialog*>(d.getForm());
        onNextModal([&](QWidget*) {
            form->findChild<QLineEdit*>("edName")->setText("New");
            form->findChild<QPushButton*>("btCancel")->click();
        });
        EXPECT_FALSE(d.execute());
        EXPECT_EQ(area.getName(), "Area 1");
    }
    // Without a form, confirm() reports rNothing until an area is set. Blanks are not trimmed, so
    // three spaces become the name, and the refused empty string leaves them in place.
    ko::TAreaRename logic;
    std::string error;
    EXPECT_EQ(logic.confirm("x", error), ko::TAreaRename::rNothing);
    logic.setArea(&area);
    EXPECT_EQ(logic.confirm("   ", error), ko::TAreaRename::rAccept);
    EXPECT_EQ(area.getName(), "   ");
    EXPECT_EQ(logic.confirm("", error), ko::TAreaRename::rError);
    EXPECT_EQ(error, "An empty name is invalid.");
    EXPECT_EQ(area.getName(), "   ");
}
