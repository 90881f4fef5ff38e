// Tokenizer of the protocol language for the editor's syntax colouring:
// comments, keywords, internal names ("__SAD"), identifiers, quoted texts,
// numbers and operators, tried in that order.
#pragma once

#include "base/parser.h"

namespace verdilux {

class TProtocolParser : public ko::TParser {
public:
    TProtocolParser();
};

}  // namespace verdilux
