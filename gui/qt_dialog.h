// The Qt side of the dialogs found by class name. A wrapper derives from
// `ko::TQtDialog<Form>`: it owns its form (a QDialog made without parent in
// the constructor, destroyed with the wrapper), shows it modally in
// `execute` and hands the QDialog* out as the opaque form handle. What a form
// decides lives in a plain class beside it that tests drive; the form only
// wires its controls to that class and shows what it answers.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "base/dialog.h"
#include "base/line_editor.h"

class QWidget;

namespace ko {

template <class Form>
class TQtDialog : public TDialog {
public:
    TQtDialog() : m_form(std::make_unique<Form>()) {}
    ~TQtDialog() override = default;

    TFormHandle getForm() override { return static_cast<QDialog*>(m_form.get()); }
    Form* form() const { return m_form.get(); }

protected:
    // Shows the form modally; true when it closed with OK.
    bool showModal() { return m_form->exec() == QDialog::Accepted; }

    std::unique_ptr<Form> m_form;
};

// The error message box with the single button OK; it shows a failure's
// text as `ko::shownText` words it for a person.
void showError(QWidget* parent, const QString& text);
// The confirmation box "Confirm" with Yes, No and Cancel; closing it is Cancel.
verdilux::TYesNoCancel askYesNoCancel(QWidget* parent, const QString& text);
// Forms of this program: fixed size, the program's dialog font.
void setupForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight);

}  // namespace ko
