// The RFID reader: its frames and receiver, and the driver against the
// reader peer (rfid-sim) on a socat pseudo-terminal pair.
#include "devices/other/cobalt_hf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/exception.h"
#include "device_env.h"
#include "peer_process.h"

namespace {

using RfidBytes = std::vector<uint8_t>;
using rfid::TCobaltHF;

RfidBytes bytesOf(const TCobaltHF::TPacket& p) { return RfidBytes(p.begin(), p.end()); }

// Feeds the bytes; the frames completed on the way.
std::vector<RfidBytes> framesOf(const RfidBytes& in) {
    // One packet takes the whole stream: after a completed frame, the next byte fed begins a new
    // one.
    TCobaltHF::TPacket p;
    std::vector<RfidBytes> out;
    for (uint8_t b : in)
        if (p.feed(b)) out.push_back(bytesOf(p));
    return out;
}

TEST(RfidFrames, TheRequestsAndTheReceiver) {
    // A frame is 02 02, a two-byte length with the high byte first, the body and 03. The length
    // counts the body alone: 37 01 gives 2, and the 0x14 of the third request stands for 20 bytes.
    EXPECT_EQ(bytesOf(TCobaltHF::TPacket::create(1)), (RfidBytes{0x02, 0x02, 0x00, 0x02, 0x37, 0x01, 0x03}));
    EXPECT_EQ(bytesOf(TCobaltHF::TPacket::create(2)), (RfidBytes{0x02, 0x02, 0x00, 0x01, 0x38, 0x03}));
    EXPECT_EQ(bytesOf(TCobaltHF::TPacket::create(3)),
              (RfidBytes{0x02, 0x02, 0x00, 0x14, 0x36, 0x00, 0x01, 0x00, 0x04, 0x02, 0x01, 0x00, 0x00,
                         0x02, 0x00, 0x78, 0x00, 0x00, 0x00, 0x02, 0x02, 0x03, 0x31, 0x01, 0x03}));
    EXPECT_EQ(vxtest::errorOf([] { TCobaltHF::TPacket::create(4); }), "TCobaltHF::TPacket::create -> unknown command");

    // The body is 0D and a four-byte identifier with the high byte first, here 0x00000102 = 258.
    const RfidBytes tag = {0x02, 0x02, 0x00, 0x05, 0x0D, 0x00, 0x00, 0x01, 0x02, 0x03};
    // The receiver has to find its way back by itself: a single 02 followed by another byte is no
    // start, and a body that ends in 04 instead of 03 is given up, after which the next 02 02 is
    // recognised again.
    const struct {
        const char* what;
        RfidBytes in;
        std::vector<RfidBytes> frames;
    } cases[] = {
        {"a tag report", tag, {tag}},
        {"garbage before it", {0x55, 0x02, 0x17, 0x02, 0x02, 0x00, 0x05, 0x0D, 0x00, 0x00, 0x01, 0x02, 0x03}, {tag}},
        {"an empty body, then the end byte", {0x02, 0x02, 0x00, 0x00, 0x03}, {{0x02, 0x02, 0x00, 0x00, 0x03}}},
        {"an empty body followed by a frame",
         {0x02, 0x02, 0x00, 0x00, 0x03, 0x02, 0x02, 0x00, 0x05, 0x0D, 0x00, 0x00, 0x01, 0x02, 0x03},
         {{0x02, 0x02, 0x00, 0x00, 0x03}, tag}},
        {"a body without its end byte is dropped",
         {0x02, 0x02, 0x00, 0x01, 0x38, 0x04, 0x02, 0x02, 0x00, 0x05, 0x0D, 0x00, 0x00, 0x01, 0x02, 0x03},
         {tag}},
        {"one 02 alone", {0x02, 0x17, 0x02, 0x02, 0x00, 0x01, 0x38, 0x03}, {{0x02, 0x02, 0x00, 0x01, 0x38, 0x03}}},
    };
    for (const auto& c : cases) EXPECT_EQ(framesOf(c.in), c.frames) << c.what;

    TCobaltHF::TPacket reply;
    for (uint8_t b : RfidBytes{0x02, 0x02, 0x00, 0x01, 0x38, 0x03}) reply.feed(b);
    // The reply's body begins with 38 like that of request 2, while request 1 has 37 there.
    EXPECT_TRUE(reply.validFor(TCobaltHF::TPacket::create(2)));
    EXPECT_FALSE(reply.validFor(TCobaltHF::TPacket::create(1)));
    reply.clear();
    EXPECT_TRUE(reply.empty());
    // State 0 waits for the first start byte, so a cleared packet can take a new frame.
    EXPECT_EQ(reply.state, 0);
}

// A reader peer on one end of a pty pair; the driver opens the other.
class RfidPeer : public vxtest::ProgramEnv {
protected:
    // Starts only the line. The peer is left to each test, because its command line decides
    // whether it plays a configured reader.
    void SetUp() override {
        ProgramEnv::SetUp();
        ASSERT_TRUE(pty.start(dir.path())) << "socat did not start";
        logPath = dir / "rfid.log";
    }
    void startPeer(bool configured) {
        std::vector<std::string> args = {std::string(VX_BUNDLE_DIR) + "/rfid-sim", pty.b, "--log", logPath};
        if (configured) args.push_back("--configured");
        ASSERT_TRUE(peer.start(args));
        // Waiting for "ready" makes sure the peer is running before the driver sends its first
        // request.
        ASSERT_EQ(peer.line(), "ready") << "the reader peer did not start";
    }
    // "ok" says that the peer took the command, not that the driver has read the resulting bytes;
    // a test still has to wait for those.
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
    // The identifier of the next report, waiting for it.
    int nextId(TCobaltHF& reader) {
        // Polls for about five seconds. getId gives -1 while there is no new report, so that value
        // is returned again when the time runs out.
        for (int i = 0; i < 500; ++i) {
            const int id = reader.getId();
            if (id != -1) return id;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    vxpeer::TPtyPair pty;
    vxpeer::TPeerProcess peer;
    std::string logPath;
};

TEST_F(RfidPeer, AnUnconfiguredReaderIsConfiguredAndItsReportsAreTakenOnce) {
    startPeer(false);
    vxtest::LogCapture log;
    TCobaltHF reader;
    ASSERT_TRUE(reader.init(pty.a));
    EXPECT_TRUE(reader.isListening());
    EXPECT_EQ(log.count("TCobaltHF", "init(" + pty.a + ")"), 1);
    EXPECT_EQ(log.count("TCobaltHF", "init .. OK"), 1);
    // The log shows the order of the dialogue: the requests with 37 and 38 go first, and the long
    // one with 36 follows only because this reader is unconfigured.
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "02 02 00 02 37 01 03", "02 02 00 01 38 03",
                              "02 02 00 14 36 00 01 00 04 02 01 00 00 02 00 78 00 00 00 02 02 03 31 01 03"}));
    EXPECT_EQ(reader.getId(), -1);  // nothing reported yet

