/*
 * Keeps a text as one string whose only line break is "\n" and edits it by line number. A line
 * call checks its index against the line count, turns it into a byte offset, and changes the
 * string through `edit`, which also sets the modified flag. Messages live in a second string that
 * is never converted. Handing over copies text and messages out and leaves this object unchanged.
 */
#include "base/held_text.h"

#include "base/exception.h"

namespace verdilux {

namespace {

// Every line end becomes one "\n", as the editor's control holds it.
std::string normalised(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            s += text[i];
            continue;
        }
        s += '\n';
        // Skips the "\n" of a "\r\n" pair, which would otherwise count as a second break:
        // "a\r\nb\rc" gives "a\nb\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return s;
}

}  // namespace

// `index` must be below lineCount(), so that every find succeeds; npos + 1 would wrap to 0 and
// land on the first line.
size_t THeldText::begin(int index) const {
    size_t at = 0;
    for (int i = 0; i < index; ++i) at = m_text.find('\n', at) + 1;
    return at;
}

size_t THeldText::end(size_t begin) const {
    const size_t at = m_text.find('\n', begin);
    return at == std::string::npos ? m_text.size() : at;
}

void THeldText::checkIndex(const char* what, int index, int count) const {
    if (index < 0 || index >= count)
        throw Exception(std::string("THeldText::") + what + " -> index " + std::to_string(index) + " out of range");
}

void THeldText::edit(size_t at, size_t removed, const std::string& inserted) {
    // Replacing nothing with nothing, as when an empty line is set to empty text, leaves the
    // modified flag alone.
    if (removed == 0 && inserted.empty()) return;
    m_text.replace(at, removed, inserted);
    m_modified = true;
}

int THeldText::lineCount() const {
    int breaks = 0;
    for (char c : m_text) breaks += c == '\n';
    // the empty block after a last line break is no line
    return m_text.empty() || m_text.back() == '\n' ? breaks : breaks + 1;
}

std::string THeldText::line(int index) const {
    checkIndex("line", index, lineCount());
    const size_t b = begin(index);
    return m_text.substr(b, end(b) - b);
}

void THeldText::setLine(int index, const std::string& text) {
    checkIndex("setLine", index, lineCount());
    const size_t b = begin(index);
    edit(b, end(b) - b, normalised(text));
}

void THeldText::insertLine(int index, const std::string& text) {
    const int count = lineCount();
    // An index equal to the count is valid here and appends.
    if (index != count) checkIndex("insertLine", index, count);
    if (index < count) {
        edit(begin(index), 0, normalised(text) + '\n');
        return;
    }
    // at the end: after the last line's break, adding one when it has none
    const bool open = !m_text.empty() && m_text.back() != '\n';
    // With "a" held, inserting "b" at 1 gives "a\nb\n".
    edit(m_text.size(), 0, (open ? "\n" : "") + normalised(text) + '\n');
}

void THeldText::deleteLine(int index) {
    checkIndex("deleteLine", index, lineCount());
    const size_t b = begin(index);
    const size_t e = end(b);
    if (e < m_text.size())
        edit(b, e + 1 - b, std::string());
    else if (index > 0)
        // the last line without a break: its text and the break before it
        edit(b - 1, e - (b - 1), std::string());
    else
        edit(b, e - b, std::string());
}

std::string THeldText::text() const {
    std::string s = m_text;
    if (!s.empty() && s.back() != '\n') s += '\n';
    return s;
}

void THeldText::setText(const std::string& text) {
    m_text = normalised(text);
    m_modified = false;
}

void THeldText::clear() { m_messages.clear(); }

void THeldText::append(const std::string& text) { m_messages += text; }

void THeldText::addLine(const std::string& text) { append(text + "\r\n"); }

void THeldText::handTextTo(TLineEditor& editor) const {
    editor.setText(m_text);
    // Must follow setText, which marks the text unchanged.
    editor.setModified(m_modified);
}

void THeldText::handMessagesTo(TMessageView& view) const {
    view.clear();
    view.append(m_messages);
}

}  // namespace verdilux
