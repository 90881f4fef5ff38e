// The Setup menu's calibrations on the main window (apart from the other
// Setup commands: the calibrations' headers and the live page's name their
// live source alike).
#include <functional>
#include <memory>

#include "app/gui/main_form.h"
#include "app/gui/select_light_form.h"
#include "app/gui/setup_menu.h"
#include "app/gui/startup_forms.h"
#include "app/main_window.h"
#include "processing/calibration_commands.h"
#include "processing/gui/calibration_forms.h"

namespace verdilux {

namespace {

// The light chooser over the mode's calibration lights: the form made at
// start-up, or one of its own.
bool chooseLight(TfmMain& window, const TDeviceInfo& mode, int32_t& index) {
    std::unique_ptr<TfmSelectLight> own;
    TfmSelectLight* form = fmSelectLight();
    if (!form) form = (own = std::make_unique<TfmSelectLight>(&window)).get();
    form->setLights([&mode] { return int32_t(mode.getLightCalibrationCount()); },
                    [&mode](int32_t i, TDeviceInfo::PARAM& light) { mode.getLightCalibration(i, light); });
    if (form->exec() != QDialog::Accepted) return false;
    index = form->getLight();
    return index >= 0;
}

using TRun = std::function<void(TVerdilux* camera, const std::function<void(int32_t)>& live,
                                TCalibrationPrompts& prompts)>;

// One calibration command on the window's boxes and forms.
void calibrate(TfmMain& window, const TRun& run) {
    TQtCalibrationPrompts prompts(&window);
    TfmMain* w = &window;
    prompts.chooseLightWith = [w](const TDeviceInfo& mode, int32_t& index) { return chooseLight(*w, mode, index); };
    const std::function<void(int32_t)> live = [w](int32_t source) { w->setPage(pgLive, source); };
    run(GetVerdilux(), live, prompts);
    // its forms have closed: what it set reaches the settings file
    flushSettings();
}

}  // namespace

void sizeCalibrationClick(TfmMain& window) {
    calibrate(window, [](TVerdilux* camera, const std::function<void(int32_t)>& live, TCalibrationPrompts& prompts) {
        runSizeCalibration(camera, live, prompts);
    });
}

void lightCalibrationClick(TfmMain& window) {
    calibrate(window, [](TVerdilux* camera, const std::function<void(int32_t)>& live, TCalibrationPrompts& prompts) {
        runLightCalibration(camera, live, prompts);
    });
}

void ndviCalibrationClick(TfmMain& window) {
    TfmMain* w = &window;
    calibrate(window, [w](TVerdilux* camera, const std::function<void(int32_t)>& live, TCalibrationPrompts& prompts) {
        TQtCalibrationProgress progress(w);
        runNdviCalibration(camera, live, prompts, progress);
    });
}

void irCalibrationClick(TfmMain& window) {
    calibrate(window, [](TVerdilux* camera, const std::function<void(int32_t)>& live, TCalibrationPrompts& prompts) {
        runIrCalibration(camera, live, prompts);
    });
}

}  // namespace verdilux
