// The thermal camera on the Live page: joins the thermal picture
// (`TThermalView`) and the "Quanto" controls (`TThermalSeries`) to the page
// - the frame listener the device binder adds to the thermal camera, the
// draw handler of the thermal view, the value under the mouse, and the
// snapshot button on the thermal source. The widget implements
// `TThermalPageView`; everything runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/live/live_controls.h"
#include "app/live/live_page.h"
#include "app/live/thermal_series.h"
#include "app/live/thermal_view.h"

namespace verdilux {

class TThermalPageView {
public:
    virtual ~TThermalPageView() = default;
    // The thermal view `FrViewIR`: its picture, resolution and repaint.
    virtual TRgbSurface& irPicture() = 0;
    virtual void setIrResolution(const ko::CAMERA_RESOLUTION& r) = 0;
    virtual void repaintIr() = 0;
    // The selected palette of `PaletteIR` (-1 none) and its value range.
    virtual int irPaletteIndex() = 0;
    virtual void setIrPaletteRange(double low, double high) = 0;
    // Panels of the thermal view's status bar (2 the value, 3 the series).
    virtual void setIrStatusPanel(int panel, const std::string& text) = 0;
    // The snapshot window (not modal) of a thermal snapshot.
    virtual void openThermalSnapshot(const TThermalShot& shot, int palette) = 0;
};

class TThermalPage : public TThermalSeriesView {
public:
    // Hooks itself into the page's thermal snapshot; `clock` as the series'.
    TThermalPage(TLivePage& page, TThermalPageView& view, ko::TTimerClock* clock = nullptr);
    ~TThermalPage() override;
    TThermalPage(const TThermalPage&) = delete;
    TThermalPage& operator=(const TThermalPage&) = delete;

    // The binder's row of the thermal camera: the frame listener added (once)
    // on binding and removed on unbinding; nothing without a thermal part.
    TLiveControls::TBindRow bindRow();
    void bindListener(bool bind);

    // The page's reset: the settings' emissivity and reference temperature,
    // the colour table, the FFC mode and the controls' enabling.
    void resetView();
    // Its settings' part (the emissivity, the reference temperature and the
    // colour table), for a page made after the page's reset.
    void takePageSettings();

    // The frame listener.
    void onThermalFrame(const ko::TFrameData& frame);
    // The draw handler of the view and the palette bar.
    void onThermalDraw();
    // The palette bar's apply handler (also the page's reset).
    void updateThermalColorTable();
    // The mouse over the thermal picture, in frame pixels.
    void mouseMove(int32_t x, int32_t y);
    void updateThermalReadout();
    // The snapshot button on the thermal source, and its completion.
    void snapshot();
    void onThermalSnapshot(const ko::TFrameData& frame);

    // The "Quanto" controls' emissivity key: also the page's setting.
    void EpsctKeyPress(char key);
    // The page may be left (no automated series runs).
    bool mayLeave() const { return !m_series->automatedRunning(); }

    TThermalView& view() { return m_view; }
    TThermalSeries& series() { return *m_series; }
    // The controls of the "Quanto" page changed (the widget copies them).
    std::function<void(const TThermalControls&)> onControls;
    // The boxes of the series (Yes/No question, error); unset: No, nothing.
    std::function<bool(const std::string&)> onAskYesNo;
    std::function<void(const std::string&)> onError;

    // TThermalSeriesView
    void showControls(const TThermalControls& controls) override;
    bool askYesNo(const std::string& text) override;
    void showError(const std::string& text) override;

private:
    ko::TQuantoCam* thermalPart();

    TLivePage& m_page;
    TThermalPageView& m_out;
    TThermalView m_view;
    std::unique_ptr<TThermalSeries> m_series;
    int32_t m_mouseX = 0;
    int32_t m_mouseY = 0;
    std::shared_ptr<TThermalPage*> m_alive;
};

}  // namespace verdilux
