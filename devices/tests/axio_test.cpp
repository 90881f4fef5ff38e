// The Axio stand and its adaptor against the stand's peer behind its CAN29
// gateway on a socat pseudo-terminal pair: what open asks and logs, the
// lock mask, the moves of the job, the parts, the router's 'A' frames and a
// peer that goes silent or away.
#include "devices/other/axio.h"

#include <chrono>

#include "config/tconfig.h"
#include "devices/other/com_line.h"
#include "devices/own/router.h"
#include "devices/tests/device_env.h"
#include "devices/tests/instrument_peer.h"
#include "devices/verdilux_var.h"

namespace {

class AxioStand : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        verdilux::GetConfig()->axio.enableCalibrate.value = true;
        pair = std::make_unique<vxtest::PtyPair>(dir.path(), "axio");
    }
    void TearDown() override {
        axio.close();
        peer.reset();
        pair.reset();
        ProgramEnv::TearDown();
    }
    void startPeer(const std::vector<std::string>& options = {}) {
        peer = std::make_unique<vxtest::InstrumentPeer>("stand", std::vector<std::string>{pair->peerEnd},
                                                        dir / "stand.log", options);
    }
    std::vector<std::string> log(const std::string& prefix) { return peer->log(prefix); }
    // The open sets each axis back where it was; a move gets no answer, so
    // the open ends before the peer has read and logged the three moves.
    bool setupMovesLogged() {
        return vxtest::waitUntil([&] { return log("MOVE").size() >= 3; });
    }
    std::vector<std::string> axioLines() {
        std::vector<std::string> out;
        for (const std::string& l : capture.texts("TAxio"))
            if (l.find("exists") != std::string::npos) out.push_back(l);
        return out;
    }

    std::unique_ptr<vxtest::PtyPair> pair;
    std::unique_ptr<vxtest::InstrumentPeer> peer;
    vxtest::LogCapture capture;
    verdilux::TAxioAdaptor axio;
    verdilux::AxioVar vars;
};

TEST_F(AxioStand, OpenAsksEveryPartAndCalibratesTheAxes) {
    startPeer({"--parts", "0xB5"});  // no field diaphragm, transmitted field or TV tube
    ASSERT_TRUE(axio.open(pair->driverEnd));
    EXPECT_TRUE(axio.hasMoveJob());
    EXPECT_EQ(axioLines(), (std::vector<std::string>{
                               "DEBUG ReflectorTurret exists", "DEBUG FieldDiaph NO exists", "DEBUG LampIntens exists",
                               "DEBUG TransField NO exists", "DEBUG ReflShutter exists", "DEBUG SidePort exists",
                               "DEBUG 2TVTube NO exists", "DEBUG ExtFilter exists"}));
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(axio.stopsKnown(k)) << k;
    EXPECT_EQ(axio.getLowerStop(0), -20000000);
    EXPECT_EQ(axio.getUpperStop(2), 24000000);
    EXPECT_EQ(axio.getTarget(0), 10000000);
    // stops known: locked and unlocked once per axis, nothing searched, each
    // axis set back to where it was
    EXPECT_EQ(log("LOCK").size(), 3u);
    EXPECT_EQ(log("UNLOCK").size(), 3u);
    EXPECT_TRUE(log("REQ 19 A3").empty());
    ASSERT_TRUE(vxtest::waitUntil([&] { return log("MOVE").size() >= 3; }));
    EXPECT_EQ(log("MOVE"), (std::vector<std::string>{"MOVE X 10000000", "MOVE Y 20000000", "MOVE Z 1000000"}));
}

// The mask words name the axis: X (0x26) in the first word, Z (0x0F) in the
// second; stops that are not known are searched under the lock.
TEST_F(AxioStand, CalibrationLocksEachAxisWithItsMaskAndSearchesUnknownStops) {
    startPeer({"--unknown-stops"});
    ASSERT_TRUE(axio.open(pair->driverEnd));
    EXPECT_EQ(log("LOCK"), (std::vector<std::string>{"LOCK 00 00 00 40 00 00 00 00", "LOCK 00 00 00 80 00 00 00 00",
                                                     "LOCK 00 00 00 00 00 00 80 00"}));
    EXPECT_EQ(log("REQ 19 A3").size(), 6u) << "both ends of three axes";
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(axio.stopsKnown(k)) << k;
}

TEST_F(AxioStand, WithoutCalibrationTheStopsAreOnlyRead) {
    verdilux::GetConfig()->axio.enableCalibrate.value = false;
    startPeer({"--unknown-stops"});
    ASSERT_TRUE(axio.open(pair->driverEnd));
    EXPECT_TRUE(log("LOCK").empty());
    EXPECT_TRUE(log("REQ 19 A3").empty());
    EXPECT_FALSE(axio.stopsKnown(0));
    axio.refresh(vars);
    EXPECT_FALSE(vars.x.getEnabled()) << "published disabled";
    EXPECT_EQ(vars.x.getMinimum(), 2000000) << "with its range still set";
    EXPECT_EQ(vars.x.getMaximum(), 2000000);
}

