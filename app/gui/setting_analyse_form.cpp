/*
 * Ties check boxes and radio buttons to boolean configuration variables. The constructor builds
 * the controls, fills them from the variables under a stop guard and only then connects the click
 * handlers. Each handler first asks eventsStopped and then writes one variable. The two mode
 * buttons share a single variable and can be used only while the separate view is checked.
 */
#include "app/gui/setting_analyse_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/gui/window_command.h"
#include "base/stop_event.h"
#include "config/typed_vars.h"

namespace verdilux {

namespace {

// The variable is looked up by name at each write, so the page holds no pointer into the
// configuration.
void writeBool(const char* name, bool value) { ko::getBoolVar(name)->set(value); }

}  // namespace

TfmSettingAnalyse::TfmSettingAnalyse(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfmSettingAnalyse"));
    setWindowTitle(QStringLiteral("Result"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    layout->addWidget(group);
    auto* inner = new QVBoxLayout(group);
    // Takes the member pointer by reference, so one call creates the box, stores it and appends
    // it. The order of the calls is the order on the page.
    auto box = [&](QCheckBox*& b, const char* name, const char* caption) {
        b = new QCheckBox(QString::fromLatin1(caption), group);
        b->setObjectName(QString::fromLatin1(name));
        inner->addWidget(b);
    };
    box(cbSeparate, "cbSeparate", "Separate View Numeric");
    auto* modes = new QButtonGroup(this);
    rbFrameMode = new QRadioButton(QStringLiteral("Frame Mode"), group);
    rbFrameMode->setObjectName(QStringLiteral("rbFrameMode"));
    rbAvgMode = new QRadioButton(QStringLiteral("Avg Mode"), group);
    rbAvgMode->setObjectName(QStringLiteral("rbAvgMode"));
    modes->addButton(rbFrameMode);
    modes->addButton(rbAvgMode);
    inner->addWidget(rbFrameMode);
    inner->addWidget(rbAvgMode);
    box(cbEditCheckPoint, "cbEditCheckPoint", "Edit CheckPoint");
    box(cbShowSelect, "cbShowSelect", "Show Selected Only");
    box(cbOptimizeHistogram, "cbOptimizeHistogram", "Optimize Histogram");
    box(cbOptimalRange, "cbOptimalRange", "Optimal Range");
    box(cbDispersion, "cbDispersion", "Standard deviation");
    resize(308, 135);

    {
        // every switch shows its variable; none writes back while filling
        ko::STOP_EVENT guard;
        cbSeparate->setChecked(ko::getBoolValue("cfg.analyse.separate"));
        // One variable drives both radio buttons: true checks Avg Mode, false checks Frame Mode,
        // so one of them is checked from the start.
        const bool avg = ko::getBoolValue("cfg.analyse.avg-mode");
        rbAvgMode->setChecked(avg);
        rbFrameMode->setChecked(!avg);
        cbEditCheckPoint->setChecked(ko::getBoolValue("cfg.analyse.edit-checkpoint-enabled"));
        cbShowSelect->setChecked(ko::getBoolValue("cfg.analyse.show-only-select"));
        cbOptimizeHistogram->setChecked(ko::getBoolValue("cfg.analyse.optimize-histogram"));
        cbOptimalRange->setChecked(ko::getBoolValue("cfg.analyse.optimal-range"));
        cbDispersion->setChecked(ko::getBoolValue("cfg.analyse.standard-deviation"));
    }
    // setChecked does not emit clicked, so the handler that normally updates the mode buttons has
    // not run while filling.
    updateModeButtons();

    // clicks only: a switch set by code writes nothing
    connectCommand(cbSeparate, &QCheckBox::clicked, this, [this] {
        if (ko::eventsStopped()) return;
        // The mode buttons are brought in line before the variable is written, so code that reacts
        // to the write finds the page consistent.
        updateModeButtons();
        writeBool("cfg.analyse.separate", cbSeparate->isChecked());
    });
    // Both buttons run the same handler, which reads only rbAvgMode. A click on Frame Mode has
    // unchecked it by then, so false is written.
    for (QRadioButton* b : {rbFrameMode, rbAvgMode})
        connectCommand(b, &QRadioButton::clicked, this, [this] {
            if (ko::eventsStopped()) return;
            writeBool("cfg.analyse.avg-mode", rbAvgMode->isChecked());
        });
    const std::pair<QCheckBox*, const char*> plain[] = {{cbEditCheckPoint, "cfg.analyse.edit-checkpoint-enabled"},
                                                        {cbShowSelect, "cfg.analyse.show-only-select"},
                                                        {cbOptimizeHistogram, "cfg.analyse.optimize-histogram"},
                                                        {cbOptimalRange, "cfg.analyse.optimal-range"},
                                                        {cbDispersion, "cfg.analyse.standard-deviation"}};
    // The pair is copied into the closure by name, since C++17 lambdas cannot capture structured
    // bindings directly. The names are string literals and stay valid after the local table is
    // gone.
    for (auto [b, name] : plain)
        connectCommand(b, &QCheckBox::clicked, this, [b = b, name = name] {
            if (ko::eventsStopped()) return;
            writeBool(name, b->isChecked());
        });
}

// Only the enabled state changes. The checked mode is kept while greyed out and applies again when
// the separate view comes back.
void TfmSettingAnalyse::updateModeButtons() {
    rbAvgMode->setEnabled(cbSeparate->isChecked());
    rbFrameMode->setEnabled(cbSeparate->isChecked());
}

}  // namespace verdilux
