// The Qt side of the file dialogs that the experiment document and the
// protocol editor ask through their seams (`TExperimentDialogs`,
// `TProtocolDialogs`): one object serves both. Paths cross the edge in
// Windows-1252; a chosen path that Windows-1252 cannot hold is refused with
// an error and counts as Cancel (`askFile`, gui/file_ask.h).
#pragma once

#include "experiment/experiment.h"
#include "gui/file_ask.h"
#include "protocol/protocol_manager.h"

#include <string>

class QWidget;

namespace verdilux {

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
    // the AVI export: "Experiment File (*.avi)", the proposal's folder and
    // name preset
    bool chooseAviFile(const std::string& name, std::string& path) override;
    // the protocol editor: "VerdiLux Protocol (*.p)"
    bool chooseOpenFile(const std::string& folder, std::string& path) override;
    bool chooseSaveFile(std::string& path) override;
    // both: a warning box with Yes and No (the caller asks before replacing)
    bool askYesNo(const std::string& text) override;
    // the protocol editor: the question before its changed text goes
    TYesNoCancel askYesNoCancel(const std::string& text) override;
    void showError(const std::string& text) override;

private:
    QWidget* parent;
};

}  // namespace verdilux
