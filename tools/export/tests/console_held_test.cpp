// vx-measure (on the simulated camera) and vx-netcam (on the network camera
// simulator) held by the test at known steps of their work, as a tracer
// holds a program (base/tests/held_program.h), and signalled there: inside
// the camera's start, after the first frame, after the protocol's last step
// and every frame it promises, at the last look at the end signals and
// after it. What a signal does at each is told in docs/console-tools.md.
// And the environment holds no run: a variable that once held one for the
// tests leaves a file named in it, the run and its signals alone.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/tests/held_program.h"
#include "console_run.h"
#include "devices/tests/netcam_simulator.h"

// named: the test program's sources are compiled together
namespace console_held {
namespace {

namespace fs = std::filesystem;
using vxtest::holdAt;
using vxtest::THeld;

// The program a case runs, with the camera it measures on.
enum class TTool { measure, netcam };

const char* toolName(TTool tool) { return tool == TTool::measure ? "vx-measure" : "vx-netcam"; }

class ConsoleHeld : public vxtest::ConsoleRun {
protected:
    void SetUp() override {
        ConsoleRun::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeFrames());
        std::ofstream(dir / "short.p", std::ios::binary) << vxtest::kShortProtocol;
    }
    // The simulator vx-netcam measures on (the shipped small camera, its
    // steps paced as a camera's), with `more` of its options.
    void startSimulator(const std::vector<std::string>& more = {}) {
        std::vector<std::string> options = {"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--pace", "20",
                                            "--di", vxtest::readFile(bundle("netcam/description.xml"))};
        options.insert(options.end(), more.begin(), more.end());
        sim = std::make_unique<NetcamSimulator>(options);
    }
    // The program's arguments before its own: the frames of the simulated
    // camera, or the simulator's network and port.
    std::string cameraArgs(TTool tool) const {
        if (tool == TTool::measure) return "--frames frames ";
        return "--adapter 127.0.0.2/255.255.255.255 --port " + std::to_string(sim ? sim->port() : 0) + " ";
    }
    // Starts the program, its outputs going to files; the child is the
    // program itself (the shell execs it). `more` adds to the environment.
    pid_t start(TTool tool, const std::string& args, const std::string& more = "") {
        m_tool = tool;
        const std::string command = "cd " + q(dir.path()) + " && exec env " + env() + more + program(toolName(tool)) +
                                    " " + args + " >out.txt 2>err.txt";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = 0;
        return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 ? pid : 0;
    }
    fs::path logFolder() const { return dir / ("state/OVU/" + std::string(toolName(m_tool)) + "/log"); }
    std::string log() const { return logOf(toolName(m_tool)); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Waits (bounded) for the line; false when the program ended first or
    // the time ran out.
    bool waitForLog(pid_t pid, const std::string& text) const { return waitForLogOf(toolName(m_tool), pid, text); }
    // Sends the held program the signal and waits until its signal thread
    // took it as a stop of the measuring run and handed the stop to the held
    // main thread (it sleeps, waiting for that thread).
    bool signalTheRun(pid_t pid, int signal, const std::string& name) const {
        return ::kill(pid, signal) == 0 && waitForLog(pid, "terminated by signal " + name) && vxtest::othersAsleep(pid);
    }
    std::string err() const { return vxtest::readFile(dir / "err.txt"); }
    std::string out() const { return vxtest::readFile(dir / "out.txt"); }
    std::string dataXml(const std::string& archive) const {
        return vxtest::shellRun("tar -xOf " + q(dir / archive) + " ./data.xml");
    }
    // A whole run of the short protocol into whole.tar, as the program tells
    // it: its frame count (its log is left out of the next run's).
    int wholeRun(TTool tool) {
        vxtest::ScopedChild child(start(tool, cameraArgs(tool) + "short.p whole.tar"));
        EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << err();
        std::smatch m;
        const std::string told = out();
        std::error_code ec;
        fs::remove_all(logFolder(), ec);
        return std::regex_search(told, m, std::regex("whole.tar: ([0-9]+) frames")) ? std::stoi(m[1].str()) : -1;
    }
    std::unique_ptr<NetcamSimulator> sim;

private:
    TTool m_tool = TTool::measure;
};

// Where the signal comes in a run of the short protocol, held there.
struct TLateCase {
    const char* name;
    TTool tool;
    // the log line after whose write (outside it) the run is held
    const char* at;
    // the run is told whole, not cut
    bool whole;
};

void PrintTo(const TLateCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(TTool tool, std::ostream* os) { *os << toolName(tool); }

class ConsoleHeldRun : public ConsoleHeld, public ::testing::WithParamInterface<TLateCase> {};

// A signal after the run's last step and every frame its protocol promises
// (the camera has not told the end yet) finds nothing left to cut: the run
// is whole, its archive the whole run's, the signal said as one that changed
// nothing, status 0. One before (after the first frame) still cuts it.
TEST_P(ConsoleHeldRun, ASignalAfterTheProtocolsLastStepLeavesTheRunWhole) {
    const TLateCase c = GetParam();
    if (c.tool == TTool::netcam) {
        ASSERT_NO_FATAL_FAILURE(startSimulator());
    }
    const int frames = wholeRun(c.tool);
    ASSERT_GT(frames, 0);
    const std::string whole = dataXml("whole.tar");
    vxtest::ScopedChild child(start(c.tool, cameraArgs(c.tool) + "short.p late.tar"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    bool taken = false;
    const THeld held = holdAt(pid, vxtest::after(vxtest::writes(c.at), vxtest::writesAnything()),
                              [&](THeld&) { taken = signalTheRun(pid, SIGTERM, "SIGTERM"); });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    ASSERT_TRUE(taken) << err();
    const int status = child.wait(std::chrono::seconds(120));
    const std::string program = toolName(c.tool);
    if (c.whole) {
        EXPECT_EQ(status, 0) << err();
        EXPECT_EQ(err(), program + ": signal SIGTERM came while the measured run is being saved; it changes nothing\n");
        EXPECT_NE(out().find("late.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
        EXPECT_EQ(dataXml("late.tar"), whole);
        EXPECT_TRUE(logged("SIGTERM -> changes nothing: the protocol's last step and every frame came")) << log();
        EXPECT_TRUE(logged("MEASURING END -> OK")) << log();
    } else {
        EXPECT_EQ(status, 1) << err();
        std::smatch m;
        const std::string said = err();
        ASSERT_TRUE(std::regex_match(said, m,
                                     std::regex(program + ": the measurement was cut by signal SIGTERM at frame "
                                                          "([0-9]+); the frames up to there are kept in .*\n")))
            << said;
        EXPECT_GT(std::stoi(m[1].str()), 0);
        EXPECT_LT(std::stoi(m[1].str()), frames);
        EXPECT_TRUE(logged("MEASURING END -> terminated by signal SIGTERM")) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, ConsoleHeldRun,
    ::testing::Values(TLateCase{"MeasureAfterTheLastStep", TTool::measure, "MEASURING last step", true},
                      TLateCase{"NetcamAfterTheLastStep", TTool::netcam, "MEASURING last step", true},
                      TLateCase{"MeasureAfterTheFirstFrame", TTool::measure, "MEASURING first frame", false},
                      TLateCase{"NetcamAfterTheFirstFrame", TTool::netcam, "MEASURING first frame", false}),
    [](const ::testing::TestParamInfo<TLateCase>& info) { return std::string(info.param.name); });

class ConsoleHeldTool : public ConsoleHeld, public ::testing::WithParamInterface<TTool> {};

std::string toolCaseName(const ::testing::TestParamInfo<TTool>& info) {
    return info.param == TTool::measure ? "Measure" : "Netcam";
}

// A signal inside the camera's start (held where the start looks for the
// signal definitions the run is saved with, a file that is not there): the stop waits until the
// camera tells the run's start, as a Stop before then would find nothing to
// stop, and then stops it before its first frame. The network camera's
// start serves the stop itself while it waits for the camera's answer to
// the protocol's upload (held back for that); the simulated camera's start
// waits for nothing, and the stop is served as the run begins.
TEST_P(ConsoleHeldTool, ASignalInsideTheCamerasStartStopsTheRunOnceItIsTold) {
    const TTool tool = GetParam();
    if (tool == TTool::netcam) {
        ASSERT_NO_FATAL_FAILURE(startSimulator({"--delay", "LE", "1000"}));
    }
    vxtest::ScopedChild child(start(tool, cameraArgs(tool) + "short.p start.tar"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    bool taken = false;
    const THeld held = holdAt(pid, vxtest::looksAt(bundle("config/signals.xml")),
                              [&](THeld&) { taken = signalTheRun(pid, SIGTERM, "SIGTERM"); });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    ASSERT_TRUE(taken) << err();
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << err();
    const std::string program = toolName(tool);
    EXPECT_EQ(err(),
              program + ": the measurement recorded nothing: the measurement was stopped before its first frame\n");
    EXPECT_FALSE(fs::exists(dir / "start.tar"));
    EXPECT_TRUE(logged("MEASURING START")) << log();
    EXPECT_FALSE(logged("MEASURING first frame")) << log();
}

// The last look at the end signals comes in the exit procedure, before
// the log's "Done": from the program's "Done" on (held at its write) the end
// signals are ignored, and one that comes there changes nothing.
TEST_P(ConsoleHeldTool, FromTheLogsDoneOnTheEndSignalsAreIgnored) {
    const TTool tool = GetParam();
    if (tool == TTool::netcam) {
        ASSERT_NO_FATAL_FAILURE(startSimulator());
    }
    const int frames = wholeRun(tool);
    ASSERT_GT(frames, 0);
    vxtest::ScopedChild child(start(tool, cameraArgs(tool) + "short.p done.tar"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    uint64_t ignored = 0;
    const THeld held = holdAt(pid, vxtest::writes("[Main] - INFO - Done"), [&](THeld&) {
        ignored = vxtest::signalMask(pid, "SigIgn:");
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::kill(pid, signal);
    });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_TRUE(vxtest::holds(ignored, signal)) << ::sigabbrev_np(signal);
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_NE(out().find("done.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
}

// A signal that came and was not served by the signal thread before the
// last look ended it (held at the look's own read of the signals waiting)
// is served by the look and said, in the log before "Done".
TEST_P(ConsoleHeldTool, ASignalWaitingAtTheLastLookIsSaid) {
    const TTool tool = GetParam();
    if (tool == TTool::netcam) {
        ASSERT_NO_FATAL_FAILURE(startSimulator());
    }
    const int frames = wholeRun(tool);
    ASSERT_GT(frames, 0);
    vxtest::ScopedChild child(start(tool, cameraArgs(tool) + "short.p look.tar"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    const THeld held = holdAt(pid, vxtest::readsSignals(), [&](THeld&) { ::kill(pid, SIGINT); });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << err();
    const std::string program = toolName(tool);
    EXPECT_EQ(err(), program + ": signal SIGINT came while the measured run is being saved; it changes nothing\n");
    EXPECT_NE(out().find("look.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
    const std::string text = log();
    const size_t said = text.find("signal SIGINT -> changes nothing");
    ASSERT_NE(said, std::string::npos) << text;
    EXPECT_NE(text.find("- Done", said), std::string::npos) << text;
}

// A program that returns before its start (the frame folder or a mask file
// is wrong) takes its last look at its exit: a signal
// waiting there (held at the look's read) is served and said, before the
// measurement as it is, by what the program's end has not destroyed (the
// sanitizer builds see every use of freed memory).
TEST_F(ConsoleHeld, AnEarlyReturnsLastLookSaysTheSignalWaiting) {
    const struct {
        const char* name;
        const char* args;
        const char* first;
    } cases[] = {
        {"a frame folder that does not exist", "--frames nothing short.p early.tar",
         "vx-measure: the frame folder nothing does not exist\n"},
        {"a mask file that does not exist", "--frames frames --area nothing.mask short.p early.tar",
         "vx-measure: cannot read the mask nothing.mask: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            vxtest::ScopedChild child(start(TTool::measure, c.args));
            const pid_t pid = child.pid();
            ASSERT_GT(pid, 0);
            const THeld held = holdAt(pid, vxtest::readsSignals(), [&](THeld&) { ::kill(pid, SIGTERM); });
            ASSERT_TRUE(held.held) << held.why << "\n" << err();
            EXPECT_EQ(child.wait(std::chrono::seconds(120)), 128 + SIGTERM) << err();
            const std::string said = err();
            EXPECT_EQ(said.rfind(c.first, 0), 0u) << said;
            const std::string last = "vx-measure: ended by signal SIGTERM before the measurement started\n";
            ASSERT_GE(said.size(), last.size()) << said;
            EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
            EXPECT_FALSE(started("vx-measure"));
        }();
    }
}

// No variable of the environment holds a run. VX_CONSOLE_HOLD_AT_RUN_END,
// which once held one at its end for the tests, is not read: a file named
// there stays as it was (a read-only one too, whoever runs the program),
// /dev/null and a fifo that no one reads hold nothing up, and the run is
// kept whole, status 0, a signal served as ever.
TEST_F(ConsoleHeld, AHoldOfTheEnvironmentIsNoneAndTouchesNoFile) {
    const std::string precious = "precious data\n";
    std::ofstream(dir / "plain.txt", std::ios::binary) << precious;
    std::ofstream(dir / "readonly.txt", std::ios::binary) << precious;
    ASSERT_EQ(::chmod((dir / "readonly.txt").c_str(), 0444), 0) << std::strerror(errno);
    ASSERT_EQ(::mkfifo((dir / "unread").c_str(), 0600), 0) << std::strerror(errno);
    const int frames = wholeRun(TTool::measure);
    ASSERT_GT(frames, 0);
    const std::string whole = dataXml("whole.tar");
    const struct {
        const char* name;
        std::string path;
        bool file;
    } cases[] = {
        {"a regular file", dir / "plain.txt", true},
        {"a read-only file", dir / "readonly.txt", true},
        {"/dev/null", "/dev/null", false},
        {"a fifo no one reads", dir / "unread", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ScopedChild child(
            start(TTool::measure, "--frames frames short.p held.tar", "VX_CONSOLE_HOLD_AT_RUN_END=" + q(c.path) + " "));
        ASSERT_GT(child.pid(), 0);
        // bounded: a hold that holds the run fails the case, it does not hang
        EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << err();
        EXPECT_EQ(err(), "");
        EXPECT_NE(out().find("held.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
        EXPECT_EQ(dataXml("held.tar"), whole);
        if (c.file) {
            EXPECT_EQ(vxtest::readFile(c.path), precious);
        }
        std::error_code ec;
        fs::remove(dir / "held.tar", ec);
    }
    // the end signals are served where a hold held them once: a signal
    // after the protocol's last step finds the run whole
    vxtest::ScopedChild child(start(TTool::measure, "--frames frames short.p signalled.tar",
                                    "VX_CONSOLE_HOLD_AT_RUN_END=" + q(dir / "plain.txt") + " "));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    bool taken = false;
    const THeld held = holdAt(pid, vxtest::after(vxtest::writes("MEASURING last step"), vxtest::writesAnything()),
                              [&](THeld&) { taken = signalTheRun(pid, SIGTERM, "SIGTERM"); });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    ASSERT_TRUE(taken) << err();
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << err();
    EXPECT_EQ(dataXml("signalled.tar"), whole);
    EXPECT_EQ(vxtest::readFile(dir / "plain.txt"), precious);
}

INSTANTIATE_TEST_SUITE_P(Tools, ConsoleHeldTool, ::testing::Values(TTool::measure, TTool::netcam), toolCaseName);

}  // namespace
}  // namespace console_held
