/*
 * Lets the user type a new name for one area and writes it straight into that area. The form
 * converts the typed text to CP1252, and its logic object then decides between nothing to do, an
 * error and acceptance. Ok and Enter share that check but differ in when they close the form.
 * setObject has to supply the area first, as without one no name is written.
 */
#include "imaging/gui/area_rename_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

#include "base/factory.h"
#include "gui/cp1252.h"

namespace ko {

// The area is tested before the name, so without an area even an empty name gives rNothing and
// `error` stays untouched.
TAreaRename::TResult TAreaRename::confirm(const std::string& name, std::string& error) {
    if (!m_area) return rNothing;
    if (name.empty()) {
        error = "An empty name is invalid.";
        return rError;
    }
    m_area->setName(name);
    return rAccept;
}

TAreaFormRename::TAreaFormRename() {
    setupForm(this, tr("Rename"), 192, 129);
    Label1 = new QLabel(tr("Old Name:"), this);
    Label1->move(8, 8);
    lbName = new QLabel(QStringLiteral("Name"), this);
    lbName->setObjectName("lbName");
    QFont bold = lbName->font();
    bold.setBold(true);
    lbName->setFont(bold);
    // Our font runs wider than the original's: the name keeps clear of its label.
    const int nameLeft = std::max(64, 8 + Label1->sizeHint().width() + 4);
    // The width gives way to the left edge, so the right edge stays at 184: a left edge of 64
    // leaves 120 pixels, one of 80 leaves 104.
    lbName->setGeometry(nameLeft, 8, 184 - nameLeft, Label1->sizeHint().height());
    Label3 = new QLabel(tr("New Name:"), this);
    Label3->move(8, 35);
    edName = new QLineEdit(this);
    edName->setObjectName("edName");
    edName->setGeometry(8, 54, 170, 21);
    guardCp1252(edName);
    btOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("Ok"), this);
    btOk->setObjectName("btOk");
    btOk->setGeometry(8, 94, 75, 25);
    btCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), tr("Cancel"), this);
    btCancel->setObjectName("btCancel");
    btCancel->setGeometry(103, 94, 75, 25);
    // Enter belongs to the edit field alone: no button answers it for the dialog.
    btOk->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    connect(btOk, &QPushButton::clicked, this, [this] { btOkClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(edName, &QLineEdit::returnPressed, this, [this] { edNameKeyDown(); });
}

void TAreaFormRename::setArea(TArea* area) {
    m_logic.setArea(area);
    if (area) lbName->setText(fromCp1252(area->getName()));
}

TAreaRename::TResult TAreaFormRename::confirm() {
    std::string name;
    std::string error;
    QString bad;
    TAreaRename::TResult result;
    if (!toCp1252(edName->text(), name, &bad)) {
        // Text that cannot be converted follows the same rule as an empty name: it is an error
        // only when there is an area to rename.
        result = m_logic.area() ? TAreaRename::rError : TAreaRename::rNothing;
        error = "Character '" + std::string(bad.toUtf8().constData()) + "' cannot be stored";
    } else {
        result = m_logic.confirm(name, error);
    }
    if (result == TAreaRename::rError) showError(this, QString::fromUtf8(error.c_str()));
    return result;
}

void TAreaFormRename::btOkClick() {
    // Without an area the button still closes the form with OK.
    if (confirm() != TAreaRename::rError) accept();
}

// Stricter than the Ok button: Enter closes the form only after a name was stored, so without an
// area it does nothing.
void TAreaFormRename::edNameKeyDown() {
    if (confirm() == TAreaRename::rAccept) accept();
}

void TAreaRenameDlg::setObject(TBase* object) { m_form->setArea(checkedCast<TArea>(object)); }

void registerAreaDialogs() { registerClass<TAreaRenameDlg>("TAreaRenameDlg"); }

}  // namespace ko
