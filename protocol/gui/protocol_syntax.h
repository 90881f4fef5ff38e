// Syntax colouring of protocol sources in the protocol editor: comments,
// numbers, quoted texts, the words of the language, the check-point command
// and the names of lights, device settings and time units each in their own
// style; everything else plain black.
#pragma once

#include "gui/color_syntax.h"

namespace verdilux {

class TProtocolSyntax : public ko::TColorSyntax {
public:
    TProtocolSyntax();
    const ko::TWordStyle* getStyle(int8_t kind, const std::string& word) override;

    ko::TWordStyle commentStyle{ko::rgbColor(128, 128, 128), ko::fsItalic};
    ko::TWordStyle numberStyle{ko::rgbColor(0, 0, 255)};
    ko::TWordStyle keywordStyle{ko::rgbColor(0, 0, 0), ko::fsBold};
    ko::TWordStyle deviceStyle{ko::rgbColor(128, 0, 0)};
    ko::TWordStyle checkPointStyle{ko::rgbColor(128, 0, 128)};
    ko::TWordStyle stringStyle{ko::rgbColor(0, 128, 0)};
};

}  // namespace verdilux
