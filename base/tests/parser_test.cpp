/*
 * Checks ko::TParser with two token sets, built by registering matchers in a fixed order and then
 * adding keywords. A table compares the kind, length and token that one call of next gives for a
 * text and position. Further tests walk a whole text by adding each length to the position, and
 * let one recognizer throw ahead of a working one.
 */
#include <gtest/gtest.h>

#include "base/parser.h"
#include "test_util.h"

namespace {

// The two orders the editors' tokenizers use.
class ProtocolTokens : public ko::TParser {
public:
    // Narrow matchers stand ahead of broad ones: system names and keywords before identifiers,
    // numbers before integers. "set" also has the shape of an identifier, so the order decides its
    // kind.
    ProtocolTokens() {
        for (TMember m : {&TParser::matchEnd, &TParser::matchSpace, &TParser::matchComment, &TParser::matchString,
                          &TParser::matchSystemName, &TParser::matchProtocolKeyword,
                          &TParser::matchProtocolIdentifier, &TParser::matchNumber, &TParser::matchInteger,
                          &TParser::matchProtocolOperator})
            addRecognizer(m);
        addKeyword("set");
        addKeyword("loop");
    }
};

class SchemeTokens : public ko::TParser {
public:
    SchemeTokens() {
        for (TMember m : {&TParser::matchEnd, &TParser::matchSpace, &TParser::matchComment,
                          &TParser::matchSchemeString, &TParser::matchSchemeKeyword, &TParser::matchSchemeIdentifier,
                          &TParser::matchNumber, &TParser::matchInteger, &TParser::matchBracket,
                          &TParser::matchSchemeOperator})
            addRecognizer(m);
        // Matched whole, 8 characters, where the protocol set stops after "set"; "set-cdr!" is not
        // registered and stays an identifier.
        addKeyword("set-car!");
        addKeyword("define");
    }
};

struct Case {
    bool scheme;
    std::string text;
    int pos;
    // The length is the caller's step and can exceed the token: the unclosed 'abc has 4 characters
    // but length 5, and an unclosed Scheme string ending in a backslash counts two more.
    int kind, length;
    std::string token;
};

}  // namespace

TEST(Parser, TokensByKindAndLength) {
    const Case cases[] = {
        {false, "", 0, ko::TOKEN_END, 0, ""},
        {false, "ab", 5, ko::TOKEN_END, 0, ""},
        {false, "3.25", 0, ko::TOKEN_FLOAT, 4, "3.25"},
        {false, "3.", 0, ko::TOKEN_INTEGER, 1, "3"},
        {false, "3.", 1, ko::TOKEN_OPERATOR, 1, "."},
        {false, "12abc", 0, ko::TOKEN_INTEGER, 2, "12"},
        {false, "__abc+1", 0, ko::TOKEN_SYSTEM_NAME, 5, "__abc"},
        {false, "_a", 0, ko::TOKEN_IDENTIFIER, 2, "_a"},
        {false, "__", 0, ko::TOKEN_IDENTIFIER, 2, "__"},
        {false, "_ab", 0, ko::TOKEN_IDENTIFIER, 3, "_ab"},
        {false, "set-car!", 0, ko::TOKEN_KEYWORD, 3, "set"},
        {false, "settle", 0, ko::TOKEN_IDENTIFIER, 6, "settle"},
        {false, "Set", 0, ko::TOKEN_IDENTIFIER, 3, "Set"},
        {false, "'abc", 0, ko::TOKEN_STRING, 5, "'abc"},
        {false, "'ab\ncd'", 0, ko::TOKEN_STRING, 4, "'ab\n"},
        {false, "\"a'b\"", 0, ko::TOKEN_STRING, 5, "\"a'b\""},
        {false, "\xE9\xE9x", 0, ko::TOKEN_SPACE, 2, "\xE9\xE9"},
        {false, "ab\xE9", 0, ko::TOKEN_IDENTIFIER, 2, "ab"},
        {false, "\t \n", 0, ko::TOKEN_SPACE, 3, "\t \n"},
        {false, "; note", 0, ko::TOKEN_COMMENT, 7, "; note"},
        {false, "; a\nb", 0, ko::TOKEN_COMMENT, 4, "; a\n"},
        {false, "a+=b", 1, ko::TOKEN_OPERATOR, 2, "+="},
        {false, "@x", 0, ko::TOKEN_NONE, 1, "@"},
        {true, "set-car! x", 0, ko::TOKEN_KEYWORD, 8, "set-car!"},
        {true, "set-cdr! x", 0, ko::TOKEN_IDENTIFIER, 8, "set-cdr!"},
        {true, "(car x)", 0, ko::TOKEN_BRACKET, 1, "("},
        {true, "(car x)", 1, ko::TOKEN_IDENTIFIER, 3, "car"},
        {true, "'x", 0, ko::TOKEN_OPERATOR, 1, "'"},
        {true, "\"a\\\"b\" c", 0, ko::TOKEN_STRING, 6, "\"a\\\"b\""},
        {true, "\"a\nb\"", 0, ko::TOKEN_STRING, 5, "\"a\nb\""},
        {true, "\"ab", 0, ko::TOKEN_STRING, 4, "\"ab"},
        {true, "\"ab\\", 0, ko::TOKEN_STRING, 6, "\"ab\\"},
    };
    ProtocolTokens protocol;
    SchemeTokens scheme;
    for (const Case& c : cases) {
        // The two sets are sibling classes without a conversion between them, so one branch is
        // cast to give the conditional a common type.
        ko::TParser& p = c.scheme ? static_cast<ko::TParser&>(scheme) : protocol;
        int length = -1;
        const int kind = p.next(c.text, c.pos, length);
        EXPECT_EQ(kind, c.kind) << c.text << " at " << c.pos;
        EXPECT_EQ(length, c.length) << c.text << " at " << c.pos;
        EXPECT_EQ(p.getToken(), c.token) << c.text << " at " << c.pos;
    }
}

TEST(Parser, CallerWalksATextToItsEnd) {
    ProtocolTokens p;
    const std::string text = "loop x=1.5 ; go\n__pv 'q";
    std::vector<int> kinds;
    int pos = 0;
    // The bound ends the test even if a token other than TOKEN_END came back with length 0 and the
    // position stood still.
    for (int guard = 0; guard < 100; ++guard) {
        int length = 0;
        const int kind = p.next(text, pos, length);
        kinds.push_back(kind);
        if (kind == ko::TOKEN_END) break;
        pos += length;
    }
    // The kinds are loop, space, x, =, 1.5, space, the comment with its line end, __pv, space, 'q
    // and the end. The unclosed 'q starts at 21 and counts 3, so the last call starts at 24 in a
    // text of 23 characters.
    EXPECT_EQ(kinds, (std::vector<int>{5, 2, 6, 10, 8, 2, 3, 4, 2, 7, 1}));
}

TEST(Parser, ThrowingRecognizerIsLoggedAndSkipped) {
    class Faulty : public ko::TParser {
    public:
        Faulty() {
            // Registered first, so the integer is found only if next goes on after the exception.
            addRecognizer([](const std::string&, int, int&) -> int8_t { throw Exception("broken"); });
            addRecognizer(&TParser::matchInteger);
        }
    } p;
    vxtest::LogCapture log;
    int length = 0;
    EXPECT_EQ(p.next("42", 0, length), ko::TOKEN_INTEGER);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(log.count("TParser", "next -> exception", ko::LOG_ERROR), 1);
}
