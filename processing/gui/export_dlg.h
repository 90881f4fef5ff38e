// The export forms and the Qt side of the export questions
// (`TExportAsk`): "Export kinetics" (TdlgExport), "Export Numeric"
// (TdlgExportNumeric), the text and "*.fimg" file dialogs and the
// replace question. The GUI program installs a `TQtExportAsk` with
// `setExportAsk`.
#pragma once

#include <QDialog>
#include <string>

#include "processing/exports.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace verdilux {

// What the forms decide, apart from the widgets.
// "Which Data": index 0 "All Data", 1 "Visible Data Only".
inline bool allDataOf(int dataSetIndex) { return dataSetIndex == 0; }
// The numeric form's three controls as the exports' choice.
TNumericChoice numericChoiceOf(int dataSetIndex, int objectSetIndex, bool deviation);

// A radio group of two or more items, one of them selected.
class TRadioGroup {
public:
    TRadioGroup(QWidget* parent, const QString& name, const QString& caption, const QStringList& items, int x, int y,
                int w, int h);
    int itemIndex() const;
    void setItemIndex(int index);
    QGroupBox* box;
    std::vector<QRadioButton*> items;
};

class TdlgExport : public QDialog {
public:
    TdlgExport();
    ~TdlgExport() override;

    TRadioGroup ExpDataSet;
    QPushButton* btOk;
    QPushButton* btCancel;
    // Set by Ok: the chosen file (empty when its dialog was cancelled) and
    // whether every area is written.
    std::string FileName;
    bool AllData = false;

private:
    void btOkClick();
};

class TdlgExportNumeric : public QDialog {
public:
    TdlgExportNumeric();
    ~TdlgExportNumeric() override;

    TNumericChoice choice() const;

    TRadioGroup ExpDataSet;
    TRadioGroup ExpObjectSet;
    QCheckBox* CheckBoxSO;
    QPushButton* btOk;
    QPushButton* btCancel;
};

class TQtExportAsk : public TExportAsk {
public:
    explicit TQtExportAsk(QWidget* parent = nullptr) : parent(parent) {}
    bool askKinetics(bool& allData, std::string& fileName) override;
    bool askNumeric(TNumericChoice& choice) override;
    bool chooseTextFile(std::string& path) override;
    bool chooseFimgFile(std::string& path) override;
    bool askYesNo(const std::string& text) override;

private:
    QWidget* parent;
};

}  // namespace verdilux
