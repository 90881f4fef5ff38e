/*
 * Sets up the word lists of the colouring and picks the style for each token by its kind. The
 * words are registered with pointers to this object's own style members, and getStyle returns such
 * pointers, so they stay valid only as long as the object.
 */
#include "protocol/gui/protocol_syntax.h"

#include "protocol/protocol_parser.h"

namespace verdilux {

TProtocolSyntax::TProtocolSyntax() {
    m_parser = std::make_unique<TProtocolParser>();
    for (const char* w : {"include", "begin", "if", "then", "else", "end", "avgstart", "avgstop", "Action",
                          "PrimAction", "CompAction", "fm", "mfmsub", "m"})
        addKeyword(w, &keywordStyle);
    addKeyword("checkPoint", &checkPointStyle);
    for (const char* w : {"Irradiance", "Actinic", "Act1", "Act2", "Act3", "Act4", "Super", "SuperIrradiance",
                          "Flashes", "FAR", "UV", "Trans", "ADD1", "ADD2", "ADD3", "ADD4", "Sensitivity", "Shutter",
                          "ms", "s"})
        addKeyword(w, &deviceStyle);
}

const ko::TWordStyle* TProtocolSyntax::getStyle(int8_t kind, const std::string& word) {
    switch (kind) {
        case ko::TOKEN_COMMENT: return &commentStyle;
        case ko::TOKEN_SYSTEM_NAME: return &deviceStyle;
        case ko::TOKEN_KEYWORD: {
            // Only a keyword needs its text to find a style, and one without an entry falls back
            // to the default.
            auto it = m_keywords.find(word);
            return it != m_keywords.end() ? it->second : &m_default;
        }
        case ko::TOKEN_STRING: return &stringStyle;
        case ko::TOKEN_FLOAT:
        case ko::TOKEN_INTEGER: return &numberStyle;
        default: return &m_default;
    }
}

}  // namespace verdilux
