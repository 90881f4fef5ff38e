// The Olympus filter unit against its peer on a socat pseudo-terminal pair.
#include "devices/other/olympus.h"

#include <chrono>

#include "devices/other/com_line.h"
#include "devices/tests/device_env.h"
#include "devices/tests/instrument_peer.h"

namespace {

// Runs the filter unit's driver on one end of a pseudo-terminal pair while a peer program on the
// other end answers and logs the commands it receives. A test starts the peer before it opens the
// unit, because opening includes a log-in exchange. A successful open leaves a cube job running,
// which takes queued positions in the background, so tests poll the peer's log for those turns
// instead of reading it at once.
class OlympusUnit : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        // The time-outs are shared by reference, so TearDown puts this copy back; otherwise the
        // short values would stay for later tests in the process.
        saved = verdilux::comTimeouts();
        verdilux::comTimeouts() = {5, 40};
        pair = std::make_unique<vxtest::PtyPair>(dir.path(), "olympus");
        unit.loginWait = 50;
    }
    void TearDown() override {
        // Closing first ends the cube job while its line and peer still exist.
        unit.close();
        peer.reset();
        pair.reset();
        verdilux::comTimeouts() = saved;
        ProgramEnv::TearDown();
    }
    void startPeer(const std::vector<std::string>& options = {}) {
        peer = std::make_unique<vxtest::InstrumentPeer>("olympus", std::vector<std::string>{pair->peerEnd},
                                                        dir / "olympus.log", options);
    }

    verdilux::TComTimeouts saved;
    std::unique_ptr<vxtest::PtyPair> pair;
    std::unique_ptr<vxtest::InstrumentPeer> peer;
    vxtest::LogCapture capture;
    verdilux::TOlympus unit;
};

TEST_F(OlympusUnit, LogsInAndTurnsTheCube) {
    startPeer();
    ASSERT_TRUE(unit.open(pair->driverEnd));
    EXPECT_TRUE(unit.hasCubeJob());
    unit.reset();
    ASSERT_TRUE(vxtest::waitUntil([&] { return peer->log().size() == 3; }));
    EXPECT_EQ(peer->log(), (std::vector<std::string>{"1LOG IN", "1SHUTTER OUT", "1CUBE 1"}));
    unit.setShutter(false);
    unit.queuePosition(4);
    // Three earlier lines plus one shutter and one cube command make five. The two kinds are
    // compared separately, so their order between each other is left open.
    ASSERT_TRUE(vxtest::waitUntil([&] { return peer->log().size() == 5; }));
    EXPECT_EQ(peer->log("1CUBE"), (std::vector<std::string>{"1CUBE 1", "1CUBE 4"}));
    EXPECT_EQ(peer->log("1SHUTTER"), (std::vector<std::string>{"1SHUTTER OUT", "1SHUTTER IN"}));
    EXPECT_EQ(capture.count("TOlympus", "setShutter 0", ko::LOG_DEBUG), 1);
}

// Positions queued before the job takes them: all taken, one turn, to the
// newest.
TEST_F(OlympusUnit, QueuedPositionsGiveOneTurnToTheNewest) {
    startPeer();
    // No job exists before open, so all three wait in the queue; 3 wins as the last one queued,
    // although 5 is higher.
    for (int p : {2, 5, 3}) unit.queuePosition(p);
    ASSERT_TRUE(unit.open(pair->driverEnd));
    ASSERT_TRUE(vxtest::waitUntil([&] { return !peer->log("1CUBE").empty(); }));
    // The wait above ends at the first turn; this pause lets a surplus one reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer->log("1CUBE"), std::vector<std::string>{"1CUBE 3"});
}

TEST_F(OlympusUnit, BadPositionsSendNothingAndLeaveTheLockFree) {
    startPeer();
    ASSERT_TRUE(unit.open(pair->driverEnd));
    EXPECT_FALSE(unit.rotate(7));
    EXPECT_FALSE(unit.rotate(0));
    EXPECT_EQ(capture.count("TOlympus", "Rotate -> bad argument"), 2);
    // A turn to 6 right after two refusals would not succeed if either had kept the lock.
    EXPECT_TRUE(unit.rotate(6));
    EXPECT_EQ(peer->log("1CUBE"), std::vector<std::string>{"1CUBE 6"});
}

TEST_F(OlympusUnit, AnotherLoginReplyLeavesThePortOpenWithoutJob) {
    startPeer({"--login", "1LOG -"});
    const auto t0 = std::chrono::steady_clock::now();
    unit.loginWait = 500;
    EXPECT_FALSE(unit.open(pair->driverEnd));
    // A refused log-in still takes the whole loginWait, here 500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(unit.isOpen());
    EXPECT_FALSE(unit.hasCubeJob());
    unit.close();
    EXPECT_FALSE(unit.isOpen());
    EXPECT_EQ(capture.count("TOlympus", "COM successfully closed"), 1);
}

// Silence, garbage, cut and wrong replies: no log-in; a cube command that is
// not confirmed only makes its turn false.
TEST_F(OlympusUnit, FaultyPeers) {
    for (const char* fault : {"silent", "garbage", "cut", "wrong-id"}) {
        vxtest::PtyPair p(dir.path(), std::string("o-") + fault);
        vxtest::InstrumentPeer bad("olympus", {p.peerEnd}, dir / (std::string(fault) + ".log"), {"--fault", fault});
        verdilux::TOlympus u;
        u.loginWait = 0;
        EXPECT_FALSE(u.open(p.driverEnd)) << fault;
        EXPECT_FALSE(u.rotate(2)) << fault;
        u.close();
    }
}

// A peer killed while the job turns: close still ends the job and the port.
TEST_F(OlympusUnit, APeerKilledMidExchange) {
    startPeer();
    ASSERT_TRUE(unit.open(pair->driverEnd));
    peer->kill();
    unit.queuePosition(2);
    // Gives the job time to take position 2, so that close meets it during the exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    unit.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(unit.hasCubeJob());
    EXPECT_FALSE(unit.isOpen());
}

}  // namespace
