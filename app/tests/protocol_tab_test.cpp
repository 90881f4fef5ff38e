// The Protocols page's rules on the program's stand-in camera: start-up
// files, the syntax check with the camera's time step, light.inc that
// cannot be written, the protocol text moving with the experiment, the
// protocol's own frame times after a measurement (read back by xmllint),
// and the "Protocol" text exchanged with a Python client on 127.0.0.1, over
// a changed text of the person's and beyond the size of any protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/protocol_tab.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/platform.h"
#include "base/source_text.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "experiment/exp_base.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/msgbus/remote_control.h"

using namespace verdilux;

namespace {

// Counts whole texts set, as the page's editor recolours each.
struct PtCountingEditor : vxtest::FakeEditor {
    int textsSet = 0;
    bool isModified() const override { return modified; }
    void setText(const std::string& t) override {
        ++textsSet;
        vxtest::FakeEditor::setText(t);
    }
};

// The page's rules behind a message server on a port the kernel picks, and a
// Python client (protocol_set_client.py) that gives them a protocol file's
// text with a command while this thread serves the main-thread calls.
struct RemoteRules {
    explicit RemoteRules(TProtocolTabRules::TShowError showError)
        : server(serverSettings()), rules(std::move(showError)) {}
    static msgbus::TMsgServerSettings serverSettings() {
        msgbus::TMsgServerSettings settings;
        settings.port = 0;
        return settings;
    }
    void start() {
        rules.setMessageServer(&server, [this] { return server.isActive(); });
        server.start();
        ASSERT_TRUE(server.isActive());
        rules.loadStartup();
        rules.refreshDevice();
        ASSERT_TRUE(rules.writeLightInc());
        port = server.messageServer().localPort();
        ASSERT_GT(port, 0);
    }
    // The client's answer line ("result CODE TEXT").
    std::string give(int command, const std::string& file) {
        std::atomic<bool> done{false};
        std::string out;
        std::thread client([&] {
            out = vxtest::shellRun("timeout 120 /usr/bin/python3 '" + std::string(VX_TEST_DATA) +
                                   "/protocol_set_client.py' " + std::to_string(port) + " " + std::to_string(command) +
                                   " '" + file + "' 2>&1");
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!done && std::chrono::steady_clock::now() < until) ko::pumpSyncRequests(20);
        client.join();
        return out;
    }
    server::MsgServer server;
    TProtocolTabRules rules;
    int port = 0;
};

class ProtocolTabRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        GetProtocols()->setEditor(&editor, &messages);
        GetExperiment()->newExperiment();
    }
    void TearDown() override {
        GetProtocols()->setEditor(nullptr, nullptr);
        TRegIniFile().EraseSection("Startup");
    }
    static std::string home() { return dir->path(); }
    static std::string example(const std::string& name) { return std::string(VX_BUNDLE_DIR) + "/protocols/" + name; }
    // the camera's protocol with a time axis of its own
    void loadTimeAxisProtocol(TProtocolTabRules& rules) {
        ASSERT_TRUE(GetProtocols()->loadFromFile(example("fvfm.p")));
        GetProtocols()->setText(GetProtocols()->getSource() + "TimeAxis = {0.5s, 1.5s, 2.25s}\n");
        rules.refreshDevice();
        ASSERT_TRUE(rules.writeLightInc());
        ASSERT_TRUE(rules.checkSyntax()) << messages.text;
    }
    // the measured document's frames, with the times the camera gave them
    static void addFrames(int count) {
        ko::TXmlNode* frames = (*cameraNode(&GetExpData()->tree()))["FRAMES"];
        for (int i = 0; i < count; ++i) {
            auto* f = new ko::TXmlNode("FRAME");
            f->attributes().add(new ko::TXmlAttr("time", std::to_string(i * 20) + "ms"));
            frames->add(f);
        }
    }
    static std::string dataXml() {
        const std::string path = home() + "/data.xml";
        {
            ko::TFStream out(path, "w");
            GetExpData()->tree().write(out, 0);
        }
        return path;
    }

    static vxtest::TProgramObjects* dir;
    PtCountingEditor editor;
    vxtest::FakeView messages;
    std::vector<std::string> errors;
    TProtocolTabRules::TShowError showError = [this](const std::string& t) { errors.push_back(t); };
};

vxtest::TProgramObjects* ProtocolTabRulesTest::dir = nullptr;

}  // namespace

