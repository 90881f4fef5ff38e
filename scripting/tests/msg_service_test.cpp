// The services "main" and "VerdiLux" and their properties, through clients
// of the program's message server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/test_util.h"
#include "config/registry.h"
#include "msgbus_peer.h"
#include "scripting/msgbus/remote_control.h"

namespace {

using namespace msgtest;

// Googletest builds a new fixture for each test, so server, port and temporary directory start
// afresh and one test's property values don't reach the next. LoopbackServer is a base while dir
// is a member, which matters for teardown: members are destroyed before bases.
class ServiceTest : public ::testing::Test, protected LoopbackServer {
protected:
    // Both variables are set before start() constructs the server, so a lookup made during
    // construction already finds the temporary directories.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
        // The settings ask for port 0, and start() reads the real number back into port for
        // connect() to use. Its ASSERT leaves start() alone, but googletest still skips the test
        // body after a fatal failure in SetUp.
        LoopbackServer::start();
    }
    void TearDown() override {
        // Ends the server while the directory and both variables still exist. Left to the
        // destructors, the server in the base class would outlive dir.
        server.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    // Sends one request and reads one answer.
    Answer ask(Client& c, int32_t service, int32_t command, const Bytes& params = {}, int32_t word3 = 0) {
        // The request's third word comes last in ask()'s own parameters, as most callers leave it
        // at 0. Without params the payload is five words, 20 bytes, and sendFrame() puts the
        // length in front.
        c.sendFrame(request(11, service, word3, command, params));
        // Takes whichever frame comes next and does not compare word1 with 11. A broadcast still
        // unread on this client would be decoded as the answer.
        const auto a = c.readFrame();
        EXPECT_TRUE(a) << "no answer to command " << command;
        // Answer{} has zero numbers and empty lists, so the caller can go on; the expectation
        // above has already failed the test.
        return a ? decode(*a) : Answer{};
    }

    vxtest::TempDir dir;
};

}  // namespace

// Service 0 is asked to open services by name, and the integer in the answer is the number to
// address afterwards: 1 for "VerdiLux", 0 for "main". Names are case-sensitive, so "verdilux"
// gives -12.
TEST_F(ServiceTest, OpenThroughMain) {
    auto c = connect();
    const struct {
        const char* what;
        Bytes params;
        int32_t result;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        {"VerdiLux", textParam("VerdiLux"), 1, {1}, {"Open service successful"}},
        {"main itself", textParam("main"), 1, {0}, {"Open service successful"}},
        {"unknown name", textParam("verdilux"), -12, {}, {"Invalid Service name:verdilux"}},
        {"no name", {}, 0, {}, {"Parameter 1 (service name) of command 1 is missing: it must be a string"}},
    };
    for (const auto& k : cases) {
        const Answer a = ask(*c, 0, 1, k.params, 42);
        // The answer repeats the request's first and third words, 11 and 42, so a client can match
        // it to what it sent.
        EXPECT_EQ(a.word1, 11) << k.what;
        EXPECT_EQ(a.word3, 42) << k.what;
        EXPECT_EQ(a.service, 0) << k.what;
        EXPECT_EQ(a.command, 1) << k.what;
        // The cases show three outcomes: 1 for success, a negative code for a name that is not
        // found, and 0 when the parameter itself is missing.
        EXPECT_EQ(a.result, k.result) << k.what;
        EXPECT_EQ(a.ints, k.ints) << k.what;
        EXPECT_EQ(a.texts, k.texts) << k.what;
    }
    // the product service opens and closes itself
    Answer a = ask(*c, 1, 1);
    // Command 1 sent to service 1 needs no name, while service 0 has just refused the same command
    // without one.
    EXPECT_EQ(a.ints, std::vector<int32_t>{1});
    a = ask(*c, 1, 2);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.texts, std::vector<std::string>{"Close service successful"});
}

