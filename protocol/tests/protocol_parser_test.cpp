/*
 * Feeds short texts to the protocol parser and compares the tokens it gives back with the expected
 * lists. The helper `tokens` makes a new parser for each text, adds the keywords, then calls
 * `next` from the position it has reached until the text ends or nothing matches. The table in the
 * test pairs each input with its tokens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/protocol_parser.h"

namespace {

struct Token {
    int kind;
    std::string text;
    bool operator==(const Token&) const = default;
};

// Spaces are stepped over but not returned, so the expected lists hold no entry for them. The
// position advances by the length `next` reports.
std::vector<Token> tokens(const std::string& text, const std::vector<std::string>& keywords = {}) {
    verdilux::TProtocolParser p;
    for (const std::string& k : keywords) p.addKeyword(k);
    std::vector<Token> out;
    for (int pos = 0;;) {
        int length = 0;
        const int kind = p.next(text, pos, length);
        if (kind == ko::TOKEN_END || kind == ko::TOKEN_NONE) {
            // Text that starts no token ends the run as kind 0 with its one character: "a:b :c"
            // gives "a:b" and ":", and the "c" is never reached.
            if (kind == ko::TOKEN_NONE) out.push_back({0, text.substr(size_t(pos), 1)});
            break;
        }
        if (kind != ko::TOKEN_SPACE) out.push_back({kind, text.substr(size_t(pos), size_t(length))});
        pos += length;
    }
    return out;
}

using K = ko::TTokenKind;

}  // namespace

TEST(ProtocolParser, TokenKinds) {
    // A word must match a keyword whole and in its case, so "Act1x" and "act1" stay identifiers.
    // "10ms" gives "ms" although "m" and "s" are keywords too.
    const std::vector<std::string> kw = {"Act1", "ms", "s", "checkPoint", "m", "fm"};
    struct Case {
        std::string text;
        std::vector<Token> want;
    } cases[] = {
        {"Act1 act1 Act1x Act", {{K::TOKEN_KEYWORD, "Act1"}, {K::TOKEN_IDENTIFIER, "act1"},
                                 {K::TOKEN_IDENTIFIER, "Act1x"}, {K::TOKEN_IDENTIFIER, "Act"}}},
        {"10ms", {{K::TOKEN_INTEGER, "10"}, {K::TOKEN_KEYWORD, "ms"}}},
        {"1.5s", {{K::TOKEN_FLOAT, "1.5"}, {K::TOKEN_KEYWORD, "s"}}},
        {"12.", {{K::TOKEN_INTEGER, "12"}, {K::TOKEN_OPERATOR, "."}}},
        {"checkPoint(2s)", {{K::TOKEN_KEYWORD, "checkPoint"}, {K::TOKEN_OPERATOR, "("}, {K::TOKEN_INTEGER, "2"},
                            {K::TOKEN_KEYWORD, "s"}, {K::TOKEN_OPERATOR, ")"}}},
        {"__SAD __SI2C3", {{K::TOKEN_SYSTEM_NAME, "__SAD"}, {K::TOKEN_SYSTEM_NAME, "__SI2C3"}}},
        {"__ _a", {{K::TOKEN_IDENTIFIER, "__"}, {K::TOKEN_IDENTIFIER, "_a"}}},
        {"__a-b", {{K::TOKEN_SYSTEM_NAME, "__a-b"}}},
        {"Act1-b", {{K::TOKEN_KEYWORD, "Act1"}, {K::TOKEN_OPERATOR, "-"}, {K::TOKEN_IDENTIFIER, "b"}}},
        {"x ; rest\ny", {{K::TOKEN_IDENTIFIER, "x"}, {K::TOKEN_COMMENT, "; rest\n"}, {K::TOKEN_IDENTIFIER, "y"}}},
        {"'open\nz", {{K::TOKEN_STRING, "'open\n"}, {K::TOKEN_IDENTIFIER, "z"}}},
        {"TS=20ms", {{K::TOKEN_IDENTIFIER, "TS"}, {K::TOKEN_OPERATOR, "="}, {K::TOKEN_INTEGER, "20"},
                     {K::TOKEN_KEYWORD, "ms"}}},
        {"a:b :c", {{K::TOKEN_IDENTIFIER, "a:b"}, {0, ":"}}},
        {"a\xb0z", {{K::TOKEN_IDENTIFIER, "a"}, {K::TOKEN_IDENTIFIER, "z"}}},
        {"m fm", {{K::TOKEN_KEYWORD, "m"}, {K::TOKEN_KEYWORD, "fm"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.text, kw), c.want) << c.text;
}
