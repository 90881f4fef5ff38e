// Syntax colouring of Scheme in the script editor: comments grey italic,
// the keywords bold black, quoted texts green, numbers blue, parentheses
// purple, everything else plain black. After an edit or a caret move only
// the top-level form around the caret is coloured again, and the
// parentheses that enclose the text next to the caret get a silver
// background.
#pragma once

#include "gui/color_syntax.h"

namespace verdilux {

class TSchemeSyntax : public ko::TColorSyntax {
public:
    TSchemeSyntax();

    // From the start of the top-level form at the caret (a "(" at the start
    // of a line) to the first ")" after the caret.
    void textChanged() override;
    const ko::TWordStyle* getStyle(int8_t kind, const std::string& token) override;
    // The base's colouring, then the marks of the caret's parentheses.
    void colorRange(const std::string& text, int first, int last) override;
    // Removes the old marks, then marks the list that ends just before the
    // caret and the one that starts at it.
    void matchBrackets(const std::string& text, int caret);

    // The last colouring's range (tests look at it).
    int lastFirst() const { return m_lastFirst; }
    int lastLast() const { return m_lastLast; }

    ko::TWordStyle commentStyle{ko::rgbColor(128, 128, 128), ko::fsItalic};
    ko::TWordStyle numberStyle{ko::rgbColor(0, 0, 255)};
    ko::TWordStyle parenthesisStyle{ko::rgbColor(128, 0, 128)};
    ko::TWordStyle keywordStyle{ko::rgbColor(0, 0, 0), ko::fsBold};
    ko::TWordStyle stringStyle{ko::rgbColor(0, 128, 0)};

    // The marks: start (-1 for none) and length.
    int backStart = -1, backLength = 0;
    int forwardStart = -1, forwardLength = 0;

private:
    int m_lastFirst = -1;
    int m_lastLast = -1;
};

}  // namespace verdilux
