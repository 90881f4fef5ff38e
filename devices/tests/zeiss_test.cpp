// The Zeiss microscope and its adaptor against the MCX and AXN peer on two
// socat pseudo-terminal pairs.
#include "devices/other/zeiss.h"

#include <algorithm>
#include <chrono>

#include "devices/other/com_line.h"
#include "devices/tests/device_env.h"
#include "devices/tests/instrument_peer.h"
#include "devices/verdilux_var.h"

namespace {

// Each test drives the real adaptor on the driver ends of the pairs while a peer process answers
// on the other ends, so what the adaptor sent is checked in the peer's log and what it read is
// checked in its return values.
class ZeissScope : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        saved = verdilux::comTimeouts();
        // The timeouts are shared state reached by reference, not a member of the adaptor. They
        // are saved first because TearDown puts them back; otherwise tests outside this fixture
        // would run with these short values.
        verdilux::comTimeouts() = {5, 40};
        mcx = std::make_unique<vxtest::PtyPair>(dir.path(), "mcx");
        axn = std::make_unique<vxtest::PtyPair>(dir.path(), "axn");
        scope.focusWait = scope.settleWait = scope.calibrateWait = 10;
    }
    // Takes things down in the reverse order of use: the adaptor lets go of its ports first, then
    // the peer, and the terminal pairs they both had open go last.
    void TearDown() override {
        scope.close();
        peer.reset();
        mcx.reset();
        axn.reset();
        verdilux::comTimeouts() = saved;
        ProgramEnv::TearDown();
    }
    // The new peer is constructed before the assignment destroys an old one, so a test that starts
    // several in turn must reset the pointer first, or two peers would share the same terminal
    // ends.
    void startPeer(const std::vector<std::string>& options = {}) {
        peer = std::make_unique<vxtest::InstrumentPeer>(
            "zeiss", std::vector<std::string>{mcx->peerEnd, axn->peerEnd}, dir / "zeiss.log", options);
    }
    // The requests logged since the mark.
    // The open's last requests (reset, calibrate) get no answer: the open
    // ends before the peer has read and logged them.
    bool openLogged() {
        // The calibrate request is the last one of an open, so a mark taken after this wait leaves
        // the whole open behind it.
        return vxtest::waitUntil([&] { return !peer->log("MCX _calibrate").empty(); });
    }
    // The mark is a log size taken earlier. It is limited to the present size, so a mark beyond
    // the log gives an empty list instead of an iterator past the end.
    std::vector<std::string> since(size_t mark) {
        const std::vector<std::string> all = peer->log();
        return std::vector<std::string>(all.begin() + long(std::min(mark, all.size())), all.end());
    }

    verdilux::TComTimeouts saved;
    std::unique_ptr<vxtest::PtyPair> mcx, axn;
    std::unique_ptr<vxtest::InstrumentPeer> peer;
    vxtest::LogCapture capture;
    verdilux::TZeissAdaptor scope;
};

TEST_F(ZeissScope, OpenChecksAndSetsUpBothUnits) {
    startPeer();
    ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
    ASSERT_TRUE(openLogged());
    // The whole log is compared, so an extra, missing or reordered request fails the test too.
    EXPECT_EQ(peer->log(), (std::vector<std::string>{"MCX _version", "AXN FPZFs", "AXN FPZGI1,1", "AXN FPZGI2,0",
                                                     "AXN HPCT8,0", "AXN HPCT13,1", "MCX _reset", "MCX _calibrate"}));
    EXPECT_EQ(capture.count("koZeiss", "reset wait for completion"), 1);
}

TEST_F(ZeissScope, RefreshPublishesTheStateAndChangesGoOut) {
    startPeer();
    ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
    verdilux::TVerdiluxVar record(root());
    // The filter variable holds an index from 0 while the turret counts from 1, so position 5 is
    // published as index 4 of these eight entries.
    record.filter.setItems("1,2,3,4,5,6,7,8");
    scope.refresh(record);
    verdilux::ZeissVar& z = record.zeiss;
    EXPECT_EQ(z.x.getValue(), 12500);
    EXPECT_EQ(z.y.getValue(), 7250);
    EXPECT_EQ(z.z.getValue(), 0x1234);
    EXPECT_TRUE(z.z.getEnabled());
    EXPECT_EQ(record.filter.getValue(), 4) << "turret 4 at position 5";
    EXPECT_TRUE(z.lampPower.getValue()) << "switch 8 reads 0 for on";
    EXPECT_TRUE(z.lamp3200K.getValue());
    EXPECT_FALSE(z.lampFlmode.getValue());
    EXPECT_EQ(z.lamp.getValue(), 120);
    EXPECT_EQ(z.tubeMirror.getValue(), 2);
    EXPECT_EQ(z.reflectorTurret.getValue(), 3);
    EXPECT_TRUE(z.reflectorTurret.getEnabled());

    scope.bind(record, true);
    size_t mark = peer->log().size();
    // The variable is in thousandths: 12345 goes out as 12.345000. The log is compared without a
    // wait, because the move ends with a status poll that has had its answer.
    z.x.set(12345);
    EXPECT_EQ(since(mark), (std::vector<std::string>{"MCX _12.345000_0.000000_move", "MCX _status", "MCX _status",
                                                      "MCX _status"}))
        << "the move with the stored Y, then status polls until the stage is idle";
    mark = peer->log().size();
    // These writes end without a status poll, hence the wait for three log entries. The lamp
    // switch is inverted, so false is sent as 1; the lamp value is padded to three digits and the
    // focus to six hexadecimal ones.
    z.lampPower.set(false);
    z.lamp.set(7);
    z.z.set(0x20);
    ASSERT_TRUE(vxtest::waitUntil([&] { return since(mark).size() == 3; }));
    EXPECT_EQ(since(mark), (std::vector<std::string>{"AXN HPCT8,1", "AXN HPCV1,007", "AXN FPZC000020"}));
    scope.bind(record, false);
    z.lamp.set(9);
    // A fixed sleep is needed here: a wait for three entries would return at once, before a
    // request wrongly sent after the unbinding could reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(since(mark).size(), 3u);
}

