// How the main window follows a script run, through the real interpreter on
// the program's stand-in camera: the camera locked and the hourglass shown
// while it runs, the countdown on the live page, and at its end the result a
// Python client (a real process on 127.0.0.1) receives from the program's
// message server, with the "Status" published before it; a stop while a
// silent child runs kills the child and the command gives -100.
#include "app/script_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/script_program.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/typed_vars.h"
#include "devices/other/plc.h"
#include "devices/tests/peer_process.h"
#include "devices/verdilux.h"
#include "protocol/tests/protocol_test_util.h"
#include "scheme/env.h"
#include "scheme/func.h"
#include "scheme/value.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

// The window's side of the commands, each call as a line.
struct RunHost {
    TScriptHost host(server::IMsgServer* server = nullptr) {
        TScriptHost h;
        h.server = server;
        h.setStatusText = [this](const std::string& text) { calls.push_back("status " + text); };
        h.minimise = [this] { calls.push_back("minimise"); };
        h.setBusyCursor = [this](bool busy) {
            calls.push_back(busy ? "hourglass" : "cursor back");
            // the camera is locked for the whole run
            if (TVerdilux* camera = GetVerdilux("verdilux"))
                locks.push_back(camera->getLockCount());
        };
        h.pageChange = [this] { calls.push_back("page change"); };
        return h;
    }
    std::vector<std::string> calls;
    std::vector<int32_t> locks;
};

// The main window's listener record, bound as the window binds it.
struct RunListener : TScriptCallback {
    explicit RunListener(TScriptCommands& c) {
        onStart = [&c] { c.onScriptStart(); };
        onProgress = [&c](const std::string& text) { c.onScriptProgress(text); };
        onEnd = [&c, this](scm::TScmBase* r) {
            c.onScriptEnd(r);
            ++ends;
        };
    }
    int ends = 0;
};

// The window with its commands on the script manager's interpreter and its
// listener added for the object's life.
struct RunWindow : RunHost {
    explicit RunWindow(server::IMsgServer* server = nullptr) : commands(host(server)), listener(commands) {
        commands.registerPrimitives();
        GetScriptManager()->addCallback(&listener);
    }
    ~RunWindow() { GetScriptManager()->removeCallback(&listener); }
    RunWindow(const RunWindow&) = delete;
    RunWindow& operator=(const RunWindow&) = delete;

    TScriptCommands commands;
    RunListener listener;
};

// The program's objects alone: each test binds its own commands.
class ScriptRunTest : public vxtest::ScriptTest {
protected:
    static void SetUpTestSuite() { objects = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete objects;
        objects = nullptr;
    }

    // Runs the text to its end, serving the run's main-thread calls.
    bool run(RunWindow& window, const std::string& text) {
        const int before = window.listener.ends;
        EXPECT_TRUE(GetScriptManager()->run(text)) << console.text;
        return pumpUntil([&] { return window.listener.ends > before; });
    }

    static vxtest::TProgramObjects* objects;
};

vxtest::TProgramObjects* ScriptRunTest::objects = nullptr;

}  // namespace

