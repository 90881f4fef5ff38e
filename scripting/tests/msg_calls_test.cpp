// The product service's remote calls through raw-socket clients on
// 127.0.0.1: the answers and their texts, the analysis getters the main
// window hands over (run on the main thread), files in a scratch documents
// folder with the names that must be refused, the disk sizes and the
// script and stop commands on the program's script manager.
//
// The client talks on a helper thread while this (the main) thread serves
// the main-thread calls the commands make.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/factory.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/device.h"
#include "experiment/experiment.h"
#include "msgbus_peer.h"
#include "script_test_util.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"

namespace fs = std::filesystem;

namespace {

using namespace msgtest;

// A decoded answer with every parameter.
struct Reply {
    int32_t word1 = 0, service = 0, word3 = 0, command = 0, result = 0;
    std::vector<std::unique_ptr<msgbus::TParam>> params;

    std::string text(size_t i) const { return dynamic_cast<const msgbus::TStringVar&>(*params.at(i)).value; }
    int32_t integer(size_t i) const { return dynamic_cast<const msgbus::TIntVar&>(*params.at(i)).value; }
    double real(size_t i) const { return dynamic_cast<const msgbus::TDoubleVar&>(*params.at(i)).value; }
    std::string bytes(size_t i) const {
        const auto& a = dynamic_cast<const msgbus::TArrayVar&>(*params.at(i)).value;
        return std::string(reinterpret_cast<const char*>(a.data()), size_t(a.count()));
    }
    // The single text of a failure answer.
    std::string why() const { return params.size() == 1 && params[0]->kind == msgbus::kStringTag ? text(0) : "?"; }
};

Bytes arrayParam(const std::string& b) { return Bytes{4} + le32(int32_t(b.size())) + Bytes(b.begin(), b.end()); }

class CallsTest : public ::testing::Test, protected LoopbackServer {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        ko::initSync();
        ko::TFactories::instance();
        ko::initThreads();
        verdilux::registerScriptClasses();
        // a device list without a camera
        verdilux::setDetectFunction(verdilux::DETECT_TESTCAM, [](verdilux::SEARCH_DEVICE&) { return false; });
        verdilux::registerDeviceClasses();
        var::createRoot();
        root = dynamic_cast<ko::TDynVar*>(var::root());
        for (auto [v, parent] : {std::pair<ko::TDynVar*, ko::TNamed*>{&cfg, root}, {&experiment, &cfg},
                                 {&height, &experiment}}) {
            v->setEnabled(true);
            v->setParent(parent);
        }
        LoopbackServer::start();
        area = msgbus::TVxService::programDocumentsDir();
        mainThread = std::this_thread::get_id();
    }
    void TearDown() override {
        server.reset();
        if (ko::TFactories::instance()->find("TScriptManager")) verdilux::GetScriptManager()->setControls(nullptr, nullptr);
        height.setParent(nullptr);
        experiment.setParent(nullptr);
        cfg.setParent(nullptr);
        var::destroyRoot();
        ko::shutdownFactories();
        ko::stopThreads();
        ko::freeThreads();
        ko::freeFactories();
        verdilux::setDetectFunction(verdilux::DETECT_TESTCAM, nullptr);
        ko::doneSync();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    msgbus::TVxService& vx() { return server->vxService(); }

    // Sends one request and reads its answer while this thread serves the
    // main-thread calls; published values before it are skipped.
    Reply ask(Client& c, int32_t command, const Bytes& params = {}, int32_t service = 1) {
        auto done = std::async(std::launch::async, [&] {
            c.sendFrame(request(21, service, 34, command, params));
            // values published meanwhile (word1 0) are not the answer
            for (;;) {
                auto frame = c.readFrame();
                if (!frame || frame->size() < 4 || (*frame)[0] || (*frame)[1] || (*frame)[2] || (*frame)[3])
                    return frame;
            }
        });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) ko::pumpSyncRequests(5);
        const auto payload = done.get();
        Reply r;
        EXPECT_TRUE(payload) << "no answer to command " << command;
        if (!payload) return r;
        msgbus::TMsgData m;
        m.payload.add(payload->data(), int32_t(payload->size()));
        msgbus::TChannelData d(m);
        r.word1 = d.word1;
        r.service = d.serviceId;
        r.word3 = d.word3;
        r.command = d.commandId;
        r.result = d.result;
        r.params = std::move(d.params);
        return r;
    }

