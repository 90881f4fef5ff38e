#include "gui/color_syntax.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

#include "gui/qt_canvas.h"
#include "gui/text_editor.h"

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

namespace {

// A text set as a whole through the editor adapter: its formats go onto the
// lines as they are shown, and before anything may edit the text. Beside it
// a reference editor with the same text whose formats were all put on at
// once, as a whole colouring always did.
class NewText : public ::testing::Test {
protected:
    NewText() {
        for (QPlainTextEdit* e : {&edit, &reference}) {
            e->resize(320, 200);
            e->setLineWrapMode(QPlainTextEdit::NoWrap);
        }
        editor.setSyntax(&colorer);
        referenceEditor.setSyntax(&referenceColorer);
    }
    // Lines of every kind; the '+' on line 450 is a byte nobody accepts,
    // which ends the colouring of all that follows it.
    static std::string text(int lines) {
        std::string t;
        for (int i = 0; i < lines; ++i) {
            if (i == 450) t += "set + 1\n";
            else if (i % 3 == 0) t += "set x" + std::to_string(i) + " 12 ;; on\n";
            else if (i % 3 == 1) t += "loop \"a b\" 3.5\n";
            else t += "  \n";
        }
        return t;
    }
    void load(const std::string& t) {
        editor.setText(t);
        referenceEditor.setText(t);
        referenceColorer.colorPending();
    }
    // Every character's format, line by line (of `count` lines from `first`).
    static std::string formats(QPlainTextEdit& e, int first = 0, int count = -1) {
        std::string out;
        const auto put = [&out](const QTextCharFormat& f, int n, const char* after) {
            std::string one = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color().name().toStdString() : "-";
            one += f.hasProperty(QTextFormat::BackgroundBrush) ? f.background().color().name().toStdString() : "-";
            one += f.fontWeight() == QFont::Bold ? "b" : "";
            one += f.fontItalic() ? "i" : "";
            for (int i = 0; i < n; ++i) out += one + (i + 1 < n ? " " : after);
        };
        QTextDocument* doc = e.document();
        QTextBlock b = doc->findBlockByNumber(first);
        for (int n = 0; b.isValid() && (count < 0 || n < count); b = b.next(), ++n) {
            for (auto it = b.begin(); !it.atEnd(); ++it) put(it.fragment().charFormat(), it.fragment().length(), " ");
            // the line break, whose format the next line reports
            if (b.next().isValid()) put(b.next().charFormat(), 1, "\n");
        }
        return out;
    }
    bool colouredLine(int line) {
        QTextCursor c(edit.document()->findBlockByNumber(line));
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        return c.charFormat().hasProperty(QTextFormat::ForegroundBrush);
    }
    static void scrollTo(QPlainTextEdit& e, int line) { e.verticalScrollBar()->setValue(line); }
    // The viewport as it is drawn now.
    static QImage shown(QPlainTextEdit& e) { return e.viewport()->grab().toImage(); }

    QPlainTextEdit edit, reference;
    TestColorer colorer, referenceColorer;
    verdilux::TQtTextEditor editor{&edit}, referenceEditor{&reference};
};

}  // namespace

TEST_F(NewText, LinesAreColouredAsTheyAreShownAndLookAsIfColouredAtOnce) {
    load(text(600));
    ASSERT_GT(colorer.pendingLines(), 300);
    EXPECT_FALSE(colouredLine(300));
    // the same picture at the top, in the middle, about the rejected byte
    // and at the very end
    for (const int line : {0, 200, 440, 595}) {
        scrollTo(edit, line);
        scrollTo(reference, line);
        EXPECT_EQ(shown(edit), shown(reference)) << "line " << line;
        EXPECT_EQ(formats(edit, line, 8), formats(reference, line, 8)) << "line " << line;
    }
    EXPECT_FALSE(colouredLine(300));  // never shown, still waiting
    EXPECT_GT(colorer.pendingLines(), 0);
    // and the same formats on every character once asked for
    ko::TColorSyntax::colorPending(&edit);
    EXPECT_EQ(colorer.pendingLines(), 0);
    EXPECT_EQ(formats(edit), formats(reference));
    EXPECT_TRUE(colouredLine(300));
    EXPECT_FALSE(colouredLine(501));  // after the '+', as in a whole colouring
}

