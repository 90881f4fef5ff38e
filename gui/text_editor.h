// The Qt editor and message view of the source managers (the protocol and
// script editors): one adapter over a QPlainTextEdit that serves as the
// manager's line editor, as its message view (the console), or as both. It
// may carry a syntax colourer, which then recolours the whole text whenever
// the text is set as a whole (a file loaded, a new source); the formats of
// the lines not shown yet wait until they are (see gui/color_syntax.h).
//
// Text crosses the edge in Windows-1252. The line ends the core writes
// ("\r\n", "\n" or a lone "\r") all become one line break in the control;
// the editor's text comes back with "\n" after every line, as the lines
// of a string list read.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>

#include "base/line_editor.h"

namespace ko {
class TColorSyntax;
}

namespace verdilux {

class TQtTextEditor : public TLineEditor, public TMessageView {
public:
    // The control stays the caller's; it may go before the adapter.
    explicit TQtTextEditor(QPlainTextEdit* control);

    // Attaches the colourer to the control (null: none); the colourer must
    // outlive the adapter's use and the control, as ko::TColorSyntax asks.
    void setSyntax(ko::TColorSyntax* syntax);
    QPlainTextEdit* control() const { return m_control; }

    // TLineEditor: the lines are the control's lines; a line break at the
    // end of the text opens no further line.
    int lineCount() const override;
    std::string line(int index) const override;
    void setLine(int index, const std::string& text) override;
    void insertLine(int index, const std::string& text) override;
    void deleteLine(int index) override;
    std::string text() const override;
    void setText(const std::string& text) override;
    void setModified(bool modified) override;
    bool isModified() const override;

    // TMessageView: appended at the end, which is then scrolled into view.
    void clear() override;
    void append(const std::string& text) override;
    void addLine(const std::string& text) override;

private:
    void beforeEdit();

    QPointer<QPlainTextEdit> m_control;
    ko::TColorSyntax* m_syntax = nullptr;
};

}  // namespace verdilux