    static void writeFile(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    vxtest::TempDir dir;
    std::string area;
    std::thread::id mainThread;
    ko::TDynVar* root = nullptr;
    ko::TDynVar cfg{"cfg"}, experiment{"experiment"};
    ko::TIntVar height{"objective-height", 0, 1000};
};

}  // namespace

TEST_F(CallsTest, TheFileAreaIsMadeWithTheService) {
    EXPECT_EQ(area, (dir / "docs") + "/" + ko::programBaseName());
    for (const char* sub : {"", "/protocols", "/masks"}) EXPECT_TRUE(fs::is_directory(area + sub)) << sub;
}

// A refusal is answered with its code and text, and one that a command
// raises (on the main thread or the reader's) leaves one ERROR line that
// names the command and the reason.
TEST_F(CallsTest, BusyRefusals) {
    auto c = connect();
    vx().Busy.set(true);
    const struct {
        int32_t command;
        Bytes params;
        int32_t result;
        const char* text;
        bool logged;  // raised by the command, rather than answered at once
    } cases[] = {
        {50, textParam("TS=20ms"), -100, "Verdilux is Busy.", true},
        {53, {}, -100, "Verdilux is Busy.", true},
        {54, textParam("x.tar"), -100, "Verdilux is Busy.", true},
        {55, {}, -100, "Verdilux is Busy.", true},
        {100, {}, -100, "Verdilux is Busy.", true},
        {101, {}, -100, "Verdilux is Busy", false},
        {106, {}, -96, "verdilux is busy", false},
    };
    for (const auto& k : cases) {
        vxtest::LogCapture log;
        const Reply r = ask(*c, k.command, k.params);
        EXPECT_EQ(r.command, k.command);
        EXPECT_EQ(r.word1, 21);
        EXPECT_EQ(r.word3, 34);
        EXPECT_EQ(r.result, k.result) << k.command;
        EXPECT_EQ(r.why(), k.text) << k.command;
        // the line is written before the answer goes out
        EXPECT_EQ(log.errors(), k.logged ? 1 : 0) << k.command << ::testing::PrintToString(log.texts());
        if (k.logged) {
            EXPECT_EQ(log.count("TMsgDecoder",
                                "command " + std::to_string(k.command) + " of service 1 refused with " +
                                    std::to_string(k.result) + ": " + k.text,
                                ko::LOG_ERROR),
                      1)
                << ::testing::PrintToString(log.texts());
        }
    }
    EXPECT_FALSE(c->readFrame(100)) << "one answer each";
}

TEST_F(CallsTest, FailureTexts) {
    auto c = connect();
    vx().initVxFunctions({});
    const struct {
        int32_t service, command;
        Bytes params;
        int32_t result;
        std::string text;
    } cases[] = {
        {0, 12, {}, -18, "In RemoteCall not implemented function with ID:12"},
        {1, 56, {}, -18, "In RemoteCall not implemented function with ID:56"},
        {0, 1, textParam("VerdiLux7"), -12, "Invalid Service name:VerdiLux7"},
        {1, 4, textParam("Protocol") + intParam(3), -14, "Invalid Property Type:Protocol"},
        {1, 104, textParam("Fm") + intParam(0), -15, "Wrong name::Fm"},
        {1, 104, textParam("Fm"), 0, "Command 104 needs 2 parameters, 1 given"},
        {1, 452, {}, 0, "Command 452 needs 1 parameters, 0 given"},
        {1, 53, {}, 0, "Can not find the verdilux device"},
        {1, 104, intParam(0) + intParam(0), 0, "Parameter 1 (parameter) of command 104 must be a string, not an integer"},
        {1, 104, textParam("Fm") + textParam("0"), 0, "Parameter 2 (area) of command 104 must be an integer, not a string"},
    };
    for (const auto& k : cases) {
        const Reply r = ask(*c, k.command, k.params, k.service);
        EXPECT_EQ(r.result, k.result) << k.text;
        EXPECT_EQ(r.why(), k.text);
    }
    EXPECT_FALSE(c->readFrame(100)) << "one answer each";
}

