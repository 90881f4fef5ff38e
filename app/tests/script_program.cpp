/*
 * Sets up and drives real script runs for the command tests. The program object binds the commands
 * to the interpreter, and the fixture connects its own console, editor and result list to the
 * shared managers for one test. A run's value comes back through the result list while the test
 * thread keeps serving main-thread calls. The free functions at the end help tests watch child
 * processes and start a FINS responder.
 */
#include "app/tests/script_program.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/protocol_tab.h"
#include "base/tests/test_util.h"
#include "devices/tests/peer_process.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"
#include "scheme/env.h"

using namespace verdilux;

namespace vxtest {

TScriptProgram::TScriptProgram(const FillHost& fillHost, server::IMsgServer* server,
                               const std::function<void(const std::string& home)>& prepare)
    : objects(prepare), notes(view, server ? *server : inactive) {
    notes.attachCamera();
    TScriptHost host;
    // Runs before the measuring fields are set, so whatever fillHost puts in those three is
    // replaced.
    if (fillHost) fillHost(host, server ? *server : inactive);
    host.measureEnd = &notes.measureEnd();
    host.lastMeasuringStatus = [this] { return notes.lastMeasuringStatus(); };
    host.setMeasuringStatus = [this](int32_t s) { notes.setLastMeasuringStatus(s); };
    commands = std::make_unique<TScriptCommands>(std::move(host));
    commands->registerPrimitives();
}

// The body runs while all members still exist. Afterwards commands goes before notes, being
// declared later, so the host's pointers into notes stay valid.
TScriptProgram::~TScriptProgram() { notes.detach(); }

void ScriptTest::SetUp() {
    GetScriptManager()->setControls(nullptr, &console);
    GetScriptManager()->addCallback(&ends);
    GetProtocols()->setEditor(&editor, &messages);
}

void ScriptTest::TearDown() {
    // The managers outlive the fixture, so its members are unhooked before they are destroyed.
    GetProtocols()->setEditor(nullptr, nullptr);
    GetScriptManager()->removeCallback(&ends);
    GetScriptManager()->setControls(nullptr, nullptr);
}

std::string ScriptTest::run(const std::string& text) {
    // Results pile up over a test, so the count is taken before the start: with two earlier
    // results, the wait ends at the third.
    const size_t before = ends.ends.size();
    EXPECT_TRUE(GetScriptManager()->run(text)) << console.text;
    if (!pumpUntil([&] { return ends.ends.size() > before; })) return "<timeout>";
    return ends.ends.back();
}

void ScriptTest::compileForCamera(const std::string& source) {
    ASSERT_NE(GetVerdilux("verdilux"), nullptr);
    GetProtocols()->setText(source);
    TProtocolTabRules rules([](const std::string& text) { ADD_FAILURE() << text; });
    rules.refreshDevice();
    // Written before the syntax check because protocols such as kShortProtocol include light.inc.
    ASSERT_TRUE(rules.writeLightInc());
    ASSERT_TRUE(rules.checkSyntax()) << messages.text;
}

void ScriptTest::define(const std::string& name, scm::TScmBase* value) {
    GetScriptManager()->getScript()->env->define(name, value);
}

void ScriptTest::defineText(const std::string& name, const std::string& text) {
    define(name, new scm::TScmString(text));
}

std::string ScriptTest::builtin(const std::string& name) {
    TScriptList* list = GetScriptManager()->getMultipleList();
    for (int i = 0; i < list->count(); ++i)
        if (list->getName(i) == name) return list->getCode(i);
    ADD_FAILURE() << "no built-in script " << name;
    return "";
}

std::vector<std::string> ScriptTest::archivesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(folder)) return names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tar") names.push_back(e.path().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

// exec keeps the shell's process id, so the id written by echo becomes that of the sleep. The
// marker path must not contain a single quote.
std::string silentChild(const std::string& marker) { return "echo $$ > '" + marker + "'; exec sleep 600"; }

bool markerWritten(const std::string& marker) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(marker, ec);
    // The shell creates the file empty before echo fills it, so existence alone is not enough.
    return !ec && size > 0;
}

// Signal 0 only tests for the process. Wait for markerWritten first, since a missing id also makes
// kill fail and reads as gone.
bool processGone(const std::string& marker) {
    int status = 0;
    shellOutput("kill -0 $(cat '" + marker + "') 2>/dev/null", status);
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

int startFinsResponder(vxpeer::TPeerProcess& peer) {
    if (!peer.start({std::string(VX_BUNDLE_DIR) + "/fins-sim", "--address", "127.0.0.1"})) {
        ADD_FAILURE() << "the FINS responder did not start";
        return 0;
    }
    const std::string first = peer.line();
    // For "port 9600" the prefix matches at 0 and atoi reads 9600; other text gives 0 and is
    // rejected below.
    const int port = first.rfind("port ", 0) == 0 ? std::atoi(first.c_str() + 5) : 0;
    if (port <= 0 || port > 65535) {
        ADD_FAILURE() << "the FINS responder did not start: " << first;
        return 0;
    }
    return port;
}

}  // namespace vxtest
