// "Net Camera": the network camera's page of the device set-up window. The
// resolution list with "Set Resolution", and the measuring modes the camera
// offers in "Measuring Mode" (a click writes "cfg.options.measuring-mode").
// What it decides is `netcam::TNetcamSettings`; the wrapper
// `netcam::TNetcamDlg` is the dialog registered as "TNetcamDlg", which the
// "Device" command finds by the camera's class name.
#pragma once

#include <QDialog>

#include "devices/own/netcam/netcam_settings.h"
#include "gui/qt_dialog.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace netcam {

class TNetcamForm : public QDialog {
public:
    TNetcamForm();

    // Fills the form from the camera (not owned; it outlives the form).
    void setDevice(TNetcam* camera);
    TNetcamSettings& settings() { return m_settings; }

    QLabel* lbResolution;
    QComboBox* cbResolution;
    QPushButton* btSetResolution;
    QGroupBox* rgMeasuringMode;
    // the items of "Measuring Mode", ids in item order
    QButtonGroup* rgMeasuringModeItems;

private:
    void btSetResolutionClick();
    void rgMeasuringModeClick(int item);
    void fillResolutions(const verdilux::TCameraSettings::TList& list);

    TNetcamSettings m_settings;
};

class TNetcamDlg : public ko::TQtDialog<TNetcamForm> {
public:
    // The camera, checked-cast to `netcam::TNetcam` ("Can not cast from: %s
    // to: %s" for another object), handed to the form.
    void setObject(ko::TBase* object) override;
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return showModal(); }
};

// Registers "TNetcamDlg".
void registerNetcamDlg();

}  // namespace netcam
