// The main program as a whole process without a display: a run that the
// session's end (SIGTERM) closes writes its log from the start-up lines to
// "Done"; a second start while the window is up ends at once with status 0
// and writes no log, and the first brings its window forward; a start under
// nohup runs on after a hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/tests/window_program.h"
#include "base/tests/test_util.h"

namespace fs = std::filesystem;

namespace {

struct Program {
    explicit Program(const std::string& home) : home(home) {
        vxtest::keepNetcamSearchOff(home + "/config", "Verdilux7");
    }
    vxtest::WindowRun run(pid_t* keep = nullptr) const {
        vxtest::WindowRun r;
        r.argv = {std::string(VX_BUNDLE_DIR) + "/Verdilux7"};
        r.logDir = logDir();
        const std::string h = home;
        r.setup = [h] {
            vxtest::useUserFoldersBelow(h);
        };
        r.keep = keep;
        return r;
    }
    std::string logDir() const { return home + "/state/OVU/Verdilux7/log"; }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logDir(), ec)) files.push_back(e.path().string());
        return files;
    }
    std::string home;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(Program, ASecondStartEndsAtOnceAndTheFirstRunsOnToDone) {
    vxtest::TempDir dir;
    Program program(dir.path());
    pid_t started = 0;
    ASSERT_EQ(vxtest::runWindowProgram(program.run(&started)), 0);
    ASSERT_GT(started, 0);
    vxtest::ScopedChild first(started);
    // the first serves raise requests once its window is made, well after
    // its log says "Init": a second start before that has nobody to ask
    const std::string raise = dir / "Verdilux7.raise";
    const auto listening = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(raise) && std::chrono::steady_clock::now() < listening)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(raise));
    // the second start: no window, no log, status 0, at once
    vxtest::WindowRun second = program.run();
    second.logDir = dir / "never";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(vxtest::runWindowProgram(second), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_EQ(program.logFiles().size(), 1u);
    // the first brings its window forward
    EXPECT_TRUE(vxtest::waitForLog(program.logDir(), "[Main] - DEBUG - raise\n", std::chrono::seconds(60)));
    // the first is still running; the session's end closes it as Exit does
    EXPECT_EQ(::kill(first.pid(), 0), 0);
    vxtest::endProgram(first.pid());
    EXPECT_EQ(first.wait(), 0);

    const std::vector<std::string> files = program.logFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = vxtest::readFile(files[0]);
    const std::vector<std::string> lines = linesOf(log);
    ASSERT_GE(lines.size(), 3u) << log;
    EXPECT_NE(lines[0].find("[Main] - INFO - Program: Verdilux7"), std::string::npos) << log;
    EXPECT_NE(log.find("[Main] - INFO - Init\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[TfmMain] - USER - Exit Verdilux -> signal SIGTERM\n"), std::string::npos) << log;
    EXPECT_NE(lines.back().find("[Main] - INFO - Done"), std::string::npos) << log;
    EXPECT_EQ(log.find("Found running Verdilux7"), std::string::npos) << log;
    EXPECT_EQ(log.find(" - ERROR - "), std::string::npos) << log;
}

