#include "scripting/gui/scheme_syntax.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextCursor>

#include "gui/qt_canvas.h"
#include "gui/tests/char_formats.h"

namespace {

const ko::TColor kBlue = ko::rgbColor(0, 0, 255), kPurple = ko::rgbColor(128, 0, 128),
                 kGray = ko::rgbColor(128, 128, 128), kGreen = ko::rgbColor(0, 128, 0),
                 kBlack = ko::rgbColor(0, 0, 0), kSilver = ko::clSilver, kWhite = ko::clWhite;

class SchemeSyntax : public ::testing::Test, protected vxtest::TCharFormats {
protected:
    SchemeSyntax() : TCharFormats(edit) {}
    void SetUp() override { colorer.attach(&edit); }
    // The text, coloured whole with the caret at `caret`.
    void show(const char* text, int caret = 0) {
        {
            const QSignalBlocker quiet(&edit);
            edit.setPlainText(QString::fromLatin1(text));
        }
        moveCaret(caret);
        colorer.recolor();
    }
    void moveCaret(int pos) {
        QTextCursor c = edit.textCursor();
        c.setPosition(pos);
        const QSignalBlocker quiet(&edit);
        edit.setTextCursor(c);
    }
    ko::TColor back(int pos) {
        const QTextCharFormat f = at(pos);
        return f.hasProperty(QTextFormat::BackgroundBrush) ? ko::fromQColor(f.background().color()) : kWhite;
    }
    // Positions [from, to) with a silver background.
    std::string marks() {
        std::string m;
        for (int i = 0; i < edit.document()->characterCount() - 1; ++i) m += back(i) == kSilver ? '#' : '.';
        return m;
    }

