// A source text and its messages while the editor page that shows them is
// not made yet: the protocol and script managers edit it as they edit the
// page's editor, line by line, with the same lines, text and modified flag
// as the Qt editor (gui/text_editor.h) would give, and the page takes it
// whole when it is made (`handTextTo`, `handMessagesTo`).
//
// As in the Qt editor, "\r\n", "\n" and a lone "\r" are each one line
// break; a line break at the end of the text opens no further line; the
// text comes back with "\n" after every line. Setting the text as a whole
// marks it unchanged, every other change of it marks it changed.
#pragma once

#include <string>

#include "base/line_editor.h"

namespace verdilux {

class THeldText : public TLineEditor, public TMessageView {
public:
    // TLineEditor
    int lineCount() const override;
    std::string line(int index) const override;
    void setLine(int index, const std::string& text) override;
    void insertLine(int index, const std::string& text) override;
    void deleteLine(int index) override;
    std::string text() const override;
    void setText(const std::string& text) override;
    void setModified(bool modified) override { m_modified = modified; }
    bool isModified() const override { return m_modified; }

    // TMessageView: the messages as they were appended.
    void clear() override;
    void append(const std::string& text) override;
    void addLine(const std::string& text) override;

    // The text as the editor holds it, with its modified flag.
    void handTextTo(TLineEditor& editor) const;
    // The messages as they were appended since the last clear.
    void handMessagesTo(TMessageView& view) const;

private:
    // Where line `index` begins and ends (before its break) in `m_text`.
    size_t begin(int index) const;
    size_t end(size_t begin) const;
    void checkIndex(const char* what, int index, int count) const;
    void edit(size_t at, size_t removed, const std::string& inserted);

    // The text with every line end as "\n", as the control would hold it.
    std::string m_text;
    bool m_modified = false;
    std::string m_messages;
};

// An editor page's text and the messages of the pane below it, held.
struct THeldEditor {
    THeldText text;
    THeldText messages;
};

}  // namespace verdilux
