// An end signal sent to vx-measure as a person sends it (kill, Ctrl-C, the
// terminal's hang-up): while the measurement runs it stops the run, the
// frames recorded up to there are saved into the archive the user named and
// the program says so and ends with 1; before the measurement it ends the
// program at once with one line and 128 + the signal's number.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include "console_run.h"

namespace {

namespace fs = std::filesystem;

// A run of the simulated camera long enough to be cut: a frame each 20 ms
// for five minutes of protocol time.
const char* const kLongProtocol =
    "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
    "<0s>=>SI_Flash(20)\n<0.2s..300s every 20ms>=>mflash\n";

class ConsoleSignal : public vxtest::ConsoleRun {
protected:
    void SetUp() override {
        ConsoleRun::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeFrames());
        std::ofstream(dir / "long.p", std::ios::binary) << kLongProtocol;
    }
    // Starts vx-measure on the long protocol, its outputs going to files;
    // the child is the program itself (the shell execs it).
    pid_t start(const std::string& archive) {
        const std::string command = "cd " + q(dir.path()) + " && exec env " + env() + program("vx-measure") +
                                    " --frames frames long.p " + q(archive) + " >out.txt 2>err.txt";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = 0;
        return ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 ? pid : 0;
    }
    // Whether the program's log holds a line with `text`.
    bool logged(const std::string& text) const {
        std::error_code ec;
        const fs::path folder = dir / "state/OVU/vx-measure/log";
        if (!fs::is_directory(folder, ec)) return false;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (vxtest::readFile(entry.path()).find(text) != std::string::npos) return true;
        return false;
    }
    // Waits (bounded) for the line; false when the program ended first or
    // the time ran out.
    bool waitForLog(pid_t pid, const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            if (logged(text)) return true;
            if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string err() const { return vxtest::readFile(dir / "err.txt"); }
    std::string out() const { return vxtest::readFile(dir / "out.txt"); }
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

}  // namespace
