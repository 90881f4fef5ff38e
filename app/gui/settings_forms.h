// The settings hosts and their pages. `TfmSettingsView` shows settings
// pages (forms without border) one per tab and fits itself to the page
// shown (page + 8 wide, + 64 high); `TfmSetup` does the same for the
// dialogs of a device, whose forms may come and go while it is open (a tab
// is hidden while its dialog has no form). The pages apply every change at
// once through the rules of app/settings_pages.h; their boxes and file
// choosers ask through `settingsPrompt()`, which tests replace.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/settings_pages.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace ko {
class TBase;
class TDialog;
}  // namespace ko

namespace Lmedit {
class TIntEdit;
class TFloatEdit;
}  // namespace Lmedit

namespace verdilux {

// The prompt the pages ask through: the installed one, else Qt's boxes and
// file dialog.
TSettingsPrompt& settingsPrompt();
// Installs a prompt (tests); null goes back to Qt's.
void setSettingsPrompt(TSettingsPrompt* prompt);

class TfmSettingsView : public QDialog {
public:
    explicit TfmSettingsView(QWidget* parent = nullptr);
    // A tab with the form; the form becomes the tab's child.
    void addPage(QWidget* form);
    // Fits the host to the form of the active tab.
    void MainPageChange();
    // The form a tab shows.
    QWidget* page(int index) const;

    QTabWidget* MainPage;
    QPushButton* btClose;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<QWidget*> m_forms;
    QSize m_pageSize;  // of the largest page
};

class TfmSetup : public QDialog {
public:
    explicit TfmSetup(QWidget* parent = nullptr);
    // Deletes the dialogs it holds.
    ~TfmSetup() override;
    // A tab for a dialog, which the host then owns (other objects add no tab).
    void addDialog(ko::TBase* object);
    void MainPageChange();
    // The dialog made a new form: its tab shows it.
    void onDialogChange(ko::TBase* sender);
    ko::TDialog* dialog(int index) const;
    bool tabShown(int index) const;

    QTabWidget* MainPage;
    QPushButton* btClose;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showForm(int index);
    std::vector<ko::TDialog*> m_dialogs;
};

// "Options"
class TfmOptions : public QWidget {
public:
    explicit TfmOptions(QWidget* parent = nullptr);
    QCheckBox *cbUS, *cbShowReceive, *cbAutodetect, *CheckBoxShowMask;
    Lmedit::TIntEdit* IntEditSizeMask;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBoxRemoteControl, *CheckBoxSilentMode, *CheckBoxDBWizard,
        *CheckBoxCloseProtection;
    QPushButton *Button1, *Button2;
};

// "Advanced"
class TfmAdvanced : public QWidget {
public:
    explicit TfmAdvanced(QWidget* parent = nullptr);
    void fillResolutions();
    void updateFishEyeControls();
    QLabel *Label2, *Label3;
    QComboBox *cbMultiple, *cbAnalyse, *ComboBoxPriority, *cbResolution;
    QPushButton *Button1, *Button3;
    QCheckBox *CheckBoxAxisCalibration, *CheckBoxForce, *CheckBox4;
    Lmedit::TFloatEdit *FloatEdit1, *FloatEdit2, *FloatEdit3;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void resolutionSelect();
    std::unique_ptr<TForceWatch> m_force;
    bool m_shown = false;
};

// "Numerix && Calibration"
class TfmSettingExp : public QWidget {
public:
    explicit TfmSettingExp(QWidget* parent = nullptr);
    void load();
    QLabel* lbNumericFile;
    QPushButton *btDefineNumerix, *btApplyNumerix;
    QCheckBox *cbSizeCalibration, *cbObjectiveCalibration, *cbChlorophylCalibration, *CheckBoxPixelsCorrection;
    QCheckBox *CheckBoxRawPng, *CheckBoxRawJpg, *CheckBoxAnalysed;
};

// "Numeric Constants": made once at start-up, filled at each showing.
class TfmNumericConstants : public QDialog {
public:
    explicit TfmNumericConstants(QWidget* parent = nullptr);
    // Fills the grid from the constants (the form's showing does it).
    void FormShow();
    void btApplyObjectiveClick();
    QTableWidget* GridConstant;
    QPushButton *btApplyObjective, *btClose;

protected:
    void showEvent(QShowEvent* event) override;
};

// "SMTP Logger": made once at start-up; shows the settings when built.
class TfmSMTP : public QWidget {
public:
    explicit TfmSMTP(QWidget* parent = nullptr);
    // The six controls as settings.
    TSmtpSettings fields() const;
    QLineEdit *EditServer, *EditUser, *EditPassword, *EditRecepient;
    Lmedit::TIntEdit* IntEditPort;
    QCheckBox* CheckBoxEnabled;
    QPushButton *Button1, *Button2;
};

// "Update"
class TfmUpdate : public QWidget {
public:
    explicit TfmUpdate(QWidget* parent = nullptr);
    QCheckBox* cbAutomatic;
    QLineEdit* EditURL;
    QPushButton* Button1;
};

// "About"
class TfmAbout : public QDialog {
public:
    explicit TfmAbout(QWidget* owner = nullptr, const std::string& programPath = {});
    // Shift held at a press on a picture: the credits box.
    void ImageAboutMouseDown(Qt::KeyboardModifiers shift);
    QLabel *ImageAbout, *lbName, *lbVersion, *Image1, *LabelCopy;
    QPushButton* Button1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The credits the about box shows on a Shift-click.
extern const char* const kAboutCredits;

}  // namespace verdilux
