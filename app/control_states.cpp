/*
 * Turns a snapshot of the program's states into the enabled flags of the main window's controls.
 * One function takes the snapshot from the singletons, the other computes the flags from its
 * argument alone, so the rules can be tried on made-up inputs without a camera or a window.
 * Neither keeps anything between calls.
 */
#include "app/control_states.h"

#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"

namespace verdilux {

TControlStates updateControls(const TControlInputs& in) {
    const bool measuring = in.camera && in.measuring;
    const bool thermalOpen = in.camera && in.thermalOpen;
    // One unreleased camera lock is enough: with a camera, no measurement and busyCount 1, idle is
    // false, so btRun, the menus and the wizard go off while btStop stays off too.
    const bool idle = !measuring && !in.scriptRunning && !in.protocolBusy && in.busyCount == 0;
    const bool hasData = !in.experimentEmpty;

    TControlStates s;
    s.btRun = s.btRunScript = in.camera && idle;
    s.btStop = measuring || in.scriptRunning;
    s.btCaptureBarCode = s.btGrWizard = false;
    s.meExperiment = s.meProtocol = idle;
    s.meSetup = s.meTools = in.camera && idle;
    s.meSaveTar = s.meSaveAsTar = s.meExportAsAVI = hasData && idle;
    s.meKinetic = s.meNumeric = s.meFramesNumeric = s.meAveragesNumeric = s.meHistogram = s.meImage =
        hasData && idle;
    s.meWizard = s.btWizard = idle;
    s.meSaveToDB = s.meLoadFromDB = in.dbWizard && idle;
    s.meNDVICalibration = true;
    s.IRCalibration = thermalOpen;
    s.meLightCalibration = !thermalOpen;
    s.scriptsPage = in.userScript;
    return s;
}

TControlInputs currentControlInputs(int32_t busyCount) {
    TControlInputs in;
    TVerdilux* camera = GetVerdilux("verdilux");
    in.camera = camera != nullptr;
    // Without a camera the measuring and thermal flags keep their false defaults, and nothing is
    // called through the null pointer.
    if (camera) {
        in.measuring = camera->getState() == 2;
        ko::TQuantoCam* thermal = camera->getQuantoCam();
        in.thermalOpen = thermal && thermal->isOpen();
    }
    TScriptManager* scripts = GetScriptManager();
    in.scriptRunning = scripts->isRunning();
    in.protocolBusy = GetProtocols()->busy;
    in.busyCount = busyCount;
    in.experimentEmpty = GetExperiment()->isEmpty();
    in.dbWizard = ko::getBoolValue("cfg.options.db-wizard");
    in.userScript = scripts->isUserScript(GetConfig()->options.multiple.value);
    return in;
}

}  // namespace verdilux
