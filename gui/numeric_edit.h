// Single-line edit fields for an integer (`TIntEdit`) and a real number
// (`TFloatEdit`). They refuse keys that cannot belong to a number, give the
// text as a number through `GetValue`, can clamp it into [MinValue,
// MaxValue] (`CheckRange`) and rewrite the text in its normal form when the
// focus leaves, before the owner's exit handler runs. What they do with the
// text is `Lmedit::TNumericEditValue` (controls/edit_value.h); the widget
// keeps the line edit's text and that value's text the same.
#pragma once

#include <QLineEdit>
#include <cstdint>
#include <functional>

#include "controls/edit_value.h"

namespace Lmedit {

class TNumericEdit : public QLineEdit {
public:
    bool CheckRange() const { return m_value.CheckRange; }
    void SetCheckRange(bool on) { m_value.CheckRange = on; }

    // The owner's events. OnKeyPress receives each character the field
    // accepts and may drop it by setting it to 0. OnEnter and OnExit follow
    // focus moves inside the window (not the window's own activation);
    // OnExit sees the normalised text.
    std::function<void(char& key)> OnKeyPress;
    std::function<void()> OnEnter;
    std::function<void()> OnExit;
    std::function<void()> OnClick;

    virtual bool IsValidChar(char key) const = 0;

protected:
    TNumericEdit(QWidget* parent, bool integer);

    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // Enter as the character the owner sees; 0 drops it.
    virtual char enterKey() const { return '\r'; }

    // The text into the value and back (the value may rewrite it).
    void pull();
    void push();

    TNumericEditValue m_value;
};

class TIntEdit : public TNumericEdit {
public:
    explicit TIntEdit(QWidget* parent = nullptr) : TNumericEdit(parent, true) {}

    int32_t GetValue();
    void SetValue(int32_t value);
    int32_t MinValue() const { return int32_t(m_value.MinValue()); }
    int32_t MaxValue() const { return int32_t(m_value.MaxValue()); }
    void SetMinValue(int32_t value);
    void SetMaxValue(int32_t value);

    bool IsValidChar(char key) const override { return isValidIntChar(key); }
};

class TFloatEdit : public TNumericEdit {
public:
    explicit TFloatEdit(QWidget* parent = nullptr) : TNumericEdit(parent, false) {}

    long double GetValue();
    void SetValue(long double value);
    long double MinValue() const { return m_value.MinValue(); }
    long double MaxValue() const { return m_value.MaxValue(); }
    void SetMinValue(long double value);
    void SetMaxValue(long double value);

    bool IsValidChar(char key) const override { return isValidRealChar(key); }

protected:
    // Owners of real fields see Enter as the character 1.
    char enterKey() const override { return 1; }
};

}  // namespace Lmedit