TEST_F(NewText, ColouringAsShownLeavesNoTrace) {
    load(text(600));
    for (const bool modified : {false, true}) {
        SCOPED_TRACE(modified);
        editor.setText(text(600));
        editor.setModified(modified);
        int changes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&edit, &QPlainTextEdit::textChanged, [&changes] { ++changes; });
        for (const int line : {100, 250, 500}) {
            scrollTo(edit, line);
            shown(edit);
            // nothing to undo, the flag as it was, no change reported, the
            // caret and the view where they were
            EXPECT_FALSE(edit.document()->isUndoAvailable());
            EXPECT_EQ(edit.document()->isModified(), modified);
            EXPECT_EQ(changes, 0);
            EXPECT_EQ(edit.textCursor().position(), 0);
            EXPECT_EQ(edit.verticalScrollBar()->value(), line);
        }
        QObject::disconnect(counting);
    }
}

TEST_F(NewText, AKeyOrAClickPutsEverythingOnFirst) {
    struct Case {
        const char* name;
        std::function<void(QPlainTextEdit&)> send;
    };
    const Case cases[] = {
        {"key", [](QPlainTextEdit& e) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
             QApplication::sendEvent(&e, &press);
         }},
        {"click", [](QPlainTextEdit& e) {
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(e.viewport(), &press);
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier);
             QApplication::sendEvent(e.viewport(), &release);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(text(600));
        shown(edit);
        ASSERT_GT(colorer.pendingLines(), 0);
        c.send(edit);
        EXPECT_EQ(colorer.pendingLines(), 0);
        EXPECT_EQ(formats(edit), formats(reference));
    }
    // typing and undoing it leave what they leave after a whole colouring
    load(text(600));
    for (QPlainTextEdit* e : {&edit, &reference}) {
        QKeyEvent type(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(e, &type);
        e->undo();
    }
    EXPECT_EQ(edit.toPlainText(), reference.toPlainText());
    EXPECT_EQ(formats(edit), formats(reference));
    EXPECT_EQ(edit.document()->availableUndoSteps(), reference.document()->availableUndoSteps());
    EXPECT_TRUE(colouredLine(300));
}

TEST_F(NewText, EditsThroughTheAdapterFindTheFormatsInPlace) {
    const std::function<void(verdilux::TQtTextEditor&)> edits[] = {
        [](verdilux::TQtTextEditor& e) { e.setLine(300, "loop 7"); },
        [](verdilux::TQtTextEditor& e) { e.insertLine(300, "set y 1"); },
        [](verdilux::TQtTextEditor& e) { e.deleteLine(300); },
        [](verdilux::TQtTextEditor& e) { e.append("set z 2\n"); },
    };
    int i = 0;
    for (const auto& change : edits) {
        SCOPED_TRACE(i++);
        load(text(600));
        change(editor);
        change(referenceEditor);
        EXPECT_EQ(colorer.pendingLines(), 0);
        EXPECT_EQ(formats(edit), formats(reference));
    }
}

TEST_F(NewText, ANewTextReplacesWhatTheOldOneHeldBack) {
    load(text(600));
    shown(edit);
    // the caret in a keyword: the new text is plain all the same
    ko::TColorSyntax::colorPending(&edit);
    QTextCursor caret(edit.document());
    caret.setPosition(1);
    edit.setTextCursor(caret);
    ASSERT_EQ(edit.currentCharFormat().fontWeight(), QFont::Bold);
    load(text(40));
    ko::TColorSyntax::colorPending(&edit);
    EXPECT_EQ(colorer.pendingLines(), 0);
    EXPECT_EQ(formats(edit), formats(reference));
    editor.clear();
    EXPECT_EQ(colorer.pendingLines(), 0);
    // a control without a colourer: nothing to do
    QPlainTextEdit plain;
    ko::TColorSyntax::colorPending(&plain);
    ko::TColorSyntax::colorPending(nullptr);
}
