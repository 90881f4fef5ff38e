// The wizard's input dialog on Qt: `TQtWzdUi` builds it from the layout that
// `TWzdFile` computes (group boxes, labels, integer and real edits, check
// boxes, OK and Cancel) and wires the controls of variables with triggers to
// `TWzdFile::runTriggers`. Everything the dialog decides is in TWzdFile.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "tools/stepsmith/wzd_file.h"

class QCheckBox;
class QPushButton;

namespace Lmedit {
class TIntEdit;
class TFloatEdit;
}  // namespace Lmedit

// The dialog's font (the program's form font) decides the label widths.
class TQtWzdUi : public TWzdUi {
public:
    TWzdMetrics metrics() override;
    std::unique_ptr<TWzdDialog> build(TWzdFile& file, const TWzdLayout& layout) override;
};

// A displayed variable's control: an integer or real edit or a check box.
class TQtWzdControl : public TWzdControl {
public:
    explicit TQtWzdControl(Lmedit::TIntEdit* edit) : m_int(edit) {}
    explicit TQtWzdControl(Lmedit::TFloatEdit* edit) : m_real(edit) {}
    explicit TQtWzdControl(QCheckBox* box) : m_box(box) {}

    double editValue() override;
    void setEditValue(double value) override;
    bool checked() override;
    // Sets the state without a click: no trigger run starts from here.
    void setChecked(bool value) override;

    QWidget* widget() const;

private:
    Lmedit::TIntEdit* m_int = nullptr;
    Lmedit::TFloatEdit* m_real = nullptr;
    QCheckBox* m_box = nullptr;
};

class TQtWzdDialog : public TWzdDialog {
public:
    TQtWzdDialog(TWzdFile& file, const TWzdLayout& layout);
    ~TQtWzdDialog() override;

    bool showModal() override;
    void showError(const std::string& text) override;

    QDialog* form() const { return m_form.get(); }

private:
    void addControls(const TWzdLayout::Box& box, QWidget* parent);
    // The controls' enter, exit and click events: a trigger run, whose
    // error is shown and leaves the dialog open.
    void triggerRun(TQtWzdControl* control);
    void okClick();
    // A failure told to the person and logged, once; the controls wait
    // while its box is up.
    void report(const std::string& what, const std::string& text);

    TWzdFile& m_file;
    std::unique_ptr<QDialog> m_form;
    std::vector<std::unique_ptr<TQtWzdControl>> m_controls;
    bool m_reporting = false;
};