// Result codes by cause: -18 for a command without an implementation, -11 for service 2, -14 for a
// property of another kind, -15 for an unknown name, 0 for a missing or wrong-kind parameter.
// Commands 3 to 6 each fix the value's kind (boolean, integer, real, text), while 9 takes it from
// the property: for "Percent" it asks for an integer.
TEST_F(ServiceTest, FailureAnswers) {
    auto c = connect();
    const struct {
        int32_t service, command;
        Bytes params;
        int32_t result;
        std::string text;
    } cases[] = {
        {0, 12, {}, -18, "In RemoteCall not implemented function with ID:12"},
        {1, 0, {}, -18, "In RemoteCall not implemented function with ID:0"},
        {2, 7, textParam("Busy"), -11, "Invalid Command ID:7"},
        {1, 4, textParam("Busy") + intParam(1), -14, "Invalid Property Type:Busy"},
        {1, 6, textParam("Percent") + textParam("x"), -14, "Invalid Property Type:Percent"},
        {1, 7, textParam("NoSuch"), -15, "Invalid Property Name:NoSuch"},
        {1, 9, textParam("busy") + intParam(1), -15, "Invalid Property Name:busy"},
        {1, 3, textParam("Busy") + intParam(1), 0, "Parameter 2 (value) of command 3 must be a boolean, not an integer"},
        {1, 7, intParam(1), 0, "Parameter 1 (name) of command 7 must be a string, not an integer"},
        {0, 1, Bytes{6, 1}, 0, "Parameter 1 (service name) of command 1 must be a string, not a boolean"},
        // a missing parameter is named as one of another kind is, with the
        // kind it must be
        {1, 4, textParam("Percent"), 0, "Parameter 2 (value) of command 4 is missing: it must be an integer"},
        {1, 3, textParam("Busy"), 0, "Parameter 2 (value) of command 3 is missing: it must be a boolean"},
        {1, 5, textParam("Percent"), 0, "Parameter 2 (value) of command 5 is missing: it must be a real number"},
        {1, 6, textParam("Protocol"), 0, "Parameter 2 (value) of command 6 is missing: it must be a string"},
        {1, 9, textParam("Percent"), 0, "Parameter 2 (value) of command 9 is missing: it must be an integer"},
        {1, 7, {}, 0, "Parameter 1 (name) of command 7 is missing: it must be a string"},
    };
    for (const auto& k : cases) {
        // All cases share one connection, so this also shows that a refused request leaves it open
        // for the next.
        const Answer a = ask(*c, k.service, k.command, k.params);
        EXPECT_EQ(a.result, k.result) << k.text;
        // Comparing the whole list means that a second text beside the message would fail too.
        EXPECT_EQ(a.texts, std::vector<std::string>{k.text});
    }
    EXPECT_FALSE(c->readFrame(100)) << "one answer each";
}