TEST_F(ZeissScope, TurretPositionsOutsideOneToEightAreNotSent) {
    startPeer();
    ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
    ASSERT_TRUE(openLogged());
    const size_t mark = peer->log().size();
    // The refused positions come before the accepted 8, so a request sent for one of them would
    // stand ahead of it in the log.
    EXPECT_FALSE(scope.setTurret4(9));
    EXPECT_FALSE(scope.setTurret4(0));
    EXPECT_TRUE(scope.setTurret4(8));
    EXPECT_TRUE(scope.setReflectorTurret(1));
    EXPECT_FALSE(scope.setReflectorTurret(9));
    ASSERT_TRUE(vxtest::waitUntil([&] { return since(mark).size() == 2; }));
    EXPECT_EQ(since(mark), (std::vector<std::string>{"AXN HPCR4,8", "AXN HPCR1,1"}));
}

TEST_F(ZeissScope, AStagePositionReplyWithOneNumber) {
    startPeer({"--pos", "12.5"});
    ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
    int32_t y = 0;
    // With just X in the reply, the read of Y still succeeds; it gives -1000, which is -1 in
    // thousandths, and the log tells of the bad reply.
    EXPECT_TRUE(scope.getPosition(2, y));
    EXPECT_EQ(y, -1000);
    EXPECT_EQ(capture.count("koZeiss", "getpos bad reply"), 1);
    // Axes 1 and 2 are the stage and 3 is the focus; there is no axis 4.
    EXPECT_FALSE(scope.getPosition(4, y));
}

