/*
 * Turns text into script values in two stages. The lexer cuts one lexeme at a time and tries its
 * rules in order until one names the token; the parser skips space and comments and builds a
 * value, calling itself for lists, vectors and quote forms. A null from the parser means a close
 * bracket, which ends the list or vector being read, while the end of the text gives the eof
 * object. The parser's depth counter is shared by all nested reads and limits the recursion.
 */
#include "scheme/reader.h"

#include <charconv>

#include "scheme/core.h"
#include "scheme/vector.h"

namespace scm {

namespace {

// Starts at 1 because a rule returns 0 for "no match".
enum {
    TOK_EOF = 1,
    TOK_SPACE,
    TOK_COMMENT,
    TOK_SYMBOL,
    TOK_STRING,
    TOK_NUMBER,
    TOK_TRUE,
    TOK_FALSE,
    TOK_OPEN,
    TOK_CLOSE,
    TOK_QUOTE,
    TOK_UNQUOTE,
    TOK_UNQUOTE_SPLICING,
    TOK_QUASIQUOTE,
    TOK_HASH,
};

// The 7-bit white space; bytes from 0x80 up never are.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bounds the nesting of lists, vectors and quote forms being read.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : m_depth(depth) {
        if (++m_depth > kMaxNesting) {
            // A constructor that throws gets no destructor call, so the count is taken back here.
            --m_depth;
            raiseTooDeep();
        }
    }
    // Runs on exceptions as well, so after a syntax error the parser's depth is back where it was.
    ~DepthGuard() { --m_depth; }

private:
    int& m_depth;
};

}  // namespace

// ---- lexer ------------------------------------------------------------------

TScmLexer::TScmLexer()
    : m_rules{&TScmLexer::ruleEnd,     &TScmLexer::ruleSpace,   &TScmLexer::ruleOpen,
              &TScmLexer::ruleClose,   &TScmLexer::ruleHash,    &TScmLexer::ruleNumber,
              &TScmLexer::ruleBool,    &TScmLexer::ruleString,  &TScmLexer::ruleComment,
              &TScmLexer::ruleQuote,   &TScmLexer::ruleUnquote, &TScmLexer::ruleQuasiquote,
              &TScmLexer::ruleUnquoteSplicing, &TScmLexer::ruleSymbol} {}

// Cuts a run of white space, a comment up to its line end, a single bracket or a word. The
// character that ends a lexeme is only peeked at and stays in the reader for the next call. An
// empty result means the end of the text.
std::string TScmLexer::readLexeme(TTextReader& r) {
    std::string s;
    if (r.eof()) return s;
    char c = char(r.peek());
    if (isSpace(c)) {
        while (!r.eof() && isSpace(char(r.peek()))) s += char(r.read());
    } else if (c == ';') {
        while (!r.eof() && r.peek() != '\n' && r.peek() != '\r') s += char(r.read());
    } else if (c == '(' || c == ')' || c == '[' || c == ']') {
        s += char(r.read());
    } else {
        // A word runs to white space or a round bracket, so "'(a)" gives "'" and then "(", and
        // "#(1 2)" gives "#" and then "(".
        while (!r.eof()) {
            char n = char(r.peek());
            if (isSpace(n) || n == '(' || n == ')') break;
            s += char(r.read());
        }
    }
    return s;
}

int TScmLexer::nextToken(TTextReader& reader, std::string& lexeme) {
    lexeme = readLexeme(reader);
    // The first rule that matches wins, so the order of the table matters. The end rule comes
    // first because later ones look at s[0]; the symbol rule comes last because it takes whatever
    // is left. A rule may also change the lexeme, as the string rule does.
    for (Rule rule : m_rules)
        if (int id = (this->*rule)(lexeme)) return id;
    return 0;
}

int TScmLexer::ruleEnd(std::string& s) { return s.empty() ? TOK_EOF : 0; }
// The first character is enough, since a lexeme that starts with white space holds nothing else.
int TScmLexer::ruleSpace(std::string& s) { return isSpace(s[0]) ? TOK_SPACE : 0; }
int TScmLexer::ruleOpen(std::string& s) { return s == "(" || s == "[" ? TOK_OPEN : 0; }
int TScmLexer::ruleClose(std::string& s) { return s == ")" || s == "]" ? TOK_CLOSE : 0; }
int TScmLexer::ruleHash(std::string& s) { return s == "#" ? TOK_HASH : 0; }

// Accepts an optional sign, digits, and an optional point with digits after it. "12", "-1.5" and
// ".5" are numbers; "+" and "-" alone, "1e5" and "1.2.3" fail here and end up as symbols.
int TScmLexer::ruleNumber(std::string& s) {
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') i = 1;
    if (i < s.size() && isDigit(s[i])) {
        while (i < s.size() && isDigit(s[i])) ++i;
        if (i == s.size()) return TOK_NUMBER;
    }
    if (i >= s.size() || s[i] != '.') return 0;
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i == s.size() ? TOK_NUMBER : 0;
}

int TScmLexer::ruleBool(std::string& s) {
    if (s == "#t") return TOK_TRUE;
    if (s == "#f") return TOK_FALSE;
    return 0;
}

