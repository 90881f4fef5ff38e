/*
 * Answers the script manager's questions with Qt dialogs: the file choosers go through askFile
 * with their title, filters and suffix, and the two message questions turn their Windows-1252 text
 * into Qt's before showing it.
 */
#include "scripting/gui/script_dialogs.h"

#include <QMessageBox>

#include "gui/cp1252.h"
#include "gui/file_ask.h"
#include "gui/qt_dialog.h"

namespace verdilux {

bool TQtScriptDialogs::chooseOpenFile(const std::string& folder, std::string& path) {
    return askFile(parent,
                   {QStringLiteral("Open Script"),
                    {QStringLiteral("VerdiLux Script (*.scm)"), QStringLiteral("Any File (*)")},
                    QStringLiteral("scm"),
                    false,
                    folder,
                    {},
                    false},
                   path);
}

bool TQtScriptDialogs::chooseSaveFile(std::string& path) {
    // the script manager asks before it replaces a file
    return askFile(parent,
                   {QStringLiteral("Save Script"), {QStringLiteral("VerdiLux Script (*.scm)")}, QStringLiteral("scm"),
                    true, {}, {}, true},
                   path);
}

TYesNoCancel TQtScriptDialogs::askYesNoCancel(const std::string& text) {
    return ko::askYesNoCancel(parent, ko::fromCp1252(text));
}

bool TQtScriptDialogs::askYesNo(const std::string& text) {
    // Only Yes gives true; No and closing the box both give false, so a dismissed question is
    // taken as a refusal.
    return QMessageBox::warning(parent, QString(), ko::fromCp1252(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace verdilux