TEST_F(AxioStand, LockAndUnlockOnlyOnce) {
    startPeer();
    ASSERT_TRUE(axio.open(pair->driverEnd));
    const size_t locks = log("LOCK").size();
    EXPECT_TRUE(axio.lockDevice(verdilux::TAxio::AXIS_X));
    EXPECT_FALSE(axio.lockDevice(verdilux::TAxio::AXIS_Y));
    EXPECT_TRUE(axio.unlockDevice());
    EXPECT_FALSE(axio.unlockDevice());
    EXPECT_EQ(log("LOCK").size(), locks + 1);
    EXPECT_EQ(log("UNLOCK").size(), 4u);
}

// While locked, the stand's lease notices are answered with a renewal.
TEST_F(AxioStand, LeaseNoticesAreRenewedWhileLocked) {
    verdilux::GetConfig()->axio.enableCalibrate.value = false;
    startPeer({"--lease", "50"});
    ASSERT_TRUE(axio.open(pair->driverEnd));
    ASSERT_TRUE(axio.lockDevice(verdilux::TAxio::AXIS_Z));
    ASSERT_TRUE(vxtest::waitUntil([&] { return log("RENEW").size() >= 2; }));
    EXPECT_TRUE(vxtest::waitUntil([&] { return capture.count("TAxio", "Completion message") >= 1; }));
    ASSERT_TRUE(axio.unlockDevice());
}

// One variable change: one move of that axis only, on the job's next turn.
TEST_F(AxioStand, AVariableChangeGivesOneMoveOfItsAxis) {
    startPeer();
    ASSERT_TRUE(axio.open(pair->driverEnd));
    axio.refresh(vars);
    EXPECT_TRUE(vars.x.getEnabled());
    EXPECT_EQ(vars.x.getValue(), 10000);
    EXPECT_EQ(vars.z.getValue(), 10000);
    ASSERT_TRUE(setupMovesLogged());
    const size_t before = log("MOVE").size();
    axio.bind(vars, true);
    vars.x.set(10);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(vxtest::waitUntil([&] { return log("MOVE").size() > before; }, 5000));
    const auto took = std::chrono::steady_clock::now() - t0;
    // the job turns every 100 ms; far more means the move waited for something
    EXPECT_LT(took, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> moves = log("MOVE");
    EXPECT_EQ(std::vector<std::string>(moves.begin() + long(before), moves.end()),
              std::vector<std::string>{"MOVE X 10000"});
    axio.bind(vars, false);
    vars.y.set(7);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log("MOVE").size(), before + 1) << "unbound: no move";
}

// A target set before the move job's first turn (the job starts on the pool
// and may start late) is moved to: the stand's lock, held here across the
// open and the change, keeps the job from any turn before the change.
TEST_F(AxioStand, ATargetSetBeforeTheMoveJobsFirstTurnIsMoved) {
    startPeer();
    size_t before = 0;
    {
        types::locker hold(&axio);
        ASSERT_TRUE(axio.open(pair->driverEnd));
        ASSERT_TRUE(setupMovesLogged());
        before = log("MOVE").size();
        axio.setTarget(verdilux::TAxio::X, 12345);
    }
    ASSERT_TRUE(vxtest::waitUntil([&] { return log("MOVE").size() > before; }, 30000));
    const std::vector<std::string> moves = log("MOVE");
    EXPECT_EQ(moves.at(before), "MOVE X 12345");
}

TEST_F(AxioStand, PartsPublishedAndSet) {
    startPeer({"--parts", "0x7F"});  // no external filter
    ASSERT_TRUE(axio.open(pair->driverEnd));
    axio.refresh(vars);
    EXPECT_TRUE(vars.reflectorTurret.getEnabled());
    EXPECT_EQ(vars.reflectorTurret.getMaximum(), 6);
    EXPECT_EQ(vars.fieldDiaph.getValue(), 100);
    EXPECT_EQ(vars.lampIntens.getValue(), 500);
    EXPECT_EQ(vars.transFiled.getValue(), 300);
    EXPECT_FALSE(vars.reflShutter.getValue()) << "position 1 is off";
    EXPECT_TRUE(vars.sidePort.getValue()) << "position 2 is on";
    EXPECT_TRUE(vars.tvTube.getEnabled());
    EXPECT_FALSE(vars.tvTube.getValue()) << "a TV tube at position 1 is off";
    EXPECT_FALSE(vars.extFilter.getEnabled());
    EXPECT_EQ(capture.count("TAxioAdaptor", "TVTube min: 1 max: 2 pos: 1"), 1);

    // setting the shutter to the state it has sends no set message
    const size_t sets = log("SET").size();
    EXPECT_TRUE(axio.setReflShutter(false));
    EXPECT_EQ(log("SET").size(), sets);
    EXPECT_TRUE(axio.setReflShutter(true));
    EXPECT_TRUE(axio.setTVTube(true));
    ASSERT_TRUE(vxtest::waitUntil([&] { return log("SET").size() == 2; }));
    EXPECT_EQ(log("SET"), (std::vector<std::string>{"SET A1 1D 2", "SET A1 2F 2"}));
    axio.refresh(vars);
    EXPECT_TRUE(vars.reflShutter.getValue());
    EXPECT_TRUE(vars.tvTube.getValue()) << "at position 2 on";

    // an absent part: false at once, no traffic; the filter's first line still
    const size_t requests = log("REQ").size();
    int mn = 0, mx = 0, pos = 0;
    EXPECT_FALSE(axio.getExtFilter(mn, mx, pos));
    EXPECT_FALSE(axio.setExtFilter(4));
    EXPECT_EQ(log("REQ").size(), requests);
    EXPECT_EQ(capture.count("TAxio", "setExtFilter:4"), 1);
}

