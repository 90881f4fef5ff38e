#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "base/serial.h"
#include "base/sync.h"
#include "test_util.h"
#include "unprivileged.h"

using ko::TSerial;

namespace {

// A pseudo-terminal pair from socat: what is written to one end comes out of
// the other, as between a port and a device.
class PtyPair {
public:
    PtyPair() {
        a = dir / "a";
        b = dir / "b";
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string l = "pty,raw,echo=0,link=" + a;
            const std::string r = "pty,raw,echo=0,link=" + b;
            ::execl("/usr/bin/socat", "socat", l.c_str(), r.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i) ::usleep(10000);
    }
    ~PtyPair() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return std::filesystem::exists(a) && std::filesystem::exists(b); }
    vxtest::TempDir dir;
    std::string a, b;

private:
    pid_t m_pid = -1;
};

const char* kMode = "baud=9600 parity=N data=8 stop=1";

}  // namespace

TEST(Serial, DataBothWaysAndShortReads) {
    PtyPair pty;
    ASSERT_TRUE(pty.ready()) << "socat did not start";
    TSerial port, device;
    ASSERT_TRUE(port.open(pty.a.c_str(), kMode));
    ASSERT_TRUE(device.open(pty.b.c_str(), "baud=115200 parity=E data=7 stop=2"));
    EXPECT_EQ(port.write("hello", 5), 5);
    char buf[16] = {};
    EXPECT_EQ(device.read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(device.write("abc", 3), 3);
    EXPECT_EQ(port.read(buf, 10), 3);  // fewer than asked: ends after the interval
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(port.read(buf, 10), 0);  // nothing comes: ends after the total time-out
    EXPECT_EQ(port.getInQueue(), 0);
    EXPECT_EQ(port.mode(), kMode);
}

TEST(Serial, OpenFailures) {
    TSerial port;
    EXPECT_FALSE(port.open("/dev/no-such-port", kMode));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.getInQueue(), -1);
    EXPECT_EQ(port.read(nullptr, 0), -1);

    PtyPair pty;
    ASSERT_TRUE(pty.ready());
    for (const char* bad : {"baud=9601", "baud=9600 parity=Q", "baud=9600 data=9", "nonsense", "", "baud= data=8"}) {
        EXPECT_FALSE(port.open(pty.a.c_str(), bad)) << bad;
        EXPECT_FALSE(port.isOpen()) << bad;
    }
    EXPECT_TRUE(port.open(pty.a.c_str(), kMode));  // can be opened again after failures
    port.close();
    port.close();  // a second close does nothing
}

// The port is the program's alone while it has it open, even against root
// (a process without CAP_SYS_ADMIN meets EBUSY), and free again for anyone
// entitled to it once closed, after a good open as after one whose mode
// failed: the other end of the pair keeps the terminal, and its exclusive
// flag with it, past the close.
TEST(Serial, APortIsTheProgramsAloneWhileOpenAndFreeOnceClosed) {
    PtyPair pty;
    ASSERT_TRUE(pty.ready()) << "socat did not start";
    ASSERT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), 0) << "no process without CAP_SYS_ADMIN, or the port is taken";
    TSerial port;
    for (const char* mode : {kMode, "nonsense"}) {
        SCOPED_TRACE(mode);
        const bool good = mode == kMode;
        EXPECT_EQ(port.open(pty.a.c_str(), mode), good);
        if (good) {
            EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), EBUSY);
        }
        port.close();
        EXPECT_EQ(vxtest::openErrorWithoutSysAdmin(pty.a), 0);
    }
}

TEST(Serial, PortNames) {
    EXPECT_EQ(TSerial::devicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(TSerial::devicePath("\\\\.\\COM12"), "/dev/ttyS11");
    EXPECT_EQ(TSerial::devicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(TSerial::devicePath("COMX"), "COMX");
    TSerial::setPortLookup([](int n) { return n == 3 ? std::string("/dev/ttyACM0") : std::string(); });
    EXPECT_EQ(TSerial::devicePath("COM3"), "/dev/ttyACM0");
    EXPECT_EQ(TSerial::devicePath("COM4"), "/dev/ttyS3");
    TSerial::setPortLookup(nullptr);
}

TEST(Serial, CharacterReceivedRunsOnTheMainThread) {
    ko::initSync();
    {
        PtyPair pty;
        ASSERT_TRUE(pty.ready());
        TSerial port, device;
        std::vector<std::string> got;
        const std::thread::id main = std::this_thread::get_id();
        bool onMain = true;
        port.EventMask = TSerial::EV_RXCHAR | TSerial::EV_TXEMPTY;
        port.OnCharReceived = [&](ko::TBase*) {
            onMain = onMain && std::this_thread::get_id() == main;
            char buf[32];
            const int n = port.read(buf, port.getInQueue());
            if (n > 0) got.emplace_back(buf, size_t(n));
        };
        ASSERT_TRUE(port.open(pty.a.c_str(), kMode));
        ASSERT_TRUE(device.open(pty.b.c_str(), kMode));
        device.write("ping", 4);
        for (int i = 0; i < 300 && got.empty(); ++i) ko::pumpSyncRequests(10);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "ping");
        EXPECT_TRUE(onMain);
        port.close();  // ends the reader while it waits
        EXPECT_FALSE(port.isOpen());
    }
    ko::doneSync();
}
