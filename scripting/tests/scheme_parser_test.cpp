#include "scripting/scheme_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Token {
    const char* text;
    int pos;
    int kind;
    int length;
};

// The token at a position: kind and length, rule by rule.
const Token kTokens[] = {
    {"; note\n(x)", 0, ko::TOKEN_COMMENT, 7},         // the line break belongs to the comment
    {"; last", 0, ko::TOKEN_COMMENT, 7},              // to the end of the text
    {" \t\n x", 0, ko::TOKEN_SPACE, 4},
    {"define-macro x", 0, ko::TOKEN_KEYWORD, 12},     // '-' stays inside a word
    {"(define x 10)", 1, ko::TOKEN_KEYWORD, 6},
    {"call/cc f", 0, ko::TOKEN_KEYWORD, 7},
    {"dynamic-wind", 0, ko::TOKEN_KEYWORD, 12},
    {"defined x", 0, ko::TOKEN_IDENTIFIER, 7},        // not a keyword
    {"Define x", 0, ko::TOKEN_IDENTIFIER, 6},         // keywords compare with case
    {"define.x", 0, ko::TOKEN_KEYWORD, 6},            // '.' ends the keyword
    {"lambda+", 0, ko::TOKEN_KEYWORD, 6},             // so does '+'
    {"lambda?", 0, ko::TOKEN_IDENTIFIER, 7},          // '?' does not
    {"set-car!(", 0, ko::TOKEN_IDENTIFIER, 8},        // an identifier ends at a bracket
    {"a+b c", 0, ko::TOKEN_IDENTIFIER, 3},            // but not at an operator
    {"\"text\" x", 0, ko::TOKEN_STRING, 6},
    {"'(1 2) 'x", 0, ko::TOKEN_STRING, 8},            // a quote opens a text up to the next quote
    {"'(a b)\n(c)", 0, ko::TOKEN_STRING, 7},          // or to the line end, the break included
    {"\"open", 0, ko::TOKEN_STRING, 6},
    {"3.5)", 0, ko::TOKEN_FLOAT, 3},
    {"3. ", 0, ko::TOKEN_INTEGER, 1},                 // no digit after the point
    {"3. ", 1, ko::TOKEN_OPERATOR, 1},
    {"42x", 0, ko::TOKEN_INTEGER, 2},
    {"(", 0, ko::TOKEN_BRACKET, 1},
    {")", 0, ko::TOKEN_BRACKET, 1},
    {"[]", 0, ko::TOKEN_BRACKET, 1},
    {"{x}", 0, ko::TOKEN_BRACKET, 1},
    {"+-*/ x", 0, ko::TOKEN_OPERATOR, 4},
    {"`@,x", 0, ko::TOKEN_OPERATOR, 3},
    {"#t", 0, ko::TOKEN_OPERATOR, 1},
    {"x", 1, ko::TOKEN_END, 0},
    {"", 0, ko::TOKEN_END, 0},
    {"?x", 0, ko::TOKEN_NONE, 1},                     // no rule takes these
    {"_x", 0, ko::TOKEN_NONE, 1},
};

TEST(SchemeParser, KindAndLengthOfEachRule) {
    verdilux::TSchemeParser parser;
    for (const char* word : {"define", "lambda", "if", "begin", "eval", "apply", "call/cc", "macro", "define-macro",
                             "dynamic-wind"})
        parser.addKeyword(word);
    for (const Token& t : kTokens) {
        int length = -1;
        const int kind = parser.next(t.text, t.pos, length);
        EXPECT_EQ(kind, t.kind) << '"' << t.text << "\" at " << t.pos;
        EXPECT_EQ(length, t.length) << '"' << t.text << "\" at " << t.pos;
    }
}

TEST(SchemeParser, WithoutKeywordsEveryWordIsAnIdentifier) {
    verdilux::TSchemeParser parser;
    int length = 0;
    EXPECT_EQ(parser.next("define x", 0, length), ko::TOKEN_IDENTIFIER);
    EXPECT_EQ(length, 6);
}

}  // namespace
