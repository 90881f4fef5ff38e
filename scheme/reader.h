// The reader: a lexer that cuts lexemes and classifies them by an ordered
// table of rules, and a parser that builds values from the tokens.
#pragma once

#include <string>
#include <vector>

#include "scheme/text_source.h"
#include "scheme/value.h"

namespace scm {

class TScmLexer {
public:
    TScmLexer();

    std::string readLexeme(TTextReader& reader);
    int nextToken(TTextReader& reader, std::string& lexeme);

private:
    using Rule = int (TScmLexer::*)(std::string& lexeme);
    std::vector<Rule> m_rules;

    int ruleEnd(std::string& s);
    int ruleSpace(std::string& s);
    int ruleOpen(std::string& s);
    int ruleClose(std::string& s);
    int ruleHash(std::string& s);
    int ruleNumber(std::string& s);
    int ruleBool(std::string& s);
    int ruleString(std::string& s);
    int ruleComment(std::string& s);
    int ruleQuote(std::string& s);
    int ruleUnquote(std::string& s);
    int ruleQuasiquote(std::string& s);
    int ruleUnquoteSplicing(std::string& s);
    int ruleSymbol(std::string& s);
};

class TScmParser {
public:
    // The next datum; "eof" at the end of the text, null at a close bracket.
    TScmBase* read(TTextReader& reader);
    TScmBase* readList(TTextReader& reader);
    TScmBase* readVector(TTextReader& reader);
    TScmBase* readQuoted(TTextReader& reader, TScmBase* head);

private:
    TScmLexer m_lexer;
    int m_depth = 0;  // nesting of the datum being read
};

}  // namespace scm