    tell("raw 02 02 00 05 0D 00 00 01 02 03");
    EXPECT_EQ(nextId(reader), 258);
    // Reading the identifier uses up the report, so asking again gives -1 until the next one
    // comes.
    EXPECT_EQ(reader.getId(), -1);
    tell("tag 80000001");
    // The identifier is a signed 32-bit number, so one with the top bit set comes out negative,
    // here -2147483647.
    EXPECT_EQ(nextId(reader), int32_t(0x80000001u));
    tell("raw 55 02 17 02 02 00 05 0D 00 00 00 07 03");
    EXPECT_EQ(nextId(reader), 7);
    // a frame other than a report gives no identifier and stays
    tell("raw 02 02 00 01 38 03");
    // Gives the job time to read the frame, as there is no identifier to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reader.getId(), -1);
    // a report split over two passes of the job
    tell("raw 02 02 00 05 0D");
    // Long enough for the job to take the first half alone. The half-filled packet must then
    // survive until the rest arrives, or the 9 would be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    tell("raw 00 00 00 09 03");
    EXPECT_EQ(nextId(reader), 9);
    reader.close();
    EXPECT_FALSE(reader.isListening());
}

TEST_F(RfidPeer, AConfiguredReaderIsNotConfiguredAgain) {
    startPeer(true);
    TCobaltHF reader;
    ASSERT_TRUE(reader.init(pty.a));
    // The long request with 36 is absent: the reader's answers already show that it is configured.
    EXPECT_EQ(requests(), (std::vector<std::string>{"02 02 00 02 37 01 03", "02 02 00 01 38 03"}));
}

TEST_F(RfidPeer, WrongRepliesSilenceAndAMissingPortFailTheInit) {
    startPeer(false);
    vxtest::LogCapture log;
    {
        // The peer now answers with something that does not fit the request, so a reply arrives
        // but validFor refuses it. The block ends the reader's life, which frees the port for the
        // next one.
        tell("wrong 1");
        TCobaltHF reader;
        EXPECT_FALSE(reader.init(pty.a));
        EXPECT_EQ(log.count("TCobaltHF", "init -> GET_CONTROLER_CONFIGURATION .. validFor failed", ko::LOG_ERROR), 1);
        EXPECT_FALSE(reader.isListening());
        EXPECT_EQ(reader.getId(), -1);
    }
    {
        // Wrong replies are switched off again, so silence is the only cause of the next failure.
        // It is logged as a failed transaction and not as a failed check.
        tell("wrong 0");
        tell("silent 1");
        TCobaltHF reader;
        reader.passPause = 10;  // a second's silence instead of ten
        EXPECT_FALSE(reader.init(pty.a));
        EXPECT_EQ(log.count("TCobaltHF", "init -> GET_CONTROLER_CONFIGURATION .. transaction failed", ko::LOG_ERROR),
                  1);
    }
    TCobaltHF missing;
    // The port cannot be opened, so init fails before any request and the peer plays no part.
    EXPECT_FALSE(missing.init(dir / "no-such-port"));
    EXPECT_EQ(log.count("TCobaltHF", "init .. failed Serial.open", ko::LOG_ERROR), 1);
}

TEST_F(RfidPeer, APeerKilledWhileTheReaderListensLeavesACloseThatReturns) {
    startPeer(true);
    // Held by pointer so that the test can destroy the reader at a chosen moment and time it.
    auto reader = std::make_unique<TCobaltHF>();
    ASSERT_TRUE(reader->init(pty.a));
    peer.stop();
    pty.stop();  // the line is gone under the job
    // Lets the job run into the dead line before the close is tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reader->getId(), -1);
    const auto start = std::chrono::steady_clock::now();
    reader.reset();  // closes: the job is cancelled and waited for
    // The bound tells a close that ends the job from one that hangs on a line that no longer
    // answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
