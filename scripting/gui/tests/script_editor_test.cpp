// The script manager bound to Qt editors: the console on a QPlainTextEdit,
// the coloured editor, and the file dialogs with their replace question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "base/factory.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "base/error_show.h"
#include "gui/qt_canvas.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"
#include "gui/color_syntax.h"
#include "gui/text_editor.h"
#include "scripting/gui/scheme_syntax.h"
#include "scripting/gui/script_dialogs.h"
#include "scripting/script_manager.h"

namespace {

// Ties a manager to two plain text edits, Qt file dialogs and a temporary folder. A test drives
// the manager, then reads the widgets, the error texts in `boxes` and the number of finished runs
// in `ended`.
class ScriptEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (folder.path() + "/config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", folder.path().c_str(), 1);
        ko::initSync();
        bridge = std::make_unique<ko::TQtSyncBridge>();
        ko::TFactories::instance();
        ko::initThreads();
        verdilux::setErrorShow([this](const std::string& text) { boxes.push_back(text); });
        editor.setSyntax(&syntax);
        manager = std::make_unique<verdilux::TScriptManager>(folder.path() + "/scripts");
        manager->setControls(&editor, &console);
        manager->setDialogs(&dialogs);
        ends.onEnd = [this](scm::TScmBase*) { ++ended; };
        manager->addCallback(&ends);
    }
    void TearDown() override {
        // The manager goes first, as it was given pointers to the editors, the dialogs and `ends`.
        // The error hook captures this fixture, so it is cleared before the fixture dies.
        manager.reset();
        verdilux::setErrorShow(nullptr);
        ko::shutdownFactories();
        ko::stopThreads();
        ko::freeThreads();
        ko::freeFactories();
        bridge.reset();
        ko::doneSync();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }
    void runToEnd(const std::string& text) {
        // The count is taken before the run starts, so a run that ends inside run() is noticed
        // too. The loop then keeps Qt's events moving until the callback raises `ended`.
        const int before = ended;
        ASSERT_TRUE(manager->run(text));
        while (ended == before) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    vxtest::TempDir folder;
    std::unique_ptr<ko::TQtSyncBridge> bridge;
    QPlainTextEdit edit;
    QPlainTextEdit out;
    verdilux::TSchemeSyntax syntax;
    verdilux::TQtTextEditor editor{&edit};
    verdilux::TQtTextEditor console{&out};
    verdilux::TQtScriptDialogs dialogs;
    verdilux::TScriptCallback ends;
    int ended = 0;
    std::vector<std::string> boxes;
    std::unique_ptr<verdilux::TScriptManager> manager;
};

TEST_F(ScriptEditor, TheConsoleShowsTheOutputOfARun) {
    runToEnd("(display \"x\" 1) (print 1 2) (display 3)");
    // print leaves its line open and display closes it, so the "1 2 " of the one and the "3 " of
    // the other share a line. The void comes after the script's own output.
    EXPECT_EQ(out.toPlainText(), "\"x\" 1 \n1 2 3 \nvoid\n");
    runToEnd("(display 1");
    // The unclosed list still counts as a started and ended run. Its error reaches the hook once,
    // and the console then holds that text alone, without the output of the first run.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Unxpected end of file"), std::string::npos);
    EXPECT_EQ(out.toPlainText(), QString::fromStdString(boxes[0]));
}

TEST_F(ScriptEditor, TheUserScriptIsTheEditorsTextAndLoadingColoursIt) {
    std::ofstream(folder.path() + "/a.scm") << "(define x 1)\r\n(display x)\r\n";
    ASSERT_TRUE(manager->loadScript(folder.path() + "/a.scm"));
    // The file's CR LF pairs arrive as single line breaks, and loading does not count as a change.
    EXPECT_EQ(edit.toPlainText(), "(define x 1)\n(display x)\n");
    EXPECT_FALSE(manager->isModified());
    ko::TColorSyntax::colorPending(&edit);  // the lines not shown yet too
    QTextCursor c(edit.document());
    // Selects character 1, the d of define. charFormat() reports the character before the cursor's
    // position, here 2, and a keyword is bold.
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);  // coloured as loaded
    edit.moveCursor(QTextCursor::End);
    edit.insertPlainText(QStringLiteral("(display 2)"));
    EXPECT_TRUE(manager->isModified());
    EXPECT_EQ(manager->getMultipleCode(0), "(define x 1)\n(display x)\n(display 2)\n");
    runToEnd(manager->getMultipleCode(0));
    EXPECT_EQ(out.toPlainText(), "1 \n2 \nvoid\n");
}

