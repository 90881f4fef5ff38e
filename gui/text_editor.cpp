#include "gui/text_editor.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "base/exception.h"
#include "gui/color_syntax.h"
#include "gui/cp1252.h"

namespace verdilux {

namespace {

// Every line end of the core becomes the control's one line break.
QString toControl(const std::string& text) {
    QString s = ko::fromCp1252(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

}  // namespace

TQtTextEditor::TQtTextEditor(QPlainTextEdit* control) : m_control(control) {}

void TQtTextEditor::setSyntax(ko::TColorSyntax* syntax) {
    m_syntax = syntax;
    if (m_syntax && m_control) m_syntax->attach(m_control);
}

int TQtTextEditor::lineCount() const {
    if (!m_control) return 0;
    const QTextDocument* doc = m_control->document();
    const int blocks = doc->blockCount();
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

std::string TQtTextEditor::line(int index) const {
    if (index < 0 || index >= lineCount()) throw Exception("TQtTextEditor::line -> index " + std::to_string(index) + " out of range");
    return ko::cp1252(m_control->document()->findBlockByNumber(index).text());
}

// An edit of the text finds the formats a new text held back in place.
void TQtTextEditor::beforeEdit() {
    if (m_syntax) m_syntax->colorPending();
}

void TQtTextEditor::setLine(int index, const std::string& text) {
    if (!m_control) return;
    if (index < 0 || index >= lineCount()) throw Exception("TQtTextEditor::setLine -> index " + std::to_string(index) + " out of range");
    beforeEdit();
    const QTextBlock block = m_control->document()->findBlockByNumber(index);
    QTextCursor c(block);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(toControl(text));
}

void TQtTextEditor::insertLine(int index, const std::string& text) {
    if (!m_control) return;
    const int count = lineCount();
    if (index < 0 || index > count) throw Exception("TQtTextEditor::insertLine -> index " + std::to_string(index) + " out of range");
    beforeEdit();
    QTextDocument* doc = m_control->document();
    if (index < count) {
        QTextCursor c(doc->findBlockByNumber(index));
        c.insertText(toControl(text) + QLatin1Char('\n'));
        return;
    }
    // at the end: after the last line's break, adding one when it has none
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    const bool open = doc->lastBlock().length() > 1;
    c.insertText((open ? QStringLiteral("\n") : QString()) + toControl(text) + QLatin1Char('\n'));
}

void TQtTextEditor::deleteLine(int index) {
    if (!m_control) return;
    const int count = lineCount();
    if (index < 0 || index >= count) throw Exception("TQtTextEditor::deleteLine -> index " + std::to_string(index) + " out of range");
    beforeEdit();
    QTextDocument* doc = m_control->document();
    const QTextBlock block = doc->findBlockByNumber(index);
    QTextCursor c(block);
    const QTextBlock next = block.next();
    if (next.isValid()) {
        c.setPosition(next.position(), QTextCursor::KeepAnchor);
    } else {
        // the last line without a break: its text and the break before it
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        if (index > 0) {
            const int end = c.position();
            c.setPosition(block.position() - 1);
            c.setPosition(end, QTextCursor::KeepAnchor);
        }
    }
    c.removeSelectedText();
}

std::string TQtTextEditor::text() const {
    if (!m_control) return {};
    std::string s;
    const QTextDocument* doc = m_control->document();
    const int count = lineCount();
    QTextBlock block = doc->begin();
    for (int i = 0; i < count; ++i, block = block.next()) {
        s += ko::cp1252(block.text());
        s += '\n';
    }
    return s;
}

void TQtTextEditor::setText(const std::string& text) {
    if (!m_control) return;
    if (m_syntax) m_syntax->dropPending();
    // The control gives a new plain text the format at its caret; after the
    // caret sat in a keyword or a comment, the whole new text would be bold
    // or grey. A text loaded is plain, as in a fresh control.
    m_control->setCurrentCharFormat(QTextCharFormat());
    m_control->setPlainText(toControl(text));
    if (!m_syntax) return;
    // a new text has nothing to undo: its colouring is not recorded either
    QTextDocument* doc = m_control->document();
    doc->setUndoRedoEnabled(false);
    m_syntax->colorNewText();
    doc->setUndoRedoEnabled(true);
}

void TQtTextEditor::setModified(bool modified) {
    if (m_control) m_control->document()->setModified(modified);
}

bool TQtTextEditor::isModified() const { return m_control && m_control->document()->isModified(); }

void TQtTextEditor::clear() {
    if (!m_control) return;
    if (m_syntax) m_syntax->dropPending();
    m_control->clear();
}

void TQtTextEditor::append(const std::string& text) {
    if (!m_control || text.empty()) return;
    beforeEdit();
    QTextCursor c(m_control->document());
    c.movePosition(QTextCursor::End);
    c.insertText(toControl(text));
    QScrollBar* bar = m_control->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TQtTextEditor::addLine(const std::string& text) { append(text + "\r\n"); }

}  // namespace verdilux
