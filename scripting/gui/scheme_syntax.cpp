/*
 * Colours Scheme source in an edit control and highlights the list next to the caret. A text
 * change selects the stretch around the caret, passes it to colorRange for token colours, and then
 * matchBrackets moves the silver background. The highlighted ranges are remembered between calls
 * so that the next one can remove them.
 */
#include "scripting/gui/scheme_syntax.h"

#include "base/exception.h"
#include "base/logger.h"
#include "gui/cp1252.h"
#include "scripting/scheme_parser.h"

namespace verdilux {

namespace {

ko::Logger& log() {
    static ko::Logger logger("TSchemeSyntax");
    return logger;
}

}  // namespace

TSchemeSyntax::TSchemeSyntax() {
    m_parser = std::make_unique<TSchemeParser>();
    // "macro" twice, as it has always been listed; it is one keyword
    for (const char* w : {"define", "lambda", "if", "begin", "eval", "apply", "call/cc", "macro", "define-macro", "macro",
                          "dynamic-wind"})
        addKeyword(w, &keywordStyle);
}

const ko::TWordStyle* TSchemeSyntax::getStyle(int8_t kind, const std::string& token) {
    switch (kind) {
        case ko::TOKEN_COMMENT: return &commentStyle;
        case ko::TOKEN_KEYWORD: return &keywordStyle;
        case ko::TOKEN_STRING: return &stringStyle;
        case ko::TOKEN_FLOAT:
        case ko::TOKEN_INTEGER: return &numberStyle;
        // Only round brackets get the parenthesis style; other bracket tokens look like plain
        // text.
        case ko::TOKEN_BRACKET: return token == "(" || token == ")" ? &parenthesisStyle : &m_default;
        default: return &m_default;
    }
}

void TSchemeSyntax::textChanged() {
    // Colouring touches the same control, so a call made while a Watchdog is active is ignored;
    // the one created below covers this update.
    if (ko::Watchdog::active() || !m_control) return;
    // Offsets in this text serve as cursor positions, which relies on one byte per character.
    const std::string text = ko::cp1252Lossy(m_control->toPlainText());
    // An empty text would give the clamp below an upper bound of -1.
    if (text.empty()) return;
    const ko::Watchdog watch;
    beginUpdate();
    try {
        const int length = int(text.size());
        // A caret behind the last character is moved onto it: with length 10, position 10 becomes
        // 9.
        const int caret = std::clamp(m_control->textCursor().selectionStart(), 0, length - 1);
        // back to the start of the top-level form: a line break followed by "("
        int first = caret;
        // With "a\n(b c)" and the caret at 4, first stops at the line break at 1 and last at the
        // bracket at 6.
        while (first > 0 && !(text[size_t(first)] == '\n' && first + 1 < length && text[size_t(first) + 1] == '('))
            --first;
        // on to the first ")" after the caret
        int last = caret;
        while (last < length && text[size_t(last)] != ')') ++last;
        colorRange(text, first, last);
    } catch (const Exception& e) {
        // The error is only logged, and control goes on to the endUpdate below; the other handler
        // calls it before rethrowing.
        log().error("%s", e.Message.c_str());
    } catch (...) {
        endUpdate();
        throw;
    }
    endUpdate();
}

void TSchemeSyntax::colorRange(const std::string& text, int first, int last) {
    m_lastFirst = first;
    m_lastLast = last;
    TColorSyntax::colorRange(text, first, last);
    matchBrackets(text, savedSelStart());
}

// A start of -1 means no highlight. For "(a (b))" with the caret at 7, the backward scan starts at
// 6, rises to depth 2 at 5 and reaches 0 at index 0, so 7 characters turn silver.
void TSchemeSyntax::matchBrackets(const std::string& text, int caret) {
    const int length = int(text.size());
    if (caret < 0 || caret > length) return;
    if (forwardStart >= 0) {
        setBackColor(forwardStart, forwardLength, ko::clWhite);
        forwardStart = -1;
        forwardLength = 0;
    }
    if (backStart >= 0) {
        setBackColor(backStart, backLength, ko::clWhite);
        backStart = -1;
        backLength = 0;
    }
    // the list that ends just before the caret
    int i = std::max(caret - 1, 0);
    if (i < length && text[size_t(i)] == ')') {
        int depth = 1;
        while (depth > 0 && i > 0) {
            --i;
            if (text[size_t(i)] == ')') ++depth;
            else if (text[size_t(i)] == '(') --depth;
        }
        if (depth == 0) {
            backStart = i;
            backLength = caret - i;
            setBackColor(backStart, backLength, ko::clSilver);
        }
    }
    // At the end of the text no character follows the caret.
    if (caret >= length) return;
    // the list that starts at the caret
    if (text[size_t(caret)] == '(') {
        int j = caret;
        int depth = 1;
        while (depth > 0 && j < length) {
            ++j;
            if (j >= length) break;
            if (text[size_t(j)] == '(') ++depth;
            else if (text[size_t(j)] == ')') --depth;
        }
        if (depth == 0) {
            forwardStart = caret;
            // Adding 1 includes the closing bracket.
            forwardLength = j - caret + 1;
            setBackColor(forwardStart, forwardLength, ko::clSilver);
        }
    }
}

}  // namespace verdilux
