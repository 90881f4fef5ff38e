/*
 * Puts a wizard's variables on screen as Qt widgets and passes what the user does back to the
 * wizard file, which makes the decisions. The file first asks TQtWzdUi for text measures, then has
 * it build a dialog from the finished layout. Each edit or check box is wrapped in a
 * TQtWzdControl, through which the file reads and sets values without knowing Qt. Events of
 * variables with triggers go to triggerRun() and the OK button to okClick(); both turn exceptions
 * into one reported message and leave the dialog open. m_reporting blocks both while that message
 * is up.
 */
#include "tools/stepsmith/gui/wizard_form.h"

#include <QCheckBox>
#include <algorithm>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <exception>
#include <functional>

#include "gui/command_failure.h"
#include "gui/cp1252.h"
#include "gui/numeric_edit.h"
#include "gui/qt_dialog.h"

namespace {

// Integer fields hold 32 bits; a wizard's bounds may lie beyond.
int32_t toInt32(double v) {
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the cast, where it would be undefined. Values in range lose their fraction toward
    // zero: 2.9 gives 2.
    if (!(v >= -2147483648.0)) return INT32_MIN;
    if (v > 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2. Bounds beyond 32 bits end at the nearest
// limit.
int32_t rounded(double v) { return toInt32(std::floor(v + 0.5)); }

// The exit event of a check box: focus moving to another control of the
// dialog (not the dialog losing the active window to a message box).
class ExitFilter : public QObject {
public:
    // The parent owns the filter. It is the watched check box itself, so the two go together.
    ExitFilter(QObject* parent, std::function<void()> onExit) : QObject(parent), m_onExit(std::move(onExit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Opening a message box or a popup also takes the focus away, but the user has not
            // left the control; a run from there could raise a second error on top of the first.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) m_onExit();
        }
        // The base class returns false, so the check box still handles the event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onExit;
};

QRect rectOf(const TWzdRect& r) { return QRect(r.left, r.top, r.width, r.height); }

// The form the dialog is measured and shown with.
void setupWizardForm(QDialog* form, const TWzdLayout& layout) {
    ko::setupForm(form, ko::fromCp1252(layout.caption), layout.clientWidth, layout.clientHeight);
}

}  // namespace

// ------------------------------------------------------------------ controls

double TQtWzdControl::editValue() {
    // Each constructor sets exactly one of the three pointers, and that one decides the kind. A
    // check box has no number and reads as 0; its state goes through checked().
    if (m_int) return m_int->GetValue();
    if (m_real) return double(m_real->GetValue());
    return 0;
}

void TQtWzdControl::setEditValue(double value) {
    // The integer edit takes 32 bits, so a trigger result such as 3e9 is stored as 2147483647. On
    // a check box neither line applies and nothing happens.
    if (m_int) m_int->SetValue(toInt32(value));
    if (m_real) m_real->SetValue(value);
}

bool TQtWzdControl::checked() { return m_box && m_box->isChecked(); }

void TQtWzdControl::setChecked(bool value) {
    // Triggers answer the box's clicks, which only the user makes.
    if (m_box) m_box->setChecked(value);
}

QWidget* TQtWzdControl::widget() const {
    if (m_int) return m_int;
    if (m_real) return m_real;
    return m_box;
}

// ------------------------------------------------------------------ ui

TWzdMetrics TQtWzdUi::metrics() {
    // The probe gets the same form setup as the real dialog, so texts are measured in the font
    // they will be shown in.
    QDialog probe;
    ko::setupForm(&probe, QString(), 1, 1);
    const QFont font = probe.font();
    TWzdMetrics m;
    // The font is captured by value, because the function is called after the probe dialog has
    // been destroyed.
    m.textWidth = [font](const std::string& text) {
        return int32_t(QFontMetrics(font).horizontalAdvance(ko::fromCp1252(text)));
    };
    // the style's box and gap beside a caption, where wider than the usual
    QCheckBox box(QStringLiteral("X"), &probe);
    // Taking the caption's width from the size hint leaves the box and gap: a hint of 30 with an X
    // of 9 gives 21. The preset value stays if it is larger.
    m.checkWidth = std::max(m.checkWidth, box.sizeHint().width() - QFontMetrics(font).horizontalAdvance(QStringLiteral("X")));
    return m;
}

std::unique_ptr<TWzdDialog> TQtWzdUi::build(TWzdFile& file, const TWzdLayout& layout) {
    return std::make_unique<TQtWzdDialog>(file, layout);
}

// ------------------------------------------------------------------ dialog

TQtWzdDialog::TQtWzdDialog(TWzdFile& file, const TWzdLayout& layout) : m_file(file), m_form(new QDialog) {
    m_form->setObjectName("WizardForm");
    setupWizardForm(m_form.get(), layout);
    int n = 0;
    for (const TWzdLayout::Box& box : layout.boxes) {
        auto* group = new QGroupBox(ko::fromCp1252(box.caption), m_form.get());
        // Names count from 1 in layout order, so the first box is Group1.
        group->setObjectName(QStringLiteral("Group%1").arg(++n));
        group->setGeometry(rectOf(box.rect));
        addControls(box, group);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), m_form.get());
    ok->setObjectName("btOk");
    ok->setGeometry(rectOf(layout.ok));
    // Enter in the dialog then presses OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_form.get());
    cancel->setObjectName("btCancel");
    cancel->setGeometry(rectOf(layout.cancel));
    // With the form as context object, Qt drops these connections when the form is destroyed, so
    // the captured pointer is not used after that.
    QObject::connect(ok, &QPushButton::clicked, m_form.get(), [this] { okClick(); });
    QObject::connect(cancel, &QPushButton::clicked, m_form.get(), [this] { m_form->reject(); });
}

TQtWzdDialog::~TQtWzdDialog() {
    // The variables still point at their controls: nothing may reach them
    // once the widgets are gone.
    for (const auto& g : m_file.groups())
        for (const auto& v : g->variables) v->control = nullptr;
}

void TQtWzdDialog::addControls(const TWzdLayout::Box& box, QWidget* parent) {
    for (const TWzdLayout::Item& item : box.items) {
        TWzdVariable& v = *item.variable;
        const QString name = QString::fromStdString(v.name);
        if (item.kind == TWzdLayout::Item::LABEL) {
            auto* label = new QLabel(ko::fromCp1252(item.caption), parent);
            label->setObjectName("lb_" + name);
            label->setGeometry(rectOf(item.rect));
            // A label has no value and no events, so it gets no control object; the form's widget
            // tree owns it.
            continue;
        }
        std::unique_ptr<TQtWzdControl> control;
        const bool triggers = !v.triggers.empty();
        if (item.kind == TWzdLayout::Item::CHECK_BOX) {
            auto* box = new QCheckBox(ko::fromCp1252(item.caption), parent);
            box->setGeometry(rectOf(item.rect));
            // Only a value of exactly 1 shows as checked. The state is set before the handlers are
            // attached, so filling the dialog starts no trigger run.
            box->setChecked(v.value == 1);
            box->setEnabled(!v.readOnly);
            control = std::make_unique<TQtWzdControl>(box);
            if (triggers) {
                TQtWzdControl* c = control.get();
                // Uses clicked, not toggled: toggled would also fire when a trigger sets the box
                // through setChecked(), and so start a run inside the run in progress.
                QObject::connect(box, &QCheckBox::clicked, box, [this, c] { triggerRun(c); });
                box->installEventFilter(new ExitFilter(box, [this, c] { triggerRun(c); }));
            }
        } else {
            Lmedit::TNumericEdit* edit;
            if (item.kind == TWzdLayout::Item::INT_EDIT) {
                auto* e = new Lmedit::TIntEdit(parent);
                // Bounds and value go through rounded(), since the variable holds them as doubles:
                // a minimum of 4.6 becomes 5.
                e->SetMinValue(rounded(v.minimum));
                e->SetMaxValue(rounded(v.maximum));
                e->SetValue(rounded(v.value));
                control = std::make_unique<TQtWzdControl>(e);
                edit = e;
            } else {
                auto* e = new Lmedit::TFloatEdit(parent);
                e->SetMinValue(v.minimum);
                e->SetMaxValue(v.maximum);
                e->SetValue(v.value);
                control = std::make_unique<TQtWzdControl>(e);
                edit = e;
            }
            edit->setGeometry(rectOf(item.rect));
            edit->setReadOnly(v.readOnly);
            edit->SetCheckRange(true);
            if (triggers) {
                TQtWzdControl* c = control.get();
                // Entering, leaving and clicking each start a run of their own, so a single visit
                // to a field can run its triggers several times.
                edit->OnEnter = [this, c] { triggerRun(c); };
                edit->OnExit = [this, c] { triggerRun(c); };
                edit->OnClick = [this, c] { triggerRun(c); };
            }
        }
        // The name is more than a label for lookups: triggerRun() builds the reported command from
        // it, so count gives countClick.
        control->widget()->setObjectName(name);
        v.control = control.get();
        // Only the owning pointer moves. The control stays at its address when the vector grows,
        // so the variable and the lambdas above can keep plain pointers to it.
        m_controls.push_back(std::move(control));
    }
}

void TQtWzdDialog::triggerRun(TQtWzdControl* control) {
    // While an error is on screen the dialog's controls wait.
    if (m_reporting) return;
    // Qt does not support exceptions passing through its event handling, so they have to end here.
    try {
        m_file.runTriggers(control);
    } catch (const std::exception& e) {
        report(control->widget()->objectName().toStdString() + "Click", e.what());
    }
}

void TQtWzdDialog::okClick() {
    if (m_reporting) return;
    bool canClose = true;
    try {
        // The check can refuse the close through canClose, or throw; either way the dialog stays
        // open with the user's input.
        m_file.dialogCloseQuery(true, canClose);
    } catch (const std::exception& e) {
        showError(e.what());
        canClose = false;
    }
    if (canClose) m_form->accept();
}

// Cancel, Escape and closing the window end in reject() and so give false; accept() is called only
// from okClick().
bool TQtWzdDialog::showModal() { return m_form->exec() == QDialog::Accepted; }

// The file shows its errors from the check that OK runs.
void TQtWzdDialog::showError(const std::string& text) { report("btOkClick", text); }

void TQtWzdDialog::report(const std::string& what, const std::string& text) {
    // Set before the box opens, because opening it already moves the focus and can raise exit
    // events on the controls.
    m_reporting = true;
    verdilux::reportCommandFailure(m_form.get(), what, text);
    m_reporting = false;
}
