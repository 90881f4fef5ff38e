/*
 * Puts up modal message boxes that hold the caller until they are answered, and gives forms their
 * common look; no state is kept between calls.
 */
#include "gui/qt_dialog.h"

#include <QMessageBox>

#include "base/file_failure.h"

namespace ko {

void showError(QWidget* parent, const QString& text) {
    // the file and the reason, not the functions the failure came through:
    // those stay in the log
    const QString shown = QString::fromStdString(shownText(text.toStdString()));
    QMessageBox::critical(parent, QObject::tr("Error"), shown, QMessageBox::Ok);
}

verdilux::TYesNoCancel askYesNoCancel(QWidget* parent, const QString& text) {
    // The last argument makes Cancel the default button, so a stray Enter confirms nothing.
    const auto answer = QMessageBox::question(parent, QStringLiteral("Confirm"), text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) return verdilux::TYesNoCancel::yes;
    if (answer == QMessageBox::No) return verdilux::TYesNoCancel::no;
    return verdilux::TYesNoCancel::cancel;
}

void setupForm(QDialog* form, const QString& caption, int clientWidth, int clientHeight) {
    form->setWindowTitle(caption);
    form->setFixedSize(clientWidth, clientHeight);
    QFont font(QStringLiteral("DejaVu Sans"));
    // Pixels, not points: text sized by the screen's DPI could outgrow the window, which is fixed
    // above and cannot stretch.
    font.setPixelSize(11);
    form->setFont(font);
}

}  // namespace ko