    QPlainTextEdit edit;
    verdilux::TSchemeSyntax colorer;
};

TEST_F(SchemeSyntax, ColoursByKind) {
    //    0          1          2           3          4
    //    01234567890123456789012 3456789012345678901234567890
    show("(define x 10) ; note\n(defined Define 3.5 \"s\")\n'(a b)\n[x]{y}");
    EXPECT_EQ(colour(0), kPurple);  // (
    EXPECT_EQ(colour(1), kBlack);   // define, bold
    EXPECT_TRUE(bold(1));
    EXPECT_TRUE(bold(6));
    EXPECT_EQ(colour(8), kBlack);   // x
    EXPECT_FALSE(bold(8));
    EXPECT_EQ(colour(10), kBlue);   // 10
    EXPECT_EQ(colour(11), kBlue);
    EXPECT_EQ(colour(12), kPurple);  // )
    EXPECT_EQ(colour(14), kGray);    // the comment (its line break is the
    EXPECT_TRUE(at(14).fontItalic());  // document's block end, no character)
    EXPECT_EQ(colour(19), kGray);
    EXPECT_TRUE(at(19).fontItalic());
    EXPECT_EQ(colour(22), kBlack);   // defined: an identifier
    EXPECT_FALSE(bold(22));
    EXPECT_EQ(colour(30), kBlack);   // Define: so is this
    EXPECT_FALSE(bold(30));
    EXPECT_EQ(colour(37), kBlue);    // 3.5, one number
    EXPECT_EQ(colour(39), kBlue);
    EXPECT_EQ(colour(41), kGreen);   // "s"
    EXPECT_EQ(colour(43), kGreen);
    EXPECT_EQ(colour(46), kGreen);   // a quoted list: a text to the line end
    EXPECT_EQ(colour(51), kGreen);
    EXPECT_EQ(colour(53), kBlack);   // square brackets and braces stay black
    EXPECT_EQ(colour(55), kBlack);
    EXPECT_EQ(colour(56), kBlack);
    EXPECT_EQ(colour(58), kBlack);
    EXPECT_FALSE(bold(53));
}

TEST_F(SchemeSyntax, DefineMacroIsOneKeyword) {
    show("(define-macro (m) 1)");
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(bold(i)) << i;
}

TEST_F(SchemeSyntax, ARealNeedsADigitAfterThePoint) {
    show("(3. 4)");
    EXPECT_EQ(colour(1), kBlue);   // 3
    EXPECT_EQ(colour(2), kBlack);  // the point, an operator
    EXPECT_EQ(colour(4), kBlue);
}

TEST_F(SchemeSyntax, ATokenNoRuleTakesEndsTheColouring) {
    show("(a ?b c)");
    EXPECT_TRUE(coloured(1));
    EXPECT_FALSE(coloured(3));
    EXPECT_FALSE(coloured(6));
}

struct MarkCase {
    const char* text;
    int caret;
    const char* marks;
};

TEST_F(SchemeSyntax, MarksTheListNextToTheCaret) {
    const MarkCase cases[] = {
        // after the last ")" of a list with a nested list: the whole outer list
        {"(a (b c) d) x", 11, "###########.."},
        // on its "(": the same range
        {"(a (b c) d) x", 0, "###########.."},
        // after the inner list, and on it
        {"(a (b c) d) x", 8, "...#####....."},
        {"(a (b c) d) x", 3, "...#####....."},
        // elsewhere: no mark
        {"(a (b c) d) x", 5, "............."},
        // an unmatched ")" before the caret sets none
        {"a b) c", 4, "......"},
        {"(a b", 0, "...."},
        // both at once: a list ends before the caret, another starts at it
        {"(a)(b)", 3, "######"},
    };
    for (const MarkCase& c : cases) {
        show(c.text, c.caret);
        EXPECT_EQ(marks(), c.marks) << c.text << " caret " << c.caret;
    }
}

TEST_F(SchemeSyntax, AMarkGoesWhenTheCaretMoves) {
    show("(a (b c) d) x", 11);
    EXPECT_EQ(marks(), "###########..");
    moveCaret(12);
    colorer.textChanged();
    EXPECT_EQ(marks(), ".............");
    EXPECT_EQ(colorer.backStart, -1);
    EXPECT_EQ(colorer.forwardStart, -1);
}

// An edit recolours its own top-level form only: from the "(" that starts
// its line to the first ")" after the caret.
TEST_F(SchemeSyntax, AnEditRecoloursItsTopLevelFormOnly) {
    const char* text = "(define a 1)\n(define (f x)\n  (+ x 2))\n(define b 3)";
    show(text);
    // clear the colours: what the next pass does not reach stays clear
    {
        const QSignalBlocker quiet(&edit);
        QTextCursor all(edit.document());
        all.select(QTextCursor::Document);
        all.setCharFormat(QTextCharFormat());
    }
    const int second = 13;                  // "(define (f x)"
    const int inner = second + 16;          // "(+ x 2)"
    moveCaret(inner + 3);                   // on the x of (+ x 2)
    colorer.textChanged();
    EXPECT_EQ(colorer.lastFirst(), second - 1);  // the line break before the form
    EXPECT_EQ(colorer.lastLast(), inner + 6);    // the ")" of (+ x 2)
    EXPECT_FALSE(coloured(0));                   // the first form: untouched
    EXPECT_TRUE(coloured(second));
    EXPECT_TRUE(bold(second + 1));
    EXPECT_EQ(colour(inner + 5), kBlue);
    EXPECT_FALSE(coloured(inner + 9));           // the third form: untouched
    EXPECT_FALSE(coloured(inner + 11));

    // typing goes through the same pass
    QTextCursor c = edit.textCursor();
    c.setPosition(inner + 6);
    edit.setTextCursor(c);
    edit.insertPlainText(QStringLiteral("7"));
    EXPECT_EQ(colour(inner + 6), kBlue);
    EXPECT_FALSE(coloured(0));
}

TEST_F(SchemeSyntax, ColouringLeavesTheModifiedFlag) {
    show("(define x 1)", 0);
    edit.document()->setModified(false);
    colorer.recolor();
    moveCaret(5);
    colorer.textChanged();
    EXPECT_FALSE(edit.document()->isModified());
}

}  // namespace
