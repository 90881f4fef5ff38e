/*
 * Feeds text to the parser and inspects the data it returns, without evaluating anything. Two
 * helpers turn results into strings for the tables: one reads on to the end of the text, the other
 * takes the first datum with its class name. The remaining tests call read themselves where a
 * string would hide the point, such as object identity, a null cdr or the exact value of a number.
 * Each path calls scm::initialize before it builds a parser.
 */
#include <gtest/gtest.h>

#include "scheme/reader.h"
#include "scheme/vector.h"
#include "scheme_test_util.h"

namespace {

// Every datum of the text, printed and separated by "|"; a close bracket
// reads as "<null>"; errors end the list with "error: " and the message.
std::string readAll(const std::string& text) {
    scm::initialize();
    scm::TStringReader reader(text);
    scm::TScmParser parser;
    std::string out;
    try {
        // The limit keeps a parser that never returns scmEof from hanging the test. A text with
        // more than 20 data would be cut without notice, so cases must stay short.
        for (int i = 0; i < 20; ++i) {
            scm::TScmBase* v = parser.read(reader);
            // The end is recognised by the address of one shared object. A null pointer is
            // something else, a stray close bracket, and reading goes on after it: ") a" gives
            // "<null>|a".
            if (v == scm::scmEof) break;
            if (!out.empty()) out += "|";
            out += v ? v->toString() : "<null>";
        }
    } catch (const Exception& e) {
        // Data read before the error stay in the result, so a case can show how far the parser
        // came.
        if (!out.empty()) out += "|";
        out += "error: " + e.Message;
    }
    return out;
}

// The kind of the first datum: its class and printed form.
std::string kindOf(const std::string& text) {
    scm::initialize();
    scm::TStringReader reader(text);
    scm::TScmParser parser;
    scm::TScmBase* v;
    try {
        v = parser.read(reader);
    } catch (const Exception& e) {
        return "error: " + e.Message;
    }
    // Must come before the class name and toString, which need an object; the text ")" takes this
    // way out.
    if (!v) return "<null>";
    return ko::TBase::shortClassName(v) + " " + v->toString();
}

}  // namespace

// A quote prefix works only before a space or an open bracket: "' a" is a quote form, while "'a"
// is one symbol. Square brackets inside a word belong to it, so "(a b ]" closes the list, but "(a
// b]" reads the word "b]" and runs into the end of the text. A lone dot reads as the number 0,
// which turns "(a . b)" into a list of three elements.
TEST(ScmReader, DataAndTheirKinds) {
    const scmtest::Case cases[] = {
        {"abc", "TScmSymbol abc"},
        {"ABC", "TScmSymbol ABC"},
        {"-12", "TScmNumber -12"},
        {"+7", "TScmNumber 7"},
        {"12.", "TScmNumber 12"},
        {".5", "TScmNumber 0.5"},
        {"-.5", "TScmNumber -0.5"},
        {".", "TScmNumber 0"},
        {"-.", "TScmNumber 0"},
        {"1e5", "TScmSymbol 1e5"},
        {"+", "TScmSymbol +"},
        {"-", "TScmSymbol -"},
        {"1.2.3", "TScmSymbol 1.2.3"},
        {"\"\"", "TScmString \"\""},
        {"\"", "TScmSymbol \""},
        {"\"a\"b\"", "TScmString \"a\"b\""},
        {"\"ab", "TScmSymbol \"ab"},
        {"#t", "TScmBool #t"},
        {"#f", "TScmBool #f"},
        {"#T", "TScmSymbol #T"},
        {"#true", "TScmSymbol #true"},
        {"#\\a", "TScmSymbol #\\a"},
        {"'a", "TScmSymbol 'a"},
        {"`a", "TScmSymbol `a"},
        {"a[b]c", "TScmSymbol a[b]c"},
        {")", "<null>"},
        {"()", "TScmConst ()"},
        {"[ ]", "TScmConst ()"},
        {"(a b c)", "TScmPair (a b c)"},
        {"(a b ]", "TScmPair (a b)"},
        {"(a b]", "error: Unxpected end of file"},
        {"' (a)", "TScmPair (quote (a))"},
        {"'(a)", "TScmPair (quote (a))"},
        {"' a", "TScmPair (quote a)"},
        {",@(a)", "TScmPair (unquote-splicing (a))"},
        {", a", "TScmPair (unquote a)"},
        {"` (a)", "TScmPair (quasiquote (a))"},
        {"#(1 2)", "TScmVector [1,2]"},
        {"# [1 (2 3)]", "TScmVector [1,(2 3)]"},
        {"#()", "TScmVector []"},
        {"(a . b)", "TScmPair (a 0 b)"},
    };
    for (const auto& c : cases) EXPECT_EQ(kindOf(c.script), c.expected) << c.script;
}

