// The serial line routines on one end of a pseudo-terminal pair, the test
// reading and writing the other end.
#include "devices/other/com_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/tests/unprivileged.h"
#include "devices/tests/device_env.h"
#include "devices/tests/instrument_peer.h"

namespace {

class ComLine : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        saved = verdilux::comTimeouts();
        verdilux::comTimeouts() = {5, 40};
        pair = std::make_unique<vxtest::PtyPair>(dir.path(), "line");
        ASSERT_EQ(verdilux::com_open(port, pair->driverEnd, 9600, false), 0);
        other = ::open(pair->peerEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
    }
    void TearDown() override {
        verdilux::com_close(port);
        if (other >= 0) ::close(other);
        pair.reset();
        verdilux::comTimeouts() = saved;
        DeviceEnv::TearDown();
    }
    std::string received() {
        std::string out;
        for (;;) {
            pollfd p{other, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) return out;
            char b[512];
            const ssize_t n = ::read(other, b, sizeof b);
            if (n <= 0) return out;
            out.append(b, size_t(n));
        }
    }
    void send(const std::string& s) { ASSERT_EQ(::write(other, s.data(), s.size()), ssize_t(s.size())); }

    verdilux::TComTimeouts saved;
    std::unique_ptr<vxtest::PtyPair> pair;
    int port = -1, other = -1;
    vxtest::LogCapture capture;
};

TEST_F(ComLine, ACommandAndItsRunPutTheTextAndOneCr) {
    EXPECT_EQ(verdilux::com_printf(port, "_%f_%f_move", 12.345, 0.0), 0);
    EXPECT_EQ(verdilux::com_run(port), 0);
    EXPECT_EQ(received(), "_12.345000_0.000000_move\r");
    EXPECT_EQ(capture.count("zoSerial", "com_printf: '_12.345000_0.000000_move'", ko::LOG_ERROR), 1);
    const std::string tooLong(300, 'x');
    EXPECT_EQ(verdilux::com_printf(port, "%s", tooLong.c_str()), -1);
    EXPECT_EQ(capture.count("zoSerial", "com_printf: vsprintf borken"), 1);
    EXPECT_EQ(received(), "");
}

TEST_F(ComLine, ReplyLines) {
    char line[256];
    send(std::string("ab\x01\ncd\r", 7));
    ASSERT_EQ(verdilux::com_readln(port, line, sizeof line), 0);
    EXPECT_STREQ(line, "abcd") << "control bytes skipped, CR ends the line";
    send("\r");
    ASSERT_EQ(verdilux::com_readln(port, line, sizeof line), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(capture.count("zoSerial", "dreadln: no input"), 1);
    // an endless line: at most size - 2 characters
    send(std::string(400, 'a'));
    ASSERT_EQ(verdilux::com_readln(port, line, sizeof line), 0);
    EXPECT_EQ(std::string(line), std::string(254, 'a'));
}

// Silence: seventeen empty reads, then the time-out, in a bounded time.
TEST_F(ComLine, SilenceEndsTheReadWithATimeOut) {
    char line[32];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(verdilux::com_readln(port, line, sizeof line), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(capture.count("zoSerial", "readln TIMEOUT", ko::LOG_ERROR), 1);
}

// A peer that never reads: the line's buffers fill and the write gives up
// rather than hanging.
TEST_F(ComLine, AWriteThatCannotGoOnGivesUp) {
    verdilux::comTimeouts() = {0, 40};
    const std::string block(1 << 20, 'z');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(verdilux::com_write(port, block.data(), int(block.size())), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(capture.count("zoSerial", "write TIMEOUT", ko::LOG_ERROR), 1);
}

// A pseudo-terminal has no modem lines: refused, logged, the port still open.
TEST_F(ComLine, OpeningPortsAndModemLines) {
    EXPECT_EQ(capture.count("zoSerial", "com_open '" + pair->driverEnd + "'", ko::LOG_DEBUG), 1);
    int second = -1;
    vxtest::PtyPair another(dir.path(), "modem");
    EXPECT_EQ(verdilux::com_open(second, another.driverEnd, 57600, true), 0);
    EXPECT_GE(second, 0);
    int refused = 0;
    for (const auto& l : capture.lines()) refused += l.message.find("refused") != std::string::npos;
    EXPECT_GE(refused, 1);
    verdilux::com_close(second);
    int none = 5;
    EXPECT_EQ(verdilux::com_open(none, dir / "no-such-port", 9600, true), -1);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(capture.count("zoSerial", "com_open ENOENT", ko::LOG_ERROR), 1);
    EXPECT_EQ(verdilux::com_open(none, another.driverEnd, 12345, true), -1) << "no such speed";
    EXPECT_GE(none, 0) << "a port whose settings failed is left open";
    EXPECT_EQ(capture.count("zoSerial", "com_open SetCommState EINVAL"), 1);
    verdilux::com_close(none);
}

// A port is the program's alone while it has it open, even against root (a
// process without CAP_SYS_ADMIN meets EBUSY), and free again for anyone
// entitled to it once closed, also one left open by settings that failed:
// the other end keeps the terminal, and its exclusive flag, past the close.
TEST_F(ComLine, APortIsTheProgramsAloneWhileOpenAndFreeOnceClosed) {
    EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pair->driverEnd), EBUSY);
    verdilux::com_close(port);
    port = -1;
    EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pair->driverEnd), 0);
    for (const int baud : {9600, 12345}) {
        SCOPED_TRACE(baud);
        int line = -1;
        EXPECT_EQ(verdilux::com_open(line, pair->driverEnd, baud, true), baud == 9600 ? 0 : -1);
        ASSERT_GE(line, 0);
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pair->driverEnd), EBUSY);
        verdilux::com_close(line);
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pair->driverEnd), 0);
    }
}

}  // namespace
