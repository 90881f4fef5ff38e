#include "gui/qt_dialog.h"

#include <QMessageBox>

namespace ko {

void showError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QObject::tr("Error"), text, QMessageBox::Ok);
}

void setupForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight) {
    form->setWindowTitle(caption);
    form->setFixedSize(clientWidth, clientHeight);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    form->setFont(font);
}

}  // namespace ko
