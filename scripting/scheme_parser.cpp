/*
 * Builds the Scheme tokenizer purely from matchers inherited from the base parser.
 */
#include "scripting/scheme_parser.h"

namespace verdilux {

TSchemeParser::TSchemeParser() {
    // Order matters: keywords precede identifiers, and reals precede integers, lest "1.5" stop at
    // 1.
    for (TMember m : {&TParser::matchEnd, &TParser::matchComment, &TParser::matchSpace, &TParser::matchSchemeKeyword,
                      &TParser::matchString, &TParser::matchNumber, &TParser::matchInteger, &TParser::matchBracket,
                      &TParser::matchSchemeOperator, &TParser::matchSchemeIdentifier})
        addRecognizer(m);
}

}  // namespace verdilux
