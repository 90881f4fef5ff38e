// The program itself as the main program starts it: a child process in the
// program's folder with the device id on its command line, standard output
// read up to the end. A close request from outside (SIGTERM) closes the
// window as its close button does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/tests/test_util.h"
#include "base/tests/unprivileged.h"

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Starts Stepsmith in `cwd` with the given arguments and extra environment.
// `prefix` are words before the program (to start it as another user).
Child start(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> words = prefix;
    words.push_back(std::string(VX_BUNDLE_DIR) + "/Stepsmith");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars{"QT_QPA_PLATFORM=offscreen"};
    vars.insert(vars.end(), env.begin(), env.end());
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) vars.push_back(*e);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    child.out = pipe[0];
    return child;
}

// Waits (bounded) until the file holds the text.
bool waitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (ko::fileExists(path) && vxtest::readFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Everything the child writes, then its exit status (-1 when it did not
// exit normally).
std::string finish(Child& child, int& status) {
    std::string bytes;
    char buf[4096];
    for (;;) {
        pollfd p{child.out, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::read(child.out, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, size_t(n));
    }
    ::close(child.out);
    int ws = 0;
    ::waitpid(child.pid, &ws, 0);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return bytes;
}

}  // namespace

TEST(StepsmithProgram, ClosedFromOutsideItWritesTheZeroByteAndExitsWithMinusOne) {
    vxtest::TempDir cwd;
    Child child = start(cwd.path(), {"-p", "config\\protocols.ini", "-w", "config\\wizards.ini", "-v", "2000"}, {});
    ASSERT_GT(child.pid, 0);
    const std::string log = cwd / "gen.log";
    const bool started = waitForText(log, "init synchronize\n");
    ::kill(child.pid, SIGTERM);
    int status = 0;
    const std::string out = finish(child, status);
    ASSERT_TRUE(started);
    EXPECT_EQ(out, std::string(1, '\0'));
    EXPECT_EQ(status, 255);  // -1 as the parent sees it
    const std::string text = vxtest::readFile(log);
    EXPECT_EQ(text.rfind("LogFile created: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nProgram: Stepsmith    Version: "), std::string::npos) << text;
    EXPECT_NE(text.find("\ninit synchronize\ndone synchronize\nLogFile terminated"), std::string::npos) << text;
}

// Run as a user without rights to the folder (as root: nobody, through setpriv).
TEST(StepsmithProgram, WithoutAWritableFolderTheLogGoesToTheUsersLogFolder) {
    vxtest::TempDir cwd, state;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(cwd.path().c_str(), vxtest::kUnprivilegedId, vxtest::kUnprivilegedId), 0);
        ASSERT_EQ(::chown(state.path().c_str(), vxtest::kUnprivilegedId, vxtest::kUnprivilegedId), 0);
    }
    ::chmod(cwd.path().c_str(), 0500);
    // the toolkit's runtime folder too is the user's own, not one it would
    // make in the temporary folder
    Child child = start(cwd.path(), {"-v", "2000"},
                        {"XDG_STATE_HOME=" + state.path(), "HOME=" + state.path(), "XDG_RUNTIME_DIR=" + state.path()},
                        vxtest::unprivilegedCommand());
    ASSERT_GT(child.pid, 0);
    const std::string log = state / "OVU/Stepsmith/log/gen.log";
    const bool started = waitForText(log, "init synchronize\n");
    ::kill(child.pid, SIGTERM);
    int status = 0;
    const std::string out = finish(child, status);
    ::chmod(cwd.path().c_str(), 0700);
    EXPECT_TRUE(started);
    EXPECT_EQ(out, std::string(1, '\0'));
    EXPECT_EQ(status, 255);
    EXPECT_FALSE(ko::fileExists(cwd / "gen.log"));
}

// Without a display the program says that it needs one and how to run it
// offscreen, and ends as after a close (byte 0, status 255), never with a
// signal; --help answers without a display and opens no window.
TEST(StepsmithProgram, WithoutADisplayItSaysSoAndEndsWithoutACoreDump) {
    vxtest::TempDir cwd;
    const std::string program = std::string(VX_BUNDLE_DIR) + "/Stepsmith";
    struct Case {
        const char* what;
        std::string env, args;
        int status;
        std::string out;
        const char* err;
    };
    for (const Case& c : {Case{"no display", "", "-v 2000", 255, std::string(1, '\0'), "needs a display"},
                          Case{"a display that cannot be opened", "DISPLAY=:97 ", "-v 2000", 255,
                               std::string(1, '\0'), "needs a display"},
                          Case{"help", "", "--help", 0, "usage: Stepsmith", ""}}) {
        int raw = 0;
        // a signal would give 128 + its number
        const std::string out = vxtest::shellOutput("cd '" + cwd.path() +
                                                        "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                                        c.env + "'" + program + "' " + c.args +
                                                        " 2> err.txt; echo $? > status.txt",
                                                    raw);
        EXPECT_EQ(vxtest::readFile(cwd / "status.txt"), std::to_string(c.status) + "\n") << c.what;
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.what;
        if (c.status == 255) {
            EXPECT_EQ(out.size(), 1u) << c.what;
        }
        const std::string err = vxtest::readFile(cwd / "err.txt");
        EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        if (c.status == 255) {
            EXPECT_NE(err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << err;
        }
        EXPECT_FALSE(ko::fileExists(cwd / "core")) << c.what;
    }
}
