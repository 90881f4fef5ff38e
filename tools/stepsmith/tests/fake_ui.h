// A wizard dialog without widgets for the tests: edits keep their text the
// way the numeric edit controls do, a check box set from code raises its
// click event as the original's class library did, and "showing" the dialog
// runs a script that types, leaves fields and presses the buttons.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "controls/edit_value.h"
#include "tools/stepsmith/wzd_file.h"

// Stands for either an edit or a check box: it carries the state of both, and the kind of the
// layout item decides which one is used. It refers to the file and the variable without owning
// them, so both must outlive it.
class FakeControl : public TWzdControl {
public:
    FakeControl(TWzdFile& file, TWzdVariable& variable, bool integer)
        : file(file), variable(variable), edit(integer) {}

    double editValue() override { return double(edit.GetValue()); }
    void setEditValue(double value) override { edit.SetValue(value); }
    bool checked() override { return box; }
    void setChecked(bool value) override {
        // The new state is stored before the click, so the triggers see it. Setting the same state
        // again raises nothing, which also ends the chain when a trigger sets its own box.
        const bool changed = box != value;
        box = value;
        if (changed) click();
    }

    // The events the dialog forwards to the triggers.
    void click() {
        if (!variable.triggers.empty()) file.runTriggers(this);
    }
    // Leaves the field entered: no trigger runs until leave() is called.
    void type(const std::string& text) {
        edit.enter();
        edit.setText(text);
    }
    void leave() {
        // The edit finishes its input first, so the triggers work with the state after leaving the
        // field.
        edit.exit();
        if (!variable.triggers.empty()) file.runTriggers(this);
    }

    TWzdFile& file;
    TWzdVariable& variable;
    Lmedit::TNumericEditValue edit;
    bool box = false;
};

class FakeDialog : public TWzdDialog {
public:
    FakeDialog(TWzdFile& file, std::function<bool(FakeDialog&)> script) : file(file), script(std::move(script)) {}

    // The script's answer plays the user's OK (true) or Cancel (false); without a script the
    // dialog counts as cancelled.
    bool showModal() override {
        ++shown;
        return script ? script(*this) : false;
    }
    void showError(const std::string& text) override { errors.push_back(text); }

    // True when the dialog may close with OK.
    bool pressOk() {
        // The file's close query can only veto: the answer starts as true and stays so unless the
        // query clears it.
        bool canClose = true;
        file.dialogCloseQuery(true, canClose);
        return canClose;
    }
    // The name must belong to a variable that has a control, since neither pointer is checked. The
    // cast holds because FakeUi builds nothing but FakeControls.
    FakeControl& control(const std::string& name) { return *static_cast<FakeControl*>(file.findVariable(name)->control); }

    TWzdFile& file;
    std::function<bool(FakeDialog&)> script;
    // The dialog owns the controls; the variables keep plain pointers to them, valid only while
    // the dialog lives.
    std::vector<std::unique_ptr<FakeControl>> controls;
    std::vector<std::string> errors;
    int shown = 0;
};

class FakeUi : public TWzdUi {
public:
    TWzdMetrics metrics() override {
        TWzdMetrics m;
        // A fixed 6 pixels per byte keeps the layout independent of fonts: "abc" is 18 wide.
        m.textWidth = [](const std::string& s) { return int32_t(6 * s.size()); };
        return m;
    }
    std::unique_ptr<TWzdDialog> build(TWzdFile& file, const TWzdLayout& layout) override {
        // The dialog gets a copy of the script, so a later change affects only dialogs built
        // afterwards.
        auto dialog = std::make_unique<FakeDialog>(file, script);
        for (const auto& box : layout.boxes)
            for (const auto& item : box.items) {
                if (item.kind == TWzdLayout::Item::LABEL) continue;
                TWzdVariable& v = *item.variable;
                auto c = std::make_unique<FakeControl>(file, v, item.kind == TWzdLayout::Item::INT_EDIT);
                if (item.kind == TWzdLayout::Item::CHECK_BOX) {
                    // Set directly and not through setChecked, so that building raises no click
                    // while other controls do not exist yet.
                    c->box = v.value == 1;
                } else if (item.kind == TWzdLayout::Item::INT_EDIT) {
                    // Limits and value of an integer edit are rounded with halves going up: 2.5
                    // becomes 3, -2.5 becomes -2.
                    c->edit.SetMinValue(std::floor(v.minimum + 0.5));
                    c->edit.SetMaxValue(std::floor(v.maximum + 0.5));
                    c->edit.SetValue(std::floor(v.value + 0.5));
                    c->edit.CheckRange = true;
                } else {
                    c->edit.SetMinValue(v.minimum);
                    c->edit.SetMaxValue(v.maximum);
                    c->edit.SetValue(v.value);
                    c->edit.CheckRange = true;
                }
                // The pointer stays valid after the move below, which hands over ownership but
                // leaves the control in place.
                v.control = c.get();
                dialog->controls.push_back(std::move(c));
            }
        last = dialog.get();
        return dialog;
    }

    std::function<bool(FakeDialog&)> script;
    FakeDialog* last = nullptr;
};
