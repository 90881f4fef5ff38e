/*
 * Builds the settings windows for screenshots by name, with nothing able to block on a box.
 * `makeSettingsShot` first installs a silent prompt, then matches the name against a chain of
 * comparisons and returns a new form. The two host windows get one sample page each, so that they
 * have a tab to show. `settingsShots` is the list `isSettingsShot` searches; it and the chain are
 * kept in step by hand.
 */
#include "app/gui/settings_shots.h"

#include <QDialog>
#include <QLabel>
#include <algorithm>

#include "app/gui/setting_analyse_form.h"
#include "app/gui/settings_forms.h"
#include "app/gui/setup_menu.h"
#include "base/dialog.h"

namespace verdilux {

namespace {

// Answers every box with OK, showing nothing.
class TQuietPrompt : public TSettingsPrompt {
public:
    // False means no file was chosen; the string is left as it came.
    bool chooseFile(const TFileChoice&, std::string&) override { return false; }
    bool confirm(const std::string&) override { return true; }
    void information(const std::string&) override {}
    void error(const std::string&) override {}
};

// A device dialog with a small form of its own, for the set-up host.
class TSampleDeviceDialog : public ko::TDialog {
public:
    // The label is a child of the form, so deleting the form deletes it too.
    TSampleDeviceDialog() : m_form(std::make_unique<QDialog>()) {
        m_form->setWindowTitle(QStringLiteral("Camera"));
        m_form->resize(300, 200);
        auto* text = new QLabel(QStringLiteral("The camera's own settings page."), m_form.get());
        text->move(12, 12);
    }
    void setObject(ko::TBase*) override {}
    ko::TBase* getObject() override { return nullptr; }
    bool execute() override { return false; }
    ko::TFormHandle getForm() override { return m_form.get(); }

private:
    std::unique_ptr<QDialog> m_form;
};

}  // namespace

// A name added here needs its own branch in `makeSettingsShot`, else it passes `isSettingsShot`
// and still yields null.
const std::vector<std::string>& settingsShots() {
    static const std::vector<std::string> names = {"General",     "TfmSettingsView",     "TfmSetup", "TfmOptions",
                                                   "TfmAdvanced", "TfmSettingExp",       "TfmSMTP",  "TfmUpdate",
                                                   "fmAbout",     "TfmNumericConstants"};
    return names;
}

bool isSettingsShot(const std::string& name) {
    const auto& n = settingsShots();
    return std::find(n.begin(), n.end(), name) != n.end();
}

QWidget* makeSettingsShot(const std::string& name) {
    // Static because the prompt stays installed after the return, when the form may still ask
    // through it.
    static TQuietPrompt quiet;
    setSettingsPrompt(&quiet);
    // with the Result page's settings as the main window adds them
    if (name == "General") return makeGeneralSettings(nullptr, {new TfmSettingAnalyse});
    if (name == "TfmSettingsView") {
        auto* host = new TfmSettingsView;
        host->setWindowTitle(QStringLiteral("Experiment Settings"));
        host->addPage(new TfmSettingExp);
        return host;
    }
    if (name == "TfmSetup") {
        auto* host = new TfmSetup;
        host->addDialog(new TSampleDeviceDialog);
        return host;
    }
    if (name == "TfmOptions") return new TfmOptions;
    if (name == "TfmAdvanced") return new TfmAdvanced;
    if (name == "TfmSettingExp") return new TfmSettingExp;
    if (name == "TfmSMTP") return new TfmSMTP;
    if (name == "TfmUpdate") return new TfmUpdate;
    if (name == "fmAbout") return new TfmAbout;
    if (name == "TfmNumericConstants") return new TfmNumericConstants;
    // Reached for an unlisted name; the quiet prompt is installed even then.
    return nullptr;
}

}  // namespace verdilux