TEST_F(ScriptRunTest, ResultCodesAndTexts) {
    const struct {
        const char* script;  // null: a run without a value
        int32_t code;
        const char* text;
    } cases[] = {
        {nullptr, 13, "script ended with unknow result"},
        {"5", 14, "script result: 5"},
        {"(cons 0 \"x\")", 0, "script result: (0 . \"x\")"},
        {"(cons 3.5 1)", 3, "script result: (3.5 . 1)"},
        {"(cons -2.5 1)", -2, "script result: (-2.5 . 1)"},
        {"(list 7 8)", 7, "script result: (7 8)"},
        {"(cons \"7\" 1)", 14, "script result: (\"7\" . 1)"},
        {"(cons (* 65536 65536) 1)", 14, "script result: (4294967296 . 1)"},
        {"'()", 14, "script result: ()"},
        {"#t", 14, "script result: #t"},
    };
    scm::TScmScript* script = GetScriptManager()->getScript();
    for (const auto& c : cases) {
        scm::TScmBase* value = c.script ? script->eval(c.script) : nullptr;
        const auto [code, text] = TScriptCommands::scriptResult(value);
        EXPECT_EQ(code, c.code) << (c.script ? c.script : "none");
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ScriptRunTest, ARunLocksTheCameraShowsTheHourglassAndGivesItAllBack) {
    ASSERT_NE(GetVerdilux("verdilux"), nullptr);
    RunWindow window;

    ASSERT_TRUE(run(window, "(+ 1 2)"));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"hourglass", "cursor back", "page change"}));
    EXPECT_EQ(window.locks, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(GetVerdilux("verdilux")->getLockCount(), 0);

    // a failed run gives everything back too; in silent mode the window goes
    // out of the way
    ko::getBoolVar("cfg.options.silent-mode")->set(true);
    window.calls.clear();
    window.locks.clear();
    ASSERT_TRUE(run(window, "(car 1)"));
    ko::getBoolVar("cfg.options.silent-mode")->set(false);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimise", "hourglass", "cursor back", "page change"}));
    EXPECT_EQ(GetVerdilux("verdilux")->getLockCount(), 0);

    // the countdown goes to the live page's status text
    window.calls.clear();
    window.commands.onScriptProgress("Time left: 0:00:05");
    window.commands.onScriptProgress("");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"status Time left: 0:00:05", "status "}));

    // an end without a start takes back nothing it did not take
    GetVerdilux("verdilux")->lock();
    window.calls.clear();
    window.commands.onScriptEnd(nullptr);
    EXPECT_EQ(window.calls, std::vector<std::string>{"page change"});
    EXPECT_EQ(GetVerdilux("verdilux")->getLockCount(), 1);
    GetVerdilux("verdilux")->unlock();
}

TEST_F(ScriptRunTest, APythonClientReceivesTheScriptResults) {
    msgbus::TMsgServerSettings settings;
    settings.port = 0;
    server::MsgServer server(settings);
    server.start();
    ASSERT_TRUE(server.isActive());
    const int port = server.messageServer().localPort();
    RunWindow window(&server);

    std::atomic<bool> done{false};
    std::string out;
    // joined also when the case fails before its end
    std::jthread client([&] {
        out = vxtest::shellRun("timeout 120 /usr/bin/python3 '" + std::string(VX_TEST_DATA) +
                               "/script_results_client.py' " + std::to_string(port) + " 4 2>&1; echo status $?");
        done = true;
    });
    // the client's cue: it has opened the service and reads
    ASSERT_TRUE(pumpUntil([&] { return server.plantId() == "ready" || done; })) << out;
    ASSERT_FALSE(done) << out;

    ASSERT_TRUE(run(window, "(car 1)"));
    ASSERT_TRUE(run(window, "(+ 2 3)"));
    ASSERT_TRUE(run(window, "(cons 0 \"x\")"));
    // a stop while a child prints nothing: the child is killed
    const std::string marker = objects->path() + "/silent.pid";
    defineText("silent", vxtest::silentChild(marker));
    const int before = window.listener.ends;
    ASSERT_TRUE(GetScriptManager()->run("(read/shell-execute \"sh\" \"-c\" silent)"));
    ASSERT_TRUE(pumpUntil([&] { return vxtest::markerWritten(marker); }));
    GetScriptManager()->stop();
    ASSERT_TRUE(pumpUntil([&] { return window.listener.ends > before; }));
    EXPECT_TRUE(vxtest::processGone(marker)) << "the child still runs";

    ASSERT_TRUE(pumpUntil([&] { return done.load(); }, std::chrono::seconds(150)));
    client.join();
    server.stop();
    // remote clients compare these texts: "unknow" stays as it is
    EXPECT_EQ(out,
              "result 2 status 13 script ended with unknow result\n"
              "result 2 status 14 script result: 5\n"
              "result 2 status 0 script result: (0 . \"x\")\n"
              "result 2 status 14 script result: void\n"
              "status 0\n");
    EXPECT_EQ(server.vxService().Status.get(), 14);
}

