#include "experiment/gui/file_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

const QStringList kExperimentFilter{QStringLiteral("Experiment File (*.tar)")};

}  // namespace

bool askFile(QWidget* parent, const TFileAsk& ask, std::string& path) {
    QFileDialog dialog(parent, ask.caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(ask.filters);
    dialog.setDefaultSuffix(ask.suffix);
    if (ask.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // the callers ask before replacing, with their own text
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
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
    path = std::move(out);
    return true;
}

void TQtFileDialogs::install(TExperiment* experiment, TProtocolManager* protocols) {
    if (experiment) experiment->setDialogs(this);
    if (protocols) protocols->setDialogs(this);
}

bool TQtFileDialogs::chooseOpenFile(const std::string& folder, const std::string& name, std::string& path) {
    return askFile(parent, {QStringLiteral("Open Experiment"), kExperimentFilter, QStringLiteral("tar"), false, folder, name},
                   path);
}

bool TQtFileDialogs::chooseSaveFile(const std::string& folder, const std::string& name, std::string& path) {
    return askFile(parent, {QStringLiteral("Save Experiment"), kExperimentFilter, QStringLiteral("tar"), true, folder, name},
                   path);
}

bool TQtFileDialogs::chooseAviFile(const std::string& name, std::string& path) {
    return askFile(parent, {QStringLiteral("Export as AVI"), {QStringLiteral("Experiment File (*.avi)")},
                            QStringLiteral("avi"), true, {}, name},
                   path);
}

bool TQtFileDialogs::chooseOpenFile(const std::string& folder, std::string& path) {
    return askFile(parent,
                   {QString(),
                    {QStringLiteral("VerdiLux Protocol (*.p)"), QStringLiteral("Any File (*)")},
                    QStringLiteral("p"),
                    false,
                    folder,
                    {}},
                   path);
}

bool TQtFileDialogs::chooseSaveFile(std::string& path) {
    return askFile(parent, {QString(), {QStringLiteral("VerdiLux Protocol (*.p)")}, QStringLiteral("p"), true, {}, {}},
                   path);
}

bool TQtFileDialogs::askYesNo(const std::string& text) {
    return QMessageBox::warning(parent, QString(), ko::fromCp1252(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TQtFileDialogs::showError(const std::string& text) { ko::showError(parent, ko::fromCp1252(text)); }

}  // namespace verdilux