// Started with nohup, so as to outlive the terminal it was started from,
// the program leaves the hang-up (SIGHUP) ignored as nohup set it, rather
// than ending at it as it does otherwise: it runs on after one, serves a
// second start's request, and ends at SIGTERM as Exit does.
TEST(Program, AStartUnderNohupRunsOnAfterAHangUp) {
    vxtest::TempDir dir;
    Program program(dir.path());
    vxtest::WindowRun run = program.run();
    run.argv.insert(run.argv.begin(), "/usr/bin/nohup");
    pid_t started = 0;
    run.keep = &started;
    ASSERT_EQ(vxtest::runWindowProgram(run), 0);
    ASSERT_GT(started, 0);
    vxtest::ScopedChild first(started);
    // the end signals are set before the start procedure logs "Init": the
    // hang-up is left ignored, not caught
    const std::string status = vxtest::readFile("/proc/" + std::to_string(started) + "/status");
    const auto mask = [&status](const std::string& field) {
        const size_t at = status.find("\n" + field + ":\t");
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 3, 16), nullptr, 16);
    };
    const unsigned long long hangUp = 1ull << (SIGHUP - 1);
    EXPECT_EQ(mask("SigIgn") & hangUp, hangUp) << status;
    EXPECT_EQ(mask("SigCgt") & hangUp, 0u) << status;
    EXPECT_EQ(mask("SigCgt") & (1ull << (SIGTERM - 1)), 1ull << (SIGTERM - 1)) << status;
    ASSERT_EQ(::kill(started, SIGHUP), 0);
    // it runs on: a second start's request to come forward is served
    const std::string raise = dir / "Verdilux7.raise";
    const auto listening = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(raise) && std::chrono::steady_clock::now() < listening)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(raise));
    vxtest::WindowRun second = program.run();
    second.logDir = dir / "never";
    EXPECT_EQ(vxtest::runWindowProgram(second), 0);
    EXPECT_TRUE(vxtest::waitForLog(program.logDir(), "[Main] - DEBUG - raise\n", std::chrono::seconds(60)));
    EXPECT_EQ(::kill(first.pid(), 0), 0);
    vxtest::endProgram(first.pid());
    EXPECT_EQ(first.wait(), 0);
    const std::vector<std::string> files = program.logFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = vxtest::readFile(files[0]);
    EXPECT_NE(linesOf(log).back().find("[Main] - INFO - Done"), std::string::npos) << log;
    EXPECT_EQ(log.find("an end is already under way"), std::string::npos) << log;
}

TEST(Program, ALockFolderThatIsMissingEndsTheStartWithStatusOneAndSaysWhy) {
    vxtest::TempDir dir;
    Program program(dir.path());
    const std::string missing = dir / "missing/run";
    const std::string err = dir / "stderr.txt";
    vxtest::WindowRun run = program.run();
    const std::function<void()> folders = run.setup;
    run.setup = [folders, missing, err] {
        folders();
        ::setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
    };
    EXPECT_EQ(vxtest::runWindowProgram(run), 1);
    const std::string said = vxtest::readFile(err);
    EXPECT_NE(said.find("Verdilux7: Cannot create the lock file '" + missing + "/Verdilux7.lock': No such file or "
                        "directory\n"),
              std::string::npos)
        << said;
    // no window came up: no start procedure, no log
    EXPECT_TRUE(program.logFiles().empty());
}

TEST(Program, ACtrlCOnTheVirtualDisplayEndsTheProgramAsExitDoesAndThenTheDisplay) {
    vxtest::TempDir dir;
    Program program(dir.path());
    const std::string script =
        (fs::path(vxTestDataDir()) / "../../../../scripts/virtual-display").lexically_normal().string();
    const std::string tmp = dir / "tmp";
    fs::create_directories(tmp);
    const std::string err = dir / "stderr.txt";
    const std::string home = dir.path();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // a process group of its own, as a terminal's foreground job
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_DFL);
        vxtest::useUserFoldersBelow(home);
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("DISPLAY");
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // the display's toolkit plugin keeps a buffer of the system's D-Bus
        // library to the end: not the program's leak
        vxtest::suppressSystemLeaks(home);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
        const std::string bin = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
        ::execl(script.c_str(), script.c_str(), bin.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::setpgid(pid, pid);
    vxtest::ScopedChild display(pid, true);
    // the end signals are caught before the start procedure logs "Init"
    ASSERT_TRUE(vxtest::waitForLog(program.logDir(), " - INFO - Init\n", std::chrono::seconds(180)))
        << vxtest::readFile(err);
    // Ctrl-C: the terminal signals its whole foreground group
    ASSERT_EQ(::kill(-pid, SIGINT), 0);
    EXPECT_EQ(display.wait(), 0) << vxtest::readFile(err);
    const std::vector<std::string> files = program.logFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string log = vxtest::readFile(files[0]);
    // the script hands the Ctrl-C on to the program as SIGTERM, once
    EXPECT_NE(log.find("[TfmMain] - USER - Exit Verdilux -> signal SIGTERM\n"), std::string::npos) << log;
    EXPECT_NE(linesOf(log).back().find("[Main] - INFO - Done"), std::string::npos) << log;
    EXPECT_EQ(vxtest::readFile(err).find("X11 connection"), std::string::npos) << vxtest::readFile(err);
    // the display went with the script: its folder is gone
    EXPECT_TRUE(fs::is_empty(tmp));
}

