#include "gui/text_editor.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "base/tests/test_util.h"

namespace {

using verdilux::TQtTextEditor;

class TextEditor : public ::testing::Test {
protected:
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
    edit.insertPlainText(QStringLiteral("y"));
    EXPECT_TRUE(editor.isModified());
    editor.setModified(false);
    EXPECT_FALSE(editor.isModified());
}

TEST_F(TextEditor, TheConsoleAppendsAtTheEndAndFollowsIt) {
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
    delete gone;
    adapter.append("x");
    adapter.setText("x");
    EXPECT_EQ(adapter.lineCount(), 0);
    EXPECT_EQ(adapter.text(), "");
    EXPECT_FALSE(adapter.isModified());
}

}  // namespace
