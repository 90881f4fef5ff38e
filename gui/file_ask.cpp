/*
 * Asks for a file to open or save and hands back its path in Windows-1252. The request becomes
 * dialog settings, the choice is converted, and a save onto an existing file may need a
 * confirmation. `path` is written last, so each way out that returns false leaves the caller's
 * value untouched.
 */
#include "gui/file_ask.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

bool askFile(QWidget* parent, const TFileAsk& ask, std::string& path) {
    QFileDialog dialog(parent, ask.caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(ask.filters);
    dialog.setDefaultSuffix(ask.suffix);
    if (ask.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // the question below, in the program's own words
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    // The folder is set before the name, so that a preset name without a path is selected within
    // it.
    if (!ask.folder.empty()) dialog.setDirectory(ko::fromCp1252(ask.folder));
    if (!ask.name.empty()) dialog.selectFile(ko::fromCp1252(ask.name));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    QString bad;
    std::string out;
    if (!ko::toCp1252(chosen.first(), out, &bad)) {
        ko::showError(parent, QObject::tr("Character '%1' cannot be stored in a file name").arg(bad));
        return false;
    }
    // Tested left to right, so the question appears only when a save meets an existing file and
    // the caller does not ask; it follows the conversion because it shows the converted path.
    if (ask.save && !ask.callerAsksReplace && QFileInfo::exists(chosen.first()) &&
        QMessageBox::warning(parent, QString(), ko::fromCp1252(replaceQuestion(out)),
                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    path = std::move(out);
    return true;
}

std::string replaceQuestion(const std::string& path) {
    return path + " \nalready exists.\nDo you want to replace it?";
}

}  // namespace verdilux