TEST_F(ScriptRunTest, AStopWhileASilentChildRunsGivesMinus100) {
    RunHost window;
    TScriptCommands commands(window.host());
    scm::TScmScript* script = GetScriptManager()->getScript();
    commands.registerPrimitives(script, nullptr);
    const std::string marker = objects->path() + "/quiet.pid";
    for (const char* name : {"shell-execute", "read/shell-execute"}) {
        std::filesystem::remove(marker);
        auto* command = dynamic_cast<scm::TScmPrimitive*>(script->eval(name));
        ASSERT_NE(command, nullptr) << name;
        scm::TScmBase* args = scm::cons(new scm::TScmString("sh"),
                                        scm::cons(new scm::TScmString("-c"),
                                                  scm::cons(new scm::TScmString(vxtest::silentChild(marker)), nullptr)));
        // the stop comes while the child sleeps
        std::thread stopper([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!vxtest::markerWritten(marker) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            script->terminate();
        });
        auto* core = new scm::TScmCore();
        command->callback(command->userData, core, script->env, args);
        stopper.join();
        script->stop = false;
        scm::TScmBase* result = core->popResult();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->toString(), std::string(name) == "shell-execute" ? "-100" : "(-100 . \"\")") << name;
        EXPECT_TRUE(vxtest::processGone(marker)) << name << ": the child still runs";
    }
}

TEST_F(ScriptRunTest, AChildsLinesReachTheConsoleOnTheMainThreadInOrder) {
    // the console notes any text that arrives off the main thread
    struct MainThreadConsole : vxtest::FakeView {
        void append(const std::string& t) override {
            if (std::this_thread::get_id() != main) offThread = true;
            FakeView::append(t);
        }
        std::thread::id main = std::this_thread::get_id();
        bool offThread = false;
    } shown;
    GetScriptManager()->setControls(nullptr, &shown);
    vxtest::AtScopeEnd ownConsole([this] { GetScriptManager()->setControls(nullptr, &console); });
    RunWindow window;
    std::string last;
    TScriptCallback result;
    result.onEnd = [&](scm::TScmBase* r) { last = r ? r->toString() : "<error>"; };
    vxtest::ScopedListener listening(GetScriptManager(), &result);

    // 20000 lines, more than any pipe holds, with a last one without a line end
    defineText("many", "seq 1 20000; printf 'end'");
    std::string lines, joined;
    for (int i = 1; i <= 20000; ++i) {
        lines += std::to_string(i) + "\r\n";
        joined += std::to_string(i);
    }
    defineText("expected", joined + "end");
    ASSERT_TRUE(
        run(window, "(define r (read/shell-execute \"sh\" \"-c\" many)) (list (car r) (equal? (cdr r) expected))"));
    EXPECT_EQ(last, "(0 #t)");
    EXPECT_EQ(shown.text.substr(0, lines.size() + 5), lines + "end\r\n");

    // code 32 and above stays (a degree sign of the code page among them, in
    // a line with control characters and in one without), the control
    // characters go; a line split over two writes is one line
    defineText("mixed", "printf 'a\\tb\\260C\\r\\n'; printf 'sp'; sleep 0.2; printf 'lit\\n12345678\\260C\\n'");
    shown.text.clear();
    ASSERT_TRUE(run(window, "(read/shell-execute \"sh\" \"-c\" mixed)"));
    EXPECT_EQ(last, "(0 . \"ab\xB0" "Csplit12345678\xB0" "C\")");
    EXPECT_EQ(shown.text.substr(0, 25), "ab\xB0" "C\r\nsplit\r\n12345678\xB0" "C\r\n");
    // a program that cannot start says so on the console, from the main thread too
    shown.text.clear();
    ASSERT_TRUE(run(window, "(shell-execute \"/no/such/program\")"));
    EXPECT_EQ(last, "-1");
    EXPECT_EQ(shown.text.substr(0, 47), "shell-execute: can not start /no/such/program\r\n");
    EXPECT_FALSE(shown.offThread);
}

