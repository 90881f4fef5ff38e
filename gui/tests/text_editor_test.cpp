/*
 * Checks the line editor and message view over a QPlainTextEdit, and the held text that takes the
 * same edits without a control. Edits go in through the adapter and are read back from two sides:
 * text() ends every line with a break, while toPlainText() shows the breaks the control really
 * holds. The last test runs the same steps on both kinds of editor, comparing them after each step
 * and handing the held text to a new editor.
 */
#include "gui/text_editor.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include <functional>
#include <vector>

#include "base/held_text.h"
#include "base/tests/test_util.h"

namespace {

using verdilux::TQtTextEditor;

class TextEditor : public ::testing::Test {
protected:
    // Has to stand before the adapter: members are built in this order, and the adapter's QPointer
    // needs a control that is already built.
    QPlainTextEdit edit;
    TQtTextEditor editor{&edit};
};

// The line operations read as the lines of a string list: a break at the
// end opens no further line, and the text has a break after every line.
TEST_F(TextEditor, LinesOfTheText) {
    struct Case {
        const char* set;
        int lines;
        const char* text;
    };
    // Both "a" and "a\n" count as one line: the first fills one block of the control, the second
    // leaves an empty second block that is not counted. The empty text is a single empty block,
    // hence 0 lines.
    const Case cases[] = {
        {"", 0, ""},
        {"a", 1, "a\n"},
        {"a\n", 1, "a\n"},
        {"a\r\nb\r\n", 2, "a\nb\n"},
        {"a\rb", 2, "a\nb\n"},
        {"a\n\nb", 3, "a\n\nb\n"},
    };
    for (const Case& c : cases) {
        editor.setText(c.set);
        EXPECT_EQ(editor.lineCount(), c.lines) << c.set;
        EXPECT_EQ(editor.text(), c.text) << c.set;
    }
}

TEST_F(TextEditor, EditsLineByLine) {
    editor.setText("");
    editor.insertLine(0, "one");
    editor.insertLine(1, "three");
    editor.insertLine(1, "two");
    EXPECT_EQ(editor.text(), "one\ntwo\nthree\n");
    editor.setLine(1, "TWO");
    EXPECT_EQ(editor.line(1), "TWO");
    editor.deleteLine(0);
    EXPECT_EQ(editor.text(), "TWO\nthree\n");
    // the last line without a break
    editor.setText("a\nb");
    editor.deleteLine(1);
    EXPECT_EQ(editor.text(), "a\n");
    // The control holds "a" without a break here, as the break before "b" went with that line. The
    // insert at the end has to close the line first, or the text would become "ac\n".
    editor.insertLine(1, "c");
    EXPECT_EQ(editor.text(), "a\nc\n");
    while (editor.lineCount() > 0) editor.deleteLine(0);
    EXPECT_EQ(edit.toPlainText(), "");
    EXPECT_EQ(vxtest::errorOf([&] { editor.line(0); }), "TQtTextEditor::line -> index 0 out of range");
    EXPECT_EQ(vxtest::errorOf([&] { editor.insertLine(2, "x"); }),
              "TQtTextEditor::insertLine -> index 2 out of range");
}

TEST_F(TextEditor, TextCrossesInWindows1252) {
    editor.setText("caf\xE9 \x80");
    EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("caf\u00e9 \u20ac"));
    EXPECT_EQ(editor.line(0), "caf\xE9 \x80");
    editor.clear();
    // The literal is in two parts because a hex escape takes every hex digit that follows, and the
    // C would be read as one.
    editor.append("\xB0" "C\r\n");
    EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("\u00b0C\n"));
    // a character Windows-1252 cannot hold is refused, not stored wrongly
    edit.setPlainText(QString::fromUtf8("snow \u2603"));
    EXPECT_NE(vxtest::errorOf([&] { editor.text(); }).find("cannot be stored"), std::string::npos);
}

TEST_F(TextEditor, ModifiedFlag) {
    editor.setText("x");
    editor.setModified(false);
    EXPECT_FALSE(editor.isModified());
    // Goes into the control past the adapter: the flag is the document's own, so direct typing
    // counts as well.
    edit.insertPlainText(QStringLiteral("y"));
    EXPECT_TRUE(editor.isModified());
    editor.setModified(false);
    EXPECT_FALSE(editor.isModified());
}

TEST_F(TextEditor, TheConsoleAppendsAtTheEndAndFollowsIt) {
    // Small enough for the 200 lines below to overflow it; without a scroll range, value and
    // maximum would be equal wherever the view stood.
    edit.resize(200, 100);
    editor.append("check...");
    editor.append("OK\r\n");
    editor.addLine("line");
    EXPECT_EQ(edit.toPlainText(), "check...OK\nline\n");
    for (int i = 0; i < 200; ++i) editor.append("1 \r\n");
    QScrollBar* bar = edit.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    editor.clear();
    EXPECT_EQ(edit.toPlainText(), "");
}

