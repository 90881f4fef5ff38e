// The two small dialogs a running script asks the operator through: the
// bar code read as text ended by Enter ("Capture Bar Code") and how often
// and with which delay a measurement is repeated ("Settings"). What they
// answer is decided by the rules of app/preprocess/display_rules.h.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <utility>

class QLineEdit;
class QPushButton;
class QGroupBox;

namespace Lmedit {
class TIntEdit;
}

namespace verdilux {

class TfmBarCode : public QDialog {
public:
    explicit TfmBarCode(QWidget* parent = nullptr);

    // The edit's text, in Windows-1252.
    std::string getBarCode() const;

    QLineEdit* edBarCode;
    QPushButton* Button2;

protected:
    // The edit takes the input focus.
    void showEvent(QShowEvent* event) override;
    // Enter in the edit closes the dialog with OK.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TfmMultiple : public QDialog {
public:
    explicit TfmMultiple(QWidget* parent = nullptr);

    // (repeat count, delay in seconds) after OK, nothing after Cancel.
    std::optional<std::pair<int32_t, int32_t>> answer(bool ok);

    QGroupBox* gbParams;
    Lmedit::TIntEdit* edRepeatCount;
    Lmedit::TIntEdit* edRepeatDelay;
    QPushButton* Button1;
    QPushButton* Button2;
};

// Shown modally over the parent: the bar code on OK, nothing on Cancel.
std::optional<std::string> readBarCode(QWidget* parent);
// Shown modally over the parent: (count, delay) on "Ok", nothing on Cancel.
std::optional<std::pair<int32_t, int32_t>> askRepeatParams(QWidget* parent);

}  // namespace verdilux
