// The main window's deferred start-up and its tear-down. The window is
// built empty; on the first activation of the application `TMainStartup`
// connects it to the configuration, the protocol manager, the script
// manager, the camera and the experiment, gives the experiment its archive
// storage and its Numerix definitions, has the window make its pages and
// starts what the start-up switches ask for. `shutdown` removes every
// connection again, in the order the window's destructor needs.
//
// No step waits for a person: what a step would show in the error box (a
// start-up file that cannot be read, a "light.inc" that cannot be written)
// is kept and told in one notice after the last step, which waits for
// nobody either. An exception ends the start-up at its step; the window
// then shows it, logs it and ends the program (see `TMainStartup::activate`).
#pragma once

#include <functional>
#include <string>

#include "base/logger.h"
#include "config/dynvar.h"
#include "devices/verdilux.h"
#include "experiment/exp_data.h"
#include "scripting/script_manager.h"

namespace verdilux {

class TMainCommands;

// What the start-up asks of the window.
class TStartupView {
public:
    virtual ~TStartupView() = default;
    virtual void layoutMenuBar() = 0;
    // Makes the pages' tabs in the order Live, Protocols, Pre-Processing,
    // Result, Scripts: the Live page, told `resetView`, and what the others
    // need before they are made (the window makes them when first needed);
    // `beforeScripts` runs between the Result and the Scripts page.
    virtual void createTabs(const std::function<void()>& beforeScripts) = 0;
    virtual void setLiveStatus(const std::string& text) = 0;
    virtual void setCaption(const std::string& text) = 0;
    // Whether the update list names a newer version (raises when it cannot
    // be read); none here.
    virtual bool checkForUpdate() { return false; }
    virtual void updateControls() = 0;
    // The Protocols and Scripts pages load their start-up files.
    virtual void loadStartupFiles() = 0;
    // The Live page starts its preview.
    virtual void startLive() = 0;
    // Tells the person the text without waiting for an answer: the
    // failures of the start-up's steps, after its last step.
    virtual void showNotice(const std::string& text) = 0;
};

// How the window's listeners go on and off: the camera's (step 6, when the
// camera exists), the experiment's (step 9, once it has its storage and
// definitions), the script manager's record, and their removal.
struct TMainListeners {
    std::function<void(TVerdilux* camera)> attachCamera;
    std::function<void()> attachExperiment;
    std::function<void()> detach;
    TScriptCallback* script = nullptr;
};

// The message server's part in the start-up (inactive without remote control).
struct TStartupServer {
    // hands the window's service closures to the remote-control service
    std::function<void()> initVxFunctions;
    // starts accepting, with the history disk name
    std::function<void(const std::string& diskName)> start;
    std::function<void()> stop;
};

class TMainStartup {
public:
    TMainStartup(TStartupView& view, TMainCommands& commands, TMainListeners listeners, TStartupServer server = {});
    ~TMainStartup();
    TMainStartup(const TMainStartup&) = delete;
    TMainStartup& operator=(const TMainStartup&) = delete;

    // The activation of the application: runs the start-up on the first
    // call only, also when it raises (the exception goes to the caller).
    void activate();
    bool started() const { return m_pending == false; }
    // The start-up's steps, then the notice of what they would have shown.
    void startup();
    // Removes what the start-up connected; the pages are the window's.
    void shutdown();

    bool remoteControl() const { return m_remoteControl; }

    // The change handlers the start-up installs.
    void onProtocolsChanged(ko::TBase* sender);
    void onMultipleChanged();
    void onDbWizardChanged(uint8_t event, void* variable);
    void onDoorChanged(uint8_t event, void* variable);

private:
    void steps();

    TStartupView& view;
    TMainCommands& commands;
    TMainListeners listeners;
    TStartupServer server;
    bool m_pending = true;
    bool m_remoteControl = false;
    // what is connected, so shutdown removes just that
    bool m_protocols = false, m_multiple = false, m_dbWizard = false, m_door = false;
    bool m_script = false, m_attached = false, m_serverStarted = false;
    ko::Logger m_log{"TfmMain"};
};

}  // namespace verdilux
