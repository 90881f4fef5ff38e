/*
 * Finds the token that begins at a given position by trying a list of recognizers until one
 * reports a kind. A derived class fills that list, and its order decides between recognizers that
 * accept the same text. The recognizers here leave length untouched when they return TOKEN_NONE
 * and set it on a match. next turns the result into the stored token, which its following call
 * replaces. No position is kept between calls, so the caller advances by length itself.
 */
#include "base/parser.h"

#include <cstring>

#include "base/logger.h"

namespace ko {

namespace {

// The delimiter sets, in their stored order (sizeof - 1: without the final zero).
const char kProtocolWord[] = " +-/*&|!~<>=%#$^[]{}(),;.\"\\'";
// Unlike kProtocolWord, this set lacks '-', '/' and '!', so a Scheme word such as set! is measured
// whole.
const char kSystemName[] = " +*&|~<>=%#$^[]{}(),;.\"\\'";
const char kSchemeIdentifier[] = " ().";
const char kProtocolOperators[] = "+-/*&|!~<>=%#$^[]{}(),;.";
const char kSchemeOperators[] = "+-/*&|!~<>=%#$^[]{},;.'`@\\:";
const char kBrackets[] = "[]{}()";
const char kPunctuation[] = "<>,(){}\\";

// Expands to two arguments, the set and its count. It needs a real char array: given a pointer,
// sizeof would yield the pointer's size.
#define SET(s) s, static_cast<int>(sizeof(s) - 1)

Logger& parserLog() {
    static Logger log("TParser");
    return log;
}

// Bytes are compared as signed values: everything up to the space, and every
// byte from 128 up, counts as whitespace.
bool isSpace(char c) { return static_cast<signed char>(c) <= 32; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool inSet(char c, const char* set, int count) { return std::memchr(set, c, static_cast<size_t>(count)) != nullptr; }

int size(const std::string& text) { return static_cast<int>(text.size()); }
bool inside(const std::string& text, int pos) { return pos >= 0 && pos < size(text); }

}  // namespace

void TParser::addRecognizer(TMember member) {
    // The lambda holds this, so a copied tokenizer would still call into the object it was copied
    // from.
    m_recognizers.push_back(
        [this, member](const std::string& text, int pos, int& length) { return (this->*member)(text, pos, length); });
}

int8_t TParser::next(const std::string& text, int pos, int& length) {
    for (const TRecognizer& recognize : m_recognizers) {
        m_token.clear();
        int8_t kind = TOKEN_NONE;
        int len = 0;
        try {
            kind = recognize(text, pos, len);
        } catch (...) {
            // A recognizer that throws counts as no match, and those after it are still tried.
            parserLog().error("next -> exception");
            kind = TOKEN_NONE;
        }
        if (kind == TOKEN_NONE) continue;
        length = len;
        // A recognizer may report a length beyond the text, as for an unterminated string. substr
        // cuts the token at the end of the text, while length keeps the larger value.
        if (kind != TOKEN_END && inside(text, pos) && len > 0) m_token = text.substr(static_cast<size_t>(pos), static_cast<size_t>(len));
        return kind;
    }
    // Nothing matched: a length of 1 still lets a caller that advances by length move on.
    length = 1;
    m_token = inside(text, pos) ? text.substr(static_cast<size_t>(pos), 1) : std::string();
    return TOKEN_NONE;
}

// Returns 0 when pos is itself on a delimiter or whitespace. The callers check the first byte
// beforehand, so they get at least 1.
int TParser::wordLength(const std::string& text, int pos, const char* delimiters, int count) {
    int i = pos;
    while (i < size(text) && !isSpace(text[static_cast<size_t>(i)]) && !inSet(text[static_cast<size_t>(i)], delimiters, count)) ++i;
    return i - pos;
}

// Matches with length 0, so a loop over tokens has to stop on the kind; advancing by length would
// stay in place.
int8_t TParser::matchEnd(const std::string& text, int pos, int& length) {
    if (pos < size(text)) return TOKEN_NONE;
    length = 0;
    return TOKEN_END;
}

int8_t TParser::matchSpace(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isSpace(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    int i = pos;
    while (i < size(text) && isSpace(text[static_cast<size_t>(i)])) ++i;
    length = i - pos;
    return TOKEN_SPACE;
}

int8_t TParser::matchComment(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || text[static_cast<size_t>(pos)] != ';') return TOKEN_NONE;
    const size_t lf = text.find('\n', static_cast<size_t>(pos));
    // The newline belongs to the comment. Without one the length is one past the end: ";ab" at 0
    // gives 3 - 0 + 1 = 4.
    length = lf == std::string::npos ? size(text) - pos + 1 : static_cast<int>(lf) - pos + 1;
    return TOKEN_COMMENT;
}

int8_t TParser::matchString(const std::string& text, int pos, int& length) {
    if (!inside(text, pos)) return TOKEN_NONE;
    const char quote = text[static_cast<size_t>(pos)];
    if (quote != '\'' && quote != '"') return TOKEN_NONE;
    // A backslash has no special meaning here, and a newline ends the string as a quote would,
    // being counted in the length.
    int i = pos + 1;
    while (i < size(text) && text[static_cast<size_t>(i)] != quote && text[static_cast<size_t>(i)] != '\n') ++i;
    length = i - pos + 1;  // past the end when unterminated
    return TOKEN_STRING;
}

int8_t TParser::matchSchemeString(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || text[static_cast<size_t>(pos)] != '"') return TOKEN_NONE;
    // A backslash skips the byte after it, so an escaped quote does not end the string: "a\"b"
    // goes from index 2 to 4, stops at 5 and has length 6. Newlines are passed over, so a string
    // may span lines.
    int i = pos + 1;
    while (i < size(text) && text[static_cast<size_t>(i)] != '"') i += text[static_cast<size_t>(i)] == '\\' ? 2 : 1;
    length = i - pos + 1;  // one or two past the end when unterminated
    return TOKEN_STRING;
}

int8_t TParser::matchProtocolKeyword(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isLetter(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    // The whole word is looked up, so a keyword "if" does not match the start of "iffy".
    // Identifier recognizers accept keywords too and must be tried later.
    const int n = wordLength(text, pos, SET(kProtocolWord));
    if (!isKeyword(text.substr(static_cast<size_t>(pos), static_cast<size_t>(n)))) return TOKEN_NONE;
    length = n;
    return TOKEN_KEYWORD;
}

int8_t TParser::matchSchemeKeyword(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isLetter(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    const int n = wordLength(text, pos, SET(kSystemName));
    if (!isKeyword(text.substr(static_cast<size_t>(pos), static_cast<size_t>(n)))) return TOKEN_NONE;
    length = n;
    return TOKEN_KEYWORD;
}

int8_t TParser::matchSystemName(const std::string& text, int pos, int& length) {
    if (!inside(text, pos)) return TOKEN_NONE;
    const char c = text[static_cast<size_t>(pos)];
    if (!isLetter(c) && c != '_') return TOKEN_NONE;
    const int n = wordLength(text, pos, SET(kSystemName));
    // Two underscores and at least one more byte are needed: "__a" matches, "__" and "_ab" do not.
    // The letter allowed above fails this comparison.
    if (n < 3 || text.compare(static_cast<size_t>(pos), 2, "__") != 0) return TOKEN_NONE;
    length = n;
    return TOKEN_SYSTEM_NAME;
}

int8_t TParser::matchProtocolIdentifier(const std::string& text, int pos, int& length) {
    if (!inside(text, pos)) return TOKEN_NONE;
    const char c = text[static_cast<size_t>(pos)];
    if (!isLetter(c) && c != '_') return TOKEN_NONE;
    length = wordLength(text, pos, SET(kProtocolWord));
    return TOKEN_IDENTIFIER;
}

int8_t TParser::matchSchemeIdentifier(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isLetter(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    // Only whitespace, parentheses and a dot end the word, so list->vector is one identifier.
    length = wordLength(text, pos, SET(kSchemeIdentifier));
    return TOKEN_IDENTIFIER;
}

int8_t TParser::matchNumber(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isDigit(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    int i = pos;
    while (i < size(text) && isDigit(text[static_cast<size_t>(i)])) ++i;
    // Digits are required on both sides of the dot: "12.5" has length 4, while "12" and "12." are
    // left to matchInteger. That one would take the 12 of "12.5", so this one has to be tried
    // first.
    if (i + 1 >= size(text) || text[static_cast<size_t>(i)] != '.' || !isDigit(text[static_cast<size_t>(i + 1)]))
        return TOKEN_NONE;
    ++i;
    while (i < size(text) && isDigit(text[static_cast<size_t>(i)])) ++i;
    length = i - pos;
    return TOKEN_FLOAT;
}

int8_t TParser::matchInteger(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !isDigit(text[static_cast<size_t>(pos)])) return TOKEN_NONE;
    int i = pos;
    while (i < size(text) && isDigit(text[static_cast<size_t>(i)])) ++i;
    length = i - pos;
    return TOKEN_INTEGER;
}

// Takes one character at a time, where matchProtocolOperator would take "((" as a single token.
int8_t TParser::matchPunctuation(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !inSet(text[static_cast<size_t>(pos)], SET(kPunctuation))) return TOKEN_NONE;
    length = 1;
    return TOKEN_OPERATOR;
}

// Takes the longest run of operator characters, so "<=" is one token. The set includes ';', so
// matchComment must come earlier for a comment to be recognized.
int8_t TParser::matchProtocolOperator(const std::string& text, int pos, int& length) {
    int i = pos;
    while (inside(text, i) && inSet(text[static_cast<size_t>(i)], SET(kProtocolOperators))) ++i;
    if (i == pos) return TOKEN_NONE;
    length = i - pos;
    return TOKEN_OPERATOR;
}

// Parentheses are not in this set and end the run. Square and curly brackets are in both this set
// and kBrackets, so the order of registration decides their kind.
int8_t TParser::matchSchemeOperator(const std::string& text, int pos, int& length) {
    int i = pos;
    while (inside(text, i) && inSet(text[static_cast<size_t>(i)], SET(kSchemeOperators))) ++i;
    if (i == pos) return TOKEN_NONE;
    length = i - pos;
    return TOKEN_OPERATOR;
}

int8_t TParser::matchBracket(const std::string& text, int pos, int& length) {
    if (!inside(text, pos) || !inSet(text[static_cast<size_t>(pos)], SET(kBrackets))) return TOKEN_NONE;
    length = 1;
    return TOKEN_BRACKET;
}

}  // namespace ko