// Two clients are needed: one sets, the other shows what reaches a client that asked for nothing.
TEST_F(ServiceTest, SettingAValuePublishesItOnlyWhenItChanges) {
    auto c = connect();
    auto other = connect();
    // The value is a boolean parameter in raw form: kind byte 6, then one byte, 0 for false.
    Answer a = ask(*c, 1, 3, textParam("Busy") + Bytes{6, 0});  // already false
    EXPECT_EQ(a.result, 1);
    EXPECT_TRUE(a.texts.empty());
    EXPECT_FALSE(other->readFrame(100)) << "no broadcast for an equal value";

    a = ask(*c, 1, 3, textParam("Busy") + Bytes{6, 1}, 5);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.word3, 5);
    // The setter gets the broadcast as well, after its answer, which ask() has already read. The
    // zero in word1 tells it from an answer, and the 5 sent as word3 is not passed on.
    for (Client* k : {c.get(), other.get()}) {
        const auto v = k->readFrame();
        ASSERT_TRUE(v);
        const Answer got = decode(*v);
        EXPECT_EQ(got.word1, 0);
        EXPECT_EQ(got.word3, 0);
        EXPECT_EQ(got.service, 1);
        EXPECT_EQ(got.command, 7);
        EXPECT_EQ(got.texts, std::vector<std::string>{"Busy"});
        EXPECT_EQ(got.ints, std::vector<int32_t>{1});  // a boolean travels as an integer
    }
    EXPECT_TRUE(server->vxService().Busy.get());

    // command 9 takes the property's own kind; a text set runs the change closure
    std::vector<std::string> protocols;
    server->vxService().Protocol.setChange([&](const std::string& v) { protocols.push_back(v); });
    a = ask(*c, 1, 9, textParam("Protocol") + textParam("F0"));
    EXPECT_EQ(a.result, 1);
    // Each broadcast is taken off this client before the next set, so the read after setStatus()
    // meets "Status" and not a leftover "Protocol" or "Percent".
    ASSERT_TRUE(other->readFrame());
    a = ask(*c, 1, 9, textParam("Percent") + intParam(40));
    EXPECT_EQ(a.result, 1);
    ASSERT_TRUE(other->readFrame());
    // A single entry shows that the closure ran once for "Protocol" and not for the set of
    // "Percent".
    EXPECT_EQ(protocols, std::vector<std::string>{"F0"});
    EXPECT_EQ(server->vxService().Percent.get(), 40);

    // the main window's setters publish the same way
    server->setStatus(2);
    const auto v = other->readFrame();
    ASSERT_TRUE(v);
    EXPECT_EQ(decode(*v).texts, std::vector<std::string>{"Status"});
    EXPECT_EQ(decode(*v).ints, std::vector<int32_t>{2});
}

TEST_F(ServiceTest, GetAndSendAll) {
    auto c = connect();
    auto other = connect();
    Answer a = ask(*c, 1, 7, textParam("PlantID"), 3);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.command, 7);
    EXPECT_EQ(a.word3, 3);
    EXPECT_EQ(a.texts, (std::vector<std::string>{"PlantID", "EMPTY"}));

    // Command 8 gives the caller one answer, then sends every property to both clients. These
    // messages have word1 0 like a set's broadcast, but keep the request's word3, here 77.
    a = ask(*c, 1, 8, {}, 77);
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(a.command, 8);
    const std::vector<std::string> order = {"Busy",     "Height",   "Shutter", "Sensitivity", "Ready",
                                            "Protocol", "Script",   "Status",  "Percent",     "DeviceName",
                                            "Version",  "PlantID",  "DiscSize", "DiscFree",   "TarName",
                                            "CloudPath", "Mask"};
    // The first frame on the other client must be "Busy", so the earlier answer about "PlantID"
    // went to its asker alone. Reading all 17 frames also clears the first client for the ask()
    // below.
    for (Client* k : {c.get(), other.get()}) {
        std::vector<std::string> names;
        for (size_t i = 0; i < order.size(); ++i) {
            const auto v = k->readFrame();
            ASSERT_TRUE(v);
            const Answer got = decode(*v);
            EXPECT_EQ(got.command, 7);
            EXPECT_EQ(got.word1, 0);
            EXPECT_EQ(got.word3, 77);
            names.push_back(got.texts.at(0));
        }
        EXPECT_EQ(names, order);
    }
    // "Ready" starts true: its value message carries 1
    a = ask(*c, 1, 7, textParam("Ready"));
    EXPECT_EQ(a.ints, std::vector<int32_t>{1});
}

