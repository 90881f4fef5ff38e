// What the Pre-processing page shows and decides, without its widgets: the
// sources of the experiment, the frame shown with its subtraction, range,
// palette and detection mask, the Auto/Manual selection with its interval
// sets and shapes, the detection runs and the averaged kinetics they start,
// the selection kept in the archive, and the kinetics chart with its check
// points. The page widget (TPreprocTab, app/gui/) owns one, gives it the
// image view, the palette bar and the chart, copies the check boxes and the
// track bar into it before it acts and copies its answers (enabling, the
// source list, the analyse button) back onto the controls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/analysis/chart_params.h"
#include "app/live/fr_palette.h"
#include "app/live/fr_view.h"
#include "app/preprocess/avg_kinetic.h"
#include "app/preprocess/background.h"
#include "app/preprocess/display_rules.h"
#include "app/preprocess/page_rules.h"
#include "app/preprocess/source.h"
#include "base/canvas.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/storage/storage.h"
#include "experiment/exp_data.h"
#include "controls/chart.h"
#include "controls/chart_axis.h"
#include "controls/chart_series.h"
#include "controls/label_points.h"
#include "imaging/intervals.h"
#include "imaging/shape_set.h"

namespace verdilux {

class TDetectors;

// The work codes of the document's notifications.
constexpr uint8_t kPreprocClear = 0;
constexpr uint8_t kPreprocLoad = 1;
constexpr uint8_t kPreprocSave = 2;
constexpr uint8_t kPreprocAnalyse = 3;

class TPreprocPage {
public:
    // The program's detector set unless given (tests give their own).
    TPreprocPage(TExpData& doc, TFrView& view, TFrPalette& palette, ko::TVxChart& chart,
                 TDetectors* detectors = nullptr);
    ~TPreprocPage();
    TPreprocPage(const TPreprocPage&) = delete;
    TPreprocPage& operator=(const TPreprocPage&) = delete;

    // The controls' states, copied in by the widget before it acts.
    bool contrast = false;       // "Contrast"
    bool selectOnly = false;     // "Selected Only"
    bool subtract = false;       // "Subtract"
    bool showCheckpoints = false;  // "CheckPoint"
    int32_t minSize = 20;        // "Min Size"
    int32_t position = 0;        // the track bar
    TBackgroundSettings background;

    // ---- sources ---------------------------------------------------------
    // The list again from the document (selects item 0 and the "visual"
    // frame, then `selectSource`).
    void fillSources();
    const std::vector<std::unique_ptr<TSource>>& sources() const { return m_sources; }
    int32_t selectedIndex() const { return m_selected; }
    TSource* source() const;
    // The source list's change: shows frame `position` of source i and
    // starts a detection (a picture goes through "Selected Only").
    void selectSource(int32_t i);
    // The selected source's resolution record (defaults without one).
    void sourceResolution(ko::CAMERA_RESOLUTION& r) const;
    int32_t sourceBits() const;
    // The page again from the document.
    void reload();
    // What the enabling table gives now; `onControls` is told.
    void updateControls();
    const TPreprocEnabling& enabling() const { return m_enabling; }
    bool experimentEmpty() const;

    // "Obj. Calibration" and "Chlorophyll": the configuration switches the
    // document's frame corrections follow (false when there is none).
    static bool calibrationSwitch(const char* name);
    void setCalibrationSwitch(const char* name, bool on);

    // ---- frame display -----------------------------------------------------
    void loadFrame();
    // The track bar moved (not under the guard): the frame, the chart.
    void frameChanged();
    // The view's draw handler: paints `shownFrame` with the mask over it.
    void drawFrame();
    void setDisplayRange(double a, double b);
    // Over the picture: the current list's shapes and the detected areas.
    void paintOverlay(ko::TCanvas& canvas);
    // Status panel 2: the value under the mouse.
    void showPixelValue(int32_t x, int32_t y);
    // "Contrast" clicked: draw, the detection range again, detect.
    void contrastChanged();
    // "Subtracting": "Subtract" enabled and checked.
    bool subtracting() const { return m_enabling.subtract && subtract; }
    const ko::TFloatMatrix& shownFrame() const { return m_shown; }
    float frameMin() const { return m_frameMin; }
    float frameMax() const { return m_frameMax; }
    // The frame of the selected source at `position` (none on an empty
    // experiment); the next call overwrites it.
    const ko::TFloatMatrix* getFrameMatrix();
    TLayoutSwitch layout;

    // ---- selection and detection ------------------------------------------
    bool manual() const { return m_mode.mode() == 1; }
    // "Auto" (false) or "Manual" (true) pressed; "Boundaries" of the mode is
    // `boundaries()` afterwards.
    void changeMode(bool manualMode);
    bool boundaries() const { return m_mode.boundaries(); }
    void boundariesChanged(bool on);
    void minSizeEntered();
    void selectOnlyChanged();
    void setEditMode(TShapeTool tool);
    void setDetectInputs();
    void startDetection();
    // The finish of every detection the page starts (main thread).
    void detectionDone();
    bool analyseEnabled() const { return m_analyseEnabled; }
    // Before an analysis: the detected areas into the document.
    void saveAreas();
    ko::TIntervals& intervals(int32_t i) { return m_intervals[i]; }
    ko::TIntervals& currentIntervals() { return m_intervals[m_mode.mode()]; }
    TAnyShapes& shapes() { return m_shapes; }
    TDetectors& detectors() { return *m_detectors; }
    TAvgKinetic& averager() { return m_averager; }
    ko::TVxLineSeries* averageSeries() const { return m_averageSeries; }
    ko::TVxLineSeries* localSeries() const { return m_localSeries; }
    // "Background exclusion" on the current mode's set and the shown frame.
    TBackgroundResult excludeBackground();

