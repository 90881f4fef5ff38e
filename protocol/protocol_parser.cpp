/*
 * Sets up the tokenizer by registering inherited match functions in a fixed order.
 */
#include "protocol/protocol_parser.h"

namespace verdilux {

TProtocolParser::TProtocolParser() {
    // Keywords and system names precede identifiers, so the more general matcher cannot claim them
    // first.
    for (TMember m : {&TParser::matchEnd, &TParser::matchSpace, &TParser::matchComment,
                      &TParser::matchProtocolKeyword, &TParser::matchSystemName, &TParser::matchProtocolIdentifier,
                      &TParser::matchString, &TParser::matchNumber, &TParser::matchInteger, &TParser::matchPunctuation,
                      &TParser::matchProtocolOperator})
        addRecognizer(m);
}

}  // namespace verdilux