// A parameter of another kind is refused before the command does anything:
// the client hears which parameter, what it must be and what it was.
TEST_F(CallsTest, AParameterOfAnotherKindIsNamedWithBothKinds) {
    auto c = connect();
    const std::string before = vx().Protocol.stored();
    const struct {
        Bytes param;
        const char* kind;
    } cases[] = {
        {intParam(7), "an integer"},
        {Bytes{2} + le32(0) + le32(0x3FF00000), "a real number"},
        {arrayParam("TS=20ms"), "a byte array"},
        {Bytes{5} + le32(1) + le32(0), "a 64-bit integer"},
        {Bytes{6, 1}, "a boolean"},
    };
    for (const auto& k : cases) {
        const Reply r = ask(*c, 50, k.param);
        EXPECT_EQ(r.command, 50);
        EXPECT_EQ(r.word1, 21);
        EXPECT_EQ(r.word3, 34);
        EXPECT_EQ(r.result, 0) << k.kind;
        EXPECT_EQ(r.why(), std::string("Parameter 1 (protocol) of command 50 must be a string, not ") + k.kind);
    }
    EXPECT_EQ(vx().Protocol.stored(), before) << "nothing of a refused request is taken";
    EXPECT_FALSE(c->readFrame(100)) << "one answer each";
}

TEST(CallsDuration, WholeSecondsAfterAddingOne) {
    const struct {
        int64_t steps;
        int32_t stepMs;
        int32_t seconds;
    } cases[] = {{0, 20, 1}, {75, 20, 2}, {100, 20, 3}, {1, 20, 1}, {149, 10, 2}, {3000, 1, 4}};
    for (const auto& k : cases)
        EXPECT_EQ(msgbus::TVxService::protocolDuration(k.steps, k.stepMs), k.seconds) << k.steps << " x " << k.stepMs;
}

TEST_F(CallsTest, AnalysisGettersRunOnTheMainThread) {
    auto c = connect();
    std::set<std::thread::id> threads;
    msgbus::TVxFunctions f;
    f.getValue = [&](const std::string& name, int32_t area, double& value, std::string& areaName) {
        threads.insert(std::this_thread::get_id());
        if (name == "size") {  // the pixel count, without the area's name
            value = 1234 + area;
            return true;
        }
        if (name != "Fv/Fm" || area != 1) return false;
        areaName = "Leaf 2";
        value = 0.81;
        return true;
    };
    f.areaCount = [&] {
        threads.insert(std::this_thread::get_id());
        return int32_t(2);
    };
    f.areaName = [](int32_t a) { return "Leaf " + std::to_string(a + 1); };
    f.paramCount = [] { return int32_t(2); };
    f.paramName = [](int32_t i) { return std::string(i == 0 ? "size" : "Fv/Fm"); };
    f.paramValue = [](int32_t a, int32_t i) { return i == 0 ? 100.0 * (a + 1) : 0.5 + a; };
    f.getTable = [&](const std::string& name) {
        threads.insert(std::this_thread::get_id());
        auto t = std::make_unique<msgbus::TTable>();
        if (name != "Numeric") return t;
        t->header.addText("Area");
        t->header.addText("Fv/Fm");
        auto& row = t->addRow();
        row.addText("Leaf 1");
        row.addDouble(0.8);
        return t;
    };
    vx().initVxFunctions(f);

    Reply r = ask(*c, 104, textParam("size") + intParam(0));
    EXPECT_EQ(r.command, 7);  // a value answer
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.params.size(), 2u);
    EXPECT_EQ(r.text(0), ":size");
    EXPECT_EQ(r.real(1), 1234);
    r = ask(*c, 104, textParam("Fv/Fm") + intParam(1));
    EXPECT_EQ(r.text(0), "Leaf 2:Fv/Fm");
    EXPECT_EQ(r.real(1), 0.81);
    r = ask(*c, 104, textParam("Fv/Fm") + intParam(5));
    EXPECT_EQ(r.result, -15);
    EXPECT_EQ(r.why(), "Wrong name::Fv/Fm");

    // an area of the list: its name, then name and value per column
    r = ask(*c, 105, intParam(1));
    EXPECT_EQ(r.command, 105);
    ASSERT_EQ(r.params.size(), 5u);
    EXPECT_EQ(r.text(0), "Leaf 2");
    EXPECT_EQ(r.text(1), "size");
    EXPECT_EQ(r.real(2), 200);
    EXPECT_EQ(r.text(3), "Fv/Fm");
    EXPECT_EQ(r.real(4), 1.5);
    for (int32_t outside : {-1, 2, 1000}) {
        r = ask(*c, 105, intParam(outside));
        EXPECT_EQ(r.result, 1) << outside;
        EXPECT_TRUE(r.params.empty()) << outside;
    }

    r = ask(*c, 453, textParam("Numeric"));
    ASSERT_EQ(r.params.size(), 5u);
    EXPECT_EQ(r.integer(0), 2);
    EXPECT_EQ(r.text(1), "Area");
    EXPECT_EQ(r.text(3), "Leaf 1");
    EXPECT_EQ(r.real(4), 0.8);
    r = ask(*c, 453, textParam("numeric"));
    ASSERT_EQ(r.params.size(), 1u);
    EXPECT_EQ(r.integer(0), 0);

    EXPECT_EQ(threads, std::set<std::thread::id>{mainThread});
}

