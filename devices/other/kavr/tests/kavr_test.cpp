// The KAVR frame parser, and the port watcher with the thermoregulator
// against the KAVR peer (kavr-sim) on a socat pseudo-terminal pair: the
// requests on the wire, the result codes, time-outs, retransmissions, BUSY
// and READY, resets, the overall limit, the trace file and a vanishing peer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/exception.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "base/tests/unprivileged.h"
#include "config/registry.h"
#include "devices/other/kavr/kavr_message.h"
#include "devices/other/kavr/kavr_serial.h"
#include "devices/other/kavr/serial_sender.h"
#include "devices/tests/peer_process.h"
#include "scheme/script.h"
#include "scheme/thermo.h"

namespace {

using KavrBytes = std::vector<uint8_t>;

KavrBytes kavrFrame(uint16_t seq, uint16_t cmd, const KavrBytes& payload) {
    kavr::TKAVRMessage m;
    m.sequence = seq;
    m.command = cmd;
    m.length = int32_t(payload.size());
    m.payload = payload;
    return kavr::buildFrame(m);
}

// Parses like the watcher: drops and messages until a parse drops nothing.
struct ParseResult {
    std::vector<int32_t> drops;
    std::vector<int32_t> lengths;  // payload lengths of the messages
    size_t left;
};
ParseResult parseAll(KavrBytes buffer) {
    ParseResult r;
    for (;;) {
        std::unique_ptr<kavr::TKAVRMessage> m;
        const int32_t drop = kavr::parseFrame(buffer.data(), int32_t(buffer.size()), m);
        if (m) r.lengths.push_back(m->length);
        if (drop == 0) break;
        r.drops.push_back(drop);
        buffer.erase(buffer.begin(), buffer.begin() + drop);
    }
    r.left = buffer.size();
    return r;
}

TEST(KavrFrames, TheParserDropsAndFinds) {
    const KavrBytes empty = kavrFrame(5, 110, {});
    ASSERT_EQ(empty.size(), 11u);
    EXPECT_EQ(empty[6], 2);  // L = 2: no payload
    KavrBytes bad = empty;
    bad[10] ^= 0x01;
    KavrBytes shortL = empty;
    shortL[6] = 1;  // L below 2
    shortL[10] ^= 0x03;
    KavrBytes junk = {0x11, 0x22, 'K', 'A'};
    junk.insert(junk.end(), empty.begin(), empty.end());
    const KavrBytes noMagic = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    KavrBytes badThenGood = bad;
    badThenGood.insert(badThenGood.end(), empty.begin(), empty.end());
    const struct {
        const char* what;
        KavrBytes in;
        std::vector<int32_t> drops, lengths;
        size_t left;
    } cases[] = {
        {"an 11-byte frame with L = 2", empty, {11}, {0}, 0},
        {"junk before the magic goes in one parse", junk, {15}, {0}, 0},
        {"no magic: the last three bytes stay", noMagic, {10}, {}, 3},
        {"a wrong checksum drops exactly the magic", bad, {4}, {}, 7},
        {"L below 2 is a damaged frame", shortL, {4}, {}, 7},
        {"after a damaged frame the next is found", badThenGood, {4, 18}, {0}, 0},
        {"a frame not yet whole waits", KavrBytes(empty.begin(), empty.end() - 1), {}, {}, 10},
    };
    for (const auto& c : cases) {
        const ParseResult r = parseAll(c.in);
        EXPECT_EQ(r.drops, c.drops) << c.what;
        EXPECT_EQ(r.lengths, c.lengths) << c.what;
        EXPECT_EQ(r.left, c.left) << c.what;
    }

    // 0xF001 announces the largest payload, 230400 bytes
    KavrBytes big = kavrFrame(1, 116, KavrBytes(kavr::LARGEST_PAYLOAD, 0x5A));
    big[6] = 0x01;
    big[7] = 0xF0;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < big.size(); ++i) sum ^= big[i];
    big.back() = sum;
    ASSERT_EQ(big.size(), 230411u);
    const ParseResult r = parseAll(big);
    EXPECT_EQ(r.lengths, std::vector<int32_t>{230400});
    // split over reads: nothing until its last byte
    EXPECT_EQ(parseAll(KavrBytes(big.begin(), big.end() - 1)).lengths.size(), 0u);
}