TEST_F(ProtocolTabRulesTest, StartupOpensTheNamedProtocolOnlyWhenAskedAndPresent) {
    const struct {
        bool load;
        std::string path;
        std::string fileName;
    } cases[] = {
        {false, example("fvfm.p"), "Untitled"},
        {true, home() + "/missing.p", "Untitled"},
        {true, example("fvfm.p"), example("fvfm.p")},
    };
    for (const auto& c : cases) {
        TRegIniFile().WriteString("Startup", "Protocol", c.path);
        TRegIniFile().WriteBool("Startup", "ProtocolLoad", c.load);
        GetProtocols()->fileName = "before";
        TProtocolTabRules rules(showError);
        rules.loadStartup();
        EXPECT_EQ(GetProtocols()->fileName, c.fileName) << c.path;
        EXPECT_EQ(rules.status(0, 0, false).file, "File: " + c.fileName);
    }
    EXPECT_TRUE(errors.empty());
}

// A start-up protocol that cannot be read costs only itself: the failure is
// logged and shown, the page takes a new protocol and the start goes on.
TEST_F(ProtocolTabRulesTest, AStartupProtocolThatCannotBeReadIsShownAndANewOneTaken) {
    // a file nobody may read, root included (root reads a file of mode 000)
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    ASSERT_NE(::access(unreadable.c_str(), R_OK), 0);
    TRegIniFile().WriteString("Startup", "Protocol", unreadable);
    TRegIniFile().WriteBool("Startup", "ProtocolLoad", true);
    GetProtocols()->fileName = "before";
    editor.setText("left over\n");
    vxtest::LogCapture log;
    TProtocolTabRules rules(showError);
    EXPECT_NO_THROW(rules.loadStartup());
    EXPECT_EQ(GetProtocols()->fileName, "Untitled");
    EXPECT_EQ(editor.text().find("left over"), std::string::npos) << editor.text();
    const std::string reason =
        "TFStream::open -> Cannot open file '" + unreadable + "' mode=r: " + std::strerror(EACCES);
    EXPECT_EQ(errors, std::vector<std::string>{"The start-up protocol cannot be opened: " + reason});
    EXPECT_EQ(log.count("TProtocolTab", "loadStartup -> " + reason, ko::LOG_ERROR), 1);
}

TEST_F(ProtocolTabRulesTest, TheStatusLine) {
    TProtocolTabRules rules(showError);
    GetProtocols()->fileName = "a.p";
    const TEditorStatus start = rules.status(0, 0, false);
    EXPECT_EQ(start.position, "0 : 0");
    EXPECT_EQ(start.modified, "");
    EXPECT_EQ(start.insert, "Insert");
    GetProtocols()->overwrite = true;
    const TEditorStatus typed = rules.status(12, 3, true);
    GetProtocols()->overwrite = false;
    EXPECT_EQ(typed.position, "12 : 3");
    EXPECT_EQ(typed.modified, "Modified");
    EXPECT_EQ(typed.insert, "Overwrite");
}

TEST_F(ProtocolTabRulesTest, CheckSyntaxCompilesAnExampleForTheCamera) {
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    TProtocolTabRules rules(showError);
    for (const char* name : {"fvfm.p", "light_curve.p", "quenching.p", "actinic.p"}) {
        ASSERT_TRUE(GetProtocols()->loadFromFile(example(name))) << name;
        rules.refreshDevice();
        ASSERT_TRUE(rules.writeLightInc());
        messages.text.clear();
        EXPECT_TRUE(rules.checkSyntax()) << name << messages.text;
        EXPECT_NE(messages.text.find("Events: "), std::string::npos) << messages.text;
        EXPECT_NE(messages.text.find("Ok"), std::string::npos) << messages.text;
        EXPECT_TRUE(GetProtocols()->isCompiled());
        EXPECT_EQ(GetProtocols()->getTimeStep(), camera->getTimeStep());
        // an edit must be compiled again
        rules.editorChanged();
        EXPECT_FALSE(GetProtocols()->isCompiled());
    }
    // the shutter limit follows the camera's mode (2 when the mode names none)
    GetProtocols()->shutterLimit = 99;
    rules.refreshDevice();
    TDeviceInfo mode;
    int limit = 2;
    if (!camera->getMode(-2, mode) || !mode.getShutterLimit(limit)) limit = 2;
    EXPECT_EQ(GetProtocols()->shutterLimit, limit);
    EXPECT_EQ(GetProtocols()->settingsFolder, camera->getSettingsDir());
}

