#include "gui/color_syntax.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "gui/qt_canvas.h"

namespace {

// A protocol-like colourer: keywords blue and bold, comments green and
// italic, strings red, numbers magenta, the rest black. It has no operator
// recognizer, so '+' is a byte nobody accepts.
class TestColorer : public ko::TColorSyntax {
public:
    TestColorer() {
        class Tokens : public ko::TParser {
        public:
            Tokens() {
                for (TMember m : {&TParser::matchEnd, &TParser::matchSpace, &TParser::matchComment,
                                  &TParser::matchString, &TParser::matchProtocolKeyword,
                                  &TParser::matchProtocolIdentifier, &TParser::matchNumber, &TParser::matchInteger})
                    addRecognizer(m);
            }
        };
        m_parser = std::make_unique<Tokens>();
        addKeyword("set", &keyword);
        addKeyword("loop", &keyword);
    }
    const ko::TWordStyle* getStyle(int8_t kind, const std::string& token) override {
        switch (kind) {
            case ko::TOKEN_KEYWORD: {
                auto it = m_keywords.find(token);
                return it != m_keywords.end() ? it->second : &m_default;
            }
            case ko::TOKEN_COMMENT: return &comment;
            case ko::TOKEN_STRING: return &string;
            case ko::TOKEN_FLOAT:
            case ko::TOKEN_INTEGER: return &number;
            default: return &m_default;
        }
    }
    ko::TWordStyle keyword{ko::clBlue, ko::fsBold};
    ko::TWordStyle comment{ko::rgbColor(0, 128, 0), ko::fsItalic};
    ko::TWordStyle string{ko::clRed};
    ko::TWordStyle number{ko::rgbColor(255, 0, 255)};
};

class ColorSyntax : public ::testing::Test {
protected:
    void SetUp() override { colorer.attach(&edit); }

    // The format of the character at pos; `coloured` is false for text the
    // colourer never touched.
    QTextCharFormat at(int pos) {
        QTextCursor c(edit.document());
        c.setPosition(pos);
        c.setPosition(pos + 1, QTextCursor::KeepAnchor);
        return c.charFormat();
    }
    bool coloured(int pos) { return at(pos).hasProperty(QTextFormat::ForegroundBrush); }
    ko::TColor colour(int pos) { return ko::fromQColor(at(pos).foreground().color()); }
    void keyUp(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(&edit, &release);
    }
    void load(const char* text) {
        // Loading is not typing: the colourer stays out of it.
        const QSignalBlocker quiet(&edit);
        edit.setPlainText(QString::fromLatin1(text));
    }
    void caretTo(int pos) {
        QTextCursor c = edit.textCursor();
        c.setPosition(pos);
        edit.setTextCursor(c);
    }

    QPlainTextEdit edit;
    TestColorer colorer;
};

const char kText[] = "set x 12 ;; on\nloop \"a b\" 3.5\n";
//                    0123456789012345 6789012345678901

}  // namespace

TEST_F(ColorSyntax, WholeTextByTokenKindAndKeyword) {
    load(kText);
    colorer.recolor();
    EXPECT_EQ(colour(0), ko::clBlue);
    EXPECT_EQ(at(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(colour(4), ko::clBlack);  // identifier x
    EXPECT_EQ(at(4).fontWeight(), QFont::Normal);
    EXPECT_EQ(colour(6), ko::rgbColor(255, 0, 255));
    EXPECT_EQ(colour(12), ko::rgbColor(0, 128, 0));
    EXPECT_TRUE(at(12).fontItalic());
    EXPECT_EQ(colour(15), ko::clBlue);   // loop
    EXPECT_EQ(colour(21), ko::clRed);    // inside the string
    EXPECT_EQ(colour(26), ko::rgbColor(255, 0, 255));
    EXPECT_EQ(ko::fromQColor(at(21).background().color()), ko::clWhite);
}

TEST_F(ColorSyntax, TypingColoursTheCaretsLineOnlyAndKeepsTheCaret) {
    load(kText);
    caretTo(19);  // after "loop"
    edit.insertPlainText("s");  // "loops" is no keyword any more
    EXPECT_FALSE(coloured(0));  // the first line was not touched
    EXPECT_EQ(colour(15), ko::clBlack);
    EXPECT_EQ(colour(22), ko::clRed);
    EXPECT_EQ(edit.textCursor().position(), 20);
}

TEST_F(ColorSyntax, PasteKeysAndMouseButtons) {
    load(kText);
    keyUp(Qt::Key_V);  // a plain V: nothing
    EXPECT_FALSE(coloured(0));
    EXPECT_FALSE(coloured(15));
    caretTo(16);
    QMouseEvent right(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(edit.viewport(), &right);
    EXPECT_FALSE(coloured(15));
    keyUp(Qt::Key_Down);  // a caret key colours the caret's line
    EXPECT_FALSE(coloured(0));
    EXPECT_EQ(colour(15), ko::clBlue);
    keyUp(Qt::Key_V, Qt::ControlModifier);  // the paste: the whole text
    EXPECT_EQ(colour(0), ko::clBlue);
}

TEST_F(ColorSyntax, RejectedByteEndsTheLineAndTheCaretAtTheEndColoursTheLastLine) {
    load("set 1 + loop\nloop");
    caretTo(17);  // the very end
    colorer.textChanged();
    EXPECT_EQ(colour(13), ko::clBlue);
    EXPECT_FALSE(coloured(0));
    caretTo(2);
    colorer.textChanged();
    EXPECT_EQ(colour(0), ko::clBlue);
    EXPECT_EQ(colour(4), ko::rgbColor(255, 0, 255));
    EXPECT_FALSE(coloured(6));  // '+' and what follows keep their format
    EXPECT_FALSE(coloured(8));
    // An empty editor stays as it is.
    load("");
    colorer.recolor();
    colorer.textChanged();
    EXPECT_TRUE(edit.toPlainText().isEmpty());
}
