// The Protocols and Scripts pages as widgets (offscreen): an example
// protocol coloured with the caret at "0 : 0", "Check Syntax" through the
// compiler into the message pane, "Modified" after typing, the Insert key,
// the script editor's tab stop, and a script run that ends before the page
// goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <set>

#include "app/gui/tab_form.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "gui/color_syntax.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

// Drives the two editor pages through key events and button clicks, and reads the outcome from
// their status texts and message panes. One set of program objects is built before the first test
// and deleted after the last, so nothing is reset between tests and each test builds a page of its
// own. The status texts are read after an explicit updateStatus(), which has to follow an edit
// before its effect is checked.
class EditorTabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static vxtest::TProgramObjects* dir;
};

vxtest::TProgramObjects* EditorTabs::dir = nullptr;

// The distinct text colours of the editor's document.
std::set<QRgb> colours(QPlainTextEdit* editor) {
    ko::TColorSyntax::colorPending(editor);  // the lines not shown yet too
    std::set<QRgb> out;
    // A fragment is a run of text with one character format, so one insert per run is enough. Only
    // formats stored in the document count here; colours laid over a block's layout, as
    // QSyntaxHighlighter does, would be missed. Text without a foreground of its own counts as
    // black.
    for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.insert(it.fragment().charFormat().foreground().color().rgb());
    return out;
}

void type(QWidget* target, Qt::Key key, const QString& text = QString()) {
    // sendEvent delivers at once and takes no ownership, so both events can live on the stack and
    // the key has been handled when this returns.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

}  // namespace

TEST_F(EditorTabs, TheProtocolsPageShowsAnExampleColouredAndChecksIt) {
    TProtocolTab tab;
    tab.resetView();
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    tab.activate(true);
    // The position checks count from here: "0 : 0" now, and "0 : 1" after one typed character.
    tab.Editor->moveCursor(QTextCursor::Start);
    tab.updateStatus();
    EXPECT_EQ(tab.statusText(0), QStringLiteral("0 : 0"));
    EXPECT_EQ(tab.statusText(1), QString());
    EXPECT_EQ(tab.statusText(2), QStringLiteral("Insert"));
    EXPECT_TRUE(tab.statusText(3).startsWith(QStringLiteral("File: "))) << tab.statusText(3).toStdString();
    EXPECT_TRUE(tab.statusText(3).endsWith(QStringLiteral("fvfm.p")));
    EXPECT_GE(colours(tab.Editor).size(), 3u);
    // the buttons, with their hints
    EXPECT_EQ(tab.sbCheckProt->toolTip(), QStringLiteral("Check Syntax"));
    // The page is never shown, so isVisible() would be false for every button; isVisibleTo tells
    // whether this one is itself hidden.
    EXPECT_FALSE(tab.sbWizard->isVisibleTo(&tab));

    tab.sbCheckProt->click();
    // Read straight after the click with no events served between, so the check has to finish
    // inside click().
    const QString messages = tab.Messages->toPlainText();
    EXPECT_TRUE(messages.contains(QStringLiteral("Events: "))) << messages.toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("Ok"))) << messages.toStdString();
    EXPECT_TRUE(GetProtocols()->isCompiled());

    // typing: modified, to be compiled again; Insert switches to typing over
    tab.Editor->setFocus();
    type(tab.Editor, Qt::Key_X, QStringLiteral("x"));
    tab.updateStatus();
    EXPECT_EQ(tab.statusText(1), QStringLiteral("Modified"));
    EXPECT_FALSE(GetProtocols()->isCompiled());
    EXPECT_EQ(tab.statusText(0), QStringLiteral("0 : 1"));
    type(tab.Editor, Qt::Key_Insert);
    tab.updateStatus();
    EXPECT_EQ(tab.statusText(2), QStringLiteral("Overwrite"));
    type(tab.Editor, Qt::Key_Insert);
    tab.updateStatus();
    EXPECT_EQ(tab.statusText(2), QStringLiteral("Insert"));
}

TEST_F(EditorTabs, TheScriptsPageStartsUntitledAndItsRunEndsBeforeItGoes) {
    // On the heap because the page must be destroyed in mid-test, while its script still runs.
    auto* tab = new TScriptTab;
    tab->resetView();
    tab->loadStartup();
    tab->updateStatus();
    EXPECT_EQ(tab->Editor->toPlainText(), QString());
    EXPECT_EQ(tab->statusText(0), QStringLiteral("0 : 0"));
    EXPECT_EQ(tab->statusText(3), QStringLiteral("Untitled"));
    EXPECT_EQ(tab->sbSaveScriptAs->toolTip(), QStringLiteral("Save Scriptl As"));
    // one tab stop of 8 dialog units: two average characters
    EXPECT_NEAR(tab->Editor->tabStopDistance(), QFontMetricsF(tab->Editor->font()).averageCharWidth() * 2, 0.01);

    type(tab->Editor, Qt::Key_ParenLeft, QStringLiteral("("));
    tab->updateStatus();
    EXPECT_EQ(tab->statusText(1), QStringLiteral("Modified"));

    // Replaces the "(" typed above. After its output the script calls itself in tail position
    // without end, so it cannot finish by itself.
    tab->Editor->setPlainText(QStringLiteral("(display \"spinning\")\n(define (spin n) (spin (+ n 1)))\n(spin 0)\n"));
    ASSERT_TRUE(GetScriptManager()->run(tab->Editor->toPlainText().toStdString()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!tab->Messages->toPlainText().contains(QStringLiteral("spinning")) &&
           std::chrono::steady_clock::now() < until) {
        // The test occupies this thread, so it has to serve the sync requests and the Qt events
        // itself while it waits.
        ko::pumpSyncRequests(10);
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(tab->Messages->toPlainText().contains(QStringLiteral("spinning")));
    // Without this, a script that had already stopped would let the last check pass without the
    // deletion having ended anything.
    ASSERT_TRUE(GetScriptManager()->isRunning());
    delete tab;
    EXPECT_FALSE(GetScriptManager()->isRunning());
}