int TScmLexer::ruleString(std::string& s) {
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return 0;
    // Strips the quotes in place, so the parser gets the bare text; "\"\"" becomes an empty
    // string.
    s = s.substr(1, s.size() - 2);
    return TOK_STRING;
}

int TScmLexer::ruleComment(std::string& s) { return s[0] == ';' ? TOK_COMMENT : 0; }
int TScmLexer::ruleQuote(std::string& s) { return s == "'" ? TOK_QUOTE : 0; }
int TScmLexer::ruleUnquote(std::string& s) { return s == "," ? TOK_UNQUOTE : 0; }
int TScmLexer::ruleQuasiquote(std::string& s) { return s == "`" ? TOK_QUASIQUOTE : 0; }
int TScmLexer::ruleUnquoteSplicing(std::string& s) { return s == ",@" ? TOK_UNQUOTE_SPLICING : 0; }
int TScmLexer::ruleSymbol(std::string&) { return TOK_SYMBOL; }

// ---- parser -----------------------------------------------------------------

TScmBase* TScmParser::read(TTextReader& reader) {
    std::string lexeme;
    int id;
    do {
        // Space and comments come as tokens of their own and are dropped here, so the callers see
        // only data, brackets and the end.
        id = m_lexer.nextToken(reader, lexeme);
    } while (id == TOK_SPACE || id == TOK_COMMENT);
    switch (id) {
        case TOK_EOF: return scmEof;
        case TOK_SYMBOL: return new TScmSymbol(lexeme);
        case TOK_STRING: return new TScmString(lexeme);
        case TOK_NUMBER: {
            // Literals are single precision, kept as a double.
            // Decimal text to double, rounded to float; "." and "-." read as 0.
            const char* first = lexeme.c_str();
            const char* last = first + lexeme.size();
            // std::from_chars takes a leading minus but not a plus.
            if (*first == '+') ++first;
            // The zero matters: from_chars leaves d untouched when it finds no number or the value
            // is out of range.
            double d = 0;
            std::from_chars(first, last, d);
            // The trip through float is visible to scripts: 0.1 becomes about 0.100000001490116.
            return new TScmNumber(double(float(d)));
        }
        case TOK_TRUE: return scmTrue;
        case TOK_FALSE: return scmFalse;
        case TOK_OPEN: return readList(reader);
        // Not an error at this level: readList and readVector take the null as their end, and
        // callers at top level raise the error.
        case TOK_CLOSE: return nullptr;
        case TOK_QUOTE: return readQuoted(reader, scmQuote);
        case TOK_UNQUOTE: return readQuoted(reader, scmUnquote);
        case TOK_UNQUOTE_SPLICING: return readQuoted(reader, scmUnquoteSplicing);
        case TOK_QUASIQUOTE: return readQuoted(reader, scmQuasiquote);
        case TOK_HASH: return readVector(reader);
        case 0: throw Exception("Unknown token");
        default: throw Exception("Unknown token id");
    }
}

TScmBase* TScmParser::readList(TTextReader& reader) {
    DepthGuard guard(m_depth);
    // The end of the text is not tested for this first datum; the loop below reads again, meets
    // the end once more and throws.
    TScmBase* datum = read(reader);
    // "()" is the value scmNull, not a null pointer, which would look like a close bracket to the
    // caller.
    if (!datum) return scmNull;
    TScmPair* list = cons(datum, nullptr);
    TScmPair* tail = list;
    for (;;) {
        datum = read(reader);
        if (datum == scmEof) throw Exception("Unxpected end of file");
        if (!datum) return list;
        // Keeping the last pair spares a walk from the head for each element. For "(1 2)" the list
        // starts as the pair of 1, then 2 is hung on it.
        tail = appendTail(tail, datum);
    }
}

// A vector literal is "#" and a bracketed list of elements: #(1 2 3).
TScmBase* TScmParser::readVector(TTextReader& reader) {
    DepthGuard guard(m_depth);
    std::string lexeme;
    int id;
    do {
        // Space and comments may stand between the hash and its bracket, so "# (1 2)" reads like
        // "#(1 2)".
        id = m_lexer.nextToken(reader, lexeme);
    } while (id == TOK_SPACE || id == TOK_COMMENT);
    if (id == TOK_EOF) throw Exception("Unxpected end of file");
    if (id != TOK_OPEN) throw Exception("Vector literal expects an open bracket after #");
    TScmVector* vector = new TScmVector();
    for (;;) {
        TScmBase* datum = read(reader);
        if (datum == scmEof) throw Exception("Unxpected end of file");
        // The close bracket ends the vector; "#()" arrives here at once and gives an empty one.
        if (!datum) return vector;
        vector->add(datum);
    }
}

TScmBase* TScmParser::readQuoted(TTextReader& reader, TScmBase* head) {
    // Quote marks can nest without any bracket, so they count towards the depth too.
    DepthGuard guard(m_depth);
    TScmBase* datum = read(reader);
    // Builds a two-element list: "'(a b)" becomes the same form as (quote (a b)), and the
    // evaluator needs no case of its own for the short spelling.
    return cons(head, cons(datum, nullptr));
}

}  // namespace scm
