// The PLC client against the FINS responder (fins-sim) on a loopback address:
// the frames on the wire, the service identifiers, the reply checks with the
// responder's faults, the tries, the wait for a bit and its termination.
#include "devices/other/plc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/thread.h"
#include "config/registry.h"
#include "device_env.h"
#include "peer_process.h"

namespace {

using PlcBytes = std::vector<uint8_t>;

TEST(PlcFrames, TheTableOfTheFrames) {
    EXPECT_EQ(plc::readFrame(250, 1, 7, plc::AREA_CIO_WORD, 4000),
              (PlcBytes{0x80, 0, 2, 0, 250, 0, 0, 1, 0, 7, 1, 1, 0xB0, 0x0F, 0xA0, 0, 0, 1}));
    const PlcBytes word = plc::writeWordFrame(1, 2, 3, plc::AREA_CIO_WORD, 4010, 300);
    ASSERT_EQ(word.size(), 20u);
    EXPECT_EQ(PlcBytes(word.begin() + 10, word.end()), (PlcBytes{1, 2, 0xB0, 0x0F, 0xAA, 0, 0, 1, 0x01, 0x2C}));
    EXPECT_EQ(plc::writeBitFrame(1, 2, 3, plc::AREA_CIO_BIT, 4000, 5, true),
              (PlcBytes{0x80, 0, 2, 0, 1, 0, 0, 2, 0, 3, 1, 2, 0x30, 0x0F, 0xA0, 5, 0, 1, 1}));

    // replies: the length, the SID and (for writes) the end code decide
    PlcBytes read(16, 0);
    read[9] = 9;
    read[14] = 0x00;
    read[15] = 0x2A;
    uint16_t value = 0;
    EXPECT_TRUE(plc::readReply(read, 9, value));
    EXPECT_EQ(value, 42);
    read[14] = read[15] = 0xFF;
    EXPECT_TRUE(plc::readReply(read, 9, value));
    EXPECT_EQ(value, 65535);
    EXPECT_FALSE(plc::readReply(read, 8, value));
    read.resize(14);  // a read's error reply
    EXPECT_FALSE(plc::readReply(read, 9, value));
    PlcBytes write(14, 0);
    write[9] = 4;
    EXPECT_TRUE(plc::writeReply(write, 4));
    write[12] = write[13] = 0x01;
    EXPECT_FALSE(plc::writeReply(write, 4));
}

// A responder at 127.0.0.250 on a free port, logging every request.
class PlcPeer : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        verdilux::TRegIniFile reg;
        reg.WriteInteger("PLC", "Pause", 1);
        reg.WriteInteger("PLC", "ReplyTimeout", 300);
        logPath = dir / "fins.log";
        ASSERT_TRUE(peer.start({std::string(VX_BUNDLE_DIR) + "/fins-sim", "--address", host, "--log", logPath}));
        const std::string first = peer.line();
        ASSERT_EQ(first.rfind("port ", 0), 0u) << "the FINS responder did not start: " << first;
        port = std::stoi(first.substr(5));
        address = host + ":" + std::to_string(port);
        plc::TCommand::resetServiceIds();
    }
    void TearDown() override {
        verdilux::TRegIniFile().EraseSection("PLC");
        DeviceEnv::TearDown();
    }
    std::string ask(const std::string& text) { return vxpeer::udpAsk(host, port, "CTL " + text); }
    std::vector<PlcBytes> requests() {
        std::vector<PlcBytes> out;
        std::ifstream in(logPath);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream hex(line);
            PlcBytes bytes;
            unsigned b;
            while (hex >> std::hex >> b) bytes.push_back(uint8_t(b));
            out.push_back(bytes);
        }
        return out;
    }

    const std::string host = "127.0.0.250";
    std::string logPath, address;
    int port = 0;
    vxpeer::TPeerProcess peer;
};