TEST_F(ServiceTest, TextSetsFromSeveralThreadsNeverTear) {
    // the main window and several clients set the same text while another
    // client reads it; every value read is one that was set whole
    std::set<std::string> values;
    // The lengths are 100, 137, 174 and 211, each with its own letter from a to d. A text mixed
    // from two of them, or cut short, has a wrong length or mixed letters and is not in the set.
    for (int i = 0; i < 4; ++i) values.insert(std::string(size_t(100 + i * 37), char('a' + i)));
    auto reader = connect();
    std::vector<std::unique_ptr<Client>> writers;
    for (int i = 0; i < 3; ++i) writers.push_back(connect());
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable changes while the threads run. Each
    // thread sends on its own client, and the vector of clients is complete before the first
    // thread starts.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 60; ++n) {
                // The offset keeps the writers on different texts: at n = 0 they send the a, b and
                // c texts, at n = 1 the b, c and d ones.
                writers[size_t(i)]->sendFrame(
                    request(0, 1, 0, 6, textParam("TarName") + textParam(*std::next(values.begin(), (n + i) % 4))));
            }
        });
    threads.emplace_back([&] {
        for (int n = 0; !done; ++n) {
            server->setTarName(*std::next(values.begin(), n % 4));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Starts true to enter the loop. Each round clears it and sets it again on the answer, so a
    // read that times out ends the test's loop instead of waiting in all the rounds left.
    bool answered = true;
    for (int n = 0; n < 100 && answered; ++n) {
        reader->sendFrame(request(1, 1, 0, 7, textParam("TarName")));
        // broadcasts come in between: look for the answer (word1 1)
        answered = false;
        while (const auto v = reader->readFrame()) {
            const Answer got = decode(*v);
            // These checks are EXPECT and not ASSERT: returning from here would destroy threads
            // not yet joined, which ends the whole program.
            EXPECT_EQ(got.texts.size(), 2u);
            if (got.texts.size() == 2) {
                // An empty text passes as well, since the first read can come before any set.
                EXPECT_TRUE(got.texts[1].empty() || values.count(got.texts[1])) << got.texts[1].size();
            }
            if (got.word1 == 1) {
                answered = true;
                break;
            }
        }
    }
    // Must come before the joins, because the thread calling setTarName() runs until it sees this
    // flag.
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_TRUE(answered);
}

TEST_F(ServiceTest, DiskSizesFollowTheNamedDisk) {
    auto c = connect();
    server->setDiskName(dir.path());
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("History", "DiskName", ""), dir.path());
    // df (1 MiB blocks, rounded up) reads the same file system
    int status = 0;
    const std::string df = vxtest::shellOutput("df -B1M --output=size,avail '" + dir.path() + "' | tail -1", status);
    ASSERT_EQ(status, 0) << df;
    long long size = 0, avail = 0;
    // A pipeline's status is that of its last command, tail, so a failing df shows here, as fewer
    // than two numbers read.
    ASSERT_EQ(std::sscanf(df.c_str(), "%lld %lld", &size, &avail), 2) << df;
    // One unit allows for df rounding up: 1000.3 MiB is 1001 there and may be 1000 in the
    // property.
    EXPECT_NEAR(server->vxService().DiscSize.get(), size, 1);
    EXPECT_NEAR(server->vxService().DiscFree.get(), avail, 64);  // other programs write meanwhile
    EXPECT_GT(server->vxService().DiscSize.get(), 0);

    // stopped, it only keeps the name
    server->stop();
    // Zero serves as a marker: had setDiskName() measured "/" after the stop, the size would no
    // longer be 0.
    server->vxService().DiscSize.set(0);
    server->setDiskName("/");
    EXPECT_EQ(server->vxService().DiscSize.get(), 0);
    EXPECT_EQ(verdilux::TRegIniFile().ReadString("History", "DiskName", ""), "/");
}

TEST_F(ServiceTest, TheDocumentedPythonClientTalksToTheServer) {
    // the client of docs/remote-control.md, pointed at this server's port
    const std::filesystem::path docs = std::filesystem::path(VX_TEST_DATA) / "../../../docs";
    const std::string doc = vxtest::readFile((docs.lexically_normal() / "remote-control.md").string());
    const size_t at = doc.find("## A short client");
    ASSERT_NE(at, std::string::npos);
    std::string code;
    std::istringstream lines(doc.substr(at));
    // Collects each line after the heading that starts with four spaces and strips just those
    // four, so a line indented by eight keeps four and Python's nesting survives. Other lines,
    // empty ones included, drop out.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) == 0) code += line.substr(4) + "\n";
    const size_t portAt = code.find("2001");
    ASSERT_NE(portAt, std::string::npos);
    code.replace(portAt, 4, std::to_string(port));
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Python opens it.
    std::ofstream(dir / "client.py") << code;
    int status = 0;
    // A client that hangs is ended after 20 seconds with a non-zero status, and a Python traceback
    // lands in the output shown on failure.
    const std::string out = vxtest::shellOutput("timeout 20 /usr/bin/python3 '" + (dir / "client.py") + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "(1, 1, [1, 'Open service successful'])\n(7, 1, ['Busy', 0])\n(451, 1, [])\n"
              "(452, 1, ['notes.txt', b'plant 7\\r\\n'])\n");
}

TEST_F(ServiceTest, SetByNameFromTheProgramsScripts) {
    // a set by name: an integer for bool and int properties, a text for
    // texts; "Protocol" and "Mask" publish every set, the other texts only a
    // change; a real property takes no set by name
    auto c = connect();
    msgbus::TVxService& vx = server->vxService();
    const struct {
        const char* name;
        std::unique_ptr<msgbus::TParam> param;
        bool published;
    } cases[] = {
        {"Ready", std::make_unique<msgbus::TIntVar>(1), false},  // already true
        {"Ready", std::make_unique<msgbus::TIntVar>(0), true},
        {"Shutter", std::make_unique<msgbus::TIntVar>(12), true},
        {"PlantID", std::make_unique<msgbus::TStringVar>("EMPTY"), false},
        {"PlantID", std::make_unique<msgbus::TStringVar>("A7"), true},
        {"Mask", std::make_unique<msgbus::TStringVar>(""), true},
        {"Mask", std::make_unique<msgbus::TStringVar>(""), true},
    };
    // The cases build on each other: "Ready" set to 0 is published because the case before left it
    // at 1. This client sends no requests, so whatever it reads is a broadcast.
    for (const auto& k : cases) {
        vx.setProperty(k.name, *k.param);
        // The long wait returns as soon as a frame arrives; only the cases that expect silence use
        // up their 100 ms.
        const auto v = c->readFrame(k.published ? kWaitMs : 100);
        EXPECT_EQ(bool(v), k.published) << k.name;
        if (v) {
            EXPECT_EQ(decode(*v).texts.at(0), k.name);
        }
    }
    EXPECT_FALSE(vx.Ready.get());
    EXPECT_EQ(vx.Shutter.get(), 12);
    EXPECT_EQ(vx.PlantID.get(), "A7");
    // A text of digits is not converted for an integer property; the mismatch throws.
    EXPECT_THROW(vx.setProperty("Shutter", msgbus::TStringVar("12")), EInvalidCast);
    try {
        vx.setProperty("NoSuch", msgbus::TIntVar(1));
        ADD_FAILURE() << "an unknown name was set";
    } catch (const msgbus::MsgbusException& e) {
        EXPECT_EQ(e.code, -15);
        EXPECT_EQ(e.Message, "Invalid Property Name:NoSuch");
    }
    // The property is built on the service but lives in this test body, so it is gone before
    // TearDown() destroys the server.
    msgbus::TDoubleProp gain(vx, "Gain", 1.5);
    try {
        gain.setFromParam(msgbus::TDoubleVar(2.0));
        ADD_FAILURE() << "a real was set by name";
    } catch (const msgbus::MsgbusException& e) {
        EXPECT_EQ(e.code, -14);
    }
    // The refusal leaves the old value: 2.0 was not stored before the throw.
    EXPECT_EQ(gain.get(), 1.5);
}
