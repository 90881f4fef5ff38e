// An end signal sent to vx-measure as a person sends it (kill, Ctrl-C, the
// terminal's hang-up): while the measurement runs it stops the run, the
// frames recorded up to there are saved into the archive the user named and
// the program says so and ends with 1; before the measurement (its start
// too) it ends the program at once with one line and 128 + the signal's
// number; one whose stop comes only after the run's own end leaves the run
// whole; at the program's last step the end signals are ignored; a start
// under nohup keeps SIGHUP ignored.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "console_run.h"
#include "base/tests/held_program.h"

namespace {

namespace fs = std::filesystem;
using vxtest::holdAt;
using vxtest::THeld;

// A run of the simulated camera long enough to be cut: a frame each 20 ms
// for five minutes of protocol time.
const char* const kLongProtocol =
    "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
    "<0s>=>SI_Flash(20)\n<0.2s..300s every 20ms>=>mflash\n";

// A run whose first frame comes an hour of protocol time after its start
// (seconds on the simulated camera, which walks the steps before it faster
// than they would take).
const char* const kLateProtocol =
    "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
    "<0s>=>SI_Flash(20)\n<3600s..3601s every 20ms>=>mflash\n";

class ConsoleSignal : public vxtest::ConsoleRun {
protected:
    void SetUp() override {
        ConsoleRun::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeFrames());
        std::ofstream(dir / "long.p", std::ios::binary) << kLongProtocol;
        std::ofstream(dir / "short.p", std::ios::binary) << vxtest::kShortProtocol;
        std::ofstream(dir / "late.p", std::ios::binary) << kLateProtocol;
    }
    // Starts vx-measure on the protocol (the long one unless told), its
    // outputs going to files; the child is the program itself (the shell
    // execs it). `shell` runs before, `more` adds to the environment.
    pid_t start(const std::string& archive, const std::string& protocol = "long.p", const std::string& shell = "",
                const std::string& more = "") {
        const std::string command = "cd " + q(dir.path()) + " && " + shell + "exec env " + env() + more +
                                    program("vx-measure") + " --frames frames " + protocol + " " + q(archive) +
                                    " >out.txt 2>err.txt";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = 0;
        return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 ? pid : 0;
    }
    // Whether the program's log holds a line with `text`.
    bool logged(const std::string& text) const { return logOf("vx-measure").find(text) != std::string::npos; }
    // Waits (bounded) for the line; false when the program ended first or
    // the time ran out.
    bool waitForLog(pid_t pid, const std::string& text) const { return waitForLogOf("vx-measure", pid, text); }
    std::string err() const { return vxtest::readFile(dir / "err.txt"); }
    std::string out() const { return vxtest::readFile(dir / "out.txt"); }
    // The frames of a whole run of the protocol, as vx-measure tells them;
    // its log is left out of the next run's.
    int wholeRun(const std::string& protocol) {
        int status = 0;
        const std::string said = run("vx-measure", "--frames frames " + protocol + " whole.tar", status);
        EXPECT_EQ(status, 0) << said;
        const std::regex told("whole.tar: ([0-9]+) frames");
        std::smatch m;
        // the log that follows is the next run's
        std::error_code ec;
        std::filesystem::remove_all(dir / "state/OVU/vx-measure/log", ec);
        return std::regex_search(said, m, told) ? std::stoi(m[1].str()) : -1;
    }
    // The frame members of the archive.
    int storedFrames(const std::string& archive) {
        const std::string list = vxtest::shellRun("tar -tf " + q(dir / archive));
        int stored = 0;
        for (size_t at = list.find("./camera0/"); at != std::string::npos; at = list.find("./camera0/", at + 1))
            stored += list.compare(list.find('\n', at) - 5, 5, ".dumm") == 0;
        return stored;
    }
};

struct CutCase {
    int signal;
    const char* name;
};

