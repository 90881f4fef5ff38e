// The thermal camera's widgets on the Live page: the "Quanto" page of the
// camera controls ("View", "Manual Experiment", "Automated Experiment") and
// the thermal view `FrViewIR` with its palette bar. What they do is
// `TThermalPage` (app/live/thermal_page.h); this panel copies its control
// state into the widgets and hands the operator's actions to it.
#pragma once

#include <QWidget>
#include <memory>

#include "app/live/thermal_page.h"

class QCheckBox;
class QLabel;
class QPushButton;
namespace Lmedit {
class TFloatEdit;
}

namespace verdilux {

class TFrPaletteWidget;
class TFrViewWidget;
class TFrameTimeWidget;

class TThermalPanel : public QWidget, public TThermalPageView {
public:
    // Builds the controls into `quanto` (the camera notebook's page) and
    // drives `view` and `bar`; the page must outlive the panel.
    TThermalPanel(TLivePage& page, QWidget* quanto, TFrViewWidget* view, TFrPaletteWidget* bar);
    ~TThermalPanel() override;

    TThermalPage& thermal() { return *m_thermal; }

    // TThermalPageView
    TRgbSurface& irPicture() override { return m_surface; }
    void setIrResolution(const ko::CAMERA_RESOLUTION& r) override;
    void repaintIr() override;
    int irPaletteIndex() override;
    void setIrPaletteRange(double low, double high) override;
    void setIrStatusPanel(int panel, const std::string& text) override;
    void openThermalSnapshot(const TThermalShot& shot, int palette) override;

    Lmedit::TFloatEdit* Epsct;
    QCheckBox* CheckBoxIRcontrast;
    QCheckBox* CheckBoxSubtract;
    QPushButton* Button2;
    QPushButton* Button12;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBoxAvgExp;
    QLabel* CameraTemperature;
    QPushButton* Button4;
    QLabel* StaticTextTime;
    QPushButton* Button10;
    QPushButton* Button11;
    TFrameTimeWidget* FrameTime1;
    TFrameTimeWidget* FrameTime2;
    QCheckBox* CheckBoxExpSubstract;
    QPushButton* Button3;

private:
    class TSurface : public TRgbSurface {
    public:
        void setSize(int32_t w, int32_t h) override;
        uint8_t* row(int32_t y) override;
        TFrViewWidget* view = nullptr;
    };
    void show(const TThermalControls& c);
    // The operator's settings into the controls' state.
    void pull();

    TSurface m_surface;
    TFrViewWidget* m_view;
    TFrPaletteWidget* m_bar;
    std::unique_ptr<TThermalPage> m_thermal;
    bool m_showing = false;
    // The emissivity the box was given or read last.
    double m_epsctShown = 0.6;
};

}  // namespace verdilux
