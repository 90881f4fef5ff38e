// Two real starts: the first holds the lock and listens beside it, the
// second finds the lock held, sends "raise" and ends with 0; the first
// raises (here: logs) once. The second start never writes a log.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "base/instance_lock.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"

namespace fs = std::filesystem;

namespace secondstart {

void useFoldersOf(const std::string& home) {
    vxtest::useUserFoldersBelow(home, home + "/run");  // the lock's private folder
    verdilux::setProgramDir(VX_BUNDLE_DIR);
    ko::setProgramBaseName("Verdilux7");
}

// The entry of the program as far as the instance goes: a second start
// raises the first and ends with 0; the first starts, tells `ready` and
// serves raises until one came (exit 0) or ten seconds passed (exit 2).
int start(const std::string& home, int ready) {
    useFoldersOf(home);
    ko::setNumericLocale();
    ko::Logger log("Main");
    const std::string lockPath = ko::instanceLockPath();
    const int lock = ko::acquireInstanceLock(lockPath);
    if (lock < 0) {
        log.debug("Found running Verdilux7");
        return ko::sendInstanceRaise(lockPath) ? 0 : 5;
    }
    int code = 2;
    try {
        verdilux::initApplication();
        {
            bool raised = false;
            ko::TInstanceRaise listener(lockPath, [&] {
                log.info("Raise the main window");
                raised = true;
            });
            if (ready >= 0 && ::write(ready, "r", 1) != 1) code = 6;
            for (int i = 0; i < 100 && !raised && listener.listening(); ++i) {
                pollfd p = {listener.handle(), POLLIN, 0};
                if (::poll(&p, 1, 100) == 1) listener.serve();
            }
            if (raised) code = 0;
        }
        verdilux::exitApplication();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first start: %s\n", e.what());
        code = 4;
    }
    ko::releaseInstanceLock(lock);
    return code;
}

pid_t spawn(const std::string& home, int ready) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(start(home, ready));
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace secondstart

TEST(SecondStart, RaisesTheRunningInstanceAndEndsWithoutALog) {
    vxtest::TempDir home;
    vxtest::keepNetcamSearchOff(home / "config", "Verdilux7");
    ASSERT_EQ(::mkdir((home / "run").c_str(), 0700), 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    vxtest::ScopedChild first(secondstart::spawn(home.path(), pipeFds[1]));
    ::close(pipeFds[1]);
    char c = 0;
    pollfd p = {pipeFds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the first start did not come up";
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    ::close(pipeFds[0]);

    // the socket lies beside the lock in the private folder, the user's alone
    struct stat st = {};
    ASSERT_EQ(::lstat((home / "run/Verdilux7.raise").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const pid_t second = secondstart::spawn(home.path(), -1);
    EXPECT_EQ(secondstart::exitCode(second), 0);
    EXPECT_EQ(first.wait(), 0);  // it was raised
    EXPECT_FALSE(fs::exists(home / "run/Verdilux7.raise"));

    // one log, the first start's: raised once, nothing of the second start
    const fs::path logDir = fs::path(home / "state") / "OVU" / "Verdilux7" / "log";
    int files = 0;
    std::string text;
    for (const auto& e : fs::directory_iterator(logDir)) {
        ++files;
        text += vxtest::readFile(e.path().string());
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(text.find("Found running Verdilux7"), std::string::npos);
    const size_t raise = text.find("Raise the main window");
    ASSERT_NE(raise, std::string::npos) << text;
    EXPECT_EQ(text.find("Raise the main window", raise + 1), std::string::npos);
    EXPECT_NE(text.find("- Init"), std::string::npos);
    EXPECT_EQ(text.rfind("Done\n"), text.size() - 5);
}

TEST(SecondStart, WithoutAListenerTheSecondStartStillEnds) {
    // the first instance holds the lock but listens nowhere yet
    vxtest::TempDir home;
    ASSERT_EQ(::mkdir((home / "run").c_str(), 0700), 0);
    const int held = ko::acquireInstanceLock(home / "run/Verdilux7.lock");
    ASSERT_GE(held, 0);
    const pid_t second = secondstart::spawn(home.path(), -1);
    // nobody took the raise (the entry ends with 0 all the same; this
    // stand-in says so with 5)
    EXPECT_EQ(secondstart::exitCode(second), 5);
    EXPECT_FALSE(fs::exists(fs::path(home / "state") / "OVU" / "Verdilux7" / "log"));
    ko::releaseInstanceLock(held);
}
