// The program world the script command tests run in: the program's objects
// with its stand-in camera, the main window's notifications (its measuring
// end), the script commands registered on the script manager's interpreter,
// and a fixture that runs scripts through the real interpreter while it
// serves their main-thread calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_notifications.h"
#include "app/script_commands.h"
#include "app/tests/quiet_main_view.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "protocol/tests/protocol_test_util.h"
#include "scheme/value.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

namespace vxpeer {
class TPeerProcess;
}

namespace vxtest {

// The value each run printed, "<error>" for a run that failed.
struct TScriptEnds : verdilux::TScriptCallback {
    TScriptEnds() {
        onEnd = [this](scm::TScmBase* r) { ends.push_back(r ? r->toString() : "<error>"); };
    }
    std::vector<std::string> ends;
};

// The program's objects, the main window's notifications on the camera with
// `server`, and the script commands bound to the interpreter. The window's
// measuring end is wired in; `fillHost` adds the rest of the window's side,
// given the server the notifications use (`server`, or an inactive one when
// null); the commands get a server only when `fillHost` sets one.
class TScriptProgram {
public:
    using FillHost = std::function<void(verdilux::TScriptHost& host, server::IMsgServer& server)>;
    explicit TScriptProgram(const FillHost& fillHost = {}, server::IMsgServer* server = nullptr,
                            const std::function<void(const std::string& home)>& prepare = {});
    ~TScriptProgram();
    TScriptProgram(const TScriptProgram&) = delete;
    TScriptProgram& operator=(const TScriptProgram&) = delete;

    TProgramObjects objects;
    TQuietMainView view;
    server::TInactiveMsgServer inactive;
    verdilux::TMainNotifications notes;
    std::unique_ptr<verdilux::TScriptCommands> commands;
};

// Each test's console, protocol editor and run results; the program itself
// belongs to the suite (a TScriptProgram, or the program's objects alone).
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the text to its end, serving the run's main-thread calls; the
    // printed value, or "<error>" (the reason is in the console).
    std::string run(const std::string& text);
    // Compiles `source` in the protocol manager for the camera "verdilux",
    // as the protocol page does.
    void compileForCamera(const std::string& source);

    // Serves the main-thread calls until `done` holds: false when `limit`
    // passed first.
    template <class Pred>
    static bool pumpUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            ko::pumpSyncRequests(10);
        }
        return true;
    }

    static void define(const std::string& name, scm::TScmBase* value);
    // A global text for the scripts: the reader ends a literal at a blank.
    static void defineText(const std::string& name, const std::string& text);
    // The code of a built-in script by its display name.
    static std::string builtin(const std::string& name);
    // The archives in `folder`, sorted.
    static std::vector<std::string> archivesIn(const std::string& folder);

    FakeView console;
    FakeEditor editor;
    FakeView messages;
    TScriptEnds ends;
};

// A protocol the simulated camera measures in a moment.
inline constexpr const char* kShortProtocol =
    "include default.inc\ninclude light.inc\nTS=20ms\n<0s..0.1s every 20ms>=>mflash\n";

// A shell command that writes its process id to `marker` and then sleeps,
// silent, for ten minutes; its process is the sleep.
std::string silentChild(const std::string& marker);
// Whether `marker` holds the id yet.
bool markerWritten(const std::string& marker);
// Whether the process whose id `marker` holds is gone.
bool processGone(const std::string& marker);

// Starts the bundle's FINS responder on 127.0.0.1 as `peer`: its UDP port,
// or 0 after a test failure that says why.
int startFinsResponder(vxpeer::TPeerProcess& peer);

}  // namespace vxtest
