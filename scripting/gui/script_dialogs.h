// The Qt side of the script manager's file dialogs and replace question:
// "VerdiLux Script (*.scm)" files, paths in Windows-1252 (a chosen name
// Windows-1252 cannot hold counts as Cancel), and no replace question of
// the save dialog's own, as the manager asks its own.
#pragma once

#include "scripting/script_manager.h"

class QWidget;

namespace verdilux {

class TQtScriptDialogs : public TScriptDialogs {
public:
    // `parent` (may be null) is the window the dialogs are modal to.
    explicit TQtScriptDialogs(QWidget* parent = nullptr) : parent(parent) {}

    bool chooseOpenFile(const std::string& folder, std::string& path) override;
    bool chooseSaveFile(std::string& path) override;
    bool askYesNo(const std::string& text) override;
    // the question before the editor's changed text goes
    TYesNoCancel askYesNoCancel(const std::string& text) override;

private:
    QWidget* parent;
};

}  // namespace verdilux
