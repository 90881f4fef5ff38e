/*
 * Turns the questions of the experiment and the protocol editor into Qt dialogs. Each file
 * question fills in a caption, filters, default suffix, folder and name and hands them to askFile,
 * which reports whether a path was chosen. Message texts arrive in Windows-1252 and are converted
 * before Qt shows them.
 */
#include "experiment/gui/file_dialogs.h"

#include <QMessageBox>

#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

const QStringList kExperimentFilter{QStringLiteral("Experiment File (*.tar)")};

}  // namespace

// Both sides are handed this same object, not a copy, so one parent window serves all their
// dialogs.
void TQtFileDialogs::install(TExperiment* experiment, TProtocolManager* protocols) {
    if (experiment) experiment->setDialogs(this);
    if (protocols) protocols->setDialogs(this);
}

bool TQtFileDialogs::chooseOpenFile(const std::string& folder, const std::string& name, std::string& path) {
    return askFile(parent,
                   {QStringLiteral("Open Experiment"), kExperimentFilter, QStringLiteral("tar"), false, folder, name, false},
                   path);
}

bool TQtFileDialogs::chooseSaveFile(const std::string& folder, const std::string& name, std::string& path) {
    // the experiment asks before it replaces a file
    return askFile(parent,
                   {QStringLiteral("Save Experiment"), kExperimentFilter, QStringLiteral("tar"), true, folder, name, true},
                   path);
}

bool TQtFileDialogs::chooseAviFile(const std::string& name, std::string& path) {
    // a proposal with a folder opens there
    const size_t slash = name.rfind('/');
    // The folder keeps its trailing slash: "a/b/leaf.avi" splits into "a/b/" and "leaf.avi", and
    // "/leaf.avi" gives "/" rather than an empty folder. A plain "leaf.avi" has no folder and is
    // used whole as the name.
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return askFile(parent, {QStringLiteral("Export as AVI"), {QStringLiteral("Experiment File (*.avi)")},
                            QStringLiteral("avi"), true, folder, file, true},
                   path);
}

// Differs from the experiment's open question only in its parameters: without a name argument, the
// call lands here and offers protocol files.
bool TQtFileDialogs::chooseOpenFile(const std::string& folder, std::string& path) {
    return askFile(parent,
                   {QString(),
                    {QStringLiteral("VerdiLux Protocol (*.p)"), QStringLiteral("Any File (*)")},
                    QStringLiteral("p"),
                    false,
                    folder,
                    {},
                    false},
                   path);
}

bool TQtFileDialogs::chooseSaveFile(std::string& path) {
    // the protocol editor asks before it replaces a file
    return askFile(parent, {QString(), {QStringLiteral("VerdiLux Protocol (*.p)")}, QStringLiteral("p"), true, {}, {}, true},
                   path);
}

TYesNoCancel TQtFileDialogs::askYesNoCancel(const std::string& text) {
    return ko::askYesNoCancel(parent, ko::fromCp1252(text));
}

bool TQtFileDialogs::askYesNo(const std::string& text) {
    // Any result other than Yes counts as no, so the caller replaces a file only on an explicit
    // Yes.
    return QMessageBox::warning(parent, QString(), ko::fromCp1252(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TQtFileDialogs::showError(const std::string& text) { ko::showError(parent, ko::fromCp1252(text)); }

}  // namespace verdilux
