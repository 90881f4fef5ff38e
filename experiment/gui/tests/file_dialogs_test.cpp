/*
 * Drives the real Qt dialogs through the two interfaces their callers use. Since a dialog blocks
 * the call that opens it, each test first arms an answer, then makes the call, and afterwards
 * compares the returned path and the recorded dialog settings. A fresh temporary folder with two
 * small files gives every test something to open or overwrite.
 */
#include "experiment/gui/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

namespace {

using verdilux::TExperimentDialogs;
using verdilux::TProtocolDialogs;
using verdilux::TQtFileDialogs;

// What a file dialog showed when it came up, copied out because the dialog itself is gone by the
// time the test checks it.
struct TSeen {
    QString caption;
    QStringList filters;
    QString suffix;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString directory;
    QStringList preset;
};

// Fills the next file dialog with `name` (empty: cancels it) and accepts it.
void answerFile(TSeen& seen, const QString& name) {
    // The handler runs after this function has returned, so the name is captured by value, while
    // the record is captured by reference and must outlive the dialog.
    onNextModal([&seen, name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Recorded before any file is selected, so the preset is what the code under test proposed
        // and not the answer given below.
        seen = {dialog->windowTitle(),   dialog->nameFilters(),         dialog->defaultSuffix(),
                dialog->acceptMode(),    dialog->directory().absolutePath(), dialog->selectedFiles()};
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(name);
        // QFileDialog declares accept as protected, so the call goes through the public QDialog
        // one; being virtual, it still runs the file dialog's version, which adds the default
        // suffix.
        static_cast<QDialog*>(dialog)->accept();  // the file dialog's own checks run
    });
}

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = QString::fromStdString(folder.path());
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement. Opening needs a file that exists, and the overwrite test needs one to
        // replace.
        std::ofstream(folder.path() + "/old.tar") << "x";
        std::ofstream(folder.path() + "/run.p") << "x";
    }
    vxtest::TempDir folder;
    QString dir;
    TQtFileDialogs dialogs;
};

TEST_F(FileDialogs, ExperimentOpenGivesTheChosenArchive) {
    TSeen seen;
    answerFile(seen, dir + "/old.tar");
    std::string path;
    // Called through the interface because the class has overloads of the same name from both
    // bases; this also tests the path real callers take.
    TExperimentDialogs& seam = dialogs;
    ASSERT_TRUE(seam.chooseOpenFile(folder.path(), "Untitled", path));
    EXPECT_EQ(path, folder.path() + "/old.tar");
    EXPECT_EQ(seen.caption, "Open Experiment");
    EXPECT_EQ(seen.filters, QStringList{"Experiment File (*.tar)"});
    EXPECT_EQ(seen.suffix, "tar");
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.directory, dir);
}

TEST_F(FileDialogs, ExperimentSaveAddsTheExtensionAndPresetsTheName) {
    TSeen seen;
    // The name has no extension, so the expected "new.tar" can only come from the default suffix.
    answerFile(seen, dir + "/new");
    std::string path;
    TExperimentDialogs& seam = dialogs;
    // Here the name is a full path, and the dialog must still preset that file.
    ASSERT_TRUE(seam.chooseSaveFile(folder.path(), folder.path() + "/old.tar", path));
    EXPECT_EQ(path, folder.path() + "/new.tar");
    EXPECT_EQ(seen.caption, "Save Experiment");
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    ASSERT_EQ(seen.preset.size(), 1);
    EXPECT_EQ(seen.preset.first(), dir + "/old.tar");
}

TEST_F(FileDialogs, ExperimentSaveOverAnExistingFileLeavesTheQuestionToTheCaller) {
    TSeen seen;
    answerFile(seen, dir + "/old.tar");
    std::string path;
    TExperimentDialogs& seam = dialogs;
    // no box of the dialog's own comes up: the test would hang on it
    ASSERT_TRUE(seam.chooseSaveFile(folder.path(), "Untitled", path));
    EXPECT_EQ(path, folder.path() + "/old.tar");
}

TEST_F(FileDialogs, AviExportAddsItsExtension) {
    TSeen seen;
    answerFile(seen, dir + "/video");
    std::string path;
    TExperimentDialogs& seam = dialogs;
    ASSERT_TRUE(seam.chooseAviFile("leaf", path));
    EXPECT_EQ(path, folder.path() + "/video.avi");
    EXPECT_EQ(seen.caption, "Export as AVI");
    EXPECT_EQ(seen.filters, QStringList{"Experiment File (*.avi)"});
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    // An armed answer serves one dialog, so each further call needs its own; the empty name
    // cancels this one.
    answerFile(seen, QString());
    EXPECT_FALSE(seam.chooseAviFile("leaf", path));
    // a proposal beside an archive opens in the archive's folder
    answerFile(seen, dir + "/old.avi");
    // The proposal is split at its last slash: the folder decides where the dialog opens and
    // "old.avi" becomes the preset name.
    ASSERT_TRUE(seam.chooseAviFile(folder.path() + "/old.avi", path));
    EXPECT_EQ(seen.directory, dir);
    ASSERT_EQ(seen.preset.size(), 1);
    EXPECT_EQ(seen.preset.first(), dir + "/old.avi");
    EXPECT_EQ(path, folder.path() + "/old.avi");
}