// The port is the program's alone while it has it open, even against root
// (a process without CAP_SYS_ADMIN meets EBUSY), and free again for anyone
// entitled to it once closed, by close or by the end of the port: the other
// end keeps the terminal, and its exclusive flag, past the close.
TEST(KavrSerial, APortIsTheProgramsAloneWhileOpenAndFreeOnceClosed) {
    vxtest::TempDir dir;
    vxpeer::TPtyPair pty;
    ASSERT_TRUE(pty.start(dir.path())) << "socat did not start";
    ASSERT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), 0) << "no process without CAP_SYS_ADMIN, or the port is taken";
    {
        kavr::TSerial port(pty.a, 9600);
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), EBUSY);
        port.close();
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), 0);
    }
    {
        kavr::TSerial port(pty.a, 9600);
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), EBUSY);
    }
    EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), 0);
}

// The peer on one end of a pty pair, the port number 5 mapped to the other.
class KavrPeer : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ASSERT_TRUE(pty.start(dir.path())) << "socat did not start";
        logPath = dir / "kavr.log";
        ASSERT_TRUE(peer.start({std::string(VX_BUNDLE_DIR) + "/kavr-sim", pty.b, "--log", logPath}));
        ASSERT_EQ(peer.line(), "ready") << "the KAVR peer did not start";
        verdilux::TRegIniFile().WriteString("Ports", "5", pty.a);
        verdilux::TRegIniFile().WriteString("Ports", "7", dir / "no-such-port");
    }
    void TearDown() override {
        verdilux::TRegIniFile().EraseSection("Ports");
        verdilux::TRegIniFile().EraseSection("KAVR");
    }
    void tell(const std::string& line) {
        ASSERT_TRUE(peer.send(line));
        ASSERT_EQ(peer.line(), "ok");
    }
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The request count once the peer has logged what was on the line: no
    // new request for 300 ms (at most 10 s).
    size_t settledRequests() {
        size_t count = requests().size();
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const size_t now = requests().size();
            if (now == count) break;
            count = now;
        }
        return count;
    }
    bool requestsReach(size_t n) {
        for (int i = 0; i < 1000 && requests().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return requests().size() >= n;
    }

    vxtest::TempDir dir;
    vxpeer::TPtyPair pty;
    vxpeer::TPeerProcess peer;
    std::string logPath;
};

TEST_F(KavrPeer, AScriptTalksToTheThermoregulatorThroughItsPortNumber) {
    kavr::installThermoregulator();
    // a script of its own: its end frees the devices it made, whose
    // watcher threads are then joined
    auto script = std::make_unique<scm::TScmScript>();
    const auto run = [&](const std::string& text) {
        try {
            scm::TScmBase* v = script->eval(text);
            return v ? v->toString() : std::string("<null>");
        } catch (const Exception& e) {
            return "error: " + e.Message;
        }
    };
    EXPECT_EQ(run("(let ((d (thermo:create 5)))"
                           "  (list (thermo:get-current-temp d) (thermo:set-target-temp d -5)"
                           "        (thermo:set-reg-state d 300) (thermo:get-reg-state d)"
                           "        (thermo:set-target-temp-ex d 1 2) (thermo:get-target-temp d)"
                           "        (thermo:get-status d)))"),
              "((0 . 21.25) 0 0 (0 . 44) 0 (0 . -5) (0 . 1))");
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "seq 11 cmd 1022 payload", "seq 12 cmd 1024 payload FB FF", "seq 13 cmd 1011 payload 2C",
                              "seq 14 cmd 1010 payload", "seq 15 cmd 1023 payload 01 00 02 00",
                              "seq 16 cmd 1020 payload", "seq 17 cmd 1040 payload"}));
    // a port that does not open: 60 at once, for every operation
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("(thermo:get-current-temp (thermo:create 7))"), "(60 . 0)");
    EXPECT_EQ(run("(thermo:set-reg-state (thermo:create 0) 1)"), "60");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    script.reset();
    scm::setThermoMaker(nullptr);
}

