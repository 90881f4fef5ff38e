#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/instance_lock.h"
#include "base/tests/lock_holder.h"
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
    vxtest::LockHolder holder(run / "Verdilux7.lock");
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