TEST_F(ProtocolTabRulesTest, ALightIncThatCannotBeWrittenIsShownAndRefusesTheCompile) {
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    TProtocolTabRules rules(showError);
    ASSERT_TRUE(GetProtocols()->loadFromFile(example("fvfm.p")));
    ASSERT_TRUE(rules.writeLightInc());
    // a folder in the way of the file
    const std::string target = camera->getSettingsDir() + "/light.inc";
    std::filesystem::remove(target);
    std::filesystem::create_directories(target + "/in-the-way");
    EXPECT_FALSE(rules.writeLightInc());
    EXPECT_EQ(errors, std::vector<std::string>{"Error in generate light.inc"});
    // a mode change writes it too
    camera->OnChangeMode();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(rules.lightIncFailed());
    messages.text.clear();
    EXPECT_FALSE(rules.checkSyntax());
    EXPECT_NE(messages.text.find("Error in generate light.inc"), std::string::npos) << messages.text;
    EXPECT_FALSE(GetProtocols()->isCompiled());
    // nor does a measurement start, not even of a protocol compiled before
    GetProtocols()->setCompiled(true);
    EXPECT_NE(camera->getMeasure().start(GetProtocols(), GetExpData()), 0);
    EXPECT_EQ(camera->getErrorText(), "Error in generate light.inc");
    EXPECT_NE(camera->getState(), 2) << "not measuring";
    // once the file can be written again the check compiles
    std::filesystem::remove_all(target);
    EXPECT_TRUE(rules.checkSyntax()) << messages.text;
    EXPECT_FALSE(rules.lightIncFailed());
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
}

TEST_F(ProtocolTabRulesTest, TheProtocolTextMovesWithTheExperiment) {
    TProtocolTabRules rules(showError);
    ASSERT_TRUE(GetProtocols()->loadFromFile(example("fvfm.p")));
    const std::string text = GetProtocols()->getSource();
    // saving stores the editor's text in the document
    GetExpData()->work.startWork(acSAVE, "");
    ko::pumpSyncRequests(0);
    EXPECT_EQ(GetExpData()->Protocol.getProtocol(), text);
    // a load that failed leaves the editor alone; one that ended well shows
    // the document's protocol
    GetProtocols()->newProtocol();
    const std::string fresh = GetProtocols()->getSource();
    GetProtocols()->setCompiled(true);
    GetExpData()->work.endWork(acLOAD, 1);
    ko::pumpSyncRequests(0);
    EXPECT_EQ(GetProtocols()->getSource(), fresh);
    GetExpData()->work.endWork(acLOAD, 0);
    ko::pumpSyncRequests(0);
    EXPECT_EQ(GetProtocols()->getSource(), text);
    EXPECT_FALSE(GetProtocols()->isCompiled());
}

TEST_F(ProtocolTabRulesTest, TheTimeAxisGivesTheFramesTheirTimesAndTheEvents) {
    TProtocolTabRules rules(showError);
    loadTimeAxisProtocol(rules);
    addFrames(3);
    GetExpData()->work.startWork(acLOAD, "Measuring");
    ko::pumpSyncRequests(0);
    EXPECT_TRUE(errors.empty());
    const std::string xml = "xmllint --xpath ";
    const std::string path = " '" + dataXml() + "'";
    EXPECT_EQ(vxtest::shellRun(xml + "'//FRAMES/FRAME/@time'" + path),
              " time=\"500000us\"\n time=\"1500000us\"\n time=\"2250000us\"\n");
    EXPECT_EQ(vxtest::shellRun(xml + "'count(//EVENTS/EVENT[@value=\"65600\"])'" + path), "3\n");
    EXPECT_EQ(vxtest::shellRun(xml + "'string(//EVENTS/EVENT[2]/@time)'" + path), "1500000us\n");
    EXPECT_EQ(vxtest::shellRun(xml + "'count(//EVENTS/*)'" + path), "3\n");
}

