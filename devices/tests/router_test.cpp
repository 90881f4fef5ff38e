// The router input's command reader: the byte grammar, what each command
// sets and calls, and the whole path from a serial port (a socat pseudo-
// terminal pair) to the variables.
#include "devices/own/router.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "../../base/tests/test_util.h"
#include "config/typed_vars.h"
#include "devices/own/microscopes.h"
#include "devices/tests/peer_process.h"
#include "devices/tests/router_vars.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drivers that write down every call.
// The reader may run on the router's thread: the list is guarded.
struct AxioFake : verdilux::TAxio {
    // Written by setTarget on whichever thread runs the reader. A test reads it directly only
    // after feed(), which runs the reader on the test's own thread; with a router open it goes
    // through snapshot().
    std::vector<std::string> calls;
    std::mutex lock;
    bool setTarget(int axis, int32_t v) override {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("setTarget(" + std::to_string(axis) + "," + std::to_string(v) + ")");
        return true;
    }
    // Hands out a copy made under the lock, so a test can poll and compare while the router's
    // thread may still be appending.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};
// Keeps its calls without a lock: the tests that send Z commands run the reader on their own
// thread through feed(), and the serial port test sends none.
struct ZeissFake : verdilux::TZeiss {
    std::vector<std::string> calls;
    // Writes a call down as name(value). A bool widens to int64_t, so switches appear as 1 or 0,
    // as in "setSwitch8(1)".
    bool add(const char* n, int64_t v) {
        calls.push_back(std::string(n) + "(" + std::to_string(v) + ")");
        return true;
    }
    bool setPosition(int axis, int32_t v) override {
        calls.push_back("setPosition(" + std::to_string(axis) + "," + std::to_string(v) + ")");
        return true;
    }
    bool setTurret4(int v) override { return add("setTurret4", v); }
    bool setSwitch7(bool v) override { return add("setSwitch7", v); }
    bool setSwitch8(bool v) override { return add("setSwitch8", v); }
    bool setSwitch11(bool v) override { return add("setSwitch11", v); }
    bool setLampVoltage(int v) override { return add("setLampVoltage", v); }
    bool setIpcm1(int v) override { return add("setIpcm1", v); }
    bool setIpcm2(int v) override { return add("setIpcm2", v); }
    bool setReflectorTurret(int v) override { return add("setReflectorTurret", v); }
};

using Vars = vxtest::RouterVars;

struct RouterTest : ::testing::Test {
    Vars vars;
    AxioFake axio;
    ZeissFake zeiss;
    // Takes the addresses of the variables and both fakes, so these are declared before it and
    // destroyed after it.
    verdilux::TRouterReader reader{&vars.root, &axio, &zeiss};
    vxtest::LogCapture capture;

