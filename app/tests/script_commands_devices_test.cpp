// The script commands that reach outside equipment, against the peers the
// devices are tested with: the serial line of the own USB camera on the
// controller simulator (its command log shows the SEND block), and the PLC
// commands and the built-in "Multiple PLC" against the FINS responder on
// 127.0.0.1, the simulated camera's description naming it.
#include "app/script_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/main_notifications.h"
#include "app/protocol_tab.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "devices/other/plc.h"
#include "devices/own/usb_pipe.h"
#include "devices/own/usbcam.h"
#include "devices/tests/peer_process.h"
#include "devices/tests/usb_sim_fixture.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

struct SdQuietView : TMainView {
    void updateControls() override {}
    void setPage(int32_t, int32_t) override {}
    void setPagesEnabled(bool) override {}
    void activatePage() override {}
    void showErrorBox(const std::string&) override {}
    void showProgress(const std::string&) override {}
    void setProgressPosition(int32_t) override {}
    void closeProgress() override {}
    void setCaption(const std::string&) override {}
};

struct SdEnds : TScriptCallback {
    SdEnds() {
        onEnd = [this](scm::TScmBase* r) { ends.push_back(r ? r->toString() : "<error>"); };
    }
    std::vector<std::string> ends;
};

// The program's objects with the main window's measuring end, and the
// script commands with a folder dialog that answers `folder`.
class SdProgram {
public:
    explicit SdProgram(const std::function<void(const std::string& home)>& prepare)
        : objects(prepare), notes(view, server) {
        notes.attachCamera();
        TScriptHost host;
        host.measureEnd = &notes.measureEnd();
        host.lastMeasuringStatus = [this] { return notes.lastMeasuringStatus(); };
        host.setMeasuringStatus = [this](int32_t s) { notes.setLastMeasuringStatus(s); };
        host.selectDir = [this](const std::string&) { return folder; };
        commands = std::make_unique<TScriptCommands>(std::move(host));
        commands->registerPrimitives();
    }
    ~SdProgram() { notes.detach(); }

    vxtest::TProgramObjects objects;
    SdQuietView view;
    server::TInactiveMsgServer server;
    TMainNotifications notes;
    std::unique_ptr<TScriptCommands> commands;
    std::optional<std::string> folder;
};

class SdTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetScriptManager()->setControls(nullptr, &console);
        GetScriptManager()->addCallback(&ends);
        GetProtocols()->setEditor(&editor, &messages);
    }
    void TearDown() override {
        GetProtocols()->setEditor(nullptr, nullptr);
        GetScriptManager()->removeCallback(&ends);
        GetScriptManager()->setControls(nullptr, nullptr);
    }
    std::string run(const std::string& text) {
        const size_t before = ends.ends.size();
        EXPECT_TRUE(GetScriptManager()->run(text)) << console.text;
        if (!pumpUntil([&] { return ends.ends.size() > before; })) return "<timeout>";
        return ends.ends.back();
    }
    template <class Pred>
    static bool pumpUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            ko::pumpSyncRequests(10);
        }
        return true;
    }

    vxtest::FakeView console;
    vxtest::FakeEditor editor;
    vxtest::FakeView messages;
    SdEnds ends;
};

// ---- the serial line of the own USB camera ---------------------------------------------

class SdUsbTest : public SdTest {
protected:
    static void SetUpTestSuite() {
        program = new SdProgram([](const std::string& home) {
            // the program's USB devices are the simulated controllers
            vxtest::addProgramSettings(home + "/config", "Verdilux7", "[Usb]\nSource=simulator\n");
            sim = new vxtest::UsbSim(ko::usbSimFolder(), {"--firmware", "1.5.0.52"});
        });
    }
    static void TearDownTestSuite() {
        delete program;
        delete sim;
    }
    static SdProgram* program;
    static vxtest::UsbSim* sim;
};

SdProgram* SdUsbTest::program = nullptr;
vxtest::UsbSim* SdUsbTest::sim = nullptr;

