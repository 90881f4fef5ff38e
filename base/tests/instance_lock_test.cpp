/*
 * Tests the lock that keeps a program to one running instance, and the socket beside it through
 * which a second start raises the first. The lock tests go from the choice of its path, through
 * taking, probing and releasing it, to telling a lock held elsewhere from one that cannot be made.
 * The raise tests send to a listener that handles what waits only when `serve` is called, so
 * counts can be checked without another thread. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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
        // Copied, since a later setenv or unsetenv may invalidate what getenv returned.
        if (v) m_old = v;
    }
    ~EnvGuard() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};


}  // namespace

TEST(InstanceLock, PathFollowsRuntimeDirElsePrivateTemp) {
    // Both guards come before the folder and so are destroyed after it, putting the variables back
    // even when an assertion leaves the test early.
    EnvGuard run("XDG_RUNTIME_DIR"), home("HOME");
    vxtest::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(ko::instanceLockPath(), dir / "Verdilux7.lock");

    ::setenv("HOME", dir.path().c_str(), 1);
    // An empty or relative runtime folder counts as none: the path then falls back to the one
    // below HOME, just as with the variable unset.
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
    // A refused attempt must leave the holder's lock as it was, which the next probe confirms.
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
    // Without close-on-exec, a program started from this one would inherit the open file
    // description and could keep the lock held after its parent's end.
    EXPECT_EQ(::fcntl(first, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ko::releaseInstanceLock(first);
}

TEST(InstanceLock, ALockThatCannotBeMadeIsNoRunningInstance) {
    vxtest::TempDir dir;
    // Mode 0500 lets the owner enter and list the folder but not create a file in it.
    ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0500), 0);
    ASSERT_EQ(::mkdir((dir / "folder.lock").c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "missing/run/Verdilux7.lock", "No such file or directory"},
        {dir / "folder.lock", "Is a directory"},
        // root may write anywhere: then this folder is no failure
        {dir / "locked/Verdilux7.lock", ::geteuid() == 0 ? nullptr : "Permission denied"},
    };
    for (const Case& c : cases) {
        if (!c.reason) continue;
        std::string error;
        EXPECT_EQ(ko::acquireInstanceLock(c.path, &error), ko::kInstanceLockFailed) << c.path;
        EXPECT_NE(error.find("'" + c.path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The probe must answer no here as well: a path that cannot be locked is not taken for a
        // running instance.
        EXPECT_FALSE(ko::instanceLockHeld(c.path)) << c.path;
    }
    // one held by another instance is told apart, and says nothing
    const std::string path = dir / "Verdilux7.lock";
    vxtest::LockHolder holder(path);
    ASSERT_TRUE(holder.took());
    std::string error;
    EXPECT_EQ(ko::acquireInstanceLock(path, &error), ko::kInstanceLockHeld);
    EXPECT_EQ(error, "");
}

TEST(InstanceLock, ProbeNeverCreatesTheFile) {
    vxtest::TempDir dir;
    const std::string path = dir / "Verdilux7.lock";
    EXPECT_FALSE(ko::instanceLockHeld(path));
    EXPECT_FALSE(ko::fileExists(path));
}

TEST(InstanceRaise, ASecondStartsRaiseReachesTheListenerOnce) {
    vxtest::TempDir dir;
    const std::string lock = dir / "Verdilux7.lock";
    EXPECT_EQ(ko::instanceRaisePath(lock), dir / "Verdilux7.raise");
    EXPECT_FALSE(ko::sendInstanceRaise(lock));  // nobody listens yet
    int raised = 0;
    {
        ko::TInstanceRaise listener(lock, [&] { ++raised; });
        ASSERT_TRUE(listener.listening());
        // lstat looks at the name itself, so a symbolic link to a socket would not pass for one.
        struct stat st = {};
        ASSERT_EQ(::lstat((dir / "Verdilux7.raise").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(listener.serve(), 0);  // nothing waiting: returns at once

        ASSERT_TRUE(ko::sendInstanceRaise(lock));
        ASSERT_TRUE(ko::sendInstanceRaise(lock));
        // Both raises were sent before this call, so one `serve` works through the whole queue: it
        // returns 2 and the callback has run twice.
        EXPECT_EQ(listener.serve(), 2);
        EXPECT_EQ(raised, 2);

        // other bytes, or none, raise nothing
        for (const std::string& bytes : {std::string("hello"), std::string("raisee"), std::string()}) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, (dir / "Verdilux7.raise").c_str());
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            // The empty case only connects, so the listener meets the end of the stream without a
            // byte before it.
            if (!bytes.empty()) {
                ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
            }
            ::shutdown(fd, SHUT_WR);
            // The sending side is already shut down, so `serve` can read to the end of the stream
            // without waiting for more.
            EXPECT_EQ(listener.serve(), 0) << bytes;
            ::close(fd);
        }
        EXPECT_EQ(raised, 2);
    }
    // the socket goes with the listener
    EXPECT_FALSE(std::filesystem::exists(dir / "Verdilux7.raise"));
    EXPECT_FALSE(ko::sendInstanceRaise(lock));
}

TEST(InstanceRaise, ADeadInstancesSocketIsReplacedAndNoOtherFileIsTouched) {
    vxtest::TempDir dir;
    const std::string lock = dir / "Verdilux7.lock";
    {
        // a socket file whose listener is gone
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir / "Verdilux7.raise").c_str());
        // Closing a bound Unix socket leaves its file behind, so the name stays while nobody
        // accepts connections there, as after an instance that was killed.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_FALSE(ko::sendInstanceRaise(lock));
    int raised = 0;
    {
        // A bind onto an existing name fails with EADDRINUSE, so the listener can only come up if
        // the leftover file is removed first.
        ko::TInstanceRaise listener(lock, [&] { ++raised; });
        ASSERT_TRUE(listener.listening());
        ASSERT_TRUE(ko::sendInstanceRaise(lock));
        EXPECT_EQ(listener.serve(), 1);
    }
    // a plain file at the path is not the program's: left alone, no listener
    std::ofstream(dir / "Verdilux7.raise") << "mine";
    ko::TInstanceRaise listener(lock, [&] { ++raised; });
    EXPECT_FALSE(listener.listening());
    EXPECT_EQ(vxtest::readFile(dir / "Verdilux7.raise"), "mine");
    EXPECT_FALSE(ko::sendInstanceRaise(lock));
    // The one raise counted is the one served by the earlier listener.
    EXPECT_EQ(raised, 1);
}
