#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace ko;

// What a terminal gets of outside text: control bytes as "\xNN", the
// system's Windows-1252 text and UTF-8 characters as they are.
TEST(VisibleText, ControlBytesAreShownAndTextStays) {
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\nline\rback\x08", "tab\\x09here\\x0Aline\\x0Dback\\x08"},
        {"del\x7f", "del\\x7F"},
        // C1 controls on their own, a terminal's CSI among them
        {"\x9b"
         "2J \x80\x85",
         "\\x9B2J \\x80\\x85"},
        // Windows-1252 text: 25 degrees, a micro sign
        {"25\xb0 \xb5s", "25\xb0 \xb5s"},
        // UTF-8 characters whose bytes fall into the C1 range stay whole
        {"\xc5\x9b \xe2\x80\x94 \xf0\x9f\x98\x80", "\xc5\x9b \xe2\x80\x94 \xf0\x9f\x98\x80"},
        // UTF-8 forms of C1 controls, overlong forms, surrogates, cut ones
        {"\xc2\x9b", "\xc2\\x9B"},
        {"\xc0\x9b", "\xc0\\x9B"},
        {"\xed\xa0\x80", "\xed\xa0\\x80"},
        {"\xe2\x80", "\xe2\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(visibleText(c.raw), c.shown) << c.shown;
}

// A quote is cut after its bound, never inside a UTF-8 character; a
// console message keeps its own line breaks and bounds each line.
TEST(VisibleText, QuotesAndConsoleLinesAreBounded) {
    EXPECT_EQ(quotedText(std::string(kMaxQuoted, 'a')), std::string(kMaxQuoted, 'a'));
    EXPECT_EQ(quotedText(std::string(kMaxQuoted + 1, 'a')), std::string(kMaxQuoted, 'a') + "...");
    EXPECT_EQ(quotedText("abc\x1b[2Jdef", 4), "abc\\x1B...");
    // the bound falls inside the two bytes of "s acute"
    EXPECT_EQ(quotedText("ab\xc5\x9b", 3), "ab...");
    EXPECT_EQ(quotedText("ab\xc5\x9b", 4), "ab\xc5\x9b");
    // a lone Windows-1252 byte before the bound is no character to keep whole
    EXPECT_EQ(quotedText("ab\xb0\x9b", 3), "ab\xb0...");

    EXPECT_EQ(consoleLines("one\ntwo \x1b[2J\n"), "one\ntwo \\x1B[2J\n");
    const std::string line(kMaxConsoleLine + 10, 'x');
    EXPECT_EQ(consoleLines("head\n" + line + "\ntail"), "head\n" + line.substr(0, kMaxConsoleLine) + "...\ntail");
    // what is visible already stays as it is
    EXPECT_EQ(consoleLines(visibleText("\x07")), "\\x07");
}
