#include "protocol/gui/protocol_syntax.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextCursor>

#include "gui/qt_canvas.h"
#include "gui/tests/char_formats.h"

namespace {

class ProtocolSyntax : public ::testing::Test, protected vxtest::TCharFormats {
protected:
    ProtocolSyntax() : TCharFormats(edit) {}
    void SetUp() override { colorer.attach(&edit); }
    void show(const char* text) {
        const QSignalBlocker quiet(&edit);
        edit.setPlainText(QString::fromLatin1(text));
        colorer.recolor();
    }

    QPlainTextEdit edit;
    verdilux::TProtocolSyntax colorer;
};

const ko::TColor kMaroon = ko::rgbColor(128, 0, 0), kBlue = ko::rgbColor(0, 0, 255),
                 kPurple = ko::rgbColor(128, 0, 128), kGray = ko::rgbColor(128, 128, 128),
                 kGreen = ko::rgbColor(0, 128, 0), kBlack = ko::rgbColor(0, 0, 0);

}  // namespace

TEST_F(ProtocolSyntax, ColoursByKindAndKeyword) {
    //    0         1         2         3         4         5
    //    0123456789012345678901234567890123456789012345678901234
    show("TS=20ms\ncheckPoint(1.5s) Act1 act1 __SAD 'x\nm fm ; note");
    EXPECT_EQ(colour(0), kBlack);     // TS
    EXPECT_FALSE(bold(0));
    EXPECT_EQ(colour(3), kBlue);      // 20
    EXPECT_EQ(colour(5), kMaroon);    // ms
    EXPECT_EQ(colour(8), kPurple);    // checkPoint
    EXPECT_EQ(colour(18), kBlack);    // (
    EXPECT_EQ(colour(19), kBlue);     // 1.5
    EXPECT_EQ(colour(22), kMaroon);   // s
    EXPECT_EQ(colour(25), kMaroon);   // Act1
    EXPECT_EQ(colour(30), kBlack);    // act1: an identifier
    EXPECT_EQ(colour(35), kMaroon);   // __SAD
    EXPECT_EQ(colour(41), kGreen);    // the quoted text runs to its line end
    EXPECT_EQ(colour(42), kGreen);
    EXPECT_EQ(colour(44), kBlack);    // m: bold black
    EXPECT_TRUE(bold(44));
    EXPECT_TRUE(bold(46));            // fm
    EXPECT_EQ(colour(49), kGray);     // the comment
    EXPECT_TRUE(at(49).fontItalic());
    EXPECT_EQ(ko::fromQColor(at(25).background().color()), ko::clWhite);
}

TEST_F(ProtocolSyntax, AColonAtATokenStartStopsTheColouring) {
    show("a:b :Act1");
    EXPECT_EQ(colour(0), kBlack);  // a:b is one identifier
    EXPECT_FALSE(coloured(5));     // behind the colon nothing is coloured
}

TEST_F(ProtocolSyntax, TypingColoursTheCaretsLineInPlace) {
    //    0          1
    //    0123456 7890123456789
    show("TS=20ms\n; first\nx=");
    QTextCursor caret(edit.document());
    caret.movePosition(QTextCursor::End);
    edit.setTextCursor(caret);
    // typed at the end of the third line: "x=Act1 ; c"
    edit.textCursor().insertText(QStringLiteral("Act1 ; c"));
    EXPECT_EQ(colour(18), kMaroon);  // Act1, where it was typed
    EXPECT_EQ(colour(23), kGray);    // the new comment
    EXPECT_EQ(colour(3), kBlue);     // the other lines as they were
    EXPECT_EQ(colour(8), kGray);
}