// A stage position is thousandths of the reply's number in 32 bits: a
// number beyond them, or none at all ("nan", "inf"), is refused and the
// axis stays unpublished.
TEST_F(ZeissScope, StagePositionsBeyondThirtyTwoBitsAreRefused) {
    // The limit lies between 2147483 and 2147484: times 1000 the first gives 2147483000, which
    // fits below 2147483647, and the second gives 2147484000, which does not. Fractions of a
    // thousandth are cut off, so 0.0015 is 1.5 thousandths and reads as 1.
    const struct {
        const char* x;
        bool read;
        int32_t value;
    } cases[] = {
        {"nan", false, 0},         {"inf", false, 0},          {"-inf", false, 0},
        {"1e308", false, 0},       {"-1e308", false, 0},       {"2147484", false, 0},
        {"-2147484", false, 0},    {"1e39", false, 0},         {"2147483", true, 2147483000},
        {"-2147483", true, -2147483000}, {"0.0015", true, 1}, {"-12.5", true, -12500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        startPeer({"--pos", std::string(c.x) + " 7.25"});
        ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
        // The 77 is a value that no case yields, so it shows that a refused read leaves the
        // caller's variable untouched.
        int32_t x = 77;
        EXPECT_EQ(scope.getPosition(1, x), c.read);
        EXPECT_EQ(x, c.read ? c.value : 77);
        int32_t y = 0;
        EXPECT_TRUE(scope.getPosition(2, y));
        EXPECT_EQ(y, 7250);
        // A new record for each case, so an axis enabled by an earlier case cannot hide a missing
        // one.
        verdilux::TVerdiluxVar record(root());
        scope.refresh(record);
        EXPECT_EQ(record.zeiss.x.getEnabled(), c.read);
        EXPECT_TRUE(record.zeiss.y.getEnabled());
        scope.close();
        peer.reset();
    }
}

// The stand's numbers: a decimal one beyond an int, a hexadecimal focus
// beyond 32 bits, is refused; the limits themselves are read.
TEST_F(ZeissScope, StandNumbersBeyondThirtyTwoBitsAreRefused) {
    // The turret's number is decimal and signed, so one past either limit is refused, and a reply
    // without digits reads as 0. The focus is a 32-bit pattern: FFFFFFFF fits and becomes -1,
    // while 100000000 needs a 33rd bit.
    const struct {
        const char* request;
        const char* reply;
        bool read;
        int32_t value;
    } cases[] = {
        {"HPCr4,1", "P2147483648", false, 0},  {"HPCr4,1", "P-2147483649", false, 0},
        {"HPCr4,1", "P99999999999999999999", false, 0}, {"HPCr4,1", "P2147483647", true, INT32_MAX},
        {"HPCr4,1", "P-2147483648", true, INT32_MIN},   {"HPCr4,1", "Pnone", true, 0},
        {"FPZp", "P100000000", false, 0},      {"FPZp", "PFFFFFFFF", true, -1},
        {"FPZp", "P7FFFFFFF", true, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " " + c.reply);
        startPeer({"--axn-reply", c.request, c.reply});
        ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
        int32_t v = 77;
        // The request names the reading under test: FPZp is the focus, axis 3, and the other is
        // turret 4.
        const bool read = std::string(c.request) == "FPZp" ? scope.getPosition(3, v) : scope.getTurret4(v);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(v, c.read ? c.value : 77);
        // the refresh publishes the turret as a filter index, without overflow
        verdilux::TVerdiluxVar record(root());
        record.filter.setItems("1,2,3,4,5,6,7,8");
        // The index is the position less one, so a position of INT32_MIN is the case where a plain
        // 32-bit subtraction would overflow.
        scope.refresh(record);
        if (std::string(c.request) == "HPCr4,1") {
            EXPECT_EQ(record.filter.getEnabled(), c.read);
        }
        scope.close();
        peer.reset();
    }
}

// A move polls the stage's status until it reads idle (bit 0 clear), at
// most ten times: a reply that is no status in 32 bits is not taken for one,
// and the status before it stays in force.
TEST_F(ZeissScope, StatusRepliesBeyondThirtyTwoBitsAreNotTaken) {
    // An odd status means busy, so 1 and -1 use up all ten polls. A refused reply leaves the
    // earlier idle status in force and the move ends after one poll; -2147483649 is such a case,
    // as its low 32 bits would be odd.
    const struct {
        const char* status;
        size_t polls;
    } cases[] = {
        {"0", 1},
        {"1", 10},
        {"-1", 10},
        {"99999999999", 1},  // would read odd when cut to 32 bits
        {"-2147483649", 1},
        {"2147483646", 1},
        {"none", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        startPeer({"--status-busy", "0", "--status-reply", c.status});
        ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
        ASSERT_TRUE(openLogged());
        const size_t mark = peer->log().size();
        // The move reports success even when the stage still reads busy after the tenth poll.
        EXPECT_TRUE(scope.setPosition(1, 2000));
        const std::vector<std::string> sent = since(mark);
        EXPECT_EQ(size_t(std::count(sent.begin(), sent.end(), "MCX _status")), c.polls);
        scope.close();
        peer.reset();
    }
}

// Units that do not answer: open fails with both ports closed.
TEST_F(ZeissScope, SilentOrMissingUnits) {
    startPeer({"--fault", "silent"});
    EXPECT_FALSE(scope.open(mcx->driverEnd, axn->driverEnd));
    EXPECT_FALSE(scope.isOpen());
    EXPECT_EQ(capture.count("koZeiss", "mcx_is_present: failed!"), 1);
    // The peer is still silent, so the message about the Axn shows that both ports are opened
    // before the MCX is asked to answer.
    EXPECT_FALSE(scope.open(mcx->driverEnd, dir / "no-axn"));
    EXPECT_EQ(capture.count("koZeiss", "init: Could not open Axn!"), 1);
    int32_t v = 0;
    // With the ports closed, reads and writes return false.
    EXPECT_FALSE(scope.getPosition(1, v));
    EXPECT_FALSE(scope.setSwitch8(true));
}

// After open, a unit that stops answering: the reads fail and their
// variables stay disabled rather than showing 0 or -1,000.
TEST_F(ZeissScope, ReadsWithoutReplyLeaveTheVariablesDisabled) {
    startPeer();
    ASSERT_TRUE(scope.open(mcx->driverEnd, axn->driverEnd));
    // The peer is replaced while the adaptor keeps its ports open, so the adaptor meets the
    // silence in the middle of a session and not at its open.
    peer->kill();
    peer = std::make_unique<vxtest::InstrumentPeer>(
        "zeiss", std::vector<std::string>{mcx->peerEnd, axn->peerEnd}, dir / "silent.log",
        std::vector<std::string>{"--fault", "silent"});
    verdilux::TVerdiluxVar record(root());
    // Enabled beforehand, so that the check below proves that the refresh disables the variable
    // and does not merely leave it as it was.
    record.zeiss.x.setEnabled(true);
    scope.refresh(record);
    for (int i = 0; i < verdilux::ZeissVar::CHILDREN - 1; ++i)
        EXPECT_FALSE(record.zeiss.child(i)->getEnabled()) << record.zeiss.child(i)->getName();
    EXPECT_FALSE(record.filter.getEnabled());
}

}  // namespace
