/*
 * Converts the description between the document's CR LF lines and the editor's LF lines, and
 * passes the editor's modified state on.
 */
#include "app/analysis/notepad.h"

#include "experiment/exp_data.h"

namespace verdilux {

std::string notepadText(const TExpData& doc) {
    if (doc.isEmpty()) return {};
    const std::string stored = doc.Description.getText();
    std::string text;
    text.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        // Only a CR right before an LF is dropped; a lone CR stays in the text.
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
        text += stored[i];
    }
    return text;
}

void notepadToDocument(TExpData& doc, const std::string& text) {
    std::string stored;
    // The extra sixteenth is room for added CRs; the string still grows if there are more.
    stored.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // a CR already before the LF stays one line end
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) stored += '\r';
        stored += text[i];
    }
    doc.Description.setText(stored);
}

void notepadEdited(TExpData& doc, bool edited) {
    if (doc.isEmpty()) return;
    doc.setModified(doc.isModified() || edited);
}

}  // namespace verdilux