// Fills the next file dialog with the name and accepts it; `then` answers
// the next modal box after it.
void answerFile(const QString& name, QStringList* filters = nullptr,
                std::function<void(QWidget*)> then = nullptr) {
    // Must be set up before the code that opens the dialog, since that call does not return until
    // the dialog closes. The lambda runs later and so holds copies; the list behind `filters` has
    // to live until then.
    onNextModal([name, filters, then](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        if (filters) *filters = dialog->nameFilters();
        dialog->selectFile(name);
        // Set up before accept(), so the question that follows the dialog finds its answer
        // waiting.
        if (then) onNextModal(then, dialog);
        // QFileDialog makes accept() protected; through QDialog it is reachable, and being virtual
        // it still runs the file dialog's own.
        static_cast<QDialog*>(dialog)->accept();
    });
}

TEST_F(ScriptEditor, SaveAsOntoAnExistingFileAsksOnce) {
    const QString dir = QString::fromStdString(folder.path());
    std::ofstream(folder.path() + "/kept.scm") << "old";
    edit.setPlainText(QStringLiteral("(new)"));
    QStringList filters;
    // the manager's own question; the file dialog asks nothing (the test
    // would hang on a second box)
    int questions = 0;
    QString text;
    answerFile(dir + "/kept", &filters, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        ++questions;
        text = box->text();
        box->button(QMessageBox::No)->click();
    });
    manager->saveScriptAs();
    EXPECT_EQ(filters, QStringList{"VerdiLux Script (*.scm)"});
    EXPECT_EQ(questions, 1);
    // The dialog was given "kept", yet the question names kept.scm: the suffix is added before the
    // check for an existing file.
    EXPECT_EQ(text, dir + "/kept.scm \nalready exists.\nDo you want to replace it?");
    EXPECT_EQ(vxtest::readFile(folder.path() + "/kept.scm"), "old");

    answerFile(dir + "/kept.scm", nullptr, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        ++questions;
        box->button(QMessageBox::Yes)->click();
    });
    manager->saveScriptAs();
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(vxtest::readFile(folder.path() + "/kept.scm"), "(new)\n");
    EXPECT_EQ(manager->fileName, folder.path() + "/kept.scm");
}

TEST_F(ScriptEditor, ANameWindows1252CannotHoldSavesNothing) {
    const QString dir = QString::fromStdString(folder.path());
    edit.setPlainText(QStringLiteral("(new)"));
    manager->fileName = "Untitled";
    answerFile(dir + QString::fromUtf8("/snow\u2603"));
    // the error box comes up after the file dialog has closed
    QString error;
    auto* timer = new QTimer(&vxtest::modalWaits());  // ends with the test
    // Polls every 5 ms. While the file dialog is still the active modal widget, or there is none,
    // the cast gives null and the next tick tries again.
    QObject::connect(timer, &QTimer::timeout, [timer, &error] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        // Deleted later, as the timer is still emitting the signal this lambda answers.
        timer->deleteLater();
        error = box->text();
        box->accept();
    });
    timer->start(5);
    manager->saveScript();
    EXPECT_TRUE(error.contains(QString::fromUtf8("\u2603"))) << error.toStdString();
    EXPECT_EQ(manager->fileName, "Untitled");
    // Counts files only, so folders made during the test do not matter.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList());
}

TEST_F(ScriptEditor, OpenOffersScriptsAndAnyFile) {
    const QString dir = QString::fromStdString(folder.path());
    std::ofstream(folder.path() + "/b.scm") << "(b)";
    QStringList filters;
    answerFile(dir + "/b.scm", &filters);
    ASSERT_TRUE(manager->openScript());
    EXPECT_EQ(filters, (QStringList{"VerdiLux Script (*.scm)", "Any File (*)"}));
    EXPECT_EQ(edit.toPlainText(), "(b)");
    EXPECT_EQ(manager->fileName, folder.path() + "/b.scm");
}

}  // namespace