class ConsoleSignalCut : public ConsoleSignal, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ConsoleSignalCut, TheFramesUpToTheSignalAreSavedIntoTheArchive) {
    const CutCase c = GetParam();
    vxtest::ScopedChild child(start("cut.tar"));
    ASSERT_GT(child.pid(), 0);
    // the run has frames to keep
    ASSERT_TRUE(waitForLog(child.pid(), "MEASURING first frame")) << err();
    ASSERT_EQ(::kill(child.pid(), c.signal), 0);
    const int status = child.wait(std::chrono::seconds(120));
    const std::string said = err();
    EXPECT_EQ(status, 1) << said;
    const std::regex cut("vx-measure: the measurement was cut by signal " + std::string(c.name) +
                         " at frame ([0-9]+); the frames up to there are kept in (.*)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, cut)) << said;
    EXPECT_EQ(m[2].str(), std::string(dir / "cut.tar"));
    const int frames = std::stoi(m[1].str());
    EXPECT_GT(frames, 0);
    // the archive is the whole save of a run of those frames
    const std::string list = vxtest::shellRun("tar -tf " + q(dir / "cut.tar"));
    EXPECT_NE(list.find("./data.xml\n"), std::string::npos) << list;
    int stored = 0;
    for (size_t at = list.find("./camera0/"); at != std::string::npos; at = list.find("./camera0/", at + 1))
        stored += list.compare(list.find('\n', at) - 5, 5, ".dumm") == 0;
    EXPECT_EQ(stored, frames) << list;
    EXPECT_NE(out().find("cut.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
    EXPECT_TRUE(logged("MEASURING END -> terminated by signal " + std::string(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignalCut,
                         ::testing::Values(CutCase{SIGTERM, "SIGTERM"}, CutCase{SIGINT, "SIGINT"},
                                           CutCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Before the measurement (here while the protocol compiles) there is
// nothing to keep: the program ends at once, says why, and its status is
// 128 + the signal's number as a shell reports a program the signal ended.
TEST_F(ConsoleSignal, ASignalBeforeTheMeasurementEndsTheProgramWithItsStatus) {
    vxtest::ScopedChild child(start("before.tar"));
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(waitForLog(child.pid(), "[TProcess] - DEBUG - run(")) << err();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const int status = child.wait(std::chrono::seconds(120));
    EXPECT_EQ(status, 128 + SIGTERM) << err();
    EXPECT_EQ(err(), "vx-measure: ended by signal SIGTERM before the measurement started\n");
    EXPECT_FALSE(fs::exists(dir / "before.tar"));
    EXPECT_FALSE(logged("MEASURING START"));
}

// A signal in the run's last milliseconds, taken while the run still
// measures, whose stop reaches the run only after its own end reported OK
// (the program is held at that end, where the main thread tells it, before
// it hears of it, while the signal thread takes the signal): the run is
// whole. The archive holds every frame, the signal is said as one that came
// while the run was saved, and the status is 0.
TEST_F(ConsoleSignal, ASignalWhoseStopComesAfterTheRunsOwnEndLeavesTheRunWhole) {
    const int frames = wholeRun("short.p");
    ASSERT_GT(frames, 0);
    vxtest::ScopedChild child(start("held.tar", "short.p"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    bool taken = false;
    const auto end = vxtest::after(vxtest::writes("MEASURING first frame"), vxtest::setsTheEventItWaitsFor());
    const THeld held = holdAt(pid, end, [&](THeld&) {
        // the signal thread takes it as one that stops the measuring run
        // and hands the stop to the held main thread
        taken = ::kill(pid, SIGTERM) == 0 && waitForLog(pid, "terminated by signal SIGTERM") &&
                vxtest::othersAsleep(pid);
    });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    ASSERT_TRUE(taken) << err();
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << err();
    EXPECT_EQ(err(), "vx-measure: signal SIGTERM came while the measured run is being saved; it changes nothing\n");
    EXPECT_NE(out().find("held.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
    EXPECT_EQ(storedFrames("held.tar"), frames);
    EXPECT_TRUE(logged("MEASURING END -> OK"));
    EXPECT_FALSE(logged("MEASURING END -> terminated"));
}

// The program's last step (the end of all its threads, after its
// objects are gone): the end signals are ignored there, so a signal then
// is served by nothing the end destroyed, and changes nothing. After a
// whole run and after a cut one.
TEST_F(ConsoleSignal, AtItsLastStepTheProgramIgnoresTheEndSignals) {
    const struct {
        const char* run;
        const char* protocol;
        bool cut;
    } cases[] = {{"a whole run", "short.p", false}, {"a cut run", "long.p", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        [&] {
            std::error_code ec;
            std::filesystem::remove_all(dir / "state/OVU/vx-measure/log", ec);
            // the leak check at the end stops the program's threads as a
            // tracer does, which it cannot while the test traces it
            vxtest::ScopedChild child(
                start("last.tar", c.protocol, "", "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "));
            const pid_t pid = child.pid();
            ASSERT_GT(pid, 0);
            if (c.cut) {
                ASSERT_TRUE(waitForLog(pid, "MEASURING first frame")) << err();
                ASSERT_EQ(::kill(pid, SIGTERM), 0);
            }
            uint64_t ignored = 0;
            const THeld held = holdAt(pid, vxtest::endsTheProgram(), [&](THeld&) {
                ignored = vxtest::signalMask(pid, "SigIgn:");
                for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::kill(pid, signal);
            });
            ASSERT_TRUE(held.held) << held.why << "\n" << err();
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(vxtest::holds(ignored, signal)) << ::sigabbrev_np(signal);
            const int status = child.wait(std::chrono::seconds(120));
            const std::string said = err();
            if (c.cut) {
                EXPECT_EQ(status, 1) << said;
                EXPECT_TRUE(std::regex_match(said, std::regex("vx-measure: the measurement was cut by signal SIGTERM at "
                                                              "frame [0-9]+; the frames up to there are kept in .*\n")))
                    << said;
            } else {
                EXPECT_EQ(status, 0) << said;
                EXPECT_EQ(said, "");
            }
        }();
    }
}

// A second signal in the program's end, after the cut run was saved (held
// where the exit procedure saves the settings, before the last look): it
// is said, in the log before "Done", and changes nothing.
TEST_F(ConsoleSignal, ASecondSignalDuringTheProgramsEndIsSaid) {
    vxtest::ScopedChild child(start("second.tar"));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForLog(pid, "MEASURING first frame")) << err();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const THeld held = holdAt(pid, vxtest::renamesOnto(std::string(dir / "config/OVU/vx-measure.ini")),
                              [pid](THeld&) { ::kill(pid, SIGINT); });
    ASSERT_TRUE(held.held) << held.why << "\n" << err();
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << err();
    EXPECT_TRUE(std::regex_match(err(), std::regex("vx-measure: the measurement was cut by signal SIGTERM at frame "
                                                   "[0-9]+; the frames up to there are kept in .*\n"
                                                   "vx-measure: signal SIGINT came while the cut run is being kept; "
                                                   "it changes nothing\n")))
        << err();
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir / "state/OVU/vx-measure/log"))
        text += vxtest::readFile(entry.path());
    const size_t said = text.find("signal SIGINT -> changes nothing");
    ASSERT_NE(said, std::string::npos) << text;
    EXPECT_NE(text.find("- Done", said), std::string::npos) << text;
}

// A start under nohup (SIGHUP ignored when the program starts): a SIGHUP
// while it measures, and another, change nothing; the run ends on its own,
// whole, and nothing is said of them.
TEST_F(ConsoleSignal, UnderNohupASighupChangesNothing) {
    const int frames = wholeRun("short.p");
    ASSERT_GT(frames, 0);
    vxtest::ScopedChild child(start("nohup.tar", "short.p", "trap '' HUP && "));
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(waitForLog(child.pid(), "MEASURING first frame")) << err();
    ::kill(child.pid(), SIGHUP);
    ::kill(child.pid(), SIGHUP);
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << err();
    EXPECT_EQ(err(), "");
    EXPECT_NE(out().find("nohup.tar: " + std::to_string(frames) + " frames"), std::string::npos) << out();
    EXPECT_EQ(storedFrames("nohup.tar"), frames);
    EXPECT_FALSE(logged("SIGHUP"));
}

// A signal during the program's start (held where the start opens its
// log): one line, status 128 + the signal's number, nothing measured.
TEST_F(ConsoleSignal, ASignalDuringTheStartEndsTheProgramWithItsStatus) {
    for (const CutCase c : {CutCase{SIGTERM, "SIGTERM"}, CutCase{SIGINT, "SIGINT"}, CutCase{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        [&] {
            vxtest::ScopedChild child(start("start.tar"));
            const pid_t pid = child.pid();
            ASSERT_GT(pid, 0);
            bool ended = false;
            const THeld held = holdAt(pid, vxtest::opensBelow(std::string(dir / "state/OVU/vx-measure/log/")), [&](THeld& h) {
                // the signal thread ends the program while its start is held
                ended = ::kill(pid, c.signal) == 0 && vxtest::waitForTheEndWhileHeld(pid, h, std::chrono::seconds(120));
            });
            ASSERT_TRUE(held.held) << held.why << "\n" << err();
            child.wait(std::chrono::seconds(120));
            ASSERT_TRUE(ended) << err();
            EXPECT_EQ(held.ended, 128 + c.signal) << err();
            EXPECT_EQ(err(), "vx-measure: ended by signal " + std::string(c.name) + " before the measurement started\n");
            EXPECT_FALSE(fs::exists(dir / "start.tar"));
            EXPECT_FALSE(logged("MEASURING START"));
        }();
    }
}

// A signal after the run's start, before its first frame: nothing is kept,
// and the reason says what is known, since the camera gives none.
TEST_F(ConsoleSignal, ASignalBeforeTheFirstFrameSaysTheRunRecordedNothing) {
    vxtest::ScopedChild child(start("late.tar", "late.p"));
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(waitForLog(child.pid(), "MEASURING START")) << err();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait(std::chrono::seconds(120)), 1) << err();
    EXPECT_EQ(err(), "vx-measure: the measurement recorded nothing: the measurement was stopped before its first frame\n");
    EXPECT_FALSE(fs::exists(dir / "late.tar"));
}

}  // namespace
