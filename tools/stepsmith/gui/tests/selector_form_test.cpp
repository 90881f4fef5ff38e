/*
 * Drives the real selector form with simulated mouse and keyboard input and checks its pixels, its
 * result and the exact bytes it writes. Most tests open the form through the fixture, which
 * collects the output in a string; one lets it go to the process's standard output instead.
 * Wizards and message boxes run modally inside the click that opens them, so a test sets up its
 * answer with onNextModal before that click. Texts that were written are also passed to the
 * protocol compiler in two of the tests.
 */
#include "tools/stepsmith/gui/selector_form.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/platform.h"
#include "base/tests/test_util.h"
#include "gui/numeric_edit.h"
#include "gui/tests/modal.h"
#include "tools/stepsmith/tests/compile.h"
#include "tools/stepsmith/gui/wizard_form.h"

namespace {

// The selector on the shipped sample configuration (device 2000) or on a
// folder of the test's own; what it writes to standard output is kept.
class Selector : public ::testing::Test {
protected:
    std::unique_ptr<TfmMain> open(const std::string& dir = VX_BUNDLE_DIR, const char* device = "2000") {
        // The output function captures the fixture, so the form must not outlive it; the tests
        // hold the form in a local variable.
        auto form = std::make_unique<TfmMain>(dir, &ui, std::vector<std::string>{"-v", device},
                                              [this](const std::string& bytes) { out += bytes; });
        form->show();
        form->activateWindow();
        // Simulated typing depends on keyboard focus, which a window has only once it is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return form;
    }
    static QPoint centre(TDrawGrid* grid, int col, int row) { return grid->cellRect(col, row).center(); }
    static void click(TDrawGrid* grid, int col, int row) {
        // The event goes to the viewport, because cellRect gives positions inside it and not
        // inside the grid's frame.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(grid, col, row));
    }
    static QColor pixel(TDrawGrid* grid, int col, int row, int dx, int dy) {
        const QRect r = grid->cellRect(col, row);
        // The offsets count from the cell's top left corner: (0, 0) is its outermost pixel, (3, 3)
        // lies inside the coloured fill.
        return grid->viewport()->grab().toImage().pixelColor(r.left() + dx, r.top() + dy);
    }
    // The relative path needs a folder part: "wizards/w.wzd" creates "wizards" first. Without a
    // slash the whole name would be made as a folder.
    void put(const std::string& rel, const std::string& text) {
        ko::makeDirs(ko::joinPath(dir.path(), rel.substr(0, rel.rfind('/'))));
        std::ofstream(ko::joinPath(dir.path(), rel), std::ios::binary) << text;
    }

    TQtWzdUi ui;
    std::string out;
    vxtest::TempDir dir;
};

}  // namespace

TEST_F(Selector, ShowsTheSampleEntriesAndHighlightsOnlyTheClickedGrid) {
    auto form = open();
    EXPECT_EQ(form->windowTitle(), "Select Menu Protocol or Wizard Type");
    EXPECT_EQ(form->size(), QSize(652, 532));
    EXPECT_EQ(form->FGridP->rowCount(), 2);
    EXPECT_EQ(form->FGridW->colCount(), 2);  // two tiles: two columns, one row
    EXPECT_EQ(form->FGridW->rowCount(), 1);
    for (const TWizard& w : form->selector().wizards()) EXPECT_TRUE(w.pictureLoaded) << w.picture;

    // Before any click nothing is highlighted.
    EXPECT_EQ(pixel(form->FGridP, 0, 0, 0, 0), QColor(255, 255, 255));
    EXPECT_EQ(pixel(form->FGridP, 0, 0, 3, 3), QColor(0, 64, 128));
    click(form->FGridP, 0, 1);
    EXPECT_EQ(form->selector().activeGrid(), TSelector::PROTOCOLS);
    EXPECT_EQ(form->FGridP->row(), 1);
    // The highlight shows in two places: the corner turns from white to black, and the blue of the
    // fill rises from 128 to 255.
    EXPECT_EQ(pixel(form->FGridP, 0, 1, 0, 0), QColor(0, 0, 0));
    EXPECT_EQ(pixel(form->FGridP, 0, 1, 3, 3), QColor(0, 64, 255));
    EXPECT_EQ(pixel(form->FGridP, 0, 0, 3, 3), QColor(0, 64, 128));
    // The empty third cell cannot be chosen, yet the click makes the wizard
    // grid the active one: its current tile lights up, the protocol goes out.
    click(form->FGridW, 2, 0);
    EXPECT_EQ(form->selector().activeGrid(), TSelector::WIZARDS);
    // The refused cell leaves the current column at 0, so the first tile is the one that lights
    // up.
    EXPECT_EQ(form->FGridW->col(), 0);
    EXPECT_EQ(pixel(form->FGridW, 0, 0, 0, 0), QColor(0, 0, 0));
    EXPECT_EQ(pixel(form->FGridW, 0, 0, 3, 3), QColor(0, 255, 75));
    EXPECT_EQ(pixel(form->FGridP, 0, 1, 3, 3), QColor(0, 64, 128));
    EXPECT_EQ(pixel(form->FGridW, 2, 0, 3, 3), QColor(255, 255, 255));
    // Choosing entries writes nothing, not even the zero byte.
    EXPECT_TRUE(out.empty());
}

