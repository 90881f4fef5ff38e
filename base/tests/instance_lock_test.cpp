#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/instance_lock.h"
#include "base/platform.h"
#include "test_util.h"

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        const char* v = std::getenv(name);
        m_had = v != nullptr;
        if (v) m_old = v;
    }
    ~EnvGuard() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A separate process that takes the lock and keeps it until told to end.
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
            (void)!::read(down[0], &c, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        m_release = down[1];
        char ok = '0';
        if (::read(up[0], &ok, 1) == 1) m_took = ok == '1';
        ::close(up[0]);
    }
    ~LockHolder() { end(); }
    bool took() const { return m_took; }
    void end() {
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

TEST(InstanceLock, PathFollowsRuntimeDirElsePrivateTemp) {
    EnvGuard run("XDG_RUNTIME_DIR"), home("HOME");
    vxtest::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(ko::instanceLockPath(), dir / "Verdilux7.lock");

    ::setenv("HOME", dir.path().c_str(), 1);
    for (const char* notAbsolute : {"", "relative/run"}) {
        ::setenv("XDG_RUNTIME_DIR", notAbsolute, 1);
        EXPECT_EQ(ko::instanceLockPath(), dir / ".cache/OVU/ovutemp/Verdilux7.lock") << notAbsolute;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ko::instanceLockPath("Other"), dir / ".cache/OVU/ovutemp/Other.lock");
}

TEST(InstanceLock, OtherProcessHoldsItUntilItEnds) {
    vxtest::TempDir dir;
    const std::string path = dir / "Verdilux7.lock";
    EXPECT_FALSE(ko::instanceLockHeld(path));  // no file yet

    LockHolder holder(path);
    ASSERT_TRUE(holder.took());
    EXPECT_TRUE(ko::instanceLockHeld(path));
    EXPECT_EQ(ko::acquireInstanceLock(path), -1);
    // Probing did not take it: still held by the holder only.
    EXPECT_TRUE(ko::instanceLockHeld(path));

    holder.end();
    EXPECT_FALSE(ko::instanceLockHeld(path));
    const int fd = ko::acquireInstanceLock(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ko::instanceLockHeld(path));
    ko::releaseInstanceLock(fd);
    EXPECT_FALSE(ko::instanceLockHeld(path));
}

TEST(InstanceLock, SecondTakeInSameProcessFails) {
    // Open-file-description locks conflict between two opens even in one
    // process, so a second start inside a test harness is refused as well.
    vxtest::TempDir dir;
    const std::string path = dir / "Verdilux7.lock";
    const int first = ko::acquireInstanceLock(path);
    ASSERT_GE(first, 0);
    EXPECT_EQ(ko::acquireInstanceLock(path), -1);
    EXPECT_EQ(::fcntl(first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ko::releaseInstanceLock(first);
}

TEST(InstanceLock, ProbeNeverCreatesTheFile) {
    vxtest::TempDir dir;
    const std::string path = dir / "Verdilux7.lock";
    EXPECT_FALSE(ko::instanceLockHeld(path));
    EXPECT_FALSE(ko::fileExists(path));
}
