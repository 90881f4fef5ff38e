// The calibrations' forms and the Qt side of their questions: the size
// dialog "Size Calibration" (`TdlgSizeCalibration`), the temperature dialog
// "IR Calibration" (`TIRDlg`), the progress window "Progress"
// (`TfmProgress2`), and `TQtCalibrationPrompts` / `TQtCalibrationProgress`,
// which the Setup menu hands to the calibration commands
// (processing/calibration_commands.h).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "processing/calibration_prompts.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace Lmedit {
class TFloatEdit;
}

namespace verdilux {

class TdlgSizeCalibration : public QDialog {
public:
    explicit TdlgSizeCalibration(QWidget* parent = nullptr);
    // The plate's pixel count.
    void setNumber(int32_t pixels);
    // The typed area, held in [1, 10000].
    double getValue();

    QLabel* Label1;
    QLabel* lbSize;
    QFrame* Bevel1;
    QLabel* Label3;
    Lmedit::TFloatEdit* edArea;
    QPushButton* btOk;
    QPushButton* btCancel;
};

class TIRDlg : public QDialog {
public:
    explicit TIRDlg(QWidget* parent = nullptr);
    double getTemperature();

    QLabel* Label1;
    QLabel* Label2;
    Lmedit::TFloatEdit* FloatEdit1;
    QPushButton* Button1;
    QPushButton* Button2;
};

// A text line, a progress bar and Cancel; without a close box. Shown
// modally, Cancel ends it with Rejected.
class TfmProgress2 : public QDialog {
public:
    explicit TfmProgress2(QWidget* parent = nullptr);
    // Both repaint at once, so they show while the main thread is busy.
    void setText(const std::string& text);
    void setPosition(int32_t position);

    QProgressBar* ProgressBar;
    QLabel* lbWhat;
    QPushButton* btnCancel;
};

class TQtCalibrationPrompts : public TCalibrationPrompts {
public:
    explicit TQtCalibrationPrompts(QWidget* parent = nullptr);
    ~TQtCalibrationPrompts() override;

    bool askOkCancel(const std::string& text) override;
    void showInfo(const std::string& text) override;
    void showError(const std::string& text) override;
    bool askPlateArea(int32_t pixels, double& area) override;
    bool askTemperature(int32_t pass, double& temperature) override;
    // Through `chooseLightWith` (the main window's light chooser); Cancel
    // without one.
    bool chooseLight(const TDeviceInfo& mode, int32_t& index) override;

    std::function<bool(const TDeviceInfo& mode, int32_t& index)> chooseLightWith;

private:
    QWidget* m_parent;
    // one temperature dialog for both passes: the second shows the first's text
    std::unique_ptr<TIRDlg> m_temperature;
};

class TQtCalibrationProgress : public TCalibrationProgress {
public:
    explicit TQtCalibrationProgress(QWidget* parent = nullptr);
    ~TQtCalibrationProgress() override;

    void setText(const std::string& text) override;
    void setPosition(int32_t percent) override;
    bool showModal() override;
    void closeOk() override;

    TfmProgress2* form() const { return m_form.get(); }

private:
    std::unique_ptr<TfmProgress2> m_form;
    bool m_closed = false;
};

}  // namespace verdilux