TEST_F(CallsTest, FilesRoundTripInTheArea) {
    auto c = connect();
    fs::remove_all(area);  // 451 makes the area's folder again
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"plain.txt", "line 1\r\nline 2\n"},
        {"binary.dat", std::string("\0\x01\xff\x80 end", 8)},
        {"empty.p", ""},
    };
    for (const auto& f : files) {
        Reply r = ask(*c, 451, textParam(f.name) + arrayParam(f.bytes));
        EXPECT_EQ(r.result, 1) << f.name;
        EXPECT_TRUE(r.params.empty());
        EXPECT_EQ(vxtest::readFile(area + "/" + f.name), f.bytes) << f.name;
        r = ask(*c, 452, textParam(f.name));
        EXPECT_EQ(r.result, 1) << f.name;
        ASSERT_EQ(r.params.size(), 2u);
        EXPECT_EQ(r.text(0), f.name);  // as sent, not the full path
        EXPECT_EQ(r.bytes(1), f.bytes);
    }
    // a second write truncates
    ask(*c, 451, textParam("plain.txt") + arrayParam("x"));
    EXPECT_EQ(vxtest::readFile(area + "/plain.txt"), "x");
    // folders below the area are used, not made
    fs::create_directories(area + "/protocols");
    Reply r = ask(*c, 451, textParam("protocols/a.p") + arrayParam("TS=20ms"));
    EXPECT_EQ(r.result, 1);
    r = ask(*c, 452, textParam("./protocols//a.p"));
    EXPECT_EQ(r.text(0), "./protocols//a.p");
    EXPECT_EQ(r.bytes(1), "TS=20ms");
    r = ask(*c, 451, textParam("missing/a.p") + arrayParam("x"));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.why(),
              "TFStream::open -> Cannot open file '" + area + "/missing/a.p' mode=w: " + std::strerror(ENOENT));
    r = ask(*c, 452, textParam("nothing.txt"));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.why(), "File not exists");
    r = ask(*c, 452, textParam("protocols"));  // a folder is no file
    EXPECT_EQ(r.why(), "File not exists");
    // a pipe in the area holds nobody up
    ASSERT_EQ(::mkfifo((area + "/pipe").c_str(), 0600), 0);
    r = ask(*c, 452, textParam("pipe"));
    EXPECT_EQ(r.why(), "File not exists");
    r = ask(*c, 451, textParam("pipe") + arrayParam("x"));
    EXPECT_EQ(r.result, 0);
}

namespace {

// The process's peak resident memory in KiB, and its reset.
int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}
bool resetPeakResident() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

}  // namespace