TEST_F(TextEditor, AGoneControlIsIgnored) {
    auto* gone = new QPlainTextEdit;
    TQtTextEditor adapter(gone);
    // The adapter's QPointer turns null here, and the calls below rely on that to return early or
    // give empty results.
    delete gone;
    adapter.append("x");
    adapter.setText("x");
    EXPECT_EQ(adapter.lineCount(), 0);
    EXPECT_EQ(adapter.text(), "");
    EXPECT_FALSE(adapter.isModified());
}

// A text held until its page is made is edited as the page's editor would
// be: after each step of every sequence both give the same lines, text and
// modified flag, and the editor that takes the held text whole gives them
// too; the messages reach the page's pane as they were appended.
TEST_F(TextEditor, AHeldTextIsEditedAsTheEditorAndHandedToItWhole) {
    using Step = std::function<void(verdilux::TLineEditor&)>;
    // The steps keep only the pointer, so they must be given text that outlives them, as string
    // literals do.
    const auto set = [](const char* t) { return Step([t](verdilux::TLineEditor& e) { e.setText(t); }); };
    const auto put = [](int i, const char* t) { return Step([i, t](verdilux::TLineEditor& e) { e.setLine(i, t); }); };
    const auto ins = [](int i, const char* t) { return Step([i, t](verdilux::TLineEditor& e) { e.insertLine(i, t); }); };
    const auto del = [](int i) { return Step([i](verdilux::TLineEditor& e) { e.deleteLine(i); }); };
    const auto saved = Step([](verdilux::TLineEditor& e) { e.setModified(false); });
    // In "line ends" the text set has five lines; put(3, ...) turns the empty fourth into "x" and
    // "y", which moves "d" to index 5, so "end" is inserted before it.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"empty", {set(""), ins(0, "TS=10ms"), saved, ins(1, "a"), del(0), del(0)}},
        {"line ends", {set("a\r\nb\rc\n\nd"), put(3, "x\r\ny"), ins(5, "end"), del(1), put(0, "")}},
        {"no last break", {set("a\nb"), del(1), ins(1, "c"), set("a\nb"), ins(2, "c"), del(2), del(0)}},
        {"a break only", {set("\n"), put(0, ""), put(0, "z"), del(0), ins(0, "")}},
        {"same text", {set("k=1\n"), put(0, "k=1"), saved, put(0, "k=2"), set("k=2\n")}},
        {"bytes", {set("\xe9t\xe9\t\xa0\x81\n"), put(0, "\x80\xff"), ins(0, "\x9c")}},
        {"breaks in a line", {set("a\nb\n"), ins(1, "x\ny"), ins(4, "p\rq"), put(0, "\r"), del(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit shown;
        TQtTextEditor page(&shown);
        verdilux::THeldText held;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i](page);
            c.steps[i](held);
            // Ends the test on a mismatch, since the loop below reads the held text by the page's
            // line count and line() throws past the end.
            ASSERT_EQ(held.lineCount(), page.lineCount()) << "step " << i;
            for (int l = 0; l < page.lineCount(); ++l) EXPECT_EQ(held.line(l), page.line(l)) << "step " << i;
            EXPECT_EQ(held.text(), page.text()) << "step " << i;
            EXPECT_EQ(held.isModified(), page.isModified()) << "step " << i;
            // made now, the page's editor shows what the held text holds
            QPlainTextEdit later;
            TQtTextEditor taken(&later);
            taken.setText("old");
            // Must replace "old" and yet leave the held text intact, as the next step goes on
            // editing it.
            held.handTextTo(taken);
            EXPECT_EQ(later.toPlainText(), shown.toPlainText()) << "step " << i;
            EXPECT_EQ(taken.isModified(), page.isModified()) << "step " << i;
        }
    }
    verdilux::THeldText messages;
    messages.append("check...");
    messages.append("OK\r\n");
    messages.addLine("line");
    editor.append("stale");
    messages.handMessagesTo(editor);
    EXPECT_EQ(edit.toPlainText(), "check...OK\nline\n");
    verdilux::THeldText out;
    EXPECT_EQ(vxtest::errorOf([&] { out.line(0); }), "THeldText::line -> index 0 out of range");
    EXPECT_EQ(vxtest::errorOf([&] { out.insertLine(1, "x"); }), "THeldText::insertLine -> index 1 out of range");
}

}  // namespace