TEST_F(ScriptRunTest, AChildsLinesShowOnTheConsoleWhileItRuns) {
    RunWindow window;
    std::string last;
    TScriptCallback result;
    result.onEnd = [&](scm::TScmBase* r) { last = r ? r->toString() : "<error>"; };
    vxtest::ScopedListener listening(GetScriptManager(), &result);
    const std::string marker = objects->path() + "/console-seen";
    // each child goes on until the test has seen its first line on the
    // console (the marker), and says whether it had; a child that never saw
    // the marker ends by itself
    const struct {
        const char* shape;
        std::string child;
    } cases[] = {
        // quiet after its line
        {"quiet", "echo first; i=0; while [ ! -e '" + marker +
                      "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; "
                      "[ -e '" + marker + "' ] && echo seen || echo unseen"},
        // never quiet: a line after the other, fewer in all than a console block holds
        {"busy", "echo first; i=0; while [ ! -e '" + marker + "' ] && [ $i -lt 150000 ]; do echo tick; i=$((i+1)); "
                 "done; [ -e '" + marker + "' ] && echo seen || echo unseen"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(marker);
        console.text.clear();
        defineText("child", c.child);
        const int before = window.listener.ends;
        ASSERT_TRUE(GetScriptManager()->run("(car (read/shell-execute \"sh\" \"-c\" child))")) << c.shape;
        EXPECT_TRUE(pumpUntil([&] { return console.text.rfind("first\r\n", 0) == 0; }, std::chrono::seconds(60)))
            << c.shape;
        std::ofstream(marker) << "seen";
        ASSERT_TRUE(pumpUntil([&] { return window.listener.ends > before; })) << c.shape;
        EXPECT_EQ(last, "0") << c.shape;
        // the last line, then the run's value
        EXPECT_NE(console.text.find("\r\nseen\r\n0\r\n"), std::string::npos)
            << c.shape << ": " << console.text.substr(console.text.size() > 40 ? console.text.size() - 40 : 0);
    }
}

TEST_F(ScriptRunTest, AChildsLinesGoToTheLogInOrder) {
    RunWindow window;
    vxtest::LogCapture log;
    // more than one of the log's blocks, with a last line without its end
    defineText("many", "seq 1 30000; printf 'end'");
    std::string expected;
    for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\n";
    expected += "end";
    ASSERT_TRUE(run(window, "(car (read/shell-execute \"sh\" \"-c\" many))"));
    std::string logged;
    int blocks = 0;
    for (const auto& line : log.lines())
        if (line.name == "TfmMain" && line.level == ko::LOG_DEBUG) {
            logged += (blocks++ ? "\n" : "") + line.message;
        }
    EXPECT_GT(blocks, 1);
    EXPECT_TRUE(logged == expected) << "logged " << logged.size() << " bytes, expected " << expected.size() << ": "
                                    << logged.substr(0, 60);
}

TEST_F(ScriptRunTest, TheEndTellsABusyPlcTheScriptIsDone) {
    vxpeer::TPeerProcess peer;
    const int port = vxtest::startFinsResponder(peer);
    ASSERT_NE(port, 0);
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    plc::TPlcDevice* plc = camera->getPlc();
    ASSERT_NE(plc, nullptr);
    ASSERT_TRUE(plc->open("127.0.0.1:" + std::to_string(port)));
    RunWindow window;
    const auto bit5 = [&] {
        bool value = false;
        EXPECT_TRUE(plc->readBit(4000, 5, value));
        return value;
    };

    // not busy: the PLC hears nothing
    ASSERT_TRUE(run(window, "(+ 1 2)"));
    EXPECT_FALSE(bit5());
    // busy (a script set it): the end clears it and sets bit 5 of word 4000
    ASSERT_TRUE(run(window, "(plc-set-measure-busy)"));
    EXPECT_FALSE(plc->isBusy());
    EXPECT_TRUE(bit5());
}