// A file read by 452 is held once: its bytes go out from the one buffer they
// were read into, behind the header and the name.
TEST_F(CallsTest, AFileIsSentFromOneCopyOfItsBytes) {
    constexpr size_t kSize = size_t(64) << 20;
    const auto byteAt = [](size_t k) { return static_cast<unsigned char>((k * 131) ^ (k >> 12)); };
    {
        std::ofstream out(area + "/big.bin", std::ios::binary);
        std::vector<char> piece(1 << 16);
        for (size_t at = 0; at < kSize; at += piece.size()) {
            for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>(byteAt(at + k));
            out.write(piece.data(), std::streamsize(piece.size()));
        }
    }
    auto c = connect();
    ASSERT_TRUE(resetPeakResident());
    const int64_t before = peakResidentKiB();
    ASSERT_GT(before, 0);
    c->sendFrame(request(3, 1, 4, 452, textParam("big.bin")));
    size_t at = 0;
    bool same = true;
    const auto head = c->readFrameStreaming(20 + 5 + 7 + 5, [&](const unsigned char* bytes, size_t n) {
        for (size_t k = 0; k < n; ++k) same = same && bytes[k] == byteAt(at + k);
        at += n;
    }, 60000);
    const int64_t grown = peakResidentKiB() - before;
    ASSERT_TRUE(head);
    ASSERT_EQ(head->size(), 37u);
    const Answer a = decode(Bytes(head->begin(), head->begin() + 32));
    EXPECT_EQ(a.word1, 3);
    EXPECT_EQ(a.command, 452);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.texts, std::vector<std::string>{"big.bin"});
    EXPECT_EQ((*head)[32], msgbus::kArrayTag);
    int32_t count = 0;
    std::memcpy(&count, head->data() + 33, 4);
    EXPECT_EQ(size_t(count), kSize);
    EXPECT_EQ(at, kSize);
    EXPECT_TRUE(same);
    // one copy and what the allocator keeps beside it; a second would pass
    // this (ThreadSanitizer adds four bytes of shadow to every byte touched)
#if defined(__SANITIZE_THREAD__)
    constexpr int64_t kTouched = 5;
#else
    constexpr int64_t kTouched = 1;
#endif
    EXPECT_LT(grown, int64_t(kSize / 1024) * 2 * kTouched) << grown << " KiB";
}

TEST_F(CallsTest, NamesLeavingTheAreaAreRefused) {
    auto c = connect();
    const std::string outside = dir / "outside";
    writeFile(outside + "/secret.txt", "secret");
    writeFile(area + "/inside.txt", "inside");
    fs::create_symlink(outside, area + "/out");
    fs::create_symlink(outside + "/secret.txt", area + "/secret-link");
    fs::create_symlink("inside.txt", area + "/inside-link");
    fs::create_symlink(area + "/inside.txt", area + "/absolute-inside-link");

    const std::string names[] = {
        "../outside/secret.txt", "a/../../outside/secret.txt", "..", "/etc/passwd", outside + "/secret.txt",
        "out\\secret.txt", "..\\outside\\secret.txt", "C:secret.txt", std::string("inside.txt\0x", 12),
        "out/secret.txt", "secret-link", "absolute-inside-link",
    };
    for (const std::string& name : names) {
        Reply r = ask(*c, 452, textParam(name));
        EXPECT_EQ(r.result, 0) << name;
        EXPECT_EQ(r.params.size(), 1u) << name;
        EXPECT_NE(r.why(), "File not exists") << name;
        r = ask(*c, 451, textParam(name) + arrayParam("overwritten"));
        EXPECT_EQ(r.result, 0) << name;
        r = ask(*c, 450, textParam(name) + textParam("*"));
        EXPECT_EQ(r.result, 0) << name;
        // (a pattern is matched against the names in the area: a link's own name is no leaving)
        if (name != "secret-link" && name != "absolute-inside-link") {
            r = ask(*c, 450, textParam("") + textParam(name));
            EXPECT_EQ(r.result, 0) << name;
        }
        r = ask(*c, 54, textParam(name));
        EXPECT_EQ(r.result, 0) << name;
    }
    EXPECT_EQ(vxtest::readFile(outside + "/secret.txt"), "secret");
    EXPECT_EQ(vxtest::readFile(area + "/inside.txt"), "inside");
    EXPECT_EQ(ask(*c, 452, textParam("../outside/secret.txt")).why(),
              "File name leaves the documents folder: ../outside/secret.txt");
    // a link that stays inside is followed
    const Reply r = ask(*c, 452, textParam("inside-link"));
    ASSERT_EQ(r.result, 1) << r.why();
    EXPECT_EQ(r.bytes(1), "inside");
}

