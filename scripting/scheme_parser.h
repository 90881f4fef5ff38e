// Tokenizer of Scheme text for the script editor's colouring: comments,
// blanks, the registered keywords, quoted texts, real numbers, integers,
// brackets, operators and identifiers, tried in that order. A quote (as in
// a quoted list) opens a quoted text that runs to the next equal quote or
// the line end, as the editor has always shown it.
#pragma once

#include "base/parser.h"

namespace verdilux {

class TSchemeParser : public ko::TParser {
public:
    TSchemeParser();
};

}  // namespace verdilux
