/*
 * Builds a dialog with a script editor above a read-only console, both filled with fixed text, so
 * the colouring can be looked at without running a script. The editor gets its syntax before its
 * text; then the caret is placed and the text is coloured again. The console lines are appended as
 * ready strings.
 */
#include "scripting/gui/script_demo.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QVBoxLayout>

namespace verdilux {

namespace {

const char* const kSample =
    "; Measures the trays one after the other\n"
    "(define trays '(1 2 3))\n"
    "(define (measure tray)\n"
    "  (display \"tray\" tray)\n"
    "  (system:wait-with-progress \"Dark-adaptation\" 900))\n"
    "(define-macro (twice x) (list 'begin x x))\n"
    "(for-each measure trays)\n"
    "(print [3.5 2] {x})\n";

}  // namespace

TScriptDemo::TScriptDemo(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Script"));
    resize(640, 460);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("reScript"));
    m_edit->setFont(fixed);
    m_console = new QPlainTextEdit(this);
    m_console->setObjectName(QStringLiteral("meConsole"));
    m_console->setReadOnly(true);
    m_console->setFont(fixed);
    m_console->setMaximumHeight(130);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addWidget(m_console);

    m_editor = std::make_unique<TQtTextEditor>(m_edit);
    m_editor->setSyntax(&m_syntax);
    m_editor->setText(kSample);
    // the caret after the list of the "measure" definition: its mark shows
    QTextCursor caret(m_edit->document()->findBlockByNumber(4));
    // Blocks count from 0, so block 4 is the fifth line of kSample, the one that ends in "900))".
    // A line added above it would leave the caret on another line.
    caret.movePosition(QTextCursor::EndOfBlock);
    m_edit->setTextCursor(caret);
    m_syntax.recolor();

    m_output = std::make_unique<TQtTextEditor>(m_console);
    m_output->append("check...OK\r\n");
    m_output->append("\"tray\" 1 \r\n\"tray\" 2 \r\n\"tray\" 3 \r\n");
    m_output->append("void\r\n");
}

}  // namespace verdilux