TEST_F(ProtocolTabRulesTest, ATimeAxisOfAnotherCountChangesNothing) {
    TProtocolTabRules rules(showError);
    loadTimeAxisProtocol(rules);
    addFrames(4);
    const std::string before = vxtest::readFile(dataXml());
    GetExpData()->work.startWork(acLOAD, "Measuring");
    ko::pumpSyncRequests(0);
    EXPECT_EQ(errors, std::vector<std::string>{"Diffrent data in the file of time, time:3  frame:4"});
    EXPECT_EQ(vxtest::readFile(dataXml()), before);
    // another load, or a protocol without a time axis: nothing at all
    errors.clear();
    GetExpData()->work.startWork(acLOAD, "archive.tar");
    ko::pumpSyncRequests(0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProtocolTabRulesTest, APythonClientsProtocolReachesTheEditorOnceAndALocalChangeTheClientOnce) {
    msgbus::TMsgServerSettings settings;
    settings.port = 0;
    server::MsgServer server(settings);
    TProtocolTabRules rules(showError);
    rules.setMessageServer(&server, [&] { return server.isActive(); });
    server.start();
    ASSERT_TRUE(server.isActive());
    rules.loadStartup();
    const int port = server.messageServer().localPort();
    ASSERT_GT(port, 0);

    const std::string clientText = "; from the client\nTS=20ms\n<0s>=>mflash\n";
    std::atomic<bool> done{false};
    std::string out;
    std::thread client([&] {
        out = vxtest::shellRun("timeout 120 /usr/bin/python3 '" + std::string(VX_TEST_DATA) +
                               "/protocol_client.py' " + std::to_string(port) + " '" + clientText + "' 2>&1; echo status $?");
        done = true;
    });
    editor.textsSet = 0;
    bool changedHere = false;
    int textsAtArrival = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!done && std::chrono::steady_clock::now() < until) {
        ko::pumpSyncRequests(20);
        // once the client has its own text back
        if (!changedHere && server.vxService().PlantID.stored() == "echoed") {
            EXPECT_NE(editor.text().find("; from the client"), std::string::npos);
            textsAtArrival = editor.textsSet;
            // a local change: the client must learn it once
            changedHere = true;
            GetProtocols()->newProtocol();
        }
    }
    client.join();
    server.stop();
    EXPECT_TRUE(changedHere) << out;
    EXPECT_EQ(textsAtArrival, 1);
    EXPECT_NE(out.find("own 1 other 1\nstatus 0"), std::string::npos) << out;
    EXPECT_TRUE(errors.empty());
}

// A client's protocol text as large as any protocol may be: the log names
// it by its size and first line where it arrives and where it is compiled,
// and holds none of it beyond that.
TEST_F(ProtocolTabRulesTest, ARemoteProtocolIsLoggedByItsSizeAndFirstLine) {
    RemoteRules client(showError);
    ASSERT_NO_FATAL_FAILURE(client.start());
    server::MsgServer& server = client.server;

    // the example protocol, filled up to the cap with comment lines
    std::string text = vxtest::readFile(example("fvfm.p"));
    const std::string first = text.substr(0, text.find_first_of("\r\n"));
    const std::string filler = "; filler line\n";
    while (text.size() + filler.size() <= size_t(ko::kMaxSourceSize)) text += filler;
    text += std::string(size_t(ko::kMaxSourceSize) - text.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), size_t(ko::kMaxSourceSize));
    const std::string file = home() + "/at-the-cap.p";
    vxtest::writeBytes(file, text);
    GetProtocols()->newProtocol();

    vxtest::LogCapture log;
    const std::string out = client.give(52, file);
    server.stop();
    EXPECT_EQ(out.rfind("result 1 ", 0), 0u) << out.substr(0, 400);
    EXPECT_EQ(GetProtocols()->getSource().size(), text.size());
    const std::string summary = "PROTOCOL: 16777216 bytes, first line: " + first;
    EXPECT_EQ(log.count("TProtocolTab", summary, ko::LOG_DEBUG), 1) << ::testing::PrintToString(log.texts());
    EXPECT_EQ(log.count("TProtocolManager", summary, ko::LOG_DEBUG), 1) << ::testing::PrintToString(log.texts());
    size_t longest = 0;
    for (const auto& line : log.lines()) longest = std::max(longest, line.message.size());
    EXPECT_LT(longest, size_t(4096));
    GetProtocols()->newProtocol();
    std::filesystem::remove(file);
}

