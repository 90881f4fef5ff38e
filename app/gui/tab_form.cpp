#include "app/gui/tab_form.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include "gui/qt_dialog.h"
#include "gui/text_editor.h"
#include "protocol/gui/protocol_syntax.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

TTabForm::TTabForm(const QString& caption) {
    setWindowTitle(caption);
    resize(647, 475);
}

TTabForm::~TTabForm() = default;

TPlaceholderTab::TPlaceholderTab(const QString& caption) : TTabForm(caption) {
    setObjectName(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}

TProtocolTab::TProtocolTab() : TTabForm(QStringLiteral("Protocols")) {
    setObjectName(QStringLiteral("Protocols"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Vertical, this);
    Editor = new QPlainTextEdit(split);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    Messages = new QPlainTextEdit(split);
    Messages->setObjectName(QStringLiteral("Messages"));
    Messages->setReadOnly(true);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);

    m_syntax = std::make_unique<TProtocolSyntax>();
    m_editor = std::make_unique<TQtTextEditor>(Editor);
    m_editor->setSyntax(m_syntax.get());
    m_messages = std::make_unique<TQtTextEditor>(Messages);
    GetProtocols()->setEditor(m_editor.get(), m_messages.get());

    m_start = std::make_unique<TProtocolPageStart>();
}

void TProtocolTab::resetView() {
    if (TProtocolPageStart::followCamera()) return;
    ko::showError(this, QStringLiteral("Error in generate light.inc"));
    QApplication::exit(1);
}

TProtocolTab::~TProtocolTab() {
    m_start.reset();
    GetProtocols()->setEditor(nullptr, nullptr);
}

}  // namespace verdilux
