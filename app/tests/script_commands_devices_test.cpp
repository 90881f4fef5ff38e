// The script commands that reach outside equipment, against the peers the
// devices are tested with: the serial line of the own USB camera on the
// controller simulator (its command log shows the SEND block), and the PLC
// commands and the built-in "Multiple PLC" against the FINS responder on
// 127.0.0.1, the simulated camera's description naming it.
#include "app/script_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/script_program.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "devices/other/plc.h"
#include "devices/own/usb_pipe.h"
#include "devices/own/usbcam.h"
#include "devices/tests/peer_process.h"
#include "devices/tests/usb_sim_fixture.h"
#include "devices/verdilux.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

// The program with a folder dialog that answers `chosenFolder`.
class SdTest : public vxtest::ScriptTest {
protected:
    static vxtest::TScriptProgram* makeProgram(const std::function<void(const std::string& home)>& prepare) {
        chosenFolder.reset();
        return new vxtest::TScriptProgram(
            [](TScriptHost& host, server::IMsgServer&) {
                host.selectDir = [](const std::string&) { return chosenFolder; };
            },
            nullptr, prepare);
    }
    static std::optional<std::string> chosenFolder;
};

std::optional<std::string> SdTest::chosenFolder;

// ---- the serial line of the own USB camera ---------------------------------------------

class SdUsbTest : public SdTest {
protected:
    static void SetUpTestSuite() {
        program = makeProgram([](const std::string& home) {
            // the program's USB devices are the simulated controllers
            vxtest::addProgramSettings(home + "/config", "Verdilux7", "[Usb]\nSource=simulator\n");
            sim = new vxtest::UsbSim(ko::usbSimFolder(), {"--firmware", "1.5.0.52"});
        });
    }
    static void TearDownTestSuite() {
        delete program;
        delete sim;
    }
    static vxtest::TScriptProgram* program;
    static vxtest::UsbSim* sim;
};

vxtest::TScriptProgram* SdUsbTest::program = nullptr;
vxtest::UsbSim* SdUsbTest::sim = nullptr;

TEST_F(SdUsbTest, ABufferGoesInOneSendBlockAndATooLongOneIsNotSent) {
    ASSERT_NE(dynamic_cast<TUsbcam*>(GetVerdilux("verdilux")), nullptr) << "the USB camera on the simulator";
    // The lengths of the SEND blocks from the n-th SEND on. The camera's own
    // settings go through SEND too, as commands of two to five bytes, and
    // may still arrive from its start: they are left out.
    const auto blocks = [](int from) {
        std::vector<unsigned> lengths;
        int seen = 0;
        for (const std::string& line : sim->log()) {
            const size_t at = line.find("\tSEND(");
            if (at == std::string::npos || seen++ < from) continue;
            const unsigned n = unsigned(std::stoul(line.substr(at + 6)));
            if (n < 2 || n > 5) lengths.push_back(n);
        }
        return lengths;
    };
    const int sends = sim->count("SEND("), shorter = sim->count("SEND(300)"), longest = sim->count("SEND(65535)");
    EXPECT_EQ(run("(define b (make-buffer 300)) (verdilux-send-via-serial b)"), "void") << console.text;
    EXPECT_EQ(sim->waitCount("SEND(300)", shorter + 1), shorter + 1);
    // 65,536 bytes do not fit SEND's length: the script ends, nothing sent
    EXPECT_EQ(run("(verdilux-send-via-serial (make-buffer 65536))"), "<error>");
    EXPECT_NE(console.text.find("longer than 65535"), std::string::npos) << console.text;
    EXPECT_EQ(run("(verdilux-send-via-serial (make-buffer 65535))"), "void") << console.text;
    EXPECT_EQ(sim->waitCount("SEND(65535)", longest + 1), longest + 1);
    // the simulator logs in the order it received: all before it is there
    EXPECT_EQ(blocks(sends), (std::vector<unsigned>{300, 65535}));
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
        port = vxtest::startFinsResponder(*peer);
        ASSERT_NE(port, 0);
        program = makeProgram([](const std::string& home) {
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
    static plc::TPlcDevice* plc() {
        TVerdilux* camera = GetVerdilux("verdilux");
        return camera ? camera->getPlc() : nullptr;
    }

    static vxpeer::TPeerProcess* peer;
    static int port;
    static vxtest::TScriptProgram* program;
};

vxpeer::TPeerProcess* SdPlcTest::peer = nullptr;
int SdPlcTest::port = 0;
vxtest::TScriptProgram* SdPlcTest::program = nullptr;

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
    compileForCamera(vxtest::kShortProtocol);
    const std::string folder = program->objects.path() + "/plants";
    std::filesystem::create_directories(folder);
    chosenFolder = folder;
    const std::string code = builtin("Multiple PLC");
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