TEST_F(KavrPeer, TheDevicesRepliesBecomeResultCodes) {
    kavr::TSerialThermoregulator t(5);
    uint8_t byte = 77;
    float value = 0;
    const struct {
        const char* tell;
        int code;
    } replies[] = {{"reply 305", 5}, {"reply 300", 2}, {"reply 311", 8}, {"reply 200", 20}, {"reply 201", 21},
                   {"reply 999", 99}, {"reply 116", 99}};
    for (const auto& r : replies) {
        tell(r.tell);
        EXPECT_EQ(t.getRegState(byte), r.code) << r.tell;
    }
    EXPECT_EQ(byte, 77);  // untouched by a failure
    tell("short");  // two bytes where one is expected
    EXPECT_EQ(t.getRegState(byte), 99);
    EXPECT_EQ(byte, 77);
    tell("reply 100");  // a send takes 100 of any length
    EXPECT_EQ(t.setTargetTemp(1), 0);
    EXPECT_EQ(t.getCurrentTemp(value), 0);
    EXPECT_FLOAT_EQ(value, 21.25f);
    // an event changes nothing
    tell("event 10002");
    EXPECT_EQ(t.getStatus(byte), 0);
    EXPECT_EQ(byte, 1);
}

TEST_F(KavrPeer, SequenceNumbersRepliesWithNumberZeroAndMessagesDuringBusy) {
    kavr::TSerialThermoregulator t(5);
    uint8_t byte = 0;
    // a reply with sequence number 0 answers the pending request
    tell("seqzero");
    EXPECT_EQ(t.getStatus(byte), 0);
    EXPECT_EQ(byte, 1);
    // a reply with its number while BUSY is in force resets the request
    tell("busyreply 2000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.getStatus(byte), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // 11, 12, ... 99, then 1
    while (requests().size() < 89) ASSERT_EQ(t.getStatus(byte), 0);
    EXPECT_EQ(t.getStatus(byte), 0);
    const std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), 90u);
    EXPECT_EQ(sent[88], "seq 99 cmd 1040 payload");
    EXPECT_EQ(sent[89], "seq 1 cmd 1040 payload");
}

TEST_F(KavrPeer, TimeOutsRetransmitAndGiveUp) {
    kavr::TSerialThermoregulator t(5);
    uint8_t byte = 0;
    // a reply whose checksum is wrong is lost: the request goes again
    // under a new number and its answer counts
    tell("badsum");
    EXPECT_EQ(t.getRegState(byte), 0);
    EXPECT_EQ(t.watcher().failedCommands(), 1);
    // silence after a success: one retransmission, then it is given up
    tell("silent 2");
    size_t before = requests().size();
    EXPECT_EQ(t.getRegState(byte), 1);
    EXPECT_EQ(requests().size() - before, 2u);
    // after a failure: sent once
    tell("silent 1");
    before = requests().size();
    EXPECT_EQ(t.getRegState(byte), 1);
    EXPECT_EQ(requests().size() - before, 1u);
    EXPECT_EQ(t.getRegState(byte), 0);
    // BUSY for 8 s, READY after 100 ms and the reply: the READY brings the
    // deadline near, the reply ends the wait long before the busy time
    tell("busyready 8000 100");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.getRegState(byte), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6000));
}

