#include "gui/numeric_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace Lmedit {

namespace {

// Focus that moves inside the window, as opposed to the window itself being
// activated or left (a message box coming up): only the former enters or
// leaves a field.
bool movesInsideWindow(const QFocusEvent* event) {
    return event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
}

}  // namespace

TNumericEdit::TNumericEdit(QWidget* parent, bool integer) : QLineEdit(parent), m_value(integer) {
    setText(QString::fromStdString(m_value.text()));
}

void TNumericEdit::pull() { m_value.setText(text().toStdString()); }

void TNumericEdit::push() {
    const QString shown = QString::fromStdString(m_value.text());
    if (text() != shown) setText(shown);
}

void TNumericEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter is no character of the text. A real field hands it to its
        // owner as the character 1; either way it goes on to the dialog,
        // whose default button answers it.
        char key = enterKey();
        if (IsValidChar(key) && OnKeyPress) {
            OnKeyPress(key);
            if (key == 0) {
                event->accept();
                return;
            }
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    // Keys without a printable character (moves, deletes, control
    // characters such as the clipboard shortcuts) are the edit's own.
    bool printable = false;
    for (const QChar c : text)
        if (c.unicode() >= 32 && c.unicode() != 127) printable = true;
    if (!printable) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (text.size() != 1 || text[0].unicode() > 127 || !IsValidChar(char(text[0].unicode()))) {
        QApplication::beep();
        event->accept();
        return;
    }
    char key = char(text[0].unicode());
    if (OnKeyPress) OnKeyPress(key);
    if (key == 0) {
        event->accept();
        return;
    }
    if (key != char(text[0].unicode())) {
        QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(QChar(key)));
        QLineEdit::keyPressEvent(&changed);
        event->setAccepted(changed.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TNumericEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (!movesInsideWindow(event)) return;
    pull();
    m_value.enter();
    if (OnEnter) OnEnter();
}

void TNumericEdit::focusOutEvent(QFocusEvent* event) {
    const bool leaves = movesInsideWindow(event);
    if (leaves) {
        pull();
        m_value.exit();
        push();
    }
    QLineEdit::focusOutEvent(event);
    if (leaves && OnExit) OnExit();
}

void TNumericEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

int32_t TIntEdit::GetValue() {
    pull();
    const long double v = m_value.GetValue();
    push();
    return int32_t(v);
}

void TIntEdit::SetValue(int32_t value) {
    m_value.SetValue(value);
    push();
}

void TIntEdit::SetMinValue(int32_t value) {
    pull();
    m_value.SetMinValue(value);
    push();
}

void TIntEdit::SetMaxValue(int32_t value) {
    pull();
    m_value.SetMaxValue(value);
    push();
}

long double TFloatEdit::GetValue() {
    pull();
    const long double v = m_value.GetValue();
    push();
    return v;
}

void TFloatEdit::SetValue(long double value) {
    m_value.SetValue(value);
    push();
}

void TFloatEdit::SetMinValue(long double value) {
    pull();
    m_value.SetMinValue(value);
    push();
}

void TFloatEdit::SetMaxValue(long double value) {
    pull();
    m_value.SetMaxValue(value);
    push();
}

}  // namespace Lmedit
