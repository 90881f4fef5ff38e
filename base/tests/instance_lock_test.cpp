#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/instance_lock.h"
#include "base/platform.h"
#include "lock_holder.h"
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

    vxtest::LockHolder holder(path);
    ASSERT_TRUE(holder.took());
    EXPECT_TRUE(ko::instanceLockHeld(path));
    EXPECT_EQ(ko::acquireInstanceLock(path), -1);
    // Probing did not take it: still held by the holder only.
    EXPECT_TRUE(ko::instanceLockHeld(path));

    holder.release();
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