TEST_F(KavrPeer, AnAnswerThatIsAlwaysBusyEndsAtTheOverallLimit) {
    kavr::TSerialThermoregulator t(5);
    // a limit of some busy times, so that a loaded machine still sees
    // retransmissions before it
    t.watcher().overallLimit = 3000;
    tell("busy 100");
    uint8_t byte = 0;
    // A BUSY read 45 ms or more after its request ends that request at its
    // time-out (given up, not sent again), and a loaded machine can read one
    // that late: such a try ends early, also as a failure, and is tried
    // again until one runs to the limit (a busy machine may cut several
    // short in a row).
    bool reachedLimit = false;
    int32_t retransmits = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!reachedLimit && std::chrono::steady_clock::now() < giveUp) {
        const int32_t before = t.watcher().retransmits();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(t.getRegState(byte), 1);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20));
        reachedLimit = took >= std::chrono::milliseconds(3000);
        retransmits = t.watcher().retransmits() - before;
    }
    ASSERT_TRUE(reachedLimit);
    EXPECT_GE(retransmits, 2);
    // the slot is free: nothing more is sent, and the next request works
    tell("busy -1");
    // (a retransmission on the line when the limit came still reaches the log)
    const size_t before = settledRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(t.getRegState(byte), 0);
    EXPECT_EQ(byte, 3);
}

TEST_F(KavrPeer, AnOutOfOrderReplyResetsTheRequestWhichIsNotSentAgain) {
    kavr::TSerialThermoregulator t(5);
    tell("silent -1");
    std::atomic<int> code{-1};
    std::thread script([&] {
        uint8_t byte = 0;
        code = t.getRegState(byte);
    });
    ASSERT_TRUE(requestsReach(1));
    const KavrBytes other = kavrFrame(50, 110, {9});
    std::string raw = "raw";
    for (uint8_t b : other) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        raw += hex;
    }
    tell(raw);
    script.join();
    EXPECT_EQ(code, 1);
    const size_t sent = settledRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(requests().size(), sent);
}

TEST_F(KavrPeer, TracingOnlyIntoAPlainNameInTheLogFolderFollowingNoLink) {
    std::filesystem::create_directories(ko::logDir());
    verdilux::TRegIniFile().WriteString("KAVR", "TraceFile", "kavr.trace");
    {
        kavr::TSerialThermoregulator t(5);
        float v = 0;
        EXPECT_EQ(t.getCurrentTemp(v), 0);
    }
    const std::string text = vxtest::readFile(ko::logDir() + "/kavr.trace");
    EXPECT_EQ(text.rfind("Event log item started for " + pty.a + "\n", 0), 0u) << text;
    EXPECT_NE(text.find(" Send msg req 1022\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Sent cmd 1022 seq# 11 at 9600 baud\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" Received msg 116 seq# 11\n"), std::string::npos) << text;

    // a link in its place is not followed: the file it names stays
    const std::string victim = dir / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::remove(ko::logDir() + "/kavr.trace");
    std::filesystem::create_symlink(victim, ko::logDir() + "/kavr.trace");
    { kavr::TSerialThermoregulator t(5); }
    EXPECT_EQ(vxtest::readFile(victim), "keep");
    // a name with a folder in it is no trace file
    verdilux::TRegIniFile().WriteString("KAVR", "TraceFile", "../escaped");
    { kavr::TSerialThermoregulator t(5); }
    EXPECT_FALSE(std::filesystem::exists(ko::logDir() + "/../escaped"));
}

TEST_F(KavrPeer, APeerKilledMidExchangeFailsAndTheWatcherEnds) {
    auto t = std::make_unique<kavr::TSerialThermoregulator>(5);
    tell("silent -1");
    std::atomic<int> code{-1};
    std::thread script([&] {
        uint8_t byte = 0;
        code = t->getRegState(byte);
    });
    ASSERT_TRUE(requestsReach(1));
    peer.stop();
    pty.stop();
    script.join();  // within the reply time-outs
    EXPECT_TRUE(code == 1 || code == 60) << code;
    uint8_t byte = 0;
    EXPECT_EQ(t->getRegState(byte), 60);  // the line is gone
    const auto start = std::chrono::steady_clock::now();
    t.reset();  // the watcher's thread is joined
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
