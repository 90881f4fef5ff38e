// The Result page: the analysed experiment's picture in the image view with
// its palette bar, the grid of thumbnails of the visible result pictures,
// the display modes, and the tables "Numeric" and " Numeric Avg". What it
// shows and decides is `TAnalysePage` (app/analysis/analyse_page.h); the
// widgets copy its answers. The page follows the experiment's work: it is
// rebuilt when an experiment is cleared, loaded or analysed, and disabled
// while an analysis runs.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include <functional>
#include <string>
#include <vector>

#include "app/analysis/analyse_page.h"
#include "app/analysis/checkpoint_dialogs.h"
#include "app/analysis/result_controls.h"
#include "app/analysis/result_charts.h"
#include "app/analysis/webcam_page.h"
#include "app/gui/tab_form.h"
#include "base/logger.h"
#include "experiment/exp_data.h"
#include "gui/file_ask.h"
#include "processing/exports.h"
#include "scripting/script_manager.h"

class QButtonGroup;
class QDialog;
class QCheckBox;
class QLabel;
class QTabWidget;
class QPainter;
class QPushButton;
class QToolButton;
class QStackedWidget;
class QTabBar;
class QPlainTextEdit;
class QSpinBox;
class QRect;
class TDrawGrid;

namespace Lmedit {
class TFloatEdit;
}  // namespace Lmedit

namespace ko {
class TTitleGrid;
class TVxChartWidget;
}  // namespace ko

namespace verdilux {

class TFrPaletteWidget;
class TFrViewWidget;
class TResultPages;
class TfmChartParam;
class TfmNumVisible;

class TAnalyseTab : public TTabForm {
public:
    // The program's experiment and palettes unless given (tests give theirs).
    explicit TAnalyseTab(TExpData* doc = nullptr, ko::TPaletteList* palettes = nullptr);
    ~TAnalyseTab() override;

    // The palette of "cfg.analyse.palette-index" (0 past the list), then
    // the whole page again.
    void resetView() override;
    bool activate(bool) override { return true; }
    // The page "Result" of the settings dialog (the caller owns it).
    QWidget* settingsForm() override;

    // Rebuilds every view from the experiment.
    void refreshViews();
    // Enabled states and the settings the page reads.
    void updateControls();

    TAnalysePage& page() { return *m_page; }
    TFrViewWidget* view() const { return FrView; }
    TFrPaletteWidget* paletteBar() const { return FrPalette; }
    TDrawGrid* thumbnailGrid() const { return dgNumeric; }
    ko::TTitleGrid* numericGrid() const { return gridNumeric; }
    ko::TTitleGrid* avgNumericGrid() const { return gridAvgNumeric; }
    ko::TVxChartWidget* kineticsChart() const { return chartKinetics; }
    ko::TVxChartWidget* histogramChart() const { return chartHistogram; }
    TKineticsChart& kinetics() { return *m_kinetics; }
    THistogramChart& histogramBars() { return *m_histogramBars; }

    // The kinetics chart's buttons and switches.
    void sbScaleYClick();
    void sbScaleXClick();
    void sbScaleClick();
    void SpeedButtonLLClick();
    void cbNormalizeClick();
    // "Protocol Graphics Presentation" and "Graph Editor".
    void sbSignalsClick();
    void sbKineticsClick();
    TfmChartParam* signalEditorForm() const { return signalEditor; }
    TfmChartParam* areaEditorForm() const { return areaEditor; }
    // The area curves' Visible flags changed: the picture's selection follows.
    void onAreaParamsChange();
    // A double click on the kinetics chart at the last pressed pixel.
    void chartKineticsDblClick();
    // The histogram again (its interval count, "Select Only").
    void updateHistogram();

    // Check points ("Numeric" group, shown with
    // "cfg.analyse.edit-checkpoint-enabled").
    void btAddCheckClick();
    void btDelCheckClick();
    void btEditCheckClick();
    void saveCheckpointsTo();
    // True when a file was read and the list replaced.
    bool loadCheckpointsFrom();
    void btLoadCheckClick();
    // "Notepad": the experiment's description again (the page's rebuild),
    // and a change the operator typed (the experiment becomes modified; a
    // character Windows-1252 cannot hold is refused).
    void showDescription();
    void edDescriptionChange();
    QPlainTextEdit* notepad() const { return edDescription; }
    // "Analyze  ": the experiment's analysis (not while it is empty).
    void btAnalyseClick();
    // The layout button: the picture alone, the result sheets alone, both,
    // in turn (one order for the whole program run).
    void btCicleViewClick();
    // A double click on an area of the picture switches its curve and its
    // selection (picture, histogram, tables).
    void FrViewpbFrameDblClick();
    // The formula of the current picture under the thumbnails.
    void showTerm();

    // "WebCam": the browser again from the experiment's pictures (the tab
    // set shows only with one), "<" and ">", the tab set's change of page,
    // a right click on the picture (saves it as a BMP file), and the end of
    // a script (the pictures' plant areas again, then the browser).
    void resetWebCam();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void TabSetChange(int index);
    void Image1MouseUp(Qt::MouseButton button);
    void onScriptEnd();
    TWebCamBrowser& webCam() { return *m_webCam; }
    // The check-point marks of the kinetics chart again ("Checkpoint").
    void showCheckpoints();
    // "Histogram": shows (and makes current, with the histogram again) or
    // hides the "Histogram" sheet.
    void cbHistogramClick();
    // "Manual Color": the display mode's manual range of the current
    // picture (or its group) on or off, taking the edits' values.
    void cbManualClick();
    // "Max" (maximum) or "Min" confirmed by Enter or by leaving the edit.
    void rangeEdited(bool maximum);

