// "Lucam": the LuCam camera's page of the device set-up window. The
// resolution and mode lists with "Set Resolution" and "Set Device As", the
// measuring mode ("Video", "Snapshot"), and behind "Advanced" the
// synchronisation values with "Save" and the camera's I2C bus ("Read",
// "Write"). What it decides is `verdilux::TLucamSettings`; the wrapper
// `verdilux::TLucamDlg` is the dialog registered as "TLucamDlg", which the
// "Device" command finds by the camera's class name.
#pragma once

#include <QDialog>

#include "devices/other/lucam/lucam_settings.h"
#include "gui/qt_dialog.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace Lmedit {
class TIntEdit;
}

namespace verdilux {

class TLucamForm : public QDialog {
public:
    TLucamForm();

    // Fills the form from the camera (not owned; it outlives the form);
    // "Can not cast from: %s to: %s" for a camera that is not a LuCam camera.
    void setDevice(TVerdilux* camera);
    TLucamSettings& settings() { return m_settings; }

    QLabel* lbResolution;
    QComboBox* cbResolution;
    QPushButton* btSetResolution;
    QLabel* lbMode;
    QComboBox* cbMode;
    QPushButton* btSetDevice;
    QGroupBox* rgMeasuringMode;
    // "Video" (id 0) and "Snapshot" (id 1)
    QButtonGroup* rgMeasuringModeItems;
    // the picture page and the measuring page
    QStackedWidget* PageControl;
    QWidget* TabPicture;
    QLabel* Image1;
    QPushButton* Button1;
    QWidget* TabMeasuring;
    QGroupBox* GroupBoxSync;
    Lmedit::TIntEdit* IntEditDropFrames;
    Lmedit::TIntEdit* IntEditTimeOffset;
    QPushButton* ButtonSave;
    QGroupBox* GroupBoxI2C;
    Lmedit::TIntEdit* IntEditAddress;
    Lmedit::TIntEdit* IntEditSize;
    QLineEdit* EditData;
    QPushButton* ButtonRead;
    QPushButton* ButtonWrite;

private:
    void btSetResolutionClick();
    void btSetDeviceClick();
    void rgMeasuringModeClick(int item);
    void Button1Click();
    void ButtonSaveClick();
    void ButtonReadClick();
    void ButtonWriteClick();
    void fillResolutions();

    TLucamSettings m_settings;
};

class TLucamDlg : public ko::TQtDialog<TLucamForm> {
public:
    // The camera, checked-cast to `verdilux::TVerdilux`, handed to the form.
    void setObject(ko::TBase* object) override;
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return showModal(); }
};

// Registers "TLucamDlg".
void registerLucamDlg();

}  // namespace verdilux
