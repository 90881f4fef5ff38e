/*
 * Runs a calibration from the live view to its stored result. Each command does nothing without a
 * camera; otherwise it first switches the live source, then builds a calibration object on the
 * camera and runs it. The size and light commands take a result only when run() returns 0, and any
 * other value ends them with false and no box from here.
 */
#include "processing/calibration_commands.h"

#include "base/logger.h"
#include "processing/ir_calibration.h"
#include "processing/ndvi_calibration.h"
#include "processing/plate_calibration.h"

namespace verdilux {

namespace {

ko::Logger& mainChannel() {
    static ko::Logger log("TfmMain");
    return log;
}

void show(const TShowLiveSource& live, int32_t source) {
    if (live) live(source);
}

}  // namespace

bool runSizeCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts) {
    if (!camera) return false;
    // Stands outside the try block, so an exception from the callback reaches the caller and not
    // the error box.
    show(live, -1);
    try {
        TSizeCalibration size(camera, prompts);
        if (size.run() != 0) return false;
        camera->getVars().ps.set(double(size.getResult()));
        return true;
    } catch (const std::exception& e) {
        prompts.showError(e.what());
        return false;
    }
}

bool runLightCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts) {
    if (!camera) return false;
    show(live, 0);
    try {
        TDeviceInfo info;
        camera->getMode(-2, info);
        // Starts out of range, so a chooser that returns true without setting it fails the check
        // below.
        int32_t index = -1;
        if (!prompts.chooseLight(info, index)) return false;
        // With 3 lights, 0 to 2 pass; anything else ends quietly, like Cancel.
        if (index < 0 || index >= info.getLightCalibrationCount()) return false;
        TDeviceInfo::PARAM light;
        info.getLightCalibration(index, light);
        TLightCalibration calibration(camera, light.type, prompts);
        if (calibration.run() != 0) return false;
        // Stored under the same light type the calibration ran with; a false return skips the
        // success box.
        if (!info.setCalibration(calibration.getFrame(), light.type)) return false;
        prompts.showInfo("Calibration done");
        return true;
    } catch (const std::exception& e) {
        prompts.showError(e.what());
        return false;
    }
}

bool runNdviCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts,
                        TCalibrationProgress& progress) {
    if (!camera) return false;
    show(live, -1);
    // Cancel returns before the mode is read, but the live source stays switched.
    if (!prompts.askOkCancel("Insert Calibration Plate")) return false;
    try {
        TDeviceInfo info;
        camera->getMode(-2, info);
        ndvi::TNDVICalibration calibration(camera, info, progress);
        calibration.run();
        prompts.showInfo("NDVI calibration completed");
        return true;
    } catch (const ndvi::CancelException&) {
        mainChannel().user("Calibration was canceled by user\n");
    } catch (const Exception& e) {
        prompts.showError(e.Message);
        mainChannel().error("Exception in NVDI calibration :%s\n", e.Message.c_str());
    }
    // Both handlers fall through to here.
    return false;
}

void runIrCalibration(TVerdilux* camera, const TShowLiveSource& live, TCalibrationPrompts& prompts) {
    if (!camera) return;
    show(live, 3);
    try {
        ir::TIRCalibration calibration(camera, prompts);
        calibration.run();
    } catch (const std::exception& e) {
        prompts.showError(e.what());
    }
}

}  // namespace verdilux
