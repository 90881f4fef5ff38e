/*
 * Tests the palette editors at two levels: the key and colour logic called directly, and the
 * dialogs driven through their forms. The dialogs edit a copy, so the tests compare the object
 * handed in with the one getObject() returns after Ok, and check that Cancel leaves the original
 * alone. Widget actions are queued with onNextModal before execute(), which blocks until the form
 * closes. Registration and release of the factories surround each test.
 */
#include "imaging/gui/palette_dlg.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QLineEdit>

#include "base/factory.h"
#include "base/raster_canvas.h"
#include "gui/tests/modal.h"

namespace {

class PaletteDlg : public ::testing::Test {
protected:
    void SetUp() override {
        ko::registerPaletteClasses();
        ko::registerPaletteDialogs();
    }
    void TearDown() override { ko::freeFactories(); }

    // A list of a false-colour palette and a plain one.
    static void fill(ko::TPaletteList& list) {
        // The order matters to the tests: index 0 is the false-colour palette, which has an
        // editor, and index 1 the plain one, which has none.
        auto* fc = new ko::TFalseColor;
        fc->setName("fluo");
        list.append(fc);
        auto* plain = new ko::TPalette;
        plain->setName("grey");
        plain->setCount(4);
        list.append(plain);
    }
    template <class T>
    static T* child(QWidget* form, const char* name) {
        // Looks the widget up by its Qt object name and type; findChild gives null when either
        // differs, and the callers use the result directly.
        return form->findChild<T*>(name);
    }
};

}  // namespace

TEST_F(PaletteDlg, KeyCountDropsTheActiveKeyWithItAndNewKeysRepeatTheLast) {
    ko::TColorEdit edit;
    edit.palette().setKey(1, 0x00FF00);
    // Key 1 was the last of the two initial keys, so the added keys 2 and 3 both take its green.
    edit.setKeyCount(4);
    EXPECT_EQ(edit.palette().getKey(3), ko::RGB_PIXEL(0, 255, 0));
    // Clicking exactly on the level of the last key makes it active; shrinking to two keys then
    // has to move the active index from 3 to 1.
    edit.pickKey(ko::TColorEdit::keyLevel(3, 4, 200), 200);
    EXPECT_EQ(edit.activeKey(), 3);
    edit.setKeyCount(2);
    EXPECT_EQ(edit.activeKey(), 1);
    // The active key's colour box and "Change" work on a key that exists.
    edit.setActiveColor(ko::clRed);
    EXPECT_EQ(edit.palette().getKey(1), ko::RGB_PIXEL(255, 0, 0));
    EXPECT_EQ(edit.activeColor(), ko::clRed);
    // With a bar of 200 the last key lies at 8 and key 0 at 8 + 200 = 208. Key 1 is active, so the
    // upper arrow is the filled one.
    ko::TRasterCanvas marks(10, 230, ko::clWhite);
    edit.paintMarks(marks, 200);
    EXPECT_EQ(marks.pixel(2, 8), ko::clBlack);      // the top key's filled arrow
    EXPECT_EQ(marks.pixel(0, 208), ko::clBlack);    // the bottom key's outline
    EXPECT_EQ(marks.pixel(4, 208), ko::clWhite);    // ... not filled
}

TEST_F(PaletteDlg, KeyLevelsSpanTheBarAndATieChoosesTheLowerKey) {
    // Key 0 is at the bottom, 8 + 257 = 265, and the last key at the top, 8. The middle one of
    // three lies half a bar from each, at 8 + 128.5.
    EXPECT_EQ(ko::TColorEdit::keyLevel(0, 3, 257), 265);
    EXPECT_EQ(ko::TColorEdit::keyLevel(2, 3, 257), 8);
    EXPECT_EQ(ko::TColorEdit::keyLevel(1, 3, 257), 136);  // 136.5 truncated
    ko::TColorEdit edit;
    edit.setKeyCount(3);
    edit.pickKey((265 + 136) / 2 + 1, 257);  // 201: 64 from key 0, 65 from key 1
    EXPECT_EQ(edit.activeKey(), 0);
    edit.pickKey(200, 257);  // 65 from key 0, 64 from key 1
    EXPECT_EQ(edit.activeKey(), 1);
    ko::TColorEdit tie;
    tie.setKeyCount(2);
    tie.pickKey(50, 84);  // key 0 at 92, key 1 at 8: 42 from each
    EXPECT_EQ(tie.activeKey(), 0);
}