// The experiment saved by 54 follows a link in the last part of its name
// only while the file it leads to is inside the area.
TEST_F(CallsTest, TheSavedExperimentFollowsALinkOnlyInsideTheArea) {
    verdilux::TExperiment::registerSingleton();
    auto c = connect();
    const std::string outside = dir / "outside";
    writeFile(outside + "/victim.txt", "victim");
    writeFile(area + "/real.tar", "old");
    fs::create_symlink(outside + "/victim.txt", area + "/link.tar");
    fs::create_symlink("../../outside/victim.txt", area + "/relative-link.tar");
    fs::create_symlink(outside + "/none.tar", area + "/dangling-link.tar");
    fs::create_symlink("real.tar", area + "/inside-link.tar");
    fs::create_directories(area + "/sub");
    fs::create_symlink("../real.tar", area + "/sub/up-link.tar");
    const struct {
        const char* name;
        int32_t result;
    } cases[] = {
        {"link.tar", 0},     {"relative-link.tar", 0}, {"dangling-link.tar", 0},
        {"saved.tar", 1},    {"inside-link.tar", 1},   {"sub/up-link.tar", 1},
    };
    for (const auto& k : cases) {
        const Reply r = ask(*c, 54, textParam(k.name));
        EXPECT_EQ(r.result, k.result) << k.name << ": " << (r.params.empty() ? "" : r.why());
    }
    EXPECT_TRUE(vxtest::readFile(outside + "/victim.txt") == "victim") << "the file outside was replaced";
    EXPECT_FALSE(fs::exists(outside + "/none.tar"));
    EXPECT_TRUE(fs::is_symlink(area + "/link.tar"));
    // the link inside stays a link; the file it names is the archive now
    EXPECT_TRUE(fs::is_symlink(area + "/inside-link.tar"));
    EXPECT_GT(fs::file_size(area + "/real.tar"), 512u);
    EXPECT_GT(fs::file_size(area + "/saved.tar"), 512u);
}

TEST_F(CallsTest, ListingLeavesFoldersOut) {
    auto c = connect();
    for (const char* f : {"a.txt", "b.txt", "c.dat", "protocols/p1.p", "protocols/p2.p", ".hidden.txt"})
        writeFile(area + "/" + f, f);
    fs::create_directories(area + "/d.txt");
    fs::create_directories(area + "/protocols/sub.p");
    const struct {
        const char* folder;
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"", "*.txt", {"a.txt", "b.txt", ".hidden.txt"}},
        {"", "?.*", {"a.txt", "b.txt", "c.dat"}},
        {"", "*.*", {"a.txt", "b.txt", "c.dat", ".hidden.txt"}},
        {"", "*", {"a.txt", "b.txt", "c.dat", ".hidden.txt"}},
        {"protocols", "*.p", {"protocols/p1.p", "protocols/p2.p"}},
        {"", "protocols/p1*", {"protocols/p1.p"}},
        {"", "d*", {}},             // only a folder matches
        {"masks", "*", {}},         // an empty folder
        {"no-such", "*", {}},       // no folder
        {"", "*.png", {}},
    };
    for (const auto& k : cases) {
        const Reply r = ask(*c, 450, textParam(k.folder) + textParam(k.pattern));
        EXPECT_EQ(r.result, 1) << k.pattern;
        std::set<std::string> got;
        for (size_t i = 0; i < r.params.size(); ++i) got.insert(r.text(i));
        std::set<std::string> expected;
        for (const std::string& n : k.names) expected.insert(area + "/" + n);
        EXPECT_EQ(got, expected) << k.folder << " " << k.pattern;
    }
}