TEST_F(PlcPeer, OpensReadsAndWritesWordsAndBitsOnTheWire) {
    ASSERT_EQ(ask("set 4000 32"), "OK");
    ASSERT_EQ(ask("set 4020 42"), "OK");
    ASSERT_EQ(ask("set 4021 65535"), "OK");
    vxtest::LogCapture log;
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));
    EXPECT_EQ(log.count("TPlcDevice", "open(" + address + ") .. True"), 1);
    EXPECT_EQ(log.count("TCommand", "open plc .. OK"), 1);
    EXPECT_EQ(device.command.destinationNode(), 250);
    EXPECT_EQ(device.command.sourceNode(), 1);  // 127.0.0.1, the socket's own address

    int32_t value = -1;
    ASSERT_TRUE(device.readWord(4020, value));
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(device.readWord(4021, value));
    EXPECT_EQ(value, 65535);
    bool bit = false;
    ASSERT_TRUE(device.readBit(4000, 5, bit));
    EXPECT_TRUE(bit);
    ASSERT_EQ(ask("set 4000 31"), "OK");
    ASSERT_TRUE(device.readBit(4000, 5, bit));
    EXPECT_FALSE(bit);
    EXPECT_TRUE(device.writeWord(4010, 300));
    EXPECT_EQ(ask("get 4010"), "300");
    EXPECT_TRUE(device.writeBit(4001, 3, true));
    EXPECT_EQ(ask("get 4001"), "8");
    device.setMeasureBusy(true);
    EXPECT_TRUE(device.isBusy());
    device.setMeasureEnd(true);
    EXPECT_FALSE(device.isBusy());
    EXPECT_EQ(log.count("TPlcDevice", "setMeasureEnd(1)"), 1);
    EXPECT_EQ(ask("get 4000"), std::to_string(31 | 2 | 4));

    const std::vector<PlcBytes> sent = requests();
    ASSERT_EQ(sent.size(), 9u);
    for (const PlcBytes& r : sent) {
        EXPECT_EQ(r[4], 250);  // DA1
        EXPECT_EQ(r[7], 1);    // SA1
    }
    // reads, word writes and bit writes count their SIDs apart, from 1
    EXPECT_EQ(sent[0][9], 1);
    EXPECT_EQ(sent[4][9], 5);  // the fifth read
    const PlcBytes& word = sent[5];
    ASSERT_EQ(word.size(), 20u);
    EXPECT_EQ(word[9], 1);
    EXPECT_EQ(word[13], 0x0F);
    EXPECT_EQ(word[14], 0xAA);
    EXPECT_EQ(word[18], 0x01);
    EXPECT_EQ(word[19], 0x2C);
    EXPECT_EQ(sent[6].size(), 19u);
    EXPECT_EQ(sent[6][9], 1);
    EXPECT_EQ(sent[6][12], 0x30);
    EXPECT_EQ(sent[7][9], 2);
    EXPECT_EQ(sent[8][15], 2);  // setMeasureEnd: bit 4000.02
}

TEST_F(PlcPeer, TheServiceIdentifierWrapsAfter255) {
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));  // read 1
    int32_t value = 0;
    for (int i = 2; i <= 256; ++i) ASSERT_TRUE(device.readWord(4000, value)) << i;
    const std::vector<PlcBytes> sent = requests();
    ASSERT_EQ(sent.size(), 256u);
    EXPECT_EQ(sent[0][9], 1);
    EXPECT_EQ(sent[254][9], 255);
    EXPECT_EQ(sent[255][9], 0);
}

// Each fault of the responder and what the client makes of it.
TEST_F(PlcPeer, RepliesOfOtherRequestsLateRepliesAndErrorCodes) {
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));
    vxtest::LogCapture log;
    int32_t value = 0;
    ASSERT_EQ(ask("set 4020 7"), "OK");

    // replies with another SID are dropped; the right one after them counts
    ASSERT_EQ(ask("wrongsid 2"), "OK");
    EXPECT_TRUE(device.readWord(4020, value));
    EXPECT_EQ(value, 7);
    ASSERT_EQ(ask("wrongsid 0"), "OK");
    // two replies at once: one datagram per receive, the second is dropped
    // by the next exchange as a reply to another request
    ASSERT_EQ(ask("twice 1"), "OK");
    EXPECT_TRUE(device.readWord(4020, value));
    EXPECT_TRUE(device.readWord(4020, value));
    ASSERT_EQ(ask("twice 0"), "OK");
    EXPECT_EQ(log.count("raiseError", "TCommand.transaction -> size != respond"), 0);
    // a late reply inside the reply time-out is taken
    ASSERT_EQ(ask("late 100"), "OK");
    EXPECT_TRUE(device.readWord(4020, value));
    ASSERT_EQ(ask("late 0"), "OK");

    // only replies to other requests: three tries, each ending in a time-out
    size_t before = requests().size();
    ASSERT_EQ(ask("stale 1"), "OK");
    EXPECT_FALSE(device.readWord(4020, value));
    EXPECT_EQ(requests().size() - before, 3u);
    EXPECT_EQ(log.count("raiseError", "TCommand.transaction -> timeout"), 3);
    ASSERT_EQ(ask("stale 0"), "OK");

    // a write answered with end code 01 01 is a failure, tried three times
    before = requests().size();
    ASSERT_EQ(ask("endcode 257"), "OK");
    EXPECT_FALSE(device.writeWord(4010, 1));
    EXPECT_EQ(requests().size() - before, 3u);
    ASSERT_EQ(ask("endcode 0"), "OK");
    EXPECT_TRUE(device.writeWord(4010, 1));

    // silence: "size = 0" after the reply time-out of each try
    ASSERT_EQ(ask("silent 1"), "OK");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.readWord(4020, value));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_GE(log.count("raiseError", "TCommand.transaction -> size = 0"), 3);
}

