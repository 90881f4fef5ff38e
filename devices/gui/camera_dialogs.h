// The simulated camera's settings form "Test Device" and the dialogs the
// device set-up shows beside a camera's own: `verdilux::TVerdiluxDlg`
// (registered as "TTestcamDlg", the simulated camera's short class name plus
// "Dlg"), `verdilux::TParamDlg` ("DependParameters": the serial ports the
// camera's mode needs) and `verdilux::TFilterDlg` ("FilterParameters": the
// names of the mode's filter positions).
//
// The parameter and filter dialogs listen to the camera's mode changes and
// make a new form for each mode (none when the mode needs none); they tell
// their change list, so the host shows the new form, and only then free the
// form they replaced.
#pragma once

#include <QDialog>
#include <memory>

#include "devices/camera_settings.h"
#include "devices/device_pages.h"
#include "devices/verdilux.h"
#include "gui/qt_dialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

// "Test Device": resolution and mode of the simulated camera; every button
// acts at once.
class TVerdiluxForm : public QDialog {
public:
    TVerdiluxForm();

    // Fills the lists from the camera (not owned); until then the buttons
    // do nothing.
    void setDevice(verdilux::TVerdilux* camera);
    // "Set Device As": the chosen mode ("Detect": the default), then the
    // entry of the mode the camera has.
    void btSetDeviceClick();
    // "Set Resolution": the chosen resolution.
    void btSetResolutionClick();

    verdilux::TCameraSettings& settings() { return m_settings; }

    QLabel* Image1;
    QGroupBox* gbResolution;
    QComboBox* cbResolution;
    QPushButton* btSetResolution;
    QGroupBox* gbMode;
    QComboBox* cbMode;
    QPushButton* btSetDevice;

private:
    verdilux::TCameraSettings m_settings{verdilux::TCameraSettings::kSizeLine, verdilux::TCameraSettings::kNameAndId};
};

namespace verdilux {

class TVerdiluxDlg : public ko::TQtDialog<TVerdiluxForm> {
public:
    // A camera (checked cast) for the form.
    void setObject(ko::TBase* object) override;
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return showModal(); }
};

// What the parameter and the filter dialog share: the camera, their
// registration on it and the form of the current mode.
class TModePageDlg : public ko::TDialog {
public:
    ~TModePageDlg() override;

    // The camera (checked cast): registers on it and makes the form of its
    // current mode.
    void setObject(ko::TBase* object) override;
    ko::TBase* getObject() override { return nullptr; }
    // Only a page of the set-up: shows nothing.
    bool execute() override { return false; }
    // Null while the mode needs no form.
    ko::TFormHandle getForm() override { return m_form.get(); }

    // The camera's mode changed: a new form for it, the change list told,
    // then the old form freed.
    void onChangeMode();

    TVerdilux* getCamera() const { return m_camera; }

protected:
    explicit TModePageDlg(const char* logName);
    // The form the mode needs, null for none.
    virtual std::unique_ptr<QDialog> makeForm(const TDeviceInfo& mode) = 0;

private:
    void tellOwners();

    ko::Logger m_log;
    std::unique_ptr<QDialog> m_form;
    TVerdilux* m_camera = nullptr;
    TVerdilux::TCallback m_listener;
};

// "DependParameters": the port page of the mode's filter unit or microscope.
class TParamDlg : public TModePageDlg {
public:
    TParamDlg() : TModePageDlg("TParamDlg") {}
    TPortPage getPage() const { return m_page; }

protected:
    std::unique_ptr<QDialog> makeForm(const TDeviceInfo& mode) override;

private:
    TPortPage m_page = PORTS_NONE;
};

// "FilterParameters": the names of the mode's filter positions.
class TFilterDlg : public TModePageDlg {
public:
    TFilterDlg() : TModePageDlg("TFilterDlg") {}
    // "Set Filter Name": the current mode keeps the names, the camera's
    // "filter" variable offers them.
    void onSetNames(const std::string& names);

protected:
    std::unique_ptr<QDialog> makeForm(const TDeviceInfo& mode) override;
};

// Registers "TTestcamDlg", "DependParameters" and "FilterParameters".
void registerCameraDialogs();

}  // namespace verdilux
