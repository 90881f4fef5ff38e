// "Usb Camera": the settings form of the own USB camera, thin over
// `verdilux::TUsbcamSettings` (devices/own/usbcam_settings.h), which tests
// drive: resolution and mode with their buttons, the four vertical gain and
// shutter sliders (their top is the variable's maximum) and "Device Info".
// Every button acts on the camera at once; the form has no OK button. The
// dialog "TUsbcamDlg" (the camera's short class name with "Dlg") wraps it.
#pragma once

#include <QDialog>

#include "devices/own/usbcam_settings.h"
#include "gui/qt_dialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

class TUsbcamForm : public QDialog {
public:
    TUsbcamForm();
    // FormDestroy: the settings remove their handlers.
    ~TUsbcamForm() override;

    void setDevice(verdilux::TVerdilux* camera);
    verdilux::TUsbcamSettings& settings() { return m_settings; }

    QGroupBox* gbResolution;
    QComboBox* cbResolution;
    QPushButton* btSetResolution;
    QGroupBox* gbMode;
    QComboBox* cbMode;
    QPushButton* btSetDevice;
    QGroupBox* gbGain;
    QSlider* trVGAgain;
    QSlider* trClamp;
    QSlider* trCDSgain;
    QSlider* trShutter;
    QLabel* lbVGAgainCaption;
    QLabel* lbClampCaption;
    QLabel* lbCDSgainCaption;
    QLabel* lbShutterCaption;
    QLabel* lbVGAgain;
    QLabel* lbClamp;
    QLabel* lbCDSgain;
    QLabel* lbShutter;
    QPushButton* btDeviceInfo;

    // The slider, value label and caption label of a slider id.
    QSlider* bar(int id) const { return m_bars[id]; }
    QLabel* valueLabel(int id) const { return m_values[id]; }
    QLabel* captionLabel(int id) const { return m_captions[id]; }

private:
    void btSetDeviceClick();
    void btSetResolutionClick();
    void btDeviceInfoClick();
    void trackChange(int id, int position);
    void showSlider(int id);
    void showLists();

    verdilux::TUsbcamSettings m_settings;
    QSlider* m_bars[verdilux::TUsbcamSettings::SLIDERS] = {};
    QLabel* m_values[verdilux::TUsbcamSettings::SLIDERS] = {};
    QLabel* m_captions[verdilux::TUsbcamSettings::SLIDERS] = {};
};

namespace verdilux {

class TUsbcamDlg : public ko::TQtDialog<TUsbcamForm> {
public:
    // The object as a camera ("Can not cast from: %s to: %s").
    void setObject(ko::TBase* object) override;
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return showModal(); }
};

// Registers "TUsbcamDlg".
void registerUsbcamDlg();

}  // namespace verdilux