TEST_F(Selector, AChosenProtocolIsWrittenWithItsZeroByte) {
    auto form = open();
    click(form->FGridP, 0, 1);
    form->btOk->click();
    const std::string file = vxtest::readFile(form->selector().protocols()[1].file);
    // The zero is added as a character; as the string literal "\0" it would count as empty and add
    // nothing.
    EXPECT_EQ(out, file + '\0');
    EXPECT_EQ(form->result(), 2);
    EXPECT_FALSE(form->isVisible());
    // The compiler gets the text without the closing zero byte, and an empty answer means that it
    // found no error.
    EXPECT_EQ(vxtest::compileProtocol(out.substr(0, out.size() - 1)), "");
}

TEST_F(Selector, ADoubleClickedTileRunsItsWizardAndWritesTheText) {
    auto form = open();
    // This has to be registered first: the double click below does not return until the wizard has
    // closed.
    onNextModal([](QWidget* w) {
        auto* wizard = static_cast<QDialog*>(w);
        wizard->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(wizard));
        auto* step = wizard->findChild<Lmedit::TIntEdit*>("step");
        step->setFocus(Qt::TabFocusReason);
        // With the old value selected, the typed digits replace it instead of being added to it.
        step->selectAll();
        QTest::keyClicks(step, "40");
        auto* delay = wizard->findChild<Lmedit::TFloatEdit*>("delay");
        delay->setFocus(Qt::TabFocusReason);
        delay->selectAll();
        QTest::keyClicks(delay, "2.5");
        // click() does not move the focus by itself. Moving it first makes the delay editor lose
        // the focus, as it would under a user's mouse.
        wizard->findChild<QPushButton*>("btOk")->setFocus(Qt::TabFocusReason);
        wizard->findChild<QPushButton*>("btOk")->click();
    });
    QTest::mouseDClick(form->FGridW->viewport(), Qt::LeftButton, {}, centre(form->FGridW, 0, 0));
    EXPECT_EQ(form->result(), 1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
    // The first zero byte is also the last byte, so there is exactly one.
    EXPECT_EQ(out.find('\0'), out.size() - 1);
    // The 40 typed as the step comes out as 40ms, and the delay of 2.5 as 2.5 * 1000 = 2500ms.
    EXPECT_NE(out.find("\r\nTS=40ms\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n<2500ms>=>super\r\n"), std::string::npos) << out;  // set by the delay's trigger
    EXPECT_EQ(vxtest::compileProtocol(out.substr(0, out.size() - 1)), "");
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Selector, ErrorsAndACancelledWizardLeaveTheSelectorOpen) {
    // The listed protocol file is never created, so choosing it fails on opening. Device 7 exists
    // only in this test's folder.
    put("config/protocols.xml", "<DEVICES><D id=\"7\"><PROTOCOL caption=\"Gone\" file=\"gone.p\"/></D></DEVICES>");
    put("config/wizards.xml",
        "<DEVICES><D id=\"7\"><WIZARD file=\"w.wzd\" image=\"w.bmp\" caption=\"W\"/>"
        "<WIZARD file=\"bad.wzd\" image=\"\" caption=\"B\"/></D></DEVICES>");
    put("wizards/w.bmp", "not a bitmap");
    put("wizards/w.wzd", "%define_group('g')\n%define_var('n')\ntype(int)\ncaption('N')\n%end_var\n%end_group\nN=%n%\n");
    // The group is left open on purpose, which gives the second error expected below.
    put("wizards/bad.wzd", "%define_group('g')\n");
    auto form = open(dir.path(), "7");
    // Both tiles lose their caption to the notice: one picture is no bitmap, the other has an
    // empty file name.
    for (const TWizard& w : form->selector().wizards()) EXPECT_EQ(w.caption, "Unable to display bitmap");

    // The capture starts after the form is open, so the counts below cover only what the OK clicks
    // log.
    vxtest::LogCapture log;
    std::vector<QString> shown;
    auto acceptError = [&](QWidget* box) {
        shown.push_back(static_cast<QMessageBox*>(box)->text());
        // The box must be closed here, or the click on OK that raised it would never return.
        static_cast<QMessageBox*>(box)->accept();
    };
    click(form->FGridP, 0, 0);
    onNextModal(acceptError, form.get());
    form->btOk->click();
    click(form->FGridW, 1, 0);
    onNextModal(acceptError, form.get());
    form->btOk->click();
    // This one must stop the test on failure, because the next checks index into the list.
    ASSERT_EQ(shown.size(), 2u);
    // the box says the file and the reason; the log names the function too
    const std::string gone = "Cannot open file '" + dir.path() + "/protocols/gone.p': " + std::strerror(ENOENT);
    EXPECT_EQ(shown[0].toStdString(), gone);
    EXPECT_EQ(shown[1], "Wizard error: missing %end_group.");
    // each told once in the log too
    for (const std::string& text : {"TFStream::open -> " + gone, std::string("Wizard error: missing %end_group.")})
        EXPECT_EQ(log.count("TfmMain", "btOkClick -> " + text, ko::LOG_ERROR), 1) << text;
    EXPECT_EQ(log.errors(), 2);

    // The first tile's wizard file is complete, so its dialog does open and is then cancelled.
    click(form->FGridW, 0, 0);
    onNextModal([](QWidget* w) { w->findChild<QPushButton*>("btCancel")->click(); }, form.get());
    form->btOk->click();
    EXPECT_TRUE(form->isVisible());
    // Two failures and a cancelled wizard have written nothing; the zero byte comes only when the
    // form itself closes.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(form->result(), -1);
    form->close();  // the window's close button
    EXPECT_EQ(out, std::string(1, '\0'));
    EXPECT_EQ(form->result(), -1);
}

