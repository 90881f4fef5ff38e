// The file dialog of the save commands: a save over an existing file asks
// first, in the program's words, unless its caller asks itself; anything
// but Yes leaves the file alone.
#include "gui/file_ask.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <fstream>

#include "base/tests/test_util.h"
#include "gui/tests/modal.h"

using namespace verdilux;

namespace {

TEST(FileAsk, ASaveOverAnExistingFileAsksFirstUnlessTheCallerDoes) {
    vxtest::TempDir folder;
    const std::string old = folder / "old.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // dialog looks for the file.
    std::ofstream(old) << "old";
    const struct {
        const char* file;
        bool save, callerAsks;
        // Counts only if the question comes up. The last three rows hold No and still expect a
        // chosen file, so a question asked there by mistake would fail them.
        QMessageBox::StandardButton answer;
        bool chosen, asked;
    } cases[] = {
        {"old.txt", true, false, QMessageBox::No, false, true},
        {"old.txt", true, false, QMessageBox::Yes, true, true},
        {"new.txt", true, false, QMessageBox::No, true, false},
        {"old.txt", true, true, QMessageBox::No, true, false},
        {"old.txt", false, false, QMessageBox::No, true, false},
    };
    for (const auto& c : cases) {
        const std::string file = folder / c.file;
        TFileAsk ask;
        ask.caption = QStringLiteral("Save As");
        ask.filters = {QStringLiteral("Text files (*.txt)")};
        ask.suffix = QStringLiteral("txt");
        ask.save = c.save;
        ask.callerAsksReplace = c.callerAsks;
        QString question;
        std::string path = "unchanged";
        {
            // Made anew for each row and destroyed before the path and question are compared, so
            // nothing tied to it reaches the next row.
            QObject scope;
            answerSave(QString::fromStdString(file), c.answer, question, scope);
            EXPECT_EQ(askFile(nullptr, ask, path), c.chosen) << c.file << " " << c.save << c.callerAsks << c.answer;
        }
        // A refused replacement must leave the caller's path as it was: the first row, answered
        // No, still reads "unchanged".
        EXPECT_EQ(path, c.chosen ? file : "unchanged");
        EXPECT_EQ(question.toStdString(), c.asked ? file + " \nalready exists.\nDo you want to replace it?" : "")
            << c.file << " " << c.save << c.callerAsks;
    }
    // Asking only picks a path: even after the row answered Yes, the old contents are still there.
    EXPECT_EQ(vxtest::readFile(old), "old");
    EXPECT_EQ(replaceQuestion("/d/a.bmp"), "/d/a.bmp \nalready exists.\nDo you want to replace it?");
}

}  // namespace
