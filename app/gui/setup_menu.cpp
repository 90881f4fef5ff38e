/*
 * Connects the Setup and Help actions, looked up by name in the main window, to commands run
 * through runCommand. Settings hosts are filled with page forms, run modally and destroyed, and
 * the registry is flushed after that. Device set-up follows the same order with dialogs chosen by
 * the current camera's class.
 */
#include "app/gui/setup_menu.h"

#include <QAction>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/gui/live_tab.h"
#include "app/gui/main_form.h"
#include "app/gui/settings_forms.h"
#include "app/gui/startup_forms.h"
#include "app/gui/tab_form.h"
#include "app/gui/window_command.h"
#include "app/setup_commands.h"
#include "base/dialog.h"
#include "config/registry.h"
#include "devices/verdilux.h"
#include "gui/cp1252.h"
#include "gui/qt_dialog.h"

namespace verdilux {

namespace {

class TQtSetupView : public TSetupView {
public:
    explicit TQtSetupView(TfmMain& window) : m_window(window) {}
    void setPage(int32_t page, int32_t source) override { m_window.setPage(page, source); }
    void runBadPixels() override {
        // Clicks the page's own button, so the capture starts just as it does for the operator;
        // without a live page nothing happens.
        if (auto* live = dynamic_cast<TLiveTab*>(m_window.tab(pgLive))) live->SpeedButtonBadPixels->click();
    }

private:
    TfmMain& m_window;
};

// Takes ownership of host. The inner scope deletes it before the flush, so settings written while
// the pages are destroyed still reach the file.
void showHost(QDialog* host) {
    {
        std::unique_ptr<QDialog> owned(host);
        owned->exec();
    }
    flushSettings();
}

// Shows nothing when there is no camera or no dialog is made for its class name.
void deviceSetup(TfmMain& window) {
    TVerdilux* camera = GetVerdilux();
    if (!camera) return;
    std::unique_ptr<ko::TDialog> own(ko::createDialog(ko::TBase::shortClassName(camera)));
    if (!own) return;
    auto host = std::make_unique<TfmSetup>(&window);
    own->setObject(camera);
    host->addDialog(own.release());
    // These two forms are optional: a name that yields no form is skipped and the host opens
    // without it.
    for (const char* name : {"DependParameters", "FilterParameters"}) {
        ko::TDialog* d = ko::createForm(name);
        if (!d) continue;
        d->setObject(camera);
        host->addDialog(d);
    }
    host->exec();
    host.reset();
    flushSettings();
}

}  // namespace

void flushSettings() { TRegistry::instance().flush(); }

TfmSettingsView* makeGeneralSettings(TfmMain* window) {
    std::vector<QWidget*> pageForms;
    if (window)
        for (int i = 0; i < window->pageCount(); ++i)
            if (TTabForm* tab = window->tab(i))
                if (QWidget* form = tab->settingsForm()) pageForms.push_back(form);
    return makeGeneralSettings(window, pageForms);
}

// Page order is fixed: options, the given forms, then advanced, update and mail. The mail page is
// a new form, not the shared one from fmSMTP().
TfmSettingsView* makeGeneralSettings(QWidget* parent, const std::vector<QWidget*>& pageForms) {
    auto* host = new TfmSettingsView(parent);
    host->setWindowTitle(QStringLiteral("General"));
    host->addPage(new TfmOptions);
    for (QWidget* form : pageForms) host->addPage(form);
    host->addPage(new TfmAdvanced);
    host->addPage(new TfmUpdate);
    host->addPage(new TfmSMTP);
    return host;
}

void connectSetupMenu(TfmMain& window) {
    TfmMain* w = &window;
    // An action the window lacks is skipped. The handler keeps the pointer name, not a copy, so
    // pass string literals.
    auto on = [w](const char* name, std::function<void()> f) {
        if (QAction* a = w->action(name))
            QObject::connect(a, &QAction::triggered, w, [w, f, name] { runCommand(w, name, f); });
    };
    on("Settings1", [w] { showHost(makeGeneralSettings(w)); });
    on("meColors", [] { TSetupCommands::editColors(); });
    on("meDevice", [w] { deviceSetup(*w); });
    on("Experiment1", [w] {
        auto* host = new TfmSettingsView(w);
        host->setWindowTitle(QStringLiteral("Experiment Settings"));
        host->addPage(new TfmSettingExp);
        showHost(host);
    });
    on("NumericConstants1", [w] {
        // The shared form stays alive after exec(); the local one is destroyed before the flush.
        if (TfmNumericConstants* shared = fmNumericConstants()) {
            shared->exec();
        } else {
            TfmNumericConstants own(w);
            own.exec();
        }
        flushSettings();
    });
    on("SizeCalibration1", [w] { sizeCalibrationClick(*w); });
    on("meLightCalibration", [w] { lightCalibrationClick(*w); });
    on("meNDVICalibration", [w] { ndviCalibrationClick(*w); });
    on("IRCalibration", [w] { irCalibrationClick(*w); });
    on("BadPixelCorrection1", [w] {
        TQtSetupView view(*w);
        TSetupCommands(view).badPixelCorrection();
    });
    on("About1", [] {
        TfmAbout about;
        about.exec();
    });
}

}  // namespace verdilux