TEST_F(SdUsbTest, ABufferGoesInOneSendBlockAndATooLongOneIsNotSent) {
    ASSERT_NE(dynamic_cast<TUsbcam*>(GetVerdilux("verdilux")), nullptr) << "the USB camera on the simulator";
    // the camera's own settings go through SEND too: count from here
    const int sends = sim->count("SEND(");
    const int blocks = sim->count("SEND(300)");
    EXPECT_EQ(run("(define b (make-buffer 300)) (verdilux-send-via-serial b)"), "void") << console.text;
    EXPECT_EQ(sim->count("SEND(300)"), blocks + 1);
    EXPECT_EQ(sim->count("SEND("), sends + 1);
    // 65,536 bytes do not fit SEND's length: the script ends, nothing sent
    EXPECT_EQ(run("(verdilux-send-via-serial (make-buffer 65536))"), "<error>");
    EXPECT_NE(console.text.find("longer than 65535"), std::string::npos) << console.text;
    EXPECT_EQ(sim->count("SEND("), sends + 1);
    EXPECT_EQ(run("(verdilux-send-via-serial (make-buffer 65535))"), "void") << console.text;
    EXPECT_EQ(sim->count("SEND(65535)"), 1);
    EXPECT_EQ(sim->count("SEND("), sends + 2);
}

// ---- the PLC ---------------------------------------------------------------------------

// A program folder beside the bundle: every entry of the bundle, and a
// camera description whose first mode names the PLC at `address`.
std::string programFolderWithPlc(const std::string& home, const std::string& address) {
    namespace fs = std::filesystem;
    const fs::path bundle = VX_BUNDLE_DIR;
    const fs::path program = fs::path(home) / "program";
    fs::create_directories(program / "config");
    for (const auto& e : fs::directory_iterator(bundle))
        if (e.path().filename() != "config") fs::create_directory_symlink(e.path(), program / e.path().filename());
    for (const auto& e : fs::directory_iterator(bundle / "config"))
        if (e.path().filename() != "verdilux.xml") {
            if (e.is_directory())
                fs::create_directory_symlink(e.path(), program / "config" / e.path().filename());
            else
                fs::create_symlink(e.path(), program / "config" / e.path().filename());
        }
    std::string xml = vxtest::readFile((bundle / "config/verdilux.xml").string());
    const size_t first = xml.find("<ShutterLimit");
    if (first != std::string::npos) xml.insert(first, "<plc addr=\"" + address + "\"/>\n    ");
    std::ofstream((program / "config/verdilux.xml").string(), std::ios::binary) << xml;
    return program.string();
}

class SdPlcTest : public SdTest {
protected:
    static void SetUpTestSuite() {
        peer = new vxpeer::TPeerProcess;
        ASSERT_TRUE(peer->start({std::string(VX_BUNDLE_DIR) + "/fins-sim", "--address", "127.0.0.1"}));
        const std::string first = peer->line();
        ASSERT_EQ(first.rfind("port ", 0), 0u) << "the FINS responder did not start: " << first;
        port = std::stoi(first.substr(5));
        program = new SdProgram([](const std::string& home) {
            setProgramDir(programFolderWithPlc(home, "127.0.0.1:" + std::to_string(port)));
        });
    }
    static void TearDownTestSuite() {
        delete program;
        delete peer;
    }
    static std::string ask(const std::string& text) { return vxpeer::udpAsk("127.0.0.1", port, "CTL " + text); }
    static int word(int address) {
        const std::string v = ask("get " + std::to_string(address));
        return v.empty() ? -1 : std::stoi(v);
    }
    static std::vector<std::string> archivesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".tar") names.push_back(e.path().string());
        return names;
    }
    static plc::TPlcDevice* plc() {
        TVerdilux* camera = GetVerdilux("verdilux");
        return camera ? camera->getPlc() : nullptr;
    }

    static vxpeer::TPeerProcess* peer;
    static int port;
    static SdProgram* program;
};

