// The Qt side of the file dialogs that the experiment document and the
// protocol editor ask through their seams (`TExperimentDialogs`,
// `TProtocolDialogs`): one object serves both. Paths cross the edge in
// Windows-1252; a chosen path that Windows-1252 cannot hold is refused with
// an error and counts as Cancel.
#pragma once

#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"

#include <QString>
#include <QStringList>
#include <string>

class QWidget;

namespace verdilux {

// One file dialog: its caption, name filters, the suffix added to a name
// without one, save (any file, no question of its own: the callers ask
// before replacing) or open (an existing file), the folder and the preset
// name, both in Windows-1252.
struct TFileAsk {
    QString caption;
    QStringList filters;
    QString suffix;
    bool save = false;
    std::string folder;
    std::string name;
};

// Shows the dialog; true with the chosen path in Windows-1252. A path that
// Windows-1252 cannot hold is refused with an error and counts as Cancel.
bool askFile(QWidget* parent, const TFileAsk& ask, std::string& path);

class TQtFileDialogs : public TExperimentDialogs, public TProtocolDialogs {
public:
    // `parent` (may be null) is the window the dialogs are modal to.
    explicit TQtFileDialogs(QWidget* parent = nullptr) : parent(parent) {}

    // Installs this object as the dialogs of both (either may be null); the
    // caller keeps it alive while they may ask.
    void install(TExperiment* experiment, TProtocolManager* protocols);

    // the experiment: "Experiment File (*.tar)", the name preset
    bool chooseOpenFile(const std::string& folder, const std::string& name, std::string& path) override;
    bool chooseSaveFile(const std::string& folder, const std::string& name, std::string& path) override;
    // the AVI export: "Experiment File (*.avi)", the name preset
    bool chooseAviFile(const std::string& name, std::string& path) override;
    // the protocol editor: "VerdiLux Protocol (*.p)"
    bool chooseOpenFile(const std::string& folder, std::string& path) override;
    bool chooseSaveFile(std::string& path) override;
    // both: a warning box with Yes and No (the caller asks before replacing)
    bool askYesNo(const std::string& text) override;
    void showError(const std::string& text) override;

private:
    QWidget* parent;
};

}  // namespace verdilux