TEST_F(FileDialogs, CancelGivesFalseAndLeavesThePath) {
    TExperimentDialogs& experiment = dialogs;
    TProtocolDialogs& protocols = dialogs;
    TSeen seen;
    // One variable passes through all four cancelled calls, so a write by any of them would show
    // in the final check.
    std::string path = "kept";
    answerFile(seen, {});
    EXPECT_FALSE(experiment.chooseOpenFile(folder.path(), "Untitled", path));
    answerFile(seen, {});
    EXPECT_FALSE(experiment.chooseSaveFile(folder.path(), "Untitled", path));
    answerFile(seen, {});
    EXPECT_FALSE(protocols.chooseOpenFile(folder.path(), path));
    answerFile(seen, {});
    EXPECT_FALSE(protocols.chooseSaveFile(path));
    EXPECT_EQ(path, "kept");
}

TEST_F(FileDialogs, ProtocolOpenAndSave) {
    TProtocolDialogs& seam = dialogs;
    TSeen seen;
    std::string path;
    answerFile(seen, dir + "/run.p");
    // The trailing slash is deliberate input: the dialog must report the same directory as without
    // it.
    ASSERT_TRUE(seam.chooseOpenFile(folder.path() + "/", path));
    EXPECT_EQ(path, folder.path() + "/run.p");
    EXPECT_EQ(seen.filters, (QStringList{"VerdiLux Protocol (*.p)", "Any File (*)"}));
    EXPECT_EQ(seen.suffix, "p");
    EXPECT_EQ(seen.directory, dir);

    answerFile(seen, dir + "/next");
    // The path still holds the protocol opened above; the accepted dialog must replace it with the
    // new one.
    ASSERT_TRUE(seam.chooseSaveFile(path));
    EXPECT_EQ(path, folder.path() + "/next.p");
    EXPECT_EQ(seen.filters, QStringList{"VerdiLux Protocol (*.p)"});
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
}

TEST_F(FileDialogs, YesNoQuestionAndError) {
    // Runs once per button, so that both answers are seen to reach the caller as true and false.
    for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
        QString text;
        onNextModal([&text, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            box->button(button)->click();
        });
        // Windows-1252 in: 0xE9 is e with acute
        EXPECT_EQ(static_cast<TProtocolDialogs&>(dialogs).askYesNo("caf\xE9 \nalready exists."), button == QMessageBox::Yes);
        EXPECT_EQ(text, QString::fromUtf8("caf\u00e9 \nalready exists."));
    }
    QString text;
    // Armed before the call, since showError returns only after the box has been closed.
    answerNextBox(text);
    static_cast<TExperimentDialogs&>(dialogs).showError("Cannot open");
    EXPECT_EQ(text, "Cannot open");
}

TEST_F(FileDialogs, ANameWindows1252CannotHoldIsRefusedWithAnError) {
    TSeen seen;
    // The snowman, U+2603, has no code in Windows-1252, so the chosen path cannot be handed back
    // to the caller.
    answerFile(seen, dir + QString::fromUtf8("/snow\u2603"));
    // the error box comes up after the file dialog has closed
    QString text;
    auto* timer = new QTimer(&vxtest::modalWaits());  // ends with the test
    // The armed answer is spent on the file dialog, so a timer looks for the box that follows.
    // While the file dialog is the active window, the cast gives null and the timer simply tries
    // again 5 ms later.
    QObject::connect(timer, &QTimer::timeout, [timer, &text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Stopped before the box is accepted, so no later tick can answer another box or write to
        // the text.
        timer->stop();
        timer->deleteLater();
        text = box->text();
        box->accept();
    });
    timer->start(5);
    std::string path = "kept";
    // A refused name must look like Cancel to the caller: false, with the path untouched. The
    // error has to show the character that was refused.
    EXPECT_FALSE(static_cast<TProtocolDialogs&>(dialogs).chooseSaveFile(path));
    EXPECT_EQ(path, "kept");
    EXPECT_TRUE(text.contains(QString::fromUtf8("\u2603"))) << text.toStdString();
}

}  // namespace
