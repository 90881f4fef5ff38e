/*
 * Runs two small modal dialogs and turns what the operator enters into an optional value. Each is
 * built on the stack by a free function, run with exec and read before it is destroyed. The bar
 * code dialog is accepted from an event filter on its edit, while the repeat dialog closes through
 * its buttons and leaves the decision to repeatAnswer.
 */
#include "app/gui/preproc_dialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/preprocess/display_rules.h"
#include "gui/cp1252.h"
#include "gui/numeric_edit.h"

namespace verdilux {

namespace {

// Centred on the parent's window, as the forms open over the main form.
void centreOn(QDialog* dialog, QWidget* parent) {
    if (!parent) return;
    const QWidget* top = parent->window();
    // The centre of rect() is relative to the dialog, so the difference is its top left corner: a
    // 208 by 69 dialog over a window centred at (500, 400) moves to (397, 366).
    dialog->move(top->geometry().center() - dialog->rect().center());
}

}  // namespace

TfmBarCode::TfmBarCode(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmBarCode"));
    setWindowTitle(QStringLiteral("Capture Bar Code"));
    setFixedSize(208, 69);
    edBarCode = new QLineEdit(this);
    edBarCode->setObjectName(QStringLiteral("edBarCode"));
    edBarCode->setGeometry(8, 8, 193, 21);
    edBarCode->installEventFilter(this);
    ko::guardCp1252(edBarCode);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(66, 38, 75, 25);
    // Click focus keeps the Tab key from moving to Cancel, and switching off auto default below
    // keeps Enter from pressing it.
    Button2->setFocusPolicy(Qt::ClickFocus);
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    centreOn(this, parent);
}

std::string TfmBarCode::getBarCode() const { return ko::cp1252(edBarCode->text()); }

void TfmBarCode::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edBarCode->setFocus(Qt::OtherFocusReason);
}

bool TfmBarCode::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edBarCode && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Both Enter keys become character 13; other keys become 0, skip the rule and go on to the
        // edit.
        const char c = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ? char(13) : char(0);
        if (c && barCodeKeyCloses(c)) {
            accept();
            // The key counts as handled, so neither the edit nor the dialog acts on the same Enter
            // again.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TfmMultiple::TfmMultiple(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfmMultiple"));
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(188, 151);
    gbParams = new QGroupBox(this);
    gbParams->setObjectName(QStringLiteral("gbParams"));
    gbParams->setGeometry(4, 2, 180, 100);
    auto* grid = new QGridLayout(gbParams);
    const TRepeatParams defaults;
    edRepeatCount = new Lmedit::TIntEdit(gbParams);
    edRepeatCount->setObjectName(QStringLiteral("edRepeatCount"));
    edRepeatCount->SetMinValue(1);
    edRepeatCount->SetValue(defaults.count);
    edRepeatDelay = new Lmedit::TIntEdit(gbParams);
    edRepeatDelay->setObjectName(QStringLiteral("edRepeatDelay"));
    edRepeatDelay->SetValue(defaults.delay);
    grid->addWidget(new QLabel(QStringLiteral("Repeat Count"), gbParams), 0, 0);
    grid->addWidget(edRepeatCount, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Delay Time"), gbParams), 1, 0);
    grid->addWidget(edRepeatDelay, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("[ s ]"), gbParams), 1, 2);
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(14, 114, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(99, 114, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    centreOn(this, parent);
}

std::optional<std::pair<int32_t, int32_t>> TfmMultiple::answer(bool ok) {
    TRepeatParams params;
    // Both edits are read even after Cancel; ok tells repeatAnswer which of the two it was.
    params.count = edRepeatCount->GetValue();
    params.delay = edRepeatDelay->GetValue();
    return repeatAnswer(ok, params);
}

std::optional<std::string> readBarCode(QWidget* parent) {
    TfmBarCode form(parent);
    // Escape and the window's close button also give a result other than Accepted, so they count
    // as Cancel.
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.getBarCode();
}

std::optional<std::pair<int32_t, int32_t>> askRepeatParams(QWidget* parent) {
    TfmMultiple form(parent);
    // The argument is evaluated first, so answer reads the edits after the dialog has closed but
    // while the form still exists.
    return form.answer(form.exec() == QDialog::Accepted);
}

}  // namespace verdilux
