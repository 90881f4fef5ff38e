// Which controls of the main window may be used: a plain function of the
// program's states, so the window only copies the answer onto its buttons,
// menu items and pages. Nothing here is stored; the window asks again on
// every notification that can change a state (measuring start and end,
// camera lock and unlock, work begin and end, protocol-manager changes, the
// Options "Multiple" value and "cfg.options.db-wizard").
#pragma once

#include <cstdint>

namespace verdilux {

struct TControlInputs {
    bool camera = false;         // the camera device "verdilux" exists
    bool measuring = false;      // its state is measuring (2)
    bool scriptRunning = false;  // the script manager's running flag
    bool protocolBusy = false;   // the protocol manager runs an outside program
    int32_t busyCount = 0;       // camera locks not yet released
    bool experimentEmpty = true; // no fluorescence and no thermal frames
    bool dbWizard = false;       // "cfg.options.db-wizard"
    bool thermalOpen = false;    // the camera's thermal part is open
    bool userScript = false;     // the script chosen by Options "Multiple" is "User Script"
};

// Enabled (or, where marked, visible) state of every control the rules
// name, under the window's component names.
struct TControlStates {
    // tool bar
    bool btRun = false;
    bool btRunScript = false;
    bool btStop = false;
    bool btCaptureBarCode = false;
    bool btGrWizard = false;
    bool btWizard = false;
    // menu bar
    bool meExperiment = false;
    bool meProtocol = false;
    bool meSetup = false;
    bool meTools = false;
    // Experiment menu
    bool meSaveTar = false;
    bool meSaveAsTar = false;
    bool meExportAsAVI = false;
    bool meKinetic = false;
    bool meNumeric = false;
    bool meFramesNumeric = false;
    bool meAveragesNumeric = false;
    bool meHistogram = false;
    bool meImage = false;
    // Protocols menu
    bool meWizard = false;
    bool meSaveToDB = false;
    bool meLoadFromDB = false;
    // Setup menu
    bool meNDVICalibration = false;
    bool IRCalibration = false;
    bool meLightCalibration = false;
    // the tab sheet of the Scripts page (visible)
    bool scriptsPage = false;
};

// The rules. A missing camera counts as not measuring and as having no open
// thermal camera, whatever the other inputs say.
TControlStates updateControls(const TControlInputs& in);

// The inputs as the program's singletons hold them now: the camera
// "verdilux", the script and protocol managers, the experiment, the
// variable "cfg.options.db-wizard" and the configuration's Options
// "Multiple". `busyCount` is the window's own count of camera locks.
TControlInputs currentControlInputs(int32_t busyCount);

}  // namespace verdilux