vxpeer::TPeerProcess* SdPlcTest::peer = nullptr;
int SdPlcTest::port = 0;
SdProgram* SdPlcTest::program = nullptr;

TEST_F(SdPlcTest, WordsAndBitsOfThePlc) {
    ASSERT_TRUE(plc() && plc()->isConnected()) << "the camera's PLC client on the FINS responder";
    ASSERT_EQ(ask("set 120 0"), "OK");
    EXPECT_EQ(run("(list (plc-write-word 120 513) (plc-read-word 120) (plc-write-bit 120 4 #t) (plc-read-bit 120 4) "
                  "(plc-read-bit 120 3) (plc-wait-for-bit 120 4 2) (plc-wait-for-bit 120 3 2))"),
              "(void 513 void #t #f #t #f)")
        << console.text;
    EXPECT_EQ(word(120), 529);
    ASSERT_EQ(ask("set 121 65535"), "OK");
    EXPECT_EQ(run("(plc-read-word 121)"), "65535");
    EXPECT_EQ(run("(plc-read-word \"a\")"), "<error>");
    EXPECT_NE(console.text.find("Can not cast from: TScmString to: scm::TScmNumber"), std::string::npos);
    // the measuring bits of word 4000
    ASSERT_EQ(ask("set 4000 0"), "OK");
    EXPECT_EQ(run("(plc-set-measure-busy)"), "void");
    EXPECT_EQ(word(4000), 2);
    EXPECT_TRUE(plc()->isBusy());
    EXPECT_EQ(run("(plc-set-measure-end)"), "void");
    EXPECT_EQ(word(4000), 6);
    EXPECT_FALSE(plc()->isBusy());
    ASSERT_EQ(ask("set 4000 1"), "OK");
    EXPECT_EQ(run("(plc-waitfor-ready)"), "#t");
}

TEST_F(SdPlcTest, MultiplePlcMeasuresEachPlantThePlcReports) {
    ASSERT_TRUE(plc() && plc()->isConnected());
    GetProtocols()->setText("include default.inc\ninclude light.inc\nTS=20ms\n<0s..0.1s every 20ms>=>mflash\n");
    {
        TProtocolTabRules rules([](const std::string& text) { ADD_FAILURE() << text; });
        rules.refreshDevice();
        ASSERT_TRUE(rules.writeLightInc());
        ASSERT_TRUE(rules.checkSyntax()) << messages.text;
    }
    const std::string folder = program->objects.path() + "/plants";
    std::filesystem::create_directories(folder);
    program->folder = folder;
    std::string code;
    TScriptList* list = GetScriptManager()->getMultipleList();
    for (int i = 0; i < list->count(); ++i)
        if (list->getName(i) == "Multiple PLC") code = list->getCode(i);
    ASSERT_FALSE(code.empty());

    // the PLC reports a plant; the script measures it, takes the request
    // and reports it measured (4000.02 alone), for each of two plants
    ASSERT_EQ(ask("set 4000 1"), "OK");
    const size_t before = ends.ends.size();
    ASSERT_TRUE(GetScriptManager()->run(code));
    for (size_t plant = 1; plant <= 2; ++plant) {
        ASSERT_TRUE(pumpUntil([&] { return archivesIn(folder).size() == plant && word(4000) == 4; }))
            << "plant " << plant << ": word 4000 is " << word(4000) << "\n" << console.text;
        if (plant == 1) {
            ASSERT_EQ(ask("set 4000 1"), "OK");
        }
    }
    // the Stop button ends the waits for the PLC, and so the run
    plc()->terminate();
    ASSERT_TRUE(pumpUntil([&] { return ends.ends.size() > before; }));
    plc()->resetTerminate();
    EXPECT_EQ(ends.ends.back(), "(0 . 2)") << console.text;
    for (const std::string& a : archivesIn(folder)) {
        EXPECT_NE(a.find("_EMPTY.tar"), std::string::npos) << a;
        EXPECT_NE(vxtest::shellRun("tar -tf '" + a + "'").find("./data.xml"), std::string::npos) << a;
    }
}

}  // namespace