TEST_F(PlcPeer, ASilentPlcOrABadAddressLeavesTheDeviceUnconnected) {
    vxtest::LogCapture log;
    ASSERT_EQ(ask("silent 1"), "OK");
    plc::TPlcDevice silent;
    EXPECT_FALSE(silent.open(address));
    EXPECT_FALSE(silent.isConnected());
    EXPECT_EQ(log.count("TPlcDevice", "open(" + address + ") .. False"), 1);
    int32_t value = 5;
    const size_t before = requests().size();
    EXPECT_FALSE(silent.readWord(4020, value));  // at once, not asked
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(silent.writeWord(4010, 1));
    bool bit = true;
    EXPECT_FALSE(silent.readBit(4000, 0, bit));
    EXPECT_FALSE(bit);
    EXPECT_EQ(requests().size(), before);

    for (const char* bad : {"127.0.0.250", "127.0.0.250:", "127.0.0.250:96x0", "localhost:9600",
                            "127.0.0.300:9600"}) {
        log.clear();
        plc::TPlcDevice device;
        EXPECT_FALSE(device.open(bad)) << bad;
        EXPECT_EQ(log.count("TCommand", "open plc failed", ko::LOG_ERROR), 1) << bad;
        EXPECT_EQ(log.count("TPlcDevice", std::string("open(") + bad + ") .. False"), 1) << bad;
    }
}

TEST_F(PlcPeer, TerminateEndsTheWaitForReadyWithinASecond) {
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));
    vxtest::LogCapture log;
    std::atomic<bool> done{false}, result{true};
    std::thread script([&] {
        result = device.waitForReady();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // at least one poll
    const auto stop = std::chrono::steady_clock::now();
    device.terminate();
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    script.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(1500));
    EXPECT_FALSE(result);
    EXPECT_EQ(log.count("TPlcDevice", "waitForBit  .. enter"), 1);
    EXPECT_EQ(log.count("TPlcDevice", "waitForBit .. Terminate detected"), 1);
    // it stays ended until reset
    EXPECT_FALSE(device.waitForReady());
    device.resetTerminate();
    ASSERT_EQ(ask("set 4000 1"), "OK");
    EXPECT_TRUE(device.waitForReady());
    EXPECT_EQ(log.count("TPlcDevice", "waitForBit .. OK"), 1);
    ASSERT_EQ(ask("set 4000 0"), "OK");
    EXPECT_FALSE(device.waitForBit(4000, 0, 2));
    EXPECT_EQ(log.count("TPlcDevice", "waitForBit .. TIMEOUT detected"), 1);
}

// "Stop Experiment" while the wait's read of a silent PLC pauses between its
// tries: the pause ends with it (a pause of 20 s here), not only the wait's
// own second between reads.
TEST_F(PlcPeer, TerminateEndsTheWaitAlsoInThePauseAfterAFailedRead) {
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));
    device.pause = 20000;
    ASSERT_EQ(ask("silent 1"), "OK");
    vxtest::LogCapture log;
    std::atomic<bool> done{false}, result{true};
    std::thread script([&] {
        result = device.waitForReady();
        done = true;
    });
    const auto waitFor = [](const std::function<bool()>& holds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return holds();
    };
    // the first try has failed: the read pauses before the next
    EXPECT_TRUE(waitFor([&] { return log.count("raiseError", "TCommand.transaction -> size = 0") > 0; }));
    device.terminate();
    EXPECT_TRUE(waitFor([&] { return done.load(); })) << "the pause went on after the stop";
    script.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(log.count("raiseError", "TCommand.transaction -> size = 0"), 1) << "no further try";
    EXPECT_EQ(log.count("TPlcDevice", "waitForBit .. Terminate detected"), 1);
}

TEST_F(PlcPeer, APeerKilledMidExchangeFailsWithinTheTimeOuts) {
    plc::TPlcDevice device;
    ASSERT_TRUE(device.open(address));
    ASSERT_EQ(ask("late 2000"), "OK");
    std::atomic<bool> done{false}, result{true};
    int32_t value = 0;
    std::thread caller([&] {
        result = device.readWord(4020, value);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.stop();
    // three tries of at most the reply time-out each, the pauses of 1 ms
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done);
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(device.writeWord(4010, 1));
}

TEST_F(PlcPeer, PollsOnAJobAndTheDeviceGoesWhileOneWaitsForASilentPlc) {
    ko::initThreads();
    {
        auto device = std::make_unique<plc::TPlcDevice>();
        ASSERT_TRUE(device->open(address));
        ASSERT_EQ(ask("set 4020 5"), "OK");
        std::map<int32_t, int32_t> found;
        for (int i = 0; i < 500 && found.count(4020) == 0; ++i) {
            found = device->pollWords({4020, 4021});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(found, (std::map<int32_t, int32_t>{{4020, 5}, {4021, 0}}));
        // a silent PLC and long pauses: the poll job waits, the caller not
        ASSERT_EQ(ask("silent 1"), "OK");
        device->pause = 60000;
        for (int i = 0; i < 500 && device->polling(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto call = std::chrono::steady_clock::now();
        device->pollWords({4020});
        EXPECT_LT(std::chrono::steady_clock::now() - call, std::chrono::milliseconds(500));
        EXPECT_TRUE(device->polling());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // the device ends its job, pause and all, before its socket goes
        const auto start = std::chrono::steady_clock::now();
        device.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    ko::stopThreads();
    ko::freeThreads();
}

}  // namespace