// scripts/run as a person runs it without a display, its build steps stood
// in for (the suite has built the program): a SIGTERM to its process group
// (a terminal's close, a job control's kill) and one to the script alone
// both end the program as Exit does; the script shows the log afterwards
// and ends with the program's status, and the virtual display goes with it.
TEST(Program, SigtermToTheRunScriptEndsTheProgramAsExitDoesAndShowsItsLog) {
    const std::string scripts =
        (fs::path(vxTestDataDir()) / "../../../../scripts").lexically_normal().string();
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "the script's process group" : "the script alone");
        vxtest::TempDir dir;
        Program program(dir.path());
        const std::string repo = dir / "repo";
        fs::create_directories(repo + "/scripts");
        fs::create_directories(repo + "/build/bin");
        fs::create_directories(dir / "stubs");
        for (const char* script : {"run", "virtual-display", "run-to-end.sh"})
            fs::copy_file(scripts + "/" + script, repo + "/scripts/" + script);
        fs::create_symlink(std::string(VX_BUNDLE_DIR) + "/Verdilux7", repo + "/build/bin/Verdilux7");
        // what sets up the machine and builds does nothing here
        for (const std::string& stub : {repo + "/scripts/setup", dir / "stubs/cmake"}) {
            std::FILE* f = std::fopen(stub.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("#!/bin/sh\nexit 0\n", f);
            std::fclose(f);
            fs::permissions(stub, fs::perms::owner_all);
        }
        const std::string tmp = dir / "tmp";
        fs::create_directories(tmp);
        const std::string out = dir / "stdout.txt";
        const std::string home = dir.path();
        const std::string stubs = dir / "stubs";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            vxtest::useUserFoldersBelow(home);
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("PATH", (stubs + ":" + std::getenv("PATH")).c_str(), 1);
            vxtest::suppressSystemLeaks(home);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            const std::string run = repo + "/scripts/run";
            ::execl(run.c_str(), run.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::setpgid(pid, pid);
        vxtest::ScopedChild script(pid, true);
        ASSERT_TRUE(vxtest::waitForLog(program.logDir(), " - INFO - Init\n", std::chrono::seconds(180)))
            << vxtest::readFile(out);
        ASSERT_EQ(::kill(group ? -pid : pid, SIGTERM), 0);
        EXPECT_EQ(script.wait(), 0) << vxtest::readFile(out);
        // nothing of the run is left: the program and the display's shell
        // (its process group), the display (its folder goes after it)
        EXPECT_EQ(::kill(-pid, 0), -1);
        EXPECT_TRUE(fs::is_empty(tmp));
        ::kill(-pid, SIGKILL);
        const std::vector<std::string> files = program.logFiles();
        ASSERT_EQ(files.size(), 1u);
        const std::string log = vxtest::readFile(files[0]);
        EXPECT_NE(log.find("[TfmMain] - USER - Exit Verdilux -> signal SIGTERM\n"), std::string::npos) << log;
        EXPECT_NE(linesOf(log).back().find("[Main] - INFO - Done"), std::string::npos) << log;
        // the script showed the log
        const std::string shown = vxtest::readFile(out);
        EXPECT_NE(shown.find("log: " + files[0] + "\n" + log), std::string::npos) << shown;
    }
}
