#include "app/analysis/result_controls.h"

#include "app/analysis/analyse_page.h"
#include "app/analysis/calibrations.h"
#include "base/exception.h"
#include "config/typed_vars.h"
#include "experiment/exp_base.h"
#include "experiment/exp_data.h"

namespace verdilux {

namespace {

bool setting(const char* name) {
    try {
        return ko::getBoolValue(name);
    } catch (const Exception&) {
        // no configuration (a page made before it is loaded): off
        return false;
    }
}

}  // namespace

TResultControls resultControls(const TResultFacts& f) {
    TResultControls c;
    const bool data = f.hasData;
    c.checkpointGroupVisible = f.editCheckpoints;
    c.general = data;
    c.selectOnly = data && f.hasPicture;
    c.groupColor = data && f.hasPicture && f.pictureGrouped;
    c.rangeEdits = data && f.manualColor;
    c.numericTab = !f.separate || !f.avgMode;
    c.numericAvgTab = !f.separate || f.avgMode;
    c.numericAvgCurrent = f.separate && f.avgMode;
    c.paletteAxis = f.axisView;
    c.normalize = data && f.hasAveragedKinetics;
    c.calibration = f.lightCalibrationValid;
    c.chlorophyll = f.chlorophyllCalibrationValid;
    return c;
}

TResultFacts resultFacts(TExpData& doc, const TAnalysePage& page, bool manualColor) {
    TResultFacts f;
    f.hasData = !doc.isEmpty();
    f.hasPicture = page.currentPicture() != nullptr;
    const int32_t picture = page.currentPictureNumber();
    f.pictureGrouped = f.hasPicture && picture >= 0 && doc.Pictures.getGroup(picture) >= 0;
    f.manualColor = manualColor;
    f.hasAveragedKinetics = doc.AvgKinetics.count() > 0;
    const TCalibrationStates calibrations = calibrationStates(doc);
    f.lightCalibrationValid = calibrations.objective;
    f.chlorophyllCalibrationValid = calibrations.chlorophyl;
    f.editCheckpoints = setting("cfg.analyse.edit-checkpoint-enabled");
    f.separate = setting("cfg.analyse.separate");
    f.avgMode = setting("cfg.analyse.avg-mode");
    f.axisView = setting("cfg.analyse.axis-view");
    return f;
}

TWorkReaction startWorkReaction(uint8_t kind) {
    TWorkReaction r;
    switch (kind) {
        case acSAVE:
            // the save writes the notepad's text
            r.keepNotepad = true;
            break;
        case acANALYSE:
            // the views as they are, then nothing reaches the page until the
            // end; the rebuilt page shows the description, so what was typed
            // goes into it first
            r.keepNotepad = true;
            r.rebuild = true;
            r.disable = true;
            break;
        default:
            break;
    }
    return r;
}

TWorkReaction endWorkReaction(uint8_t kind) {
    TWorkReaction r;
    switch (kind) {
        case acANALYSE:
            r.enable = true;
            r.rebuild = true;
            break;
        case acCLEAR:
        case acLOAD:
            // nothing of the document as it was stays referenced
            r.rebuild = true;
            break;
        default:
            break;
    }
    return r;
}

}  // namespace verdilux