TEST_F(CallsTest, DiskInfoAgreesWithStatvfsAndDf) {
    auto c = connect();
    verdilux::TRegIniFile().WriteString("History", "DiskName", dir.path());
    // Other processes write to this disk meanwhile: the figures are compared
    // with statvfs taken just before and just after them, and lie between
    // the two (df rounds up); a round in which the disk changed in a way
    // that leaves a figure outside (a write and a delete in between) is
    // taken again.
    struct Disk {
        long long size, avail;
    };
    const auto disk = [&] {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(dir.path().c_str(), &st), 0);
        return Disk{(long long)((unsigned long long)st.f_blocks * st.f_frsize / 1024 / 1024),
                    (long long)((unsigned long long)st.f_bavail * st.f_frsize / 1024 / 1024)};
    };
    const auto between = [](long long v, long long a, long long b, long long up) {
        return v >= std::min(a, b) && v <= std::max(a, b) + up;
    };
    std::string last;
    bool agreed = false;
    for (int round = 0; round < 20 && !agreed; ++round) {
        const Disk before = disk();
        Reply r = ask(*c, 500);
        ASSERT_EQ(r.result, 1) << r.why();
        EXPECT_TRUE(r.params.empty());
        int status = 0;
        const std::string df =
            vxtest::shellOutput("df -B1M --output=size,avail '" + dir.path() + "' | tail -1", status);
        const Disk after = disk();
        ASSERT_EQ(status, 0) << df;
        long long size = 0, avail = 0;
        ASSERT_EQ(std::sscanf(df.c_str(), "%lld %lld", &size, &avail), 2) << df;
        const long long vxSize = vx().DiscSize.get(), vxFree = vx().DiscFree.get();
        agreed = between(vxSize, before.size, after.size, 0) && between(vxFree, before.avail, after.avail, 0) &&
                 between(size, before.size, after.size, 1) && between(avail, before.avail, after.avail, 1);
        last = "program " + std::to_string(vxSize) + " " + std::to_string(vxFree) + ", df " + std::to_string(size) +
               " " + std::to_string(avail) + ", statvfs " + std::to_string(before.size) + " " +
               std::to_string(before.avail) + " then " + std::to_string(after.size) + " " + std::to_string(after.avail);
    }
    EXPECT_TRUE(agreed) << last;

    // a name of no disk keeps the sizes and is still acknowledged
    const int32_t before = vx().DiscSize.get();
    verdilux::TRegIniFile().WriteString("History", "DiskName", dir / "no-such-folder");
    const Reply r = ask(*c, 500);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(vx().DiscSize.get(), before);
}

TEST_F(CallsTest, ScriptStartStopAndTheOneScriptRule) {
    vxtest::LogCapture log;
    auto c = connect();
    scripttest::PlainEditor editor;
    scripttest::PlainConsole console;
    verdilux::TScriptManager* scripts = verdilux::GetScriptManager();
    scripts->setControls(&editor, &console);
    std::vector<std::thread::id> handled;
    msgbus::TVxFunctions f;
    f.runScriptHandler = [&] {
        handled.push_back(std::this_thread::get_id());
        scripts->run("(display 0) (define (loop) (loop)) (loop)");
    };
    vx().initVxFunctions(f);

    // nothing runs: a stop only acknowledges
    Reply r = ask(*c, 51);
    EXPECT_EQ(r.result, 1) << r.why();
    EXPECT_TRUE(r.params.empty());

    r = ask(*c, 101);
    EXPECT_EQ(r.result, 1);
    while (console.text.empty()) ko::pumpSyncRequests(5);
    EXPECT_EQ(handled, std::vector<std::thread::id>{mainThread});
    EXPECT_TRUE(scripts->isRunning());
    EXPECT_FALSE(vx().Busy.get());
    // a second script while one runs is refused though the camera is free
    r = ask(*c, 101);
    EXPECT_EQ(r.result, -100);
    EXPECT_EQ(r.why(), "Verdilux is Busy");
    EXPECT_EQ(handled.size(), 1u);
    // a stop ends it though "Busy" is false
    r = ask(*c, 102);
    EXPECT_EQ(r.result, 1);
    for (int i = 0; i < 2000 && scripts->isRunning(); ++i) ko::pumpSyncRequests(5);
    EXPECT_FALSE(scripts->isRunning());
    EXPECT_EQ(log.count("TVxService", "startScript", ko::LOG_DEBUG), 2);
}

TEST_F(CallsTest, ShutdownIsOnlyLogged) {
    vxtest::LogCapture log;
    auto c = connect();
    const Reply r = ask(*c, 103);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(r.params.empty());
    // the service answers first and logs after: the line may come a moment later
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.count("TVxService", "InitiateSystemShutdown", ko::LOG_DEBUG) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.count("TVxService", "InitiateSystemShutdown", ko::LOG_DEBUG), 1);
}
