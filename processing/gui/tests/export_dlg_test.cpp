// The export forms driven from inside their own modal loops, and the export
// commands run through the Qt questions onto real files.
#include "processing/gui/export_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

// Answers the next file dialog with the name (empty: cancels it), from
// inside the modal widget `over` when one is given.
void answerFile(const QString& name, QString* seenFilter = nullptr, QWidget* over = nullptr) {
    // The handler runs after this function has returned, so the name is captured by value. What
    // seenFilter points to must live until the file dialog has been answered.
    onNextModal(
        [name, seenFilter](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            if (seenFilter) *seenFilter = dialog->nameFilters().join(";");
            if (name.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(name);
            // QFileDialog declares accept as protected, while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        },
        over);
}

// Finds the button by the object name that the form's constructor gave it, so renaming it there
// breaks these tests.
QAbstractButton* button(QWidget* form, const char* name) {
    auto* b = form->findChild<QAbstractButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

QRadioButton* item(QWidget* form, const char* group, int index) {
    auto* box = form->findChild<QGroupBox*>(group);
    EXPECT_NE(box, nullptr) << group;
    // The buttons are found in the order they were added to the box, so the index here matches
    // that of TRadioGroup.
    const auto items = box->findChildren<QRadioButton*>();
    return items.at(index);
}

class ExportForms : public ::testing::Test {
protected:
    // The same folder in Qt's string type, for the names typed into file dialogs; the checks on
    // files use folder.path().
    void SetUp() override { dir = QString::fromStdString(folder.path()); }
    vxtest::TempDir folder;
    QString dir;
    TQtExportAsk ask;
};

TEST_F(ExportForms, KineticsFormChoosesTheDataAndTheFile) {
    QString title, filter;
    bool allFirst = false;
    onNextModal([&](QWidget* form) {
        title = form->windowTitle();
        EXPECT_EQ(form->size(), QSize(281, 95));
        allFirst = item(form, "ExpDataSet", 0)->isChecked();
        item(form, "ExpDataSet", 1)->setChecked(true);
        // Armed before the click, because the click on Ok opens the file dialog and returns only
        // when that has been answered.
        answerFile(dir + "/kinetics", &filter, form);
        button(form, "btOk")->click();
    });
    // Starts as the opposite of the expected false, so the check proves that the form's answer was
    // written.
    bool all = true;
    std::string path;
    ASSERT_TRUE(ask.askKinetics(all, path));
    EXPECT_EQ(title, "Export kinetics");
    EXPECT_TRUE(allFirst);
    EXPECT_EQ(filter, "Text files (*.TXT)");
    EXPECT_FALSE(all);
    // The name was typed without an extension; the dialog's default suffix turns "kinetics" into
    // "kinetics.TXT".
    EXPECT_EQ(path, folder.path() + "/kinetics.TXT");

    // Ok with the file dialog cancelled: Ok, but no file
    onNextModal([&](QWidget* form) {
        answerFile({}, nullptr, form);
        button(form, "btOk")->click();
    });
    // A start value that is not empty shows that the accepted form overwrites the path with the
    // empty name.
    path = "x";
    ASSERT_TRUE(ask.askKinetics(all, path));
    EXPECT_EQ(path, "");
    onNextModal([&](QWidget* form) { button(form, "btCancel")->click(); });
    EXPECT_FALSE(ask.askKinetics(all, path));
}

TEST_F(ExportForms, NumericFormGivesLayoutDeviationAndDataChoice) {
    // The translation from indexes is checked first without any form, then once more through the
    // widgets.
    EXPECT_EQ(numericChoiceOf(0, 0, false).allData, true);
    EXPECT_EQ(numericChoiceOf(1, 1, true).layout, kLayoutByRow);
    onNextModal([&](QWidget* form) {
        EXPECT_EQ(form->windowTitle(), "Export Numeric");
        EXPECT_FALSE(form->findChild<QCheckBox*>("CheckBoxSO")->isChecked());
        item(form, "ExpObjectSet", 1)->setChecked(true);
        form->findChild<QCheckBox*>("CheckBoxSO")->setChecked(true);
        button(form, "btOk")->click();
    });
    TNumericChoice c;
    ASSERT_TRUE(ask.askNumeric(c));
    // The handler left the data group alone, so this is its preselected item 0, "All Data".
    EXPECT_TRUE(c.allData);
    EXPECT_EQ(c.layout, kLayoutByRow);
    EXPECT_TRUE(c.withDeviation);
    onNextModal([&](QWidget* form) { button(form, "btCancel")->click(); });
    EXPECT_FALSE(ask.askNumeric(c));
}

TEST_F(ExportForms, TextExportsAskBeforeTheyReplaceAFile) {
    // The exports reach their questions through this installed object. It is a member of the
    // fixture, so it is taken out again before the test ends.
    setExportAsk(&ask);
    ko::TFloatMatrix m(2, 1);
    ko::THistogram h;
    h.compute(m, 2);
    const std::string path = folder.path() + "/h.TXT";
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        // The temporary stream closes at the end of the statement, so "old" is on disk before the
        // export starts. Each round writes it again, since the Yes round replaces it.
        std::ofstream(path) << "old";
        QString question;
        onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(dir + "/h.TXT");
            static_cast<QDialog*>(dialog)->accept();
            // Armed from inside the file dialog's handler, so that it meets the replace question
            // and not the file dialog itself.
            onNextModal([&](QWidget* next) {
                auto* box = qobject_cast<QMessageBox*>(next);
                ASSERT_NE(box, nullptr);
                question = box->text();
                box->button(answer)->click();
            });
        });
        THistogramExport(&h).execute();
        EXPECT_EQ(question.toStdString(), path + " \nalready exists.\nDo you want to replace it?");
        // No must leave the old content untouched; for Yes it is enough that the content has
        // changed.
        if (answer == QMessageBox::No)
            EXPECT_EQ(vxtest::readFile(path), "old");
        else
            EXPECT_NE(vxtest::readFile(path), "old");
    }
    setExportAsk(nullptr);
}

TEST_F(ExportForms, ImageExportThroughTheQtQuestions) {
    setExportAsk(&ask);
    ko::TFloatMatrix m(2, 1);
    TFrameExport e(&m);
    QString filter;
    // Only the file dialog gets an answer, because the file does not exist yet and no replace
    // question is due.
    answerFile(dir + "/image", &filter);
    e.execute();
    EXPECT_EQ(filter, "fimg files (*.fimg)");
    const std::string path = folder.path() + "/image.fimg";
    EXPECT_EQ(vxtest::readFile(path).size(), 16u);
    // replacing asks; No keeps the file
    ko::TFloatMatrix one(1, 1);
    TFrameExport second(&one);
    QString question;
    onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(dir + "/image.fimg");
        static_cast<QDialog*>(dialog)->accept();
        // the question comes up once the file dialog has gone
        onNextModal([&](QWidget* next) {
            auto* box = qobject_cast<QMessageBox*>(next);
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
    });
    // The matrix has one value instead of two, so the size check below can tell a kept file from a
    // replaced one.
    second.execute();
    setExportAsk(nullptr);
    EXPECT_TRUE(question.endsWith("already exists.\nDo you want to replace it?")) << question.toStdString();
    EXPECT_EQ(vxtest::readFile(path).size(), 16u);
}

}  // namespace
