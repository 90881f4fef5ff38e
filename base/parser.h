// Tokenizer for the syntax colouring of the protocol and Scheme editors. A
// derived tokenizer registers, in the order they are to be tried, recognizers
// (members of this class bound to itself) and its keywords; `next` reports
// the kind and length of the token at a position. The kind numbers are fixed:
// colourers choose their styles by them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ko {

enum TTokenKind : int8_t {
    TOKEN_NONE = 0,
    TOKEN_END = 1,
    TOKEN_SPACE = 2,
    TOKEN_COMMENT = 3,
    TOKEN_SYSTEM_NAME = 4,
    TOKEN_KEYWORD = 5,
    TOKEN_IDENTIFIER = 6,
    TOKEN_STRING = 7,
    TOKEN_FLOAT = 8,
    TOKEN_INTEGER = 9,
    TOKEN_OPERATOR = 10,
    TOKEN_BRACKET = 12
};

class TParser {
public:
    // text, start position, out length -> kind (0: no match)
    using TRecognizer = std::function<int8_t(const std::string& text, int pos, int& length)>;
    using TMember = int8_t (TParser::*)(const std::string& text, int pos, int& length);

    TParser() = default;
    // Virtual, as colourers delete their derived tokenizers through this type.
    virtual ~TParser() = default;
    virtual int8_t next(const std::string& text, int pos, int& length);

    void addKeyword(const std::string& word) { m_keywords[word] = 0; }
    const std::string& getToken() const { return m_token; }

    int8_t matchEnd(const std::string& text, int pos, int& length);
    int8_t matchSpace(const std::string& text, int pos, int& length);
    int8_t matchComment(const std::string& text, int pos, int& length);
    int8_t matchString(const std::string& text, int pos, int& length);
    int8_t matchSchemeString(const std::string& text, int pos, int& length);
    int8_t matchProtocolKeyword(const std::string& text, int pos, int& length);
    int8_t matchSchemeKeyword(const std::string& text, int pos, int& length);
    int8_t matchSystemName(const std::string& text, int pos, int& length);
    int8_t matchProtocolIdentifier(const std::string& text, int pos, int& length);
    int8_t matchSchemeIdentifier(const std::string& text, int pos, int& length);
    int8_t matchNumber(const std::string& text, int pos, int& length);
    int8_t matchInteger(const std::string& text, int pos, int& length);
    int8_t matchPunctuation(const std::string& text, int pos, int& length);
    int8_t matchProtocolOperator(const std::string& text, int pos, int& length);
    int8_t matchSchemeOperator(const std::string& text, int pos, int& length);
    int8_t matchBracket(const std::string& text, int pos, int& length);

protected:
    // Appends a recognizer; tried in the order added.
    void addRecognizer(TRecognizer recognizer) { m_recognizers.push_back(std::move(recognizer)); }
    // Appends one of the members above, bound to this tokenizer.
    void addRecognizer(TMember member);

private:
    // Length of the word at pos: bytes that are neither whitespace nor in `delimiters`.
    static int wordLength(const std::string& text, int pos, const char* delimiters, int count);
    bool isKeyword(const std::string& word) const { return m_keywords.count(word) != 0; }

    std::string m_token;
    std::vector<TRecognizer> m_recognizers;
    std::map<std::string, int> m_keywords;
};

}  // namespace ko
