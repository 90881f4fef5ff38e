#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/process.h"
#include "base/sync.h"

using ko::TProcess;

namespace {

std::string readAll(TProcess& p) {
    std::string out;
    char buf[256];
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
        EXPECT_EQ(p.getExitCode(), 0);
    }
}

TEST(Process, ExitCodesAndErrors) {
    TProcess p;
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "exit 3"}));
    EXPECT_EQ(p.wait(-1), ko::WAIT_SIGNALED);
    EXPECT_EQ(p.getExitCode(), 3);

    TProcess missing;
    EXPECT_FALSE(missing.start({"/no/such/program"}));
    EXPECT_EQ(missing.lastError(), unsigned(ENOENT));

    TProcess relative;  // never found through PATH
    EXPECT_FALSE(relative.start({"sh", "-c", "true"}));
}

TEST(Process, ErrorPipeAndInput) {
    TProcess p(true);
    ASSERT_TRUE(p.start({"/bin/sh", "-c", "read x; echo \"got $x\" >&2; echo out"}));
    EXPECT_TRUE(p.hasErrorPipe());
    char buf[8];
    EXPECT_EQ(p.read(buf, sizeof buf), 0);  // nothing waiting: returns at once
    p.writeLine("hello");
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
    p.closeInput();
    EXPECT_EQ(readAll(p), "abc");
    EXPECT_EQ(p.getExitCode(), 0);
}

TEST(Process, PipesAreNotInheritedByOtherChildren) {
    // A second child must not hold the first one's input open.
    TProcess first;
    ASSERT_TRUE(first.start({"/bin/cat"}));
    TProcess second;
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
        p.wait(100);
    }
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process any more
}
