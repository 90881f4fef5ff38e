#include "app/main_startup.h"

#include <exception>

#include "app/main_window.h"
#include "app/startup.h"
#include "base/error_show.h"
#include "base/exception.h"
#include "base/logger.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

// A variable's value change, as the variable tree reports it.
constexpr uint8_t kValueChanged = 3;

void protocolsChanged(void* object, ko::TBase* sender) {
    static_cast<TMainStartup*>(object)->onProtocolsChanged(sender);
}

TProtocolManager::TListener protocolListener(TMainStartup* self) { return {self, &protocolsChanged}; }

}  // namespace

TMainStartup::TMainStartup(TStartupView& view, TMainCommands& commands, TMainListeners listeners,
                           TStartupServer server)
    : view(view), commands(commands), listeners(listeners), server(std::move(server)) {}

TMainStartup::~TMainStartup() = default;

void TMainStartup::activate() {
    if (!m_pending) return;
    // cleared first: a start-up that raises is not tried again
    m_pending = false;
    startup();
}

void TMainStartup::onProtocolsChanged(ko::TBase*) { view.updateControls(); }

void TMainStartup::onMultipleChanged() { view.updateControls(); }

void TMainStartup::onDbWizardChanged(uint8_t event, void*) {
    if (event == kValueChanged) view.updateControls();
}

void TMainStartup::onDoorChanged(uint8_t event, void*) {
    // an opened door stops the measurement; closing it does nothing
    if (event == kValueChanged && ko::getBoolValue("verdilux.xy.door")) commands.stopFor("the door's opening");
}

void TMainStartup::startup() {
    // No box waits for a person inside the start: with remote control on
    // and nobody at the screen, the message server and the Live page would
    // wait with it. What the steps would show is kept, each failure logged
    // where it happened, and told at once when the last step is done.
    TErrorShowHold held;
    steps();
    // what the program's start procedure could not do comes first
    std::vector<std::string> texts = startFailures();
    for (std::string& text : held.release()) texts.push_back(std::move(text));
    std::string notice;
    for (const std::string& text : texts) notice += (notice.empty() ? "" : "\n\n") + text;
    if (!notice.empty()) view.showNotice(notice);
}

void TMainStartup::steps() {
    // 1. the start-up switches
    TRegIniFile reg;
    m_remoteControl = reg.ReadBool("Startup", "RemoteControl", false);
    // 2.-4. protocol manager, the script choice, the database wizard switch
    GetProtocols()->subscribe(protocolListener(this));
    m_protocols = true;
    ko::subscribe(GetConfig()->options.multiple.callbacks, TCfgChange(this, &TMainStartup::onMultipleChanged));
    m_multiple = true;
    ko::getBoolVar("cfg.options.db-wizard")->subscribe(ko::TVarChange(this, &TMainStartup::onDbWizardChanged));
    m_dbWizard = true;
    // 5.-6. the script manager and the camera
    if (listeners.script) {
        GetScriptManager()->addCallback(listeners.script);
        m_script = true;
    }
    m_attached = true;
    if (TVerdilux* camera = GetVerdilux("verdilux"); camera && listeners.attachCamera) listeners.attachCamera(camera);
    // 7.-8. the experiment's archive storage and its Numerix definitions
    prepareExperiment();
    // 9. the experiment's work
    if (listeners.attachExperiment) listeners.attachExperiment();
    // 10. the door, where there is one
    m_door = ko::subscribeBool("verdilux.xy.door", ko::TVarChange(this, &TMainStartup::onDoorChanged));
    // 11.-12. the menu bar and the pages; the remote-control service gets
    // the window's closures before the Scripts page is made
    view.layoutMenuBar();
    view.createTabs([this] {
        if (m_remoteControl && server.initVxFunctions) server.initVxFunctions();
    });
    // 13.
    commands.setPage(pgLive);
    view.updateControls();
    // 14.-16. the update check
    view.setLiveStatus("Checking for updates.");
    if (GetConfig()->options.automaticUpdate.value) {
        bool newer = false;
        try {
            newer = view.checkForUpdate();
        } catch (const std::exception& e) {
            // an unreachable update server must not stop the start
            ko::Logger("TfmMain").error("checkForUpdate -> %s", e.what());
        }
        view.setCaption(newer ? "Verdlux 7 (New update available)" : " Verdilux 7");
    }
    view.setLiveStatus("");
    // 17. the active page is told once more
    commands.pageChange();
    // 18.
    view.loadStartupFiles();
    // 19. the message server, with remote control only
    if (m_remoteControl && server.start) {
        // the disk whose sizes the server reports: by default the documents
        // folder's (a drive letter means nothing here)
        server.start(reg.ReadString("History", "DiskName", getDocumentsDir()));
        m_serverStarted = true;
    }
    // 20. the start-up script
    if (reg.ReadBool("Startup", "ScriptRun", false)) commands.runScript();
    // 21.
    view.startLive();
}

void TMainStartup::shutdown() {
    if (m_serverStarted && server.stop) server.stop();
    m_serverStarted = false;
    if (m_door) var::unbind("verdilux.xy.door", ko::TVarChange(this, &TMainStartup::onDoorChanged));
    if (m_dbWizard) var::unbind("cfg.options.db-wizard", ko::TVarChange(this, &TMainStartup::onDbWizardChanged));
    if (m_multiple)
        ko::unsubscribe(GetConfig()->options.multiple.callbacks, TCfgChange(this, &TMainStartup::onMultipleChanged));
    if (m_script) GetScriptManager()->removeCallback(listeners.script);
    if (m_protocols) GetProtocols()->unsubscribe(protocolListener(this));
    if (m_attached && listeners.detach) listeners.detach();
    m_door = m_dbWizard = m_multiple = m_script = m_protocols = m_attached = false;
}

}  // namespace verdilux
