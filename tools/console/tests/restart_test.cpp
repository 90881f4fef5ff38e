#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/instance_lock.h"
#include "console_test_util.h"

using vxtest::readFile;
using vxtest::TempDir;

namespace {

// A folder that looks like an installed program folder: a copy of restart
// (a link would resolve to the build's own folder) beside a stand-in
// "Verdilux7" that notes every start.
struct Bundle {
    TempDir dir;
    std::string restart = dir / "restart";
    std::string runs = dir / "runs.txt";
    Bundle() {
        std::filesystem::copy_file(std::string(VX_BUNDLE_DIR) + "/restart", restart);
        vxtest::writeFile(dir / "Verdilux7", "#!/bin/sh\necho \"started $#\" >> \"$(dirname \"$0\")/runs.txt\"\n");
        std::filesystem::permissions(dir / "Verdilux7", std::filesystem::perms::owner_all);
    }
    // The stand-in is not waited for by restart; it has been forked by the
    // time restart ends, and writes its line soon after.
    std::string runsAfterStart() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(runs); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return readFile(runs);
    }
};

// Another process holding the main program's lock until it is told to end.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const int fd = ko::acquireInstanceLock(path);
            const char ok = fd >= 0 ? '1' : '0';
            (void)!::write(up[1], &ok, 1);
            char c;
            (void)!::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_release = down[1];
        char ok = '0';
        if (::read(up[0], &ok, 1) == 1) m_took = ok == '1';
        ::close(up[0]);
    }
    ~LockHolder() { release(); }
    bool took() const { return m_took; }
    void release() {
        if (m_release >= 0) ::close(m_release);
        m_release = -1;
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_took = false;
};

}  // namespace

TEST(Restart, StartsTheProgramAtOnceWhenNoneRuns) {
    Bundle b;
    TempDir run;
    const vxtest::TRun r = vxtest::runProgram({b.restart}, {"XDG_RUNTIME_DIR=" + run.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "waiting\n");
    EXPECT_EQ(b.runsAfterStart(), "started 0\n");
}

TEST(Restart, WaitsForTheLockThenStartsTheProgramOnce) {
    Bundle b;
    TempDir run;
    LockHolder holder(run / "Verdilux7.lock");
    ASSERT_TRUE(holder.took());

    // restart runs on its own thread of this test; its output is read back
    // when it has ended.
    vxtest::TRun r;
    std::thread restart([&] { r = vxtest::runProgram({b.restart}, {"XDG_RUNTIME_DIR=" + run.path()}); });
    // While the lock is held nothing is started.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(std::filesystem::exists(b.runs));
    holder.release();
    restart.join();

    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find_first_not_of("waiting\n"), std::string::npos) << r.out;
    EXPECT_EQ(b.runsAfterStart(), "started 0\n");
    // The probe never took the lock: it is free now, and a new instance gets it.
    const int fd = ko::acquireInstanceLock(run / "Verdilux7.lock");
    EXPECT_GE(fd, 0);
    ko::releaseInstanceLock(fd);
}

TEST(Restart, MissingProgramIsReported) {
    Bundle b;
    TempDir run;
    std::filesystem::remove(b.dir / "Verdilux7");
    const vxtest::TRun r = vxtest::runProgram({b.restart}, {"XDG_RUNTIME_DIR=" + run.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}
