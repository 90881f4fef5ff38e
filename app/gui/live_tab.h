// TLiveTab: the "Live" page of the main window. The source notebook at the
// left (the own camera's picture with its palette bar, the two web cameras,
// the thermal camera, the colour camera), the camera controls at the right
// (`pgControls`, 324 wide, whose "Camera" sheet starts with the source
// choice, the snapshot and bad-pixel buttons, "Get Frame" and "Contrast"),
// and the page's status bar `stBarLive` at the bottom. What the page does is
// `TLivePage` (app/live/live_page.h); this widget wires its controls to it
// and shows what it answers.
#pragma once

#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/tab_form.h"
#include "app/live/live_page.h"
#include "experiment/bitmap24.h"
#include "gui/file_ask.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class TWebCamControl2;

namespace Lmedit {
class TIntEdit;
}

namespace verdilux {

class TFrPaletteWidget;
class TFrView;
class TFrViewWidget;
class TLiveControls;
class TLiveControlsPanel;
class TThermalPanel;
class TStageControls;
class TStagePanel;
class TfmProgress;
class TfmSnapshot;

class TLiveTab : public TTabForm, public TLivePageView {
public:
    TLiveTab();
    // Writes the "Live" settings and stops the sources.
    ~TLiveTab() override;

    // TTabForm
    void resetView() override;
    // Shown, the page starts the selected source (the own camera's
    // preview); before the window it is on is first drawn the start waits
    // for that paint, so the first picture of the window is not held up by
    // the camera's frames. Left, it stops them.
    bool activate(bool on) override;
    int sourceCount() const override { return 5; }
    int sourcePage() const override;
    // The source notebook's page (for the main window and the page core);
    // a change starts that source.
    void setSourcePage(int page) override;

    // Device name and version into the status bar.
    void start() { m_page->start(); }
    void setStatusText(const std::string& text) { m_page->setStatusText(text); }
    // What a panel of the status bar says (0 device, 1 version, 2 progress,
    // 3 status text).
    std::string statusPanelText(int panel) const;
    TLivePage& page() { return *m_page; }
    // The main window's wheel while the page is shown: it zooms the picture
    // of the source shown (the own or the thermal camera's view).
    void wheel(int delta);

    // TLivePageView
    void showSources(const std::vector<std::string>& items, int selected, bool enabled) override;
    void setCameraPage(int page) override;
    void enableButtons(bool snapshot, bool badPixels, bool getFrame) override;
    void setStatusPanel(int panel, const std::string& text) override;
    void setGauge(int percent) override;
    void setOverflowText(const std::string& text) override;
    TRgbSurface& picture() override { return m_surface; }
    void setViewResolution(const ko::CAMERA_RESOLUTION& r) override;
    void redrawView() override;
    void setPaletteRange(double low, double high) override;
    void selectPalettes(int index, int irIndex) override;
    const ko::TPalette* selectedPalette() override;
    void showRgbFrame(const ko::TFrameData& frame) override;
    void openSnapshot(const ko::TFrameData& frame, int palette, const ko::CAMERA_RESOLUTION& r, double low,
                      double high) override;
    void saveWebCamPicture(const ko::TFrameData& frame) override;
    void setBusyCursor(bool busy) override;
    bool confirm(TBox kind, const std::string& text) override;
    void inform(TBox kind, const std::string& text) override;
    void waitForBadPixels(int timeLimitMs) override;

    // The controls, named as on the form.
    QStackedWidget* Notebook;
    // The web cameras' controls on the pages "WEBCAM1" and "WEBCAM2"
    // (camera numbers 0 and 1), owned by their pages; each owns its camera.
    TWebCamControl2* webCam1;
    TWebCamControl2* webCam2;
    TFrViewWidget* FrViewOVU;
    QWidget* FrViewStatus;  // the view's status bar, panel 3 the overflow warning
    TFrPaletteWidget* PaletteOVU;
    // The thermal camera's view with its palette bar on the "QUANTO" page:
    // made when that page is first shown or the thermal camera's controls
    // are made (they drive it); null until then.
    TFrViewWidget* FrViewIR = nullptr;
    TFrPaletteWidget* PaletteIR = nullptr;
    // The thermal view and its bar, made where they are not yet.
    TFrViewWidget* thermalView();
    TFrPaletteWidget* thermalPalette();
    QLabel* ImageRgb;
    TLiveControlsPanel* pgControls;
    // The thermal camera's controls on the "Quanto" page (owned by it):
    // made once the thermal camera is open or the page is first shown.
    TThermalPanel* thermalPanel = nullptr;
    QWidget* cameraHeader;
    QComboBox* ComboBoxSrc;
    QToolButton* sbSnapShot;
    QToolButton* SpeedButtonBadPixels;
    QToolButton* sbPlus;   // zoom of the live picture + 5 percent
    QToolButton* sbMinus;  // and - 5 percent
    QStackedWidget* NotebookPreviewMode;
    QPushButton* Button1;
    Lmedit::TIntEdit* IntEditShutter;
    QCheckBox* chContrast;
    QWidget* stBarLive;
    QProgressBar* gauge;
    // The snapshot window opened last (it frees itself when closed).
    QPointer<TfmSnapshot> lastSnapshot;
    // Every snapshot window still open: they paint with the program's
    // palettes, so they close with the page, before the program's objects go.
    std::vector<QPointer<TfmSnapshot>> snapshots;
    // The bad-pixel wait's window while it is up.
    TfmProgress* badPixelProgress = nullptr;
    // The file dialog a web camera's snapshot is saved through (tests answer it).
    std::function<bool(const TFileAsk& ask, std::string& path)> askFileFor;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The own camera's view's bitmap as the page paints it.
    class TViewSurface : public TRgbSurface {
    public:
        void setSize(int32_t w, int32_t h) override;
        uint8_t* row(int32_t y) override;
        TFrView* view = nullptr;
    };
    class TPanels;
    class TDevices;

    // The two web-camera controls on their pages, not yet opened.
    void createWebCams();
    // The thermal camera's controls, once.
    void makeThermalPanel();
    // A source page's view and its palette bar side by side.
    void fillViewPage(QWidget* page, TFrViewWidget*& view, TFrPaletteWidget*& bar);
    // The thermal view and its bar, once.
    void makeThermalView();
    // The thermal bar's palette, or the one it would take (the page's
    // setting, as the bar reads it) while it is not made.
    int irPaletteShown() const;
    QWidget* m_quantoPage = nullptr;

    TViewSurface m_surface;
    QImage m_rgb;
    TPanels* m_pagePanels = nullptr;
    TDevices* m_devices = nullptr;  // owned by the page's core
    std::unique_ptr<TLiveControls> m_controls;
    // The stage panels (their widgets live in `pgControls`).
    std::unique_ptr<TStageControls> m_stages;
    TStagePanel* m_stagePanel = nullptr;
    std::unique_ptr<TLivePage> m_page;
    bool m_filling = false;
    bool m_shown = false;
    bool m_redrawPending = false;
    bool m_reset = false;  // the page took its settings (`resetView`)
    // The window the page is on has been drawn with it; until then an
    // activation waits for that (`activate`).
    bool m_drawn = false;
    bool m_activateWhenDrawn = false;
};

}  // namespace verdilux