TEST_F(PaletteDlg, FalseColorDialogReturnsTheEditedCopyAfterOkAndCancelChangesNothing) {
    ko::TFalseColor original;
    original.setName("fluo");
    std::unique_ptr<ko::TDialog> d(ko::createDialog("TFalseColor"));
    ASSERT_NE(d, nullptr);
    d->setObject(&original);
    auto* form = static_cast<QDialog*>(d->getForm());
    onNextModal([&](QWidget*) {
        child<QLineEdit>(form, "edName")->setText(QString::fromUtf8("Fv/Fm \u00B5"));
        child<QSpinBox>(form, "edColorCount")->setValue(4);
        child<QPushButton>(form, "btOk")->click();
    });
    ASSERT_TRUE(d->execute());
    auto* edited = ko::checkedCast<ko::TFalseColor>(d->getObject());
    EXPECT_NE(edited, &original);
    // The micro sign typed as Unicode comes back as the single byte B5, so names are held in a
    // one-byte encoding, not in UTF-8.
    EXPECT_EQ(edited->getName(), "Fv/Fm \xB5");
    EXPECT_EQ(edited->keyCount(), 4);
    EXPECT_EQ(original.keyCount(), 2);
    EXPECT_EQ(original.getName(), "fluo");

    // A second dialog on the same original shows that neither the earlier Ok nor this Cancel
    // reaches it: it still has its two keys.
    std::unique_ptr<ko::TDialog> again(ko::createDialog("TFalseColor"));
    again->setObject(&original);
    auto* form2 = static_cast<QDialog*>(again->getForm());
    onNextModal([&](QWidget*) {
        child<QSpinBox>(form2, "edColorCount")->setValue(7);
        child<QPushButton>(form2, "btCancel")->click();
    });
    EXPECT_FALSE(again->execute());
    EXPECT_EQ(original.keyCount(), 2);

    ko::TPalette plain;
    // The dialog takes a TFalseColor only; its base palette class is refused with an exception.
    EXPECT_THROW(again->setObject(&plain), Exception);
}

TEST_F(PaletteDlg, ListDialogEditsACopyThatTheCallerTakesAfterOk) {
    ko::TPaletteList program;
    fill(program);
    std::unique_ptr<ko::TDialog> d(ko::createDialog("TPaletteList"));
    ASSERT_NE(d, nullptr);
    d->setObject(&program);
    auto* form = static_cast<QDialog*>(d->getForm());
    QStringList namesAfterNew;
    // currentRow() gives -1 when nothing is selected, so -2 can only mean that the handler never
    // got this far.
    int selectedAfterDelete = -2;
    onNextModal([&](QWidget*) {
        auto* names = child<QListWidget>(form, "NameList");
        EXPECT_EQ(names->count(), 2);
        EXPECT_EQ(names->currentRow(), 0);
        // "New", confirmed with the name unchanged, adds "false colors" last.
        onNextModal([&](QWidget* edit) { child<QPushButton>(edit, "btOk")->click(); }, form);
        // The click returns only after the nested edit form has closed, so the names read next
        // already include the new palette.
        child<QPushButton>(form, "btNew")->click();
        for (int i = 0; i < names->count(); ++i) namesAfterNew << names->item(i)->text();
        // Deleting the selected palette selects the first remaining name.
        names->setCurrentRow(1);
        child<QPushButton>(form, "btDelete")->click();
        selectedAfterDelete = names->currentRow();
        child<QPushButton>(form, "btOk")->click();
    });
    ASSERT_TRUE(d->execute());
    EXPECT_EQ(namesAfterNew, QStringList({"fluo", "grey", "false colors"}));
    EXPECT_EQ(selectedAfterDelete, 0);
    auto* edited = ko::checkedCast<ko::TPaletteList>(d->getObject());
    // One palette was added and one deleted, which gives 2 again, the same as in the program's
    // list; only the names tell the two lists apart.
    ASSERT_EQ(edited->count(), 2);
    EXPECT_EQ(edited->get(0)->getName(), "fluo");
    EXPECT_EQ(edited->get(1)->getName(), "false colors");
    // The program's list is untouched until the caller takes the copy.
    ASSERT_EQ(program.count(), 2);
    EXPECT_EQ(program.get(1)->getName(), "grey");
    program.assign(*edited);
    EXPECT_EQ(program.get(1)->getName(), "false colors");
}

TEST_F(PaletteDlg, ListDialogCancelChangesNothingAndAnEmptyListDisablesEditing) {
    ko::TPaletteList program;
    fill(program);
    {
        ko::TPaletteListDlg d;
        d.setObject(&program);
        auto* form = static_cast<QDialog*>(d.getForm());
        onNextModal([&](QWidget*) {
            // The deletion happens in the dialog's copy, so after Cancel the program's list must
            // still count 2.
            child<QPushButton>(form, "btDelete")->click();
            child<QPushButton>(form, "btCancel")->click();
        });
        EXPECT_FALSE(d.execute());
        EXPECT_EQ(program.count(), 2);
    }
    ko::TPaletteList empty;
    ko::TPaletteListDlg d;
    d.setObject(&empty);
    auto* form = static_cast<QDialog*>(d.getForm());
    // Both flags start as true, so the expectations below also fail if the handler does not run.
    bool editEnabled = true, deleteEnabled = true;
    onNextModal([&](QWidget*) {
        editEnabled = child<QPushButton>(form, "btEdit")->isEnabled();
        deleteEnabled = child<QPushButton>(form, "btDelete")->isEnabled();
        form->reject();
    });
    EXPECT_FALSE(d.execute());
    EXPECT_FALSE(editEnabled);
    EXPECT_FALSE(deleteEnabled);
}

TEST_F(PaletteDlg, EditingAPlainPaletteDoesNothing) {
    ko::TColorList colors;
    fill(colors.list());
    colors.Selected = 1;  // the plain palette: no dialog for its class
    // No modal handler is queued here: a form opened by this call would block the test rather than
    // pass unnoticed.
    colors.btEditClick();
    EXPECT_EQ(colors.list().get(1)->getName(), "grey");
    EXPECT_EQ(colors.list().get(1)->count(), 4);
}
