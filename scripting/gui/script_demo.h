// A look at the script editor: a sample script in the Scheme colouring,
// with the caret after a list so its mark shows, above a console with the
// output of a run (scripts/screenshot TScriptDemo).
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <memory>

#include "gui/text_editor.h"
#include "scripting/gui/scheme_syntax.h"

namespace verdilux {

class TScriptDemo : public QDialog {
public:
    explicit TScriptDemo(QWidget* parent = nullptr);

private:
    TSchemeSyntax m_syntax;
    QPlainTextEdit* m_edit;
    QPlainTextEdit* m_console;
    std::unique_ptr<TQtTextEditor> m_editor;
    std::unique_ptr<TQtTextEditor> m_output;
};

}  // namespace verdilux