// Without an output of the test's own the bytes go to the process's
// standard output, here a file in its place.
TEST_F(Selector, TheTextGoesToStandardOutput) {
    const std::string path = dir / "stdout";
    // Text still buffered from earlier output is flushed first, or it would land in the file. The
    // duplicate of descriptor 1 is what restores the real standard output later.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    ::close(file);
    int result = 0;
    {
        // No output function is given, so the form falls back to standard output. The block
        // destroys the form before the descriptor is put back.
        TfmMain form(VX_BUNDLE_DIR, &ui, {"-v", "2000"});
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        onNextModal([](QWidget* w) { w->findChild<QPushButton*>("btOk")->click(); });
        QTest::mouseDClick(form.FGridW->viewport(), Qt::LeftButton, {}, centre(form.FGridW, 1, 0));
        result = form.result();
    }
    // The flush must come before descriptor 1 is restored, or bytes still buffered would miss the
    // file.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    const std::string out = vxtest::readFile(path);
    EXPECT_EQ(result, 1);
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins.
    EXPECT_EQ(out.rfind("; Light steps from the light step wizard\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find('\0'), out.size() - 1);
}

TEST_F(Selector, CancelWritesTheZeroByteOnce) {
    auto form = open();
    click(form->FGridP, 0, 0);
    form->btCancel->click();
    // The form is already closed by Cancel; closing it again must not add a second zero byte.
    form->close();
    EXPECT_EQ(out, std::string(1, '\0'));
    EXPECT_EQ(form->result(), -1);
}
