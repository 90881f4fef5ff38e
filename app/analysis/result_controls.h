// The Result page's control rules without widgets: which controls are
// offered, shown and current for the experiment, the shown picture and the
// settings, and what the page does when the experiment starts or ends a
// piece of work. The page's form (TAnalyseTab, app/gui/) gathers the facts,
// asks these and copies the answers onto its widgets.
#pragma once

#include <cstdint>

namespace verdilux {

class TExpData;
class TAnalysePage;

// What the rules read.
struct TResultFacts {
    bool hasData = false;             // the experiment is not empty
    bool hasPicture = false;          // a result picture is shown
    bool pictureGrouped = false;      // the shown picture belongs to a group
    bool manualColor = false;         // "Manual Color" is checked
    bool hasAveragedKinetics = false; // at least one averaged area kinetic
    bool lightCalibrationValid = false;
    bool chlorophyllCalibrationValid = false;
    bool editCheckpoints = false;     // "cfg.analyse.edit-checkpoint-enabled"
    bool separate = false;            // "cfg.analyse.separate"
    bool avgMode = false;             // "cfg.analyse.avg-mode"
    bool axisView = false;            // "cfg.analyse.axis-view"
};

struct TResultControls {
    // The check-point group "Numeric" is shown.
    bool checkpointGroupVisible = false;
    // Offered with data: the layout button, the palette bar's colour bar
    // and axis button, the kinetics chart's buttons, "Show Number", the
    // notepad, "Display Mode", "Histogram", "Checkpoint", "Manual Color",
    // the check-point group with its buttons and "Analyze".
    bool general = false;
    bool selectOnly = false;          // "Select Only" of the histogram
    bool groupColor = false;          // "Group Color"
    // "Max", "Min", their edits and the "Limit" labels.
    bool rangeEdits = false;
    // The tabs of "Numeric" and " Numeric Avg", and which one is current.
    bool numericTab = false;
    bool numericAvgTab = false;
    bool numericAvgCurrent = false;
    bool paletteAxis = false;         // the palette bar shows its value axis
    bool normalize = false;           // "Normalize" of the kinetics chart
    // "Obj. Calibration" and "Chlorophyll": by the correction chain alone.
    bool calibration = false;
    bool chlorophyll = false;
};

TResultControls resultControls(const TResultFacts& facts);

// The facts of the document, the page's shown picture and the settings (a
// setting the configuration does not hold reads as off); `manualColor` is
// the form's check box.
TResultFacts resultFacts(TExpData& doc, const TAnalysePage& page, bool manualColor);

// What the page does when the experiment starts or ends its work (clear,
// load, save, analyse; other kinds nothing), in this order.
struct TWorkReaction {
    bool keepNotepad = false;  // the notepad's text into the description
    bool enable = false;       // the page offered again
    bool rebuild = false;      // every view again, then the controls
    bool disable = false;      // the whole page closed to the operator
};

TWorkReaction startWorkReaction(uint8_t kind);
TWorkReaction endWorkReaction(uint8_t kind);

// The palette bar's range before the first picture is drawn.
constexpr double kResetRangeMin = 0;
constexpr double kResetRangeMax = 4095;

}  // namespace verdilux
