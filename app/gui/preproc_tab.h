// The Pre-Processing page: the experiment's frames in false colour with the
// detected areas over them, the source list, the Auto/Manual selection with
// its shape tools, masks, detection inputs and interval bar, "Background
// exclusion", the selection files, the kinetics chart with its check points
// and "Analyze". What it shows and decides is `TPreprocPage`
// (app/preprocess/preproc_page.h); the widgets copy their states into it
// before they act and copy its answers back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/analysis/checkpoint_dialogs.h"
#include "app/gui/tab_form.h"
#include "app/preprocess/preproc_page.h"
#include "base/logger.h"
#include "gui/file_ask.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSplitter;
class QToolButton;

namespace Lmedit {
class TIntEdit;
}

namespace ko {
class TVxChartWidget;
}

namespace verdilux {

class TDetectors;
class TExpData;
class TFrPaletteWidget;
class TFrViewWidget;
class TResultPages;
class TfmChartParam;

class TPreprocTab : public TTabForm {
public:
    // The program's experiment, palettes and detector set unless given
    // (tests give theirs).
    explicit TPreprocTab(TExpData* doc = nullptr, ko::TPaletteList* palettes = nullptr,
                         TDetectors* detectors = nullptr);
    ~TPreprocTab() override;

    // The palette of "Preprocesing" "PaletteIndex", the page from the
    // experiment, the masks file's masks.
    void resetView() override;
    // Reads the background-exclusion settings; never refuses.
    bool activate(bool on) override;

    TPreprocPage& page() { return *m_page; }
    TFrViewWidget* view() const { return FrView; }
    TFrPaletteWidget* paletteBar() const { return FrPalette; }
    ko::TVxChartWidget* kineticsChart() const { return chartKinetics; }
    QWidget* intervalBar() const;
    QMenu* areaMenu() const { return pmArea; }
    // The page's answers onto the controls (enabling, modes, lists).
    void updateControls();
    // The script primitives' doors.
    void setAutoMode();
    void setManualMode();
    bool loadIntervalsFile(const std::string& path);
    bool loadSelectionFile(const std::string& path);
    void loadSelection(ko::TStream& stream);
    double shapesPixelSize() const;
    // The main window's image export reads the shown frame through this.
    void bindExports(TResultPages& pages);
    // As above, from the page `page` finds when the export asks (none: as
    // without the page).
    static void bindExports(TResultPages& pages, std::function<TPreprocTab*()> page);

    // Handlers of the buttons (also reached by clicking them).
    void btLoadSelClick();
    void btSaveSelClick();
    void btAdjustIntervalsClick();
    void btCicleViewClick();
    void btAddCheckClick();
    void btDelCheckClick();
    void btEditCheckClick();
    void btSaveCheckClick();
    void btLoadCheckClick();
    void btAnalyseClick();
    // The interval bar's right-button release: the intervals file.
    void saveIntervals();

    // Seams the tests replace: the analysis start, the file dialogs, the
    // check-point dialogs, the box of a failed check-point save (which that
    // save logs itself; what else fails goes on to the command boundary),
    // the question box, the area menu.
    std::function<void()> startAnalysis;
    std::function<bool(const TFileAsk& ask, std::string& path)> askFileFor;
    TCheckpointDialogs* checkpointDialogs = nullptr;
    std::function<void(const std::string& text)> showMessage;
    std::function<bool(const std::string& text)> askReplace;
    std::function<void(QMenu* menu, const QPoint& globalPos)> popupMenu;

    // The controls, named as the page's form names them.
    QToolButton* sbPlus;
    QToolButton* sbMinus;
    QComboBox* cbDataSource;
    QCheckBox* cbContrast;
    QCheckBox* cbSelectOnly;
    QCheckBox* CheckBoxCalibration;
    QCheckBox* CheckBoxChlorophyl;
    QCheckBox* CheckBoxSubtract;
    QToolButton* btAuto;
    QToolButton* btManual;
    QToolButton* btRectangle;
    QToolButton* btCircle;
    QToolButton* btPolygon;
    QToolButton* btPie;
    QToolButton* btMoveShape;
    QToolButton* btMoveAll;
    QToolButton* btEraseShape;
    QToolButton* btEraseShapeAll;
    Lmedit::TIntEdit* edMinSize;
    QCheckBox* chBoundaries;
    QPushButton* btAdjustIntervals;
    QToolButton* btLoadSel;
    QToolButton* btSaveSel;
    QComboBox* cbMask;
    QPushButton* btAnalyse;
    QPushButton* btAddCheck;
    QPushButton* btDelCheck;
    QPushButton* btEditCheck;
    QPushButton* btSaveCheck;
    QPushButton* btLoadCheck;
    QSlider* trFrames;
    QToolButton* btCicleView;
    QToolButton* sbSignals;
    QToolButton* sbScale;
    QToolButton* SpeedButtonLL;
    QCheckBox* CheckBoxCheckPoint;
    QWidget* imagePanel;
    QWidget* chartPanel;
    QSplitter* splitter;

private:
    class TIntervalBar;

    // The check boxes and the track bar into the page.
    void pull();
    void fillSourceList();
    void setPosition(int32_t position, int32_t maximum, bool visible);
    void shapeTool(TShapeTool tool);
    void mouseUp(uint8_t shift, int32_t x, int32_t y);
    void afterCheckpoints(bool reload);

    TExpData& m_doc;
    TFrViewWidget* FrView;
    TFrPaletteWidget* FrPalette;
    ko::TVxChartWidget* chartKinetics;
    TIntervalBar* pbIntervals;
    QMenu* pmArea;
    QButtonGroup* m_modes;
    QButtonGroup* m_tools;
    TfmChartParam* signalEditor;
    std::unique_ptr<TPreprocPage> m_page;
    std::unique_ptr<TCheckpointDialogs> m_dialogs;
    TAddCheck m_addCheck;
    TDelCheck m_delCheck;
    // the chart panel's height while both panels show
    int32_t m_chartHeight = 0;
    ko::Logger m_log{"TPreprocTab"};
};

}  // namespace verdilux