    // Feeds the bytes through the reader until they are used up.
    void feed(const Bytes& bytes) {
        std::deque<uint8_t> q(bytes.begin(), bytes.end());
        auto readByte = [&](uint8_t& b) {
            // An empty queue stands for a line that gives no more bytes; a command that was cut
            // short meets this failure halfway.
            if (q.empty()) return false;
            b = q.front();
            q.pop_front();
            return true;
        };
        // Each round hands one byte to dispatch as the lead byte, and dispatch pulls the rest of
        // its command from the same queue. What it leaves becomes the next lead byte, so one call
        // can carry several commands in a row.
        while (!q.empty()) {
            uint8_t lead;
            if (readByte(lead)) reader.dispatch(lead, readByte);
        }
    }
};

TEST_F(RouterTest, LightsOnlyWhileTheirVariableIsDisabled) {
    vars.lights[2]->setEnabled(true);
    // Light numbers start at 1, so 3 is light_2. The value comes low byte first: 0x10, 0x02 is
    // 0x0210 = 528.
    feed({'E', 'L', 3, 0x10, 0x02});
    EXPECT_EQ(vars.i("extra.light_2"), 0);
    vars.lights[2]->setEnabled(false);
    feed({'E', 'L', 3, 0x10, 0x02});
    EXPECT_EQ(vars.i("extra.light_2"), 528);
    // Number 10 is the last light, light_9; 11 and 12 go to super and actinic. Number 13 changes
    // none of the variables checked below.
    feed({'E', 'L', 1, 5, 0, 'E', 'L', 10, 6, 0, 'E', 'L', 11, 7, 0, 'E', 'L', 12, 8, 0, 'E', 'L', 13, 9, 0});
    EXPECT_EQ(vars.i("extra.light_0"), 5);
    EXPECT_EQ(vars.i("extra.light_9"), 6);
    EXPECT_EQ(vars.i("super"), 7);
    EXPECT_EQ(vars.i("actinic"), 8);
    // Two single commands and the five of the last feed make 7, so the line is also logged for the
    // command that the enabled light held back and for number 13.
    EXPECT_EQ(capture.count("TUsbAdaptor", "parse EL"), 7);
}

TEST_F(RouterTest, FilterAndSkippedBytes) {
    // Filter numbers start at 1 as well: 3 selects index 2 of the four items. For 0 the
    // subtraction wraps round in a byte, and the refused command leaves the index at 2.
    feed({'F', 'F', 3});
    EXPECT_EQ(vars.filter.getValue(), 2);
    feed({'F', 'F', 0});  // index 255: outside the list
    EXPECT_EQ(vars.filter.getValue(), 2);
    feed({'F', 'I', 4});
    EXPECT_EQ(capture.count("TUsbAdaptor", "parse FI -> 4"), 1);
    EXPECT_EQ(capture.count("TUsbAdaptor", "parseF -> F"), 2);
    capture.clear();
    feed({'Q', 'C', 'E', 1, 2, 'C', 'X', 'E', 'Q'});  // 'Q' starts nothing; "CX" ends at X; "EQ" ends at Q
    // The lines show how far each command got: "CE" logs at both letters, "CX" only at its C. The
    // 1 and 2 behind "CE" leave no line.
    EXPECT_EQ(capture.texts("TUsbAdaptor"),
              (std::vector<std::string>{"DEBUG parse C", "DEBUG parse CE", "DEBUG parse C", "DEBUG parse E"}));
}

TEST_F(RouterTest, AxioCommands) {
    // Two words, each low byte first, make the position as first * 10000 + second: 1 * 10000 +
    // 0x1234 (4660) = 14660. The digit '1' is axis 0 for the driver.
    feed({'A', 'A', '1', 0x01, 0x00, 0x34, 0x12});
    feed({'A', 'A', '2', 0, 0, 5, 0, 'A', 'A', '3', 2, 0, 1, 0});
    EXPECT_EQ(axio.calls, (std::vector<std::string>{"setTarget(0,14660)", "setTarget(1,5)", "setTarget(2,20001)"}));
    // The value sits in the second word here, the first being zero throughout. For "ALI" the bytes
    // 0, 4 are 0x0400 = 1024, within the variable's limit of 2000.
    feed({'A', 'R', 'T', 0, 0, 3, 0, 'A', 'L', 'I', 0, 0, 0, 4, 'A', 'T', 'D', 0, 0, 7, 0, 'A', 'R', 'D', 0, 0, 9, 0,
          'A', 'R', 'S', 0, 0, 1, 0, 'A', 'S', 'P', 0, 0, 0, 0});
    EXPECT_EQ(vars.i("axio.ReflectorTurret"), 3);
    EXPECT_EQ(vars.i("axio.LampIntens"), 1024);
    EXPECT_EQ(vars.i("axio.TransFiled"), 7);
    EXPECT_EQ(vars.i("axio.FieldDiaph"), 9);
    EXPECT_TRUE(vars.b("axio.ReflShutter"));
    EXPECT_FALSE(vars.b("axio.SidePort"));
    EXPECT_EQ(capture.count("TUsbAdaptor", "nastaven axio reflector"), 1);
}

TEST_F(RouterTest, ZeissCommands) {
    // The variable itself would take 9, as its range goes up to 255, so it is the reader that
    // refuses the number, before both the driver call and the variable.
    feed({'Z', 'E', 'F', 0, 0, 9, 0});  // outside 1 to 8: ignored
    EXPECT_TRUE(zeiss.calls.empty());
    EXPECT_EQ(vars.i("zeiss.filter"), 0);
    // "ZA1" and "ZA3" get the same four bytes but combine them differently: axis 1 gives 1 * 10000
    // + 2 = 10002, axis 3 gives 1 * 65536 + 2 = 65538.
    feed({'Z', 'E', 'F', 0, 0, 4, 0, 'Z', 'R', 'E', 0, 0, 2, 0, 'Z', 'L', 'I', 0, 0, 200, 0, 'Z', 'L', 'P', 0, 0, 1, 0,
          'Z', 'A', '1', 1, 0, 2, 0, 'Z', 'A', '3', 1, 0, 2, 0, 'Z', 'L', '3', 0, 0, 1, 0, 'Z', 'L', 'F', 0, 0, 0, 0,
          'Z', 'T', 'M', 0, 0, 2, 0, 'Z', 'T', 'P', 0, 0, 3, 0});
    EXPECT_EQ(zeiss.calls, (std::vector<std::string>{"setTurret4(4)", "setReflectorTurret(2)", "setLampVoltage(200)",
                                                     "setSwitch8(1)", "setPosition(1,10002)", "setPosition(3,65538)",
                                                     "setSwitch7(1)", "setSwitch11(0)", "setIpcm1(2)", "setIpcm2(3)"}));
    // Apart from the two position commands, every command above must show up twice: as a driver
    // call and as a value in the variables.
    EXPECT_EQ(vars.i("zeiss.filter"), 4);
    EXPECT_EQ(vars.i("zeiss.reflector_turret"), 2);
    EXPECT_EQ(vars.i("zeiss.lamp"), 200);
    EXPECT_TRUE(vars.b("zeiss.lamp_power"));
    EXPECT_TRUE(vars.b("zeiss.lamp_3200K"));
    EXPECT_FALSE(vars.b("zeiss.lamp_flmode"));
    EXPECT_EQ(vars.i("zeiss.tube_mirror"), 2);
    EXPECT_EQ(vars.i("zeiss.tube_prism"), 3);
}

// The third axis's position is one 32-bit value in two words, high word
// first: a high word from 0x8000 on gives a negative position (found by
// fuzzing: the sum overflowed an int).
TEST_F(RouterTest, ZeissThirdAxisPositionIsOne32BitValue) {
    // Bytes are swapped within each word: FF FF, FE FF is 0xFFFFFFFE = -2. The other two are the
    // ends of the range, 0x80000000 and 0x7FFFFFFF.
    feed({'Z', 'A', '3', 0xFF, 0xFF, 0xFE, 0xFF, 'Z', 'A', '3', 0x00, 0x80, 0x00, 0x00, 'Z', 'A', '3', 0xFF, 0x7F, 0xFF, 0xFF});
    EXPECT_EQ(zeiss.calls, (std::vector<std::string>{"setPosition(3,-2)", "setPosition(3,-2147483648)",
                                                     "setPosition(3,2147483647)"}));
}

TEST_F(RouterTest, CommandCutShortIsDropped) {
    // Four bytes should follow the axis digit and only one does, so no target may reach the
    // driver.
    feed({'A', 'A', '1', 1});  // the rest never comes
    EXPECT_TRUE(axio.calls.empty());
    // Only the low byte of the value arrives; the light must stay at 0 and not take the 5.
    feed({'E', 'L', 1, 5});
    EXPECT_EQ(vars.i("extra.light_0"), 0);
}

// Bytes written to the other end of a pseudo-terminal pair reach the
// variables through the router's port and reader thread.
TEST_F(RouterTest, ThroughASerialPort) {
    vxtest::TempDir dir;
    std::string a = dir / "router", b = dir / "device";
    pid_t pid = ::fork();
    // The child turns into socat, which links the two terminals to the paths a and b. If that
    // fails it leaves through _exit, so that the copied test process runs no cleanup of its own.
    if (pid == 0) {
        std::string l = "pty,raw,echo=0,link=" + a, r = "pty,raw,echo=0,link=" + b;
        ::execl("/usr/bin/socat", "socat", l.c_str(), r.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The links appear some time after the fork; 500 rounds of 10 ms wait up to 5 s for both.
    for (int i = 0; i < 500 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(a) && std::filesystem::exists(b)) << "socat did not start";
    {
        verdilux::TOvuRouter router;
        ASSERT_TRUE(router.open(a, reader.reader()));
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        int fd = ::open(b.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // A stray 'Q' comes first and must not upset what follows. The light gets 0x012C = 300.
        const uint8_t bytes[] = {'Q', 'E', 'L', 1, 0x2C, 0x01, 'A', 'A', '1', 0x01, 0x00, 0x34, 0x12};
        ASSERT_EQ(::write(fd, bytes, sizeof bytes), ssize_t(sizeof bytes));
        // The axis command was sent last, so once its call is seen the light command before it has
        // been handled too.
        for (int i = 0; i < 500 && axio.snapshot().empty(); ++i) ::usleep(10000);
        EXPECT_EQ(vars.i("extra.light_0"), 300);
        EXPECT_EQ(axio.snapshot(), std::vector<std::string>{"setTarget(0,14660)"});
        router.close();
        EXPECT_FALSE(router.isOpen());
        EXPECT_EQ(capture.count("TOvuRouter", "init -> true\n", ko::LOG_DEBUG), 1);
        // 81 is the code of 'Q', the first byte sent.
        EXPECT_EQ(capture.count("TOvuRouter", "readBYTE 81"), 1) << "each byte read is logged";
        capture.clear();
        uint8_t b = 0;
        EXPECT_FALSE(router.readByte(b)) << "closed";
        EXPECT_TRUE(capture.texts("TOvuRouter").empty()) << "and no line for it";
        ::close(fd);
    }
    // Nothing creates "none" in the temporary folder, so open has to fail and say so in the log.
    verdilux::TOvuRouter missing;
    EXPECT_FALSE(missing.open(dir / "none", reader.reader()));
    EXPECT_EQ(capture.count("TOvuRouter", "init: Could not open Drv!"), 1);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A line that hangs up (socat, the other end of the pair, gone) is reported
// once and tried again at the router's pace, not at once for ever.
TEST_F(RouterTest, AHungUpLineIsReportedOnceAndTriedAgainAtAPace) {
    // waits up to 20 s for the condition
    const auto until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asks once more after the deadline, so a condition that came true during the last sleep
        // still counts.
        return done();
    };
    vxtest::TempDir dir;
    const std::string a = dir / "router", b = dir / "device";
    vxpeer::TPeerProcess socat;
    ASSERT_TRUE(socat.start({"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}));
    ASSERT_TRUE(until([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); }))
        << "socat made no pair";
    verdilux::TOvuRouter router;
    // Set before open starts the reading; the expected report text carries the same 300.
    router.retryPause = 300;
    // Counted on the router's thread and read on the test's, hence atomic.
    std::atomic<int> failed{0};
    ASSERT_TRUE(router.open(a, [&](verdilux::TOvuRouter& r, const std::function<bool()>& stopped) {
        // Runs the same reader as the other tests, but through a wrapper round readByte that
        // counts the failed reads.
        reader.run(
            [&](uint8_t& byte) {
                const bool ok = r.readByte(byte);
                failed += !ok;
                return ok;
            },
            stopped);
    }));
    const std::string report = "readBYTE: the port fails; trying again every 300 ms";
    EXPECT_EQ(capture.count("TOvuRouter", report), 0) << "a quiet line is no failure";
    socat.stop();
    ASSERT_TRUE(until([&] { return capture.count("TOvuRouter", report, ko::LOG_ERROR) > 0; }));
    // each failed read lasts the pause: three of them at least two pauses
    const int seen = failed;
    const auto start = std::chrono::steady_clock::now();
    // The first of the three may already have been under way when the clock was read, so only two
    // full pauses, 600 ms, are certain.
    ASSERT_TRUE(until([&] { return failed >= seen + 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 300));
    router.close();
    // Still one line, although at least three more reads have failed since it was first seen.
    EXPECT_EQ(capture.count("TOvuRouter", report), 1);
}

}  // namespace