// A semicolon starts a comment only at the start of a word, so "a;comment" stays one symbol. A
// string literal with a space in it falls apart into two symbols. The byte 0xA0 doesn't separate
// words; its literal is split in two because the hex escape would otherwise take in the "b" after
// it.
TEST(ScmReader, TextsReadAsSequencesOfData) {
    const scmtest::Case cases[] = {
        {"", ""},
        {"  \n\t ; comment only", ""},
        {"a ; comment\nb", "a|b"},
        {"a;comment\r\nb", "a;comment|b"},
        {"a ;comment\r\nb", "a|b"},
        {"f(x)", "f|(x)"},
        {"a\xA0" "b c", "a\xA0" "b|c"},
        {"(a (b (c)) d)", "(a (b (c)) d)"},
        {"(", "error: Unxpected end of file"},
        {"(a (b)", "error: Unxpected end of file"},
        {"#(1 2", "error: Unxpected end of file"},
        {"#", "error: Unxpected end of file"},
        {"# x", "error: Vector literal expects an open bracket after #"},
        {") a", "<null>|a"},
        {"\"a b\"", "\"a|b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.script), c.expected) << c.script;
}

TEST(ScmReader, SharedObjectsAreReturnedThemselves) {
    scm::initialize();
    scm::TStringReader reader("#t #f () '(x) , y ,@ z ` w");
    scm::TScmParser parser;
    // These comparisons are of pointers, so an equal but newly made object would fail. The calls
    // must follow the order of the text, as each one consumes a datum.
    EXPECT_EQ(parser.read(reader), scm::scmTrue);
    EXPECT_EQ(parser.read(reader), scm::scmFalse);
    EXPECT_EQ(parser.read(reader), scm::scmNull);
    EXPECT_EQ(scm::car(parser.read(reader)), scm::scmQuote);
    EXPECT_EQ(scm::car(parser.read(reader)), scm::scmUnquote);
    EXPECT_EQ(scm::car(parser.read(reader)), scm::scmUnquoteSplicing);
    EXPECT_EQ(scm::car(parser.read(reader)), scm::scmQuasiquote);
    EXPECT_EQ(parser.read(reader), scm::scmEof);
    // Reading again past the end gives scmEof once more, not an error.
    EXPECT_EQ(parser.read(reader), scm::scmEof);
}

TEST(ScmReader, ListsEndInANullCdr) {
    scm::initialize();
    scm::TStringReader reader("(a b c)");
    scm::TScmParser parser;
    scm::TScmBase* list = parser.read(reader);
    EXPECT_EQ(scm::listLength(list), 3);
    // cddr gives the third pair, the one holding c. Its cdr is nullptr and not scmNull, although
    // "()" itself reads as scmNull, so code that walks a list from the reader has to expect a null
    // pointer.
    EXPECT_EQ(scm::cdr(scm::cddr(list)), nullptr);
}

TEST(ScmReader, NumbersAreSinglePrecision) {
    scm::initialize();
    scm::TStringReader reader("0.1 16777217");
    scm::TScmParser parser;
    EXPECT_EQ(static_cast<scm::TScmNumber*>(parser.read(reader))->value, double(0.1f));
    // 16777217 is 2^24 + 1, the first whole number a float can't hold; it rounds to 16777216.
    EXPECT_EQ(static_cast<scm::TScmNumber*>(parser.read(reader))->value, 16777216.0);
}

TEST(ScmReader, DeepNestingStopsWithAnError) {
    std::string deep(200000, '(');
    EXPECT_EQ(readAll(deep), "error: Nesting too deep: more than 1000 levels");
    std::string quotes;
    for (int i = 0; i < 5000; ++i) quotes += "' ";
    // Prefixes count as levels just as brackets do, so a chain of quotes can't get round the
    // limit.
    EXPECT_EQ(readAll(quotes + "a"), "error: Nesting too deep: more than 1000 levels");
    std::string ok = std::string(500, '(') + std::string(500, ')');
    // 500 levels are below the limit. The first four characters are enough to tell a list from a
    // text that starts with "error".
    EXPECT_EQ(readAll(ok).substr(0, 4), "((((");
}

// The first read fails inside an open list. The second must give "(b)" alone, which shows that the
// parser carries no half-read list over to the next reader.
TEST(ScmReader, ParserCanBeUsedAgainAfterAnError) {
    scm::initialize();
    scm::TStringReader bad("(a");
    scm::TScmParser parser;
    EXPECT_THROW(parser.read(bad), Exception);
    scm::TStringReader good("(b)");
    EXPECT_EQ(parser.read(good)->toString(), "(b)");
}
