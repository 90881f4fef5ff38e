// scripts/run as a person runs it, its set-up and build stood in for and a
// stand-in for the program that notes every end signal it gets and who sent
// it: a SIGTERM or a Ctrl-C (SIGINT) to the script's process group, and a
// SIGTERM to the script alone, reach the program once, as SIGTERM from the
// shell that started it, with a display and on the virtual one; a script
// killed outright leaves no program running.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/tests/test_util.h"

namespace fs = std::filesystem;

namespace {

// The program's stand-in: it notes each end signal it gets and whether its
// shell sent it, and ends on the first one its shell sent (it takes them one
// by one, blocked, so none ends it unnoted; after two minutes without one it
// gives up).
const char* const kStandIn = R"(#!/usr/bin/python3
import os, signal, sys
folder = os.environ["VX_STAND_IN"]
ends = {signal.SIGINT, signal.SIGTERM}
signal.pthread_sigmask(signal.SIG_BLOCK, ends)
def note(line):
    with open(os.path.join(folder, "signals"), "a") as f:
        f.write(line + "\n")
parent = os.getppid()
with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
note("ready")
while True:
    info = signal.sigtimedwait(ends, 120)
    if info is None:
        note("no end signal from its shell")
        sys.exit(3)
    sender = "its shell" if info.si_pid == parent else "another process"
    note(signal.Signals(info.si_signo).name + " from " + sender)
    if info.si_pid == parent:
        sys.exit(0)
)";

void writeProgram(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Waits until the condition holds; false after the limit.
template <class F>
bool waitFor(const F& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Whatever of a run is left when a check failed goes: the script's process
// group, and the stand-in, which runs in a group of its own.
class TRunLeftovers {
public:
    TRunLeftovers(std::string pidFile, std::string standIn) : m_pidFile(std::move(pidFile)), m_standIn(std::move(standIn)) {}
    ~TRunLeftovers() {
        if (m_script > 0) {
            ::kill(-m_script, SIGKILL);
            ::waitpid(m_script, nullptr, 0);
        }
        // only while that process is still the stand-in
        const std::string pid = vxtest::readFile(m_pidFile);
        if (!pid.empty() && vxtest::readFile("/proc/" + pid + "/cmdline").find(m_standIn) != std::string::npos)
            ::kill(std::atoi(pid.c_str()), SIGKILL);
    }
    TRunLeftovers(const TRunLeftovers&) = delete;
    TRunLeftovers& operator=(const TRunLeftovers&) = delete;
    void started(pid_t script) { m_script = script; }
    void ended() { m_script = 0; }

private:
    std::string m_pidFile, m_standIn;
    pid_t m_script = 0;
};

}  // namespace

TEST(RunScript, AnEndSignalToTheScriptOrItsGroupReachesTheProgramOnce) {
    using std::chrono::seconds;
    const std::string scripts = fs::path(vxTestDataDir()).parent_path().parent_path().string();
    struct Case {
        bool display;  // else the virtual one
        int signal;
        bool group;  // else the script alone
        int status;  // the script's, -1 for a signal
    };
    for (const Case& c : {Case{true, SIGTERM, true, 0}, Case{true, SIGINT, true, 0}, Case{true, SIGTERM, false, 0},
                          Case{true, SIGKILL, true, -1}, Case{false, SIGTERM, true, 0}, Case{false, SIGINT, true, 0},
                          Case{false, SIGTERM, false, 0}, Case{false, SIGKILL, true, -1}}) {
        SCOPED_TRACE(std::string(c.display ? "with a display, " : "on the virtual display, ") + strsignal(c.signal) +
                     (c.group ? " to the script's process group" : " to the script alone"));
        vxtest::TempDir dir;
        const std::string repo = dir / "repo";
        fs::create_directories(repo + "/scripts");
        fs::create_directories(repo + "/build/bin");
        fs::create_directories(dir / "stubs");
        fs::create_directories(dir / "stand-in");
        fs::create_directories(dir / "tmp");
        for (const char* script : {"run", "virtual-display", "run-to-end.sh"})
            fs::copy_file(scripts + "/" + script, repo + "/scripts/" + script);
        // what sets up the machine and builds does nothing here
        writeProgram(repo + "/scripts/setup", "#!/bin/sh\nexit 0\n");
        writeProgram(dir / "stubs/cmake", "#!/bin/sh\nexit 0\n");
        writeProgram(repo + "/build/bin/Verdilux7", kStandIn);
        const std::string signals = dir / "stand-in/signals";
        TRunLeftovers leftovers(dir / "stand-in/pid", repo + "/build/bin/Verdilux7");

        const std::string home = dir.path(), out = dir / "out.txt", tmp = dir / "tmp", stubs = dir / "stubs",
                          standIn = dir / "stand-in", run = repo + "/scripts/run";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            vxtest::useUserFoldersBelow(home);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            if (c.display)
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            else
                ::unsetenv("QT_QPA_PLATFORM");
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("PATH", (stubs + ":" + std::getenv("PATH")).c_str(), 1);
            ::setenv("VX_STAND_IN", standIn.c_str(), 1);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execl(run.c_str(), run.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::setpgid(pid, pid);
        leftovers.started(pid);
        ASSERT_TRUE(waitFor([&] { return startsWith(vxtest::readFile(signals), "ready\n"); }, seconds(60)))
            << vxtest::readFile(out);
        ASSERT_EQ(::kill(c.group ? -pid : pid, c.signal), 0);
        // the script ends in time, or it is killed (-2) and its group below
        const int status = vxtest::waitForEnd(pid, seconds(150));
        if (status != -2) leftovers.ended();
        EXPECT_EQ(status, c.status) << vxtest::readFile(out);
        // the stand-in ends on the signal from its shell, which comes after
        // the one the kernel gives each member of the group; a script that
        // was killed did not wait for it
        const std::string once = "ready\nSIGTERM from its shell\n";
        waitFor([&] { return startsWith(vxtest::readFile(signals), once); }, seconds(60));
        EXPECT_EQ(vxtest::readFile(signals), once) << vxtest::readFile(out);
        // nothing of the run is left: the script's group, the virtual display
        // (its folder goes after it)
        EXPECT_EQ(::kill(-pid, 0), -1);
        EXPECT_TRUE(waitFor([&] { return fs::is_empty(tmp); }, seconds(60)));
    }
}