    // The picture grid's popup menu: "Set Visible" (the "Numerix Visible"
    // list), "Save Settings" and "Load Settings" (the frames-visible file).
    void AdjustVisible1Click();
    void numVisibleClickCheck(int32_t index, bool checked);
    void Save1Click();
    void Load1Click();
    // "Save": the current picture in the "Save Image" window.
    void Save2Click();
    // "Export": the current picture as a "*.fimg" file.
    void Export1Click();
    // One Visible flag per area (an area without a curve is not visible).
    TVisibleFlags chartParams() const;
    // The main window's exports read the page's areas, pictures and
    // histogram through these (while the page lives).
    void bindExports(TResultPages& pages);
    // As above, from the page `page` finds when an export asks (none: as
    // without the page).
    static void bindExports(TResultPages& pages, std::function<TAnalyseTab*()> page);
    // What the page does at the start and end of the document's work (its
    // own listener's; the window hands it the work the page was made in).
    void startWork(uint8_t kind);
    void endWork(uint8_t kind);
    // Runs before the "Save Image" window is shown modally (tests).
    std::function<void(QDialog* form)> beforeSaveImage;
    // After the visible flags changed: thumbnails, tables, the current cell.
    void visibilityChanged();
    QWidget* numVisibleWindow() const;

    // The frame marked on the kinetics chart (the add dialog's time).
    int32_t currentFrame = 0;
    // Seams the tests replace: the analysis start (the program's
    // experiment), the file dialogs, the dialogs of the check points and
    // the box of a failed check-point save, which that save logs itself.
    // (What else fails goes on to the command boundary, which shows and
    // logs it.)
    std::function<void()> startAnalysis;
    std::function<bool(const TFileAsk& ask, std::string& path)> askFileFor;
    TCheckpointDialogs* checkpointDialogs = nullptr;
    std::function<void(const std::string& text)> showMessage;
    // "<file> already exists. Do you want to replace it?"; true for OK.
    std::function<bool(const std::string& text)> askReplace;

private:
    void reactToWork(const TWorkReaction& reaction, const char* when);
    // "Group Color" and "Select Only" for the picture shown now.
    void showPictureControls();
    void readSettings();
    void modeClicked(int mode);
    void thumbnailClicked();
    void afterDraw();
    void showRangeEdits();
    void showWebCam();
    // The settings the page follows while it lives (each only when the
    // variable exists as a switch).
    void bindSettings(bool bind);
    void onShowOnlySelect(uint8_t event, void* data);
    void onControlsSetting(uint8_t event, void* data);
    void onOptimizeHistogram(uint8_t event, void* data);
    void onSizeCalibration(uint8_t event, void* data);
    void onCalibrationSetting(uint8_t event, void* data);
    // "Obj. Calibration" and "Chlorophyll" show their settings; a click
    // writes the setting.
    void showCalibrationSettings();
    void calibrationClicked(const char* setting, bool on);
    void drawTableCell(ko::TTitleGrid* grid, QPainter& painter, int col, int row, const QRect& cell, bool average);

    TExpData& m_doc;
    TFrViewWidget* FrView;
    TFrPaletteWidget* FrPalette;
    TDrawGrid* dgNumeric;
    QButtonGroup* rgColor;
    QCheckBox* cbShowNumber;
    QCheckBox* cbGroup;
    QCheckBox* cbShowCheck;
    QCheckBox* cbHistogram;
    QCheckBox* cbManual;
    Lmedit::TFloatEdit* edMax;
    Lmedit::TFloatEdit* edMin;
    std::vector<QLabel*> m_rangeLabels;  // "Max", "Min", the limits: enabled with "Manual Color"
    QPlainTextEdit* edDescription;
    QLabel* lbTerm;
    QCheckBox* CheckBoxCalibration;
    QCheckBox* CheckBoxChlorophyl;
    QToolButton* btCicleView;
    QPushButton* btAnalyse;
    int32_t viewMouseX = 0;  // the last press on the picture
    int32_t viewMouseY = 0;
    QTabBar* TabSet;
    QStackedWidget* Notebook;
    class TWebCamImage;
    TWebCamImage* Image1;
    QLabel* StaticText1;
    std::unique_ptr<TWebCamBrowser> m_webCam;
    ko::iptr<TScriptCallback> m_scriptCallback;
    QString m_description;  // the notepad's last text that Windows-1252 holds
    QLabel* lbMin;
    QLabel* lbMax;
    QTabWidget* pgResult;
    ko::TTitleGrid* gridNumeric;
    ko::TTitleGrid* gridAvgNumeric;
    ko::TVxChartWidget* chartKinetics;
    ko::TVxChartWidget* chartHistogram;
    QCheckBox* cbNormalize;
    // the kinetics chart's buttons offered with data ("Print" is not)
    std::vector<QWidget*> m_chartButtons;
    TfmChartParam* signalEditor;
    TfmChartParam* areaEditor;
    QCheckBox* cbSelect;
    QSpinBox* edNumberIntervals;
    int32_t chartMouseX = 0;
    int32_t chartMouseY = 0;
    std::unique_ptr<TKineticsChart> m_kinetics;
    std::unique_ptr<THistogramChart> m_histogramBars;
    QWidget* gbNumeric;
    QPointer<TfmNumVisible> m_numVisible;  // the program's (it may go first) or the page's own
    // An analysis job rebuilds the document's pictures (start to end of its work).
    bool m_analysing = false;
    std::unique_ptr<TAnalysePage> m_page;
    ko::iptr<TExpData::TCallback> m_workCallback;
    std::unique_ptr<TCheckpointDialogs> m_dialogs;
    TAddCheck m_addCheck;
    TDelCheck m_delCheck;
    ko::Logger m_log{"TAnalyseTab"};
};

}  // namespace verdilux