// A client's protocol text over the person's changed text (commands 6 and
// 52; 50 takes the text as 52 does): nobody can be asked, so the changed text
// goes to a recovery file in the documents folder that the log names, and the
// editor holds the client's text as "Untitled", so that a later Save asks
// where instead of writing it over the person's file. Where no recovery file
// can be made the client's text is refused, as is a text larger than any
// protocol: the client hears the reason, the editor keeps the person's text.
TEST_F(ProtocolTabRulesTest, ARemoteProtocolOverAChangedTextIsKeptInARecoveryFileOrRefused) {
    namespace fs = std::filesystem;
    RemoteRules client(showError);
    ASSERT_NO_FATAL_FAILURE(client.start());
    server::MsgServer& server = client.server;

    const std::string folder = home() + "/remote-over-changed";
    fs::create_directories(folder);
    const std::string remote = example("fvfm.p");
    const std::string remoteLine = "; Maximum quantum yield of photosystem II";
    ASSERT_EQ(vxtest::readFile(remote).rfind(remoteLine, 0), 0u);
    const std::string big = folder + "/big.p";
    vxtest::writeBytes(big, std::string(size_t(ko::kMaxSourceSize) + 1, 'a'));
    const std::string own = folder + "/other.p";
    const std::string ownText = "; my own protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n";
    const std::string documents = folder + "/Documents";
    vxtest::ScopedEnv documentsFolder("XDG_DOCUMENTS_DIR", documents);
    const std::string tooLarge = "Protocol text of the remote client is larger than 16777216 bytes";
    // the client hears the file it tried to keep, the folder and the
    // system's reason: no function, no temporary file
    const std::string notKept = "The remote protocol is refused: the unsaved protocol " + own +
                                " could not be kept in the documents folder " + documents + ": File exists\n";

    const struct {
        const char* what;
        int command;
        bool changed;
        bool documentsBlocked;  // a file where the documents folder would be
        std::string file;       // the client's text
        std::string answer;     // "result 1" when taken, else the refusal's words
        bool recovered;
    } cases[] = {
        {"unchanged", 6, false, false, remote, "result 1 ", false},
        {"changed", 6, true, false, remote, "result 1 ", true},
        {"changed, the duration", 52, true, false, remote, "result 1 ", true},
        {"changed, no recovery file", 6, true, true, remote, "result 0 " + notKept, false},
        {"changed, no recovery file, the duration", 52, true, true, remote, "result 0 " + notKept, false},
        {"too large", 6, true, false, big, "result 0 " + tooLarge, false},
        {"too large, the duration", 52, false, false, big, "result 0 " + tooLarge, false},
        {"too large, the start", 50, true, false, big, "result 0 " + tooLarge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(documents);
        if (c.documentsBlocked) vxtest::writeBytes(documents, "in the way");
        vxtest::writeBytes(own, ownText);
        GetProtocols()->newProtocol();
        ASSERT_TRUE(GetProtocols()->loadFromFile(own));
        if (c.changed) {
            GetProtocols()->setText(GetProtocols()->getSource() + "; typed here\n");
            editor.modified = true;
        }
        const std::string before = editor.text();
        const std::string published = server.vxService().Protocol.stored();

        vxtest::LogCapture log;
        const std::string out = client.give(c.command, c.file);
        EXPECT_EQ(out.rfind(c.answer, 0), 0u) << out.substr(0, 400);
        EXPECT_EQ(vxtest::readFile(own), ownText) << "the person's file is never written";

        std::vector<std::string> recoveries;
        if (fs::is_directory(documents))
            for (const auto& e : fs::directory_iterator(documents)) recoveries.push_back(e.path().string());
        if (!c.recovered) {
            EXPECT_EQ(recoveries, std::vector<std::string>());
        } else {
            EXPECT_EQ(recoveries.size(), 1u);
            for (const std::string& kept : recoveries) {
                EXPECT_EQ(fs::path(kept).filename().string().rfind("other-recovered-", 0), 0u) << kept;
                EXPECT_EQ(fs::path(kept).extension(), ".p");
                EXPECT_EQ(vxtest::readFile(kept), before);
                EXPECT_EQ(log.count("TProtocolTab",
                                    "the unsaved protocol " + own + " is kept in " + kept +
                                        ": a remote client's protocol replaces it",
                                    ko::LOG_WARN),
                          1)
                    << ::testing::PrintToString(log.texts("TProtocolTab"));
            }
        }
        if (c.answer.rfind("result 1", 0) == 0) {
            EXPECT_EQ(editor.text().rfind(remoteLine, 0), 0u) << editor.text().substr(0, 200);
            EXPECT_EQ(GetProtocols()->fileName, "Untitled");
            EXPECT_FALSE(editor.modified);
            EXPECT_EQ(client.rules.status(0, 0, GetProtocols()->isModified()).file, "File: Untitled");
        } else {
            // one ERROR line, of the request, with the command and the reason
            // the client heard
            const std::string why = out.substr(9, out.find('\n') - 9);
            EXPECT_EQ(log.errors(), 1) << ::testing::PrintToString(log.texts());
            EXPECT_EQ(log.count("TMsgDecoder",
                                "command " + std::to_string(c.command) + " of service 1 refused with 0: " + why,
                                ko::LOG_ERROR),
                      1)
                << ::testing::PrintToString(log.texts());
            // nothing of the client's text stays, not even in "Protocol"
            EXPECT_EQ(editor.text(), before);
            EXPECT_EQ(GetProtocols()->fileName, own);
            EXPECT_EQ(editor.modified, c.changed);
            EXPECT_EQ(server.vxService().Protocol.stored(), published);
        }
    }
    server.stop();
    GetProtocols()->newProtocol();
    fs::remove_all(folder);
}

// A thermal frame or a check point added to the document brings the
// protocol of the last run or archive into the editor, where the person may
// have typed: a changed text goes to a recovery file first, and the
// experiment's protocol stands as "Untitled"; where none can be made the
// editor keeps the typed text. A measurement's end brings the editor's own
// text back: nothing is kept, the file and its changed mark stay.
TEST_F(ProtocolTabRulesTest, AFrameAddedOverATypedProtocolKeepsItInARecoveryFile) {
    namespace fs = std::filesystem;
    TProtocolTabRules rules(showError);
    const std::string folder = home() + "/frame-over-typed";
    fs::create_directories(folder);
    const std::string own = folder + "/mine.p";
    const std::string ownText = "; my own protocol\ninclude default.inc\ninclude light.inc\n<0s>=>mflash\n";
    const std::string documents = folder + "/Documents";
    vxtest::ScopedEnv documentsFolder("XDG_DOCUMENTS_DIR", documents);
    // the experiment holds the protocol of a run before
    ASSERT_TRUE(GetProtocols()->loadFromFile(example("fvfm.p")));
    GetExpData()->Protocol.setProtocol(*GetProtocols());
    const std::string experiments = GetExpData()->Protocol.getProtocol();

    const struct {
        const char* what;
        bool measuring;         // a measurement's end, else a frame added
        bool documentsBlocked;  // a file where the documents folder would be
    } cases[] = {{"frame added", false, false}, {"frame added, no recovery file", false, true},
                 {"measurement's end", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(documents);
        if (c.documentsBlocked) vxtest::writeBytes(documents, "in the way");
        vxtest::writeBytes(own, ownText);
        ASSERT_TRUE(GetProtocols()->loadFromFile(own));
        GetProtocols()->setText(GetProtocols()->getSource() + "; typed here\n");
        editor.modified = true;
        const std::string typed = editor.text();
        if (c.measuring) {
            GetExpData()->Protocol.setProtocol(*GetProtocols());
            GetExpData()->work.startWork(acLOAD, "Measuring");
            GetExpData()->work.endWork(acLOAD, 0);
        } else {
            GetExperiment()->notifyLoaded();
        }
        ko::pumpSyncRequests(0);

        std::vector<std::string> recoveries;
        if (fs::is_directory(documents))
            for (const auto& e : fs::directory_iterator(documents)) recoveries.push_back(e.path().string());
        if (c.measuring || c.documentsBlocked) {
            EXPECT_EQ(recoveries, std::vector<std::string>());
            EXPECT_EQ(editor.text(), typed);
            EXPECT_EQ(GetProtocols()->fileName, own);
            EXPECT_TRUE(editor.modified);
            continue;
        }
        ASSERT_EQ(recoveries.size(), 1u);
        EXPECT_EQ(fs::path(recoveries[0]).filename().string().rfind("mine-recovered-", 0), 0u) << recoveries[0];
        EXPECT_EQ(vxtest::readFile(recoveries[0]), typed);
        EXPECT_EQ(editor.text(), experiments);
        EXPECT_EQ(GetProtocols()->fileName, "Untitled");
        EXPECT_FALSE(editor.modified);
    }
    EXPECT_EQ(vxtest::readFile(own), ownText) << "the person's file is never written";
    GetProtocols()->newProtocol();
    fs::remove_all(folder);
}
