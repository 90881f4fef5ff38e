// The reader: a lexer that cuts lexemes and classifies them by an ordered
// table of rules, and a parser that builds values from the tokens.
#pragma once

#include <string>
#include <vector>

#include "base/text_io.h"
#include "scheme/value.h"

namespace scm {

using ko::TStringReader;
using ko::TTextReader;

class TScmLexer {
public:
    TScmLexer();

    std::string readLexeme(ko::TTextReader& reader);
    int nextToken(ko::TTextReader& reader, std::string& lexeme);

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
    TScmBase* read(ko::TTextReader& reader);
    TScmBase* readList(ko::TTextReader& reader);
    TScmBase* readVector(ko::TTextReader& reader);
    TScmBase* readQuoted(ko::TTextReader& reader, TScmBase* head);

private:
    TScmLexer m_lexer;
    int m_depth = 0;  // nesting of the datum being read
};

}  // namespace scm