// The router's 'A' frames: targets bypass the variables, the other codes
// set them (TV and E8 too) and the bound handlers carry them to the stand.
TEST_F(AxioStand, RouterFramesThroughTheRouterPort) {
    startPeer();
    ASSERT_TRUE(axio.open(pair->driverEnd));
    axio.refresh(vars);
    axio.bind(vars, true);
    vxtest::PtyPair routerPair(dir.path(), "router");
    verdilux::TOvuRouter router;
    verdilux::TRouterReader reader(&vars.node, &axio, nullptr);
    reader.onA = [&](const verdilux::TRouterReader::TReadByte& readByte) { axio.readRouterA(readByte, vars); };
    ASSERT_TRUE(router.open(routerPair.driverEnd, reader.reader()));
    // A1: word A 3, word B 2,500; RS with B 7; TV with 1; E8 with 6; then a frame cut short
    vxtest::InstrumentPeer writer("router", {routerPair.peerEnd}, dir / "router.log",
                                  {"4141310300C409", "41525300000700", "41545600000100", "41453800000600", "414132"});
    ASSERT_TRUE(vxtest::waitUntil([&] { return vars.extFilter.getValue() == 6; }));
    EXPECT_EQ(axio.getTarget(verdilux::TAxio::X), 32500);
    EXPECT_TRUE(vars.reflShutter.getValue());
    EXPECT_TRUE(vars.tvTube.getValue());
    ASSERT_TRUE(vxtest::waitUntil([&] { return !log("MOVE X 32500").empty(); }));
    EXPECT_TRUE(vxtest::waitUntil([&] { return !log("SET A1 42 6").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(axio.getTarget(verdilux::TAxio::Y), 20000000) << "the cut frame changed nothing";
    router.close();
    EXPECT_EQ(capture.count("TAxioAdaptor", "parse A"), 5);
}

TEST_F(AxioStand, ASilentStandIsNotOpen) {
    startPeer({"--fault", "silent"});
    EXPECT_FALSE(axio.open(pair->driverEnd));
    EXPECT_FALSE(axio.hasMoveJob());
    EXPECT_EQ(capture.count("TAxio", "DEBUG ReflectorTurret exists"), 0);
    axio.close();
    verdilux::TAxio none;
    EXPECT_FALSE(none.open(dir / "no-such-port"));
    EXPECT_EQ(capture.count("TAxio", "init: Could not open tty!"), 1);
}

// Replies with another packet id, garbage or cut frames complete nothing.
TEST_F(AxioStand, WrongGarbledAndCutRepliesAreNoAnswer) {
    for (const char* fault : {"wrong-id", "garbage", "cut"}) {
        vxtest::PtyPair p(dir.path(), std::string("f-") + fault);
        vxtest::InstrumentPeer bad("stand", {p.peerEnd}, dir / (std::string(fault) + ".log"), {"--fault", fault});
        verdilux::TAxio stand;
        EXPECT_FALSE(stand.open(p.driverEnd)) << fault;
        EXPECT_FALSE(stand.hasMoveJob()) << fault;
        stand.close();
    }
}

// A peer killed while the stand works: its calls fail within the time-outs
// and close ends the job and the receiver.
TEST_F(AxioStand, APeerKilledMidExchange) {
    startPeer();
    ASSERT_TRUE(axio.open(pair->driverEnd));
    peer->kill();
    pair.reset();
    const auto t0 = std::chrono::steady_clock::now();
    int32_t position = 0;
    EXPECT_FALSE(axio.getPosition(verdilux::TAxio::AXIS_X, position));
    axio.setTarget(verdilux::TAxio::Y, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    axio.close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_FALSE(axio.hasMoveJob());
    EXPECT_FALSE(axio.isOpen());
}

}  // namespace
