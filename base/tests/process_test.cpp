/*
 * Runs TProcess against real child processes, largely short shell scripts, and checks its pipes,
 * waits, exit codes and errors. Pipe size and working folder are set before start launches the
 * child; after that the tests write, read, wait or kill. Output stays in the pipe after the child
 * has ended, so several tests wait first and read afterwards.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/process.h"
#include "base/sync.h"

using ko::TProcess;

namespace {

std::string readAll(TProcess& p) {
    std::string out;
    char buf[256];
    // Both conditions are needed: a child that has ended may leave bytes in the pipe, and an empty
    // pipe says nothing while the child still runs. A read with nothing waiting gives 0 and
    // appends nothing.
    while (p.wait(10) != ko::WAIT_SIGNALED || !p.isOutputEmpty()) {
        const int n = p.read(buf, sizeof buf);
        out.append(buf, size_t(n));
    }
    return out;
}

}  // namespace

TEST(Process, ReadOutputDropsCarriageReturnAndControlBytes) {
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    } cases[] = {
        {"printf 'a\\r\\n'", {"a", ""}},
        {"true", {""}},
        {"printf 'one\\ntwo\\n'", {"one", "two", ""}},
        {"printf 'x\\ty\\303\\251z\\n'", {"xyz", ""}},
        {"printf 'no line end'", {"no line end", ""}},
    };
    for (const Case& c : cases) {
        TProcess p;
        ASSERT_TRUE(p.start({"/bin/sh", "-c", c.script})) << c.script;
        for (const std::string& want : c.lines) EXPECT_EQ(p.readOutput(), want) << c.script;
        // No wait comes before this, so the last empty line must not be returned until the child
        // has ended; otherwise the code could still be STILL_ACTIVE.
        EXPECT_EQ(p.getExitCode(), 0);
    }
}

TEST(Process, ExitCodesAndErrors) {
    TProcess p;
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "exit 3"}));
    EXPECT_EQ(p.wait(-1), ko::WAIT_SIGNALED);
    EXPECT_EQ(p.getExitCode(), 3);

    TProcess missing;
    // A program that cannot be run is reported by start itself, with the system's error number,
    // and not later as an exit code.
    EXPECT_FALSE(missing.start({"/no/such/program"}));
    EXPECT_EQ(missing.lastError(), unsigned(ENOENT));

    TProcess relative;  // never found through PATH
    EXPECT_FALSE(relative.start({"sh", "-c", "true"}));
}

TEST(Process, ErrorPipeAndInput) {
    TProcess p(true);
    // The shell blocks in its read until writeLine below, so both pipes are sure to be empty at
    // the first read.
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "read x; echo \"got $x\" >&2; echo out"}));
    EXPECT_TRUE(p.hasErrorPipe());
    char buf[8];
    EXPECT_EQ(p.read(buf, sizeof buf), 0);  // nothing waiting: returns at once
    p.writeLine("hello");
    // This line was written to the error pipe: readOutput hands out lines from both pipes.
    EXPECT_EQ(p.readOutput(), "got hello");
    EXPECT_EQ(p.readOutput(), "out");
    EXPECT_EQ(p.readOutput(), "");
}

TEST(Process, WorkingFolderChangesInTheChildOnly) {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    TProcess p;
    p.setWorkingDir("/tmp");
    ASSERT_TRUE(p.start({"/bin/pwd"}));
    EXPECT_EQ(p.wait(10000), 1);
    EXPECT_EQ(p.readOutput(), "/tmp");
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, here);
}

TEST(Process, ChildSeesEndOfInput) {
    TProcess p;
    ASSERT_TRUE(p.start({"/bin/cat"}));
    p.write("abc", 3);
    // cat ends only at the end of its input. Without this call readAll would loop for ever, since
    // the child would never be signaled.
    p.closeInput();
    EXPECT_EQ(readAll(p), "abc");
    EXPECT_EQ(p.getExitCode(), 0);
}

TEST(Process, PipesAreNotInheritedByOtherChildren) {
    // A second child must not hold the first one's input open.
    TProcess first;
    ASSERT_TRUE(first.start({"/bin/cat"}));
    TProcess second;
    // Started while the first child's input is open. If this child inherited the writing end,
    // closeInput would not give cat its end of input as long as the sleep runs.
    ASSERT_TRUE(second.start({"/bin/sleep", "30"}));
    first.closeInput();
    EXPECT_EQ(first.wait(10000), ko::WAIT_SIGNALED);
    EXPECT_TRUE(second.kill());
}

TEST(Process, KilledChildHasNonZeroCodeAndWriteToGoneChildFails) {
    TProcess p;
    ASSERT_TRUE(p.start({"/bin/sleep", "1000"}));
    EXPECT_EQ(p.wait(50), ko::WAIT_TIMEOUT);
    EXPECT_EQ(p.getExitCode(), TProcess::STILL_ACTIVE);
    EXPECT_TRUE(p.kill());
    EXPECT_EQ(p.wait(10000), ko::WAIT_SIGNALED);
    EXPECT_EQ(p.getExitCode(), 128 + SIGKILL);
    EXPECT_LT(p.write("x", 1), 1);  // no SIGPIPE: an error return
    EXPECT_EQ(p.lastError(), unsigned(EPIPE));
}

TEST(Process, DestructorEndsAChildThatIgnoresTerm) {
    pid_t pid;
    {
        TProcess p;
        ASSERT_TRUE(p.start({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}));
        pid = p.pid();
        // Gives the shell time to set its trap; before that, TERM would still end it and the test
        // would prove nothing.
        p.wait(100);
    }
    // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but
    // was not reaped would still be found.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process any more
}

TEST(Process, WaitForOutputWakesForOutputAndForTheEndOnly) {
    // output waiting: at once; read, then quiet while the child sleeps
    TProcess talker(true);
    // exec puts sleep in the shell's place, so kill reaches the process that holds the pipes and
    // leaves no grandchild behind with them open.
    ASSERT_TRUE(talker.start({"/bin/sh", "-c", "echo hi; exec sleep 600"}));
    ASSERT_TRUE(talker.waitForOutput(10000));
    char buf[16];
    EXPECT_EQ(talker.read(buf, sizeof buf), 3);
    EXPECT_FALSE(talker.waitForOutput(10));
    talker.kill();
    EXPECT_TRUE(talker.waitForOutput(10000));
    EXPECT_EQ(talker.wait(0), ko::WAIT_SIGNALED);

    // pipes the child has closed do not wake the wait, its end does
    TProcess closer(true);
    ASSERT_TRUE(closer.start({"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 600"}));
    // Repeated, because a closed pipe stays at its end and could wake every wait, not just the
    // first.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(closer.waitForOutput(10)) << i;
    closer.kill();
    EXPECT_TRUE(closer.waitForOutput(10000));

    // the error pipe counts too
    TProcess errors(true);
    ASSERT_TRUE(errors.start({"/bin/sh", "-c", "echo e >&2; exec sleep 600"}));
    ASSERT_TRUE(errors.waitForOutput(10000));
    EXPECT_EQ(errors.readError(buf, sizeof buf), 2);
    errors.kill();
}

TEST(Process, ALargerPipeHoldsWhatTheChildPrintsBeforeItIsRead) {
    // 60000 bytes: more than the usual 4096, less than the larger pipe
    TProcess p(true);
    // The size must be set before the child writes: nobody reads until it has ended, so with a
    // pipe smaller than 60000 bytes head would block and the wait would run out.
    ASSERT_TRUE(p.setPipeSize(65536));
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "head -c 60000 /dev/zero; head -c 60000 /dev/zero >&2"}));
    // the child ends without a reader
    EXPECT_EQ(p.wait(60000), ko::WAIT_SIGNALED);
    EXPECT_EQ(p.getExitCode(), 0);
    std::vector<char> buf(70000);
    EXPECT_EQ(p.read(buf.data(), int(buf.size())), 60000);
    EXPECT_EQ(p.readError(buf.data(), int(buf.size())), 60000);
    EXPECT_FALSE(TProcess().setPipeSize(-1));
}

TEST(Process, ReadSomeTakesTheErrorPipeFirstThenTellsTheEnd) {
    TProcess p(true);
    ASSERT_TRUE(p.setPipeSize(65536));
    // both pipes written before the first read; the output larger than a page
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "printf 'e1\\n' >&2; head -c 20000 /dev/zero; exec sleep 600"}));
    ASSERT_TRUE(p.waitForOutput(10000));
    std::vector<char> buf(65536);
    bool fromError = false;
    EXPECT_EQ(p.readSome(buf.data(), int(buf.size()), 10000, fromError), 3);
    EXPECT_TRUE(fromError);
    EXPECT_EQ(std::string(buf.data(), 3), "e1\n");
    int got = 0;
    // The 20000 bytes may arrive in several pieces. A result of 0 or -1 stops the test at the
    // assertion, so the loop cannot spin.
    while (got < 20000) {
        const int n = p.readSome(buf.data(), int(buf.size()), 10000, fromError);
        ASSERT_GT(n, 0);
        EXPECT_FALSE(fromError);
        got += n;
    }
    EXPECT_EQ(got, 20000);
    // quiet while it sleeps: the time is up with nothing read
    EXPECT_EQ(p.readSome(buf.data(), int(buf.size()), 20, fromError), 0);
    p.kill();
    // -1 tells the end of the child, unlike the 0 above for time that ran out, and the exit code
    // can be had without a separate wait.
    EXPECT_EQ(p.readSome(buf.data(), int(buf.size()), 10000, fromError), -1);
    EXPECT_EQ(p.getExitCode(), 128 + SIGKILL);

    // the last bytes of a child that has ended are read before its end is told
    TProcess quick(true);
    ASSERT_TRUE(quick.start({"/bin/sh", "-c", "printf 'last'"}));
    EXPECT_EQ(quick.wait(10000), ko::WAIT_SIGNALED);
    EXPECT_EQ(quick.readSome(buf.data(), int(buf.size()), 10000, fromError), 4);
    EXPECT_FALSE(fromError);
    EXPECT_EQ(quick.readSome(buf.data(), int(buf.size()), 10000, fromError), -1);
    EXPECT_EQ(quick.getExitCode(), 0);
}