    // Mouse on the image, in paint-box pixels. `mouseUp` answers whether
    // the area menu is to open.
    void mouseDown(uint8_t shift, int32_t x, int32_t y);
    void mouseMove(uint8_t shift, int32_t x, int32_t y);
    bool mouseUp(uint8_t shift, int32_t x, int32_t y, bool polygonDown);
    TAreaMenu preparePopup(int32_t x, int32_t y);
    TAreaMenu areaMenu() const { return m_menu; }
    void renameArea();
    void copyShape();
    void deleteShape();
    void eraseAllShapes();
    void copyDetectedNamesToManual();

    // The masks file's masks; choosing one switches to "Manual".
    void loadMasks(const std::string& path);
    const TMaskList& masks() const { return m_masks; }
    void selectMask(int32_t i);

    // ---- the selection in the archive and in files ------------------------
    // Raises when a member cannot be written, so the save fails.
    void saveActualSettings(ko::TStorage& storage);
    void loadActualSettings(ko::TStorage* storage);
    bool loadSelectionFile(const std::string& path);
    // The selection from the stream's start (binary or XML form).
    void loadSelection(ko::TStream& stream);
    void saveSelectionFile(const std::string& path);
    bool loadIntervalsFile(const std::string& path);
    void saveIntervalsFile(const std::string& path);

    // ---- the document's work -------------------------------------------
    // The page listens to the document from its construction to its end.
    // Kind 2 (save) raises what the selection's write raised, so the save
    // fails; the other kinds log their failures.
    void startWork(uint8_t kind, const std::string& name);
    void endWork(uint8_t kind);
    // The archive the document is being saved to or loaded from.
    std::function<ko::TStorage*()> storage;

    // ---- the kinetics chart ------------------------------------------------
    void resetTimeAxis();
    void buildSignalSeries();
    void autoscaleChart();
    void showPixelKinetics(int32_t x, int32_t y, bool inside);
    // "L/L"; true when the axis changed.
    bool switchTimeAxis();
    bool linearTime() const { return m_linearTime; }
    ko::TVxChartAxis& timeAxis() { return m_timeAxis; }
    ko::TVxChartAxis& logTimeAxis() { return m_logTimeAxis; }
    ko::TVxChartAxis& kineticsAxis() { return m_kineticsAxis; }
    // The shown frame's line over the chart drawn in rect.
    void paintFrameMarker(ko::TCanvas& canvas, const TRect& rect);
    // The time of the shown frame: the selected source's frame at
    // `position` ("Add Checkpoint" proposes it); 0 without a source. Raises
    // when the source has no frame there.
    ko::TIME shownFrameTime() const;
    // "CheckPoint": the labels again.
    void updateCheckpoints();
    ko::TVxLabelPoints& checkpointLabels() { return *m_checkpointLabels; }
    TChartParams& signalParams() { return m_signalParams; }

    // Told after `updateControls` and whenever the list of sources, the
    // selection mode or the analyse button changed.
    std::function<void()> onControls;
    std::function<void()> onSources;
    std::function<void(bool enabled)> onAnalyse;
    // The frame position the page chose (fillSources, reload).
    std::function<void(int32_t position, int32_t maximum, bool visible)> onPosition;

private:
    void configChanged(uint8_t event, void* sender);
    static void intervalsChangedThunk(void* data, int32_t index);
    static void shapesChangedThunk(void* data);
    void intervalsChanged(int32_t index);
    void shapesChanged();
    void disableAnalyse();
    void setAnalyse(bool on);
    bool shapeEditing() const { return m_enabling.general; }
    void detectionSource();
    const ko::TIntMatrix* areaMap() const;
    double thermalScale() const;
    double thermalOffset() const;

    TExpData& m_doc;
    TFrView& m_view;
    TFrPalette& m_palette;
    ko::TVxChart& m_chart;
    TDetectors* m_detectors;
    std::unique_ptr<TDetectors> m_ownDetectors;
    ko::Logger m_log{"TPreprocTab"};
    ko::iptr<TExpData::TCallback> m_workCallback;
    std::vector<std::string> m_subscribed;

    std::vector<std::unique_ptr<TSource>> m_sources;
    int32_t m_selected = -1;
    ko::TFloatMatrix m_shown;
    ko::TFloatMatrix m_matrixBuffer;
    float m_frameMin = 0;
    float m_frameMax = 0;
    TPreprocEnabling m_enabling;
    TSelectionMode m_mode;
    ko::TIntervals m_intervals[2];
    TAnyShapes m_shapes;
    TMaskList m_masks;
    TAreaMenu m_menu;
    TPoint m_popupPoint{0, 0};
    bool m_measurementLoad = false;
    bool m_analyseEnabled = false;
    TAvgKinetic m_averager;

    ko::TVxLinAxis m_kineticsAxis;
    ko::TVxLinAxis m_timeAxis;
    ko::TVxLogAxis m_logTimeAxis;
    ko::TVxLinAxis m_signalAxis;
    ko::TVxLineSeries* m_localSeries = nullptr;
    ko::TVxLineSeries* m_averageSeries = nullptr;
    ko::TVxLabelPoints* m_checkpointLabels = nullptr;
    TChartParams m_signalParams;
    bool m_linearTime = true;
    // false once the page goes: a detection's finish then does nothing
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace verdilux
