// The main program with remote control on, offscreen, on the simulated
// camera, and a Python client (remote_client.py, socket and struct only) on
// 127.0.0.1: the product service opened through "main", its property list,
// a command "main" lacks, the camera's frame at once (53) and later (106),
// a broken protocol refused (50), a protocol's duration (52), a measurement
// stopped by the client (50, 51) and one run to its end (100) with their
// broadcasts, the Result page's values and tables (104, 105, 453), the
// experiment saved below the documents folder (54) and the program ended
// (55); only the loopback address listens; a client that stops reading
// while 10^4 values are published is closed while the others receive all;
// start-up files it cannot read hold neither the server nor the Live page;
// starts over an unsaved measurement keep it in recovery archives, and so
// does an end by SIGTERM, SIGINT or SIGHUP (also the hang-up of the
// terminal the program was started from), of a running measurement too;
// a signal during the exit procedure is said and changes nothing, and one
// after the program's last look is ignored.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "app/gui/tests/window_program.h"
#include "base/tests/held_program.h"
#include "base/tests/program_folder.h"
#include "base/tests/test_util.h"

namespace {

using vxtest::signalAt;
using vxtest::THeld;

// The ends that end the program as Exit does, without a question: a
// signal sent to it, or the hang-up of the terminal it was started from
// (its controlling terminal closes), which the kernel tells it as SIGHUP.
const struct {
    const char* how;
    int signal;
    const char* name;
    bool hangUp;
} kEndSignals[] = {{"SIGTERM", SIGTERM, "SIGTERM", false},
                   {"SIGINT", SIGINT, "SIGINT", false},
                   {"SIGHUP", SIGHUP, "SIGHUP", false},
                   {"the terminal's hang-up", SIGHUP, "SIGHUP", true}};

// What the process does with SIGHUP, SIGINT and SIGTERM, as its
// /proc/PID/status says: "SIGHUP ignored, SIGINT caught, ...".
std::string endSignalDispositions(pid_t pid) {
    const uint64_t ignored = vxtest::signalMask(pid, "SigIgn:"), caught = vxtest::signalMask(pid, "SigCgt:");
    std::string said;
    for (const auto& [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
        said += std::string(said.empty() ? "" : ", ") + name +
                (vxtest::holds(ignored, signal)  ? " ignored"
                 : vxtest::holds(caught, signal) ? " caught"
                                                 : " as by default");
    }
    return said;
}

// How often the text stands in `said`.
int occurrences(const std::string& said, const std::string& text) {
    int n = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
    return n;
}

class RemoteProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string config = home() + "/config";
        vxtest::keepNetcamSearchOff(config, "Verdilux7");
        vxtest::addProgramSettings(config, "Verdilux7",
                                   "[Startup]\nRemoteControl=1\n[MsgServer]\nPort=0\nSendQueue=2097152\n");
    }
    void TearDown() override {
        if (terminal >= 0) ::close(terminal);
        if (pid > 0) {
            vxtest::endProgram(pid);
            vxtest::waitForEnd(pid);
        }
    }

    std::string home() const { return dir.path(); }
    std::string logDir() const { return home() + "/state/OVU/Verdilux7/log"; }

    // Starts the program and waits until its server listens; its standard
    // error goes to the file given. `onATerminal` starts it from a terminal
    // of its own, as a shell in a terminal window does: the terminal is its
    // standard input and output and its session's controlling terminal, and
    // `terminal` holds the terminal's other side, whose close hangs it up.
    void start(const std::string& errors = "", bool onATerminal = false) {
        vxtest::WindowRun run;
        run.argv = {program};
        run.logDir = logDir();
        const std::string h = home();
        std::string device;
        if (onATerminal) {
            ASSERT_LT(terminal, 0);
            terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(terminal, 0) << std::strerror(errno);
            ASSERT_EQ(::grantpt(terminal), 0) << std::strerror(errno);
            ASSERT_EQ(::unlockpt(terminal), 0) << std::strerror(errno);
            device = ::ptsname(terminal);
        }
        run.setup = [h, errors, device] {
            vxtest::useUserFoldersBelow(h);
            if (!device.empty()) {
                // a session leader's first terminal becomes its controlling one
                ::setsid();
                const int fd = ::open(device.c_str(), O_RDWR);
                if (fd < 0) ::_exit(126);
                ::dup2(fd, 0);
                ::dup2(fd, 1);
                if (fd > 1) ::close(fd);
            }
            if (errors.empty()) return;
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
        };
        run.keep = &pid;
        // this start's log: a new file
        const std::set<std::string> earlier = vxtest::logFilesIn(logDir());
        ASSERT_EQ(vxtest::runWindowProgram(run), 0);
        ASSERT_GT(pid, 0);
        // the server takes a free port (port 0) and logs it: no other program can hold it first
        const std::string listening = "listening on 127.0.0.1:";
        ASSERT_TRUE(vxtest::waitForLog(logDir(), listening, std::chrono::seconds(120), earlier)) << log();
        const std::string text = logSince(earlier);
        const size_t at = text.find(listening);
        ASSERT_NE(at, std::string::npos) << text;
        port = std::atoi(text.c_str() + at + listening.size());
        ASSERT_GT(port, 0) << log();
    }

    // Runs the client; its output, with the exit status when it failed.
    std::string client(const std::string& scenario) {
        const std::string script =
            (std::filesystem::path(VX_TEST_DATA).parent_path() / "remote_client.py").string();
        return vxtest::shellRun("timeout 300 /usr/bin/python3 '" + script + "' " + std::to_string(port) + " " + scenario +
                                " 2>&1");
    }

    // Starts the program (its standard error to `errors`) and a client's
    // long measurement, left running once it has begun.
    void startALongRun(const std::string& errors, bool onATerminal = false) {
        const std::string protocol = home() + "/long.p";
        std::ofstream(protocol) << vxtest::kLongRunProtocol;
        start(errors, onATerminal);
        const std::string out = client("running '" + protocol + "'");
        ASSERT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    }

    // Ends the program by the signal, or hangs its terminal up.
    void endBy(int signal, bool hangUp) {
        if (hangUp) {
            ASSERT_GE(terminal, 0);
            ::close(terminal);
            terminal = -1;
        } else {
            ASSERT_EQ(::kill(pid, signal), 0);
        }
    }

    // The program's end: its status, what it said on stderr (in the file
    // given to `start`) and the recovery archives it added to `before`.
    struct TEnd {
        int status = 0;
        std::string said;
        std::set<std::string> added;
    };
    TEnd waitForTheEnd(const std::string& errors, const std::set<std::string>& before) {
        TEnd end;
        end.status = vxtest::waitForEnd(pid, std::chrono::seconds(120));
        pid = 0;
        end.said = vxtest::readFile(errors);
        end.added = recoveryFiles(".tar", before);
        return end;
    }

    // The documents folder of the program (HOME's "Documents").
    std::string documents() const { return home() + "/home/Documents"; }
    // Its recovery files of that extension, but for those of `earlier`.
    std::set<std::string> recoveryFiles(const std::string& extension, const std::set<std::string>& earlier = {}) const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(documents(), ec))
            if (e.path().filename().string().find("-recovered-") != std::string::npos &&
                e.path().extension() == extension && !earlier.count(e.path().string()))
                out.insert(e.path().string());
        return out;
    }
    // A command-line program of the bundle with the test's user folders.
    std::string bundleProgram(const std::string& command) const {
        const std::string h = home();
        return "env XDG_STATE_HOME='" + h + "/state' HOME='" + h + "/home' XDG_CONFIG_HOME='" + h +
               "/config' XDG_DATA_HOME='" + h + "/data' XDG_RUNTIME_DIR='" + h + "' " + VX_BUNDLE_DIR + "/" + command;
    }

    std::string log() const { return logSince({}); }
    // The text of the log files that are not among `earlier`.
    std::string logSince(const std::set<std::string>& earlier) const {
        std::string all;
        for (const std::string& f : vxtest::logFilesIn(logDir()))
            if (!earlier.count(f)) all += vxtest::readFile(f);
        return all;
    }

    vxtest::TempDir dir;
    // the program `start` runs
    std::string program = std::string(VX_BUNDLE_DIR) + "/Verdilux7";
    int port = 0;
    pid_t pid = 0;
    // the other side of the program's terminal, when it was started on one
    int terminal = -1;
};

}  // namespace

TEST_F(RemoteProgram, APythonClientOpensTheServiceMeasuresAndFetchesAFrame) {
    start();
    // only the loopback address listens on the port
    const std::string sockets = vxtest::shellRun("ss -ltnH");
    std::istringstream lines(sockets);
    int listeners = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, recvq, sendq, local;
        fields >> state >> recvq >> sendq >> local;
        if (local.size() > 6 && local.substr(local.rfind(':')) == ":" + std::to_string(port)) {
            ++listeners;
            EXPECT_EQ(local, "127.0.0.1:" + std::to_string(port)) << sockets;
        }
    }
    EXPECT_EQ(listeners, 1) << sockets;

    const std::string out = client("session '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
    EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    std::printf("%s", out.c_str());
    // command 55 ended it, once the experiment was saved
    const int status = vxtest::waitForEnd(pid, std::chrono::seconds(120));
    pid = 0;
    EXPECT_EQ(status, 0);
    const std::string text = log();
    EXPECT_NE(text.find("[TVxService] - INFO - programExit"), std::string::npos) << text;
    EXPECT_NE(text.find("[Main] - INFO - Done"), std::string::npos) << text;
    // the saved experiment is an archive GNU tar reads
    const std::string tar = home() + "/home/Documents/Verdilux7/remote.tar";
    EXPECT_NE(vxtest::shellRun("tar -tf '" + tar + "'").find("./data.xml"), std::string::npos);
}

TEST_F(RemoteProgram, AClientThatStopsReadingIsClosedAndTheOthersReceiveAll) {
    start();
    const std::string out = client("slow");
    EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    EXPECT_NE(log().find("takes no data"), std::string::npos) << log();
}

// Start-up files it cannot read (a script over the size limit, a protocol
// nobody may read, root included) hold nothing where nobody is at the
// screen: the server listens, a client is answered, the Live page starts
// and the client ends the program; each failure is logged once.
TEST_F(RemoteProgram, StartupFilesItCannotReadHoldNothing) {
    const std::string huge = home() + "/huge.scm";
    std::ofstream(huge) << "(display 1)\n";
    // larger than any script may be (16 MiB), without writing its bytes
    ASSERT_EQ(::truncate(huge.c_str(), off_t(16) * 1024 * 1024 + 1), 0);
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    ASSERT_NE(::access(unreadable.c_str(), R_OK), 0);
    const std::string ini = home() + "/config/OVU/Verdilux7.ini";
    std::string settings = vxtest::readFile(ini);
    const std::string section = "[Startup]\n";
    const size_t at = settings.find(section);
    ASSERT_NE(at, std::string::npos) << settings;
    settings.insert(at + section.size(),
                    "ScriptLoad=1\nScript=" + huge + "\nProtocolLoad=1\nProtocol=" + unreadable + "\n");
    std::ofstream(ini, std::ios::trunc) << settings;

    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = client("started");
    EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    const int status = vxtest::waitForEnd(pid, std::chrono::seconds(120));
    pid = 0;
    EXPECT_EQ(status, 0);
    const std::string text = log();
    for (const std::string& name : {huge, unreadable}) {
        int errors = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            errors += line.find(" - ERROR - ") != std::string::npos && line.find(name) != std::string::npos;
        EXPECT_EQ(errors, 1) << name << "\n" << text;
    }
}

// Remote starts (100) over the client's own unsaved measurement: nobody is
// there to ask, so each start keeps the experiment it clears in a recovery
// archive of its own in the documents folder, which the log names; the
// archives are experiments GNU tar lists and vx-export reads.
TEST_F(RemoteProgram, ARemoteStartOverAModifiedExperimentKeepsItInARecoveryArchive) {
    vxtest::keepNetcamSearchOff(home() + "/config", "vx-export");
    start();
    const std::string out = client("measure 3 '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
    EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    // the first measurement cleared an empty experiment; the two after it
    // each kept the one before
    const std::set<std::string> kept = recoveryFiles(".tar");
    ASSERT_EQ(kept.size(), 2u) << log();
    const std::string text = log();
    for (const std::string& archive : kept) {
        EXPECT_EQ(archive.rfind(documents() + "/Untitled-recovered-", 0), 0u) << archive;
        // its line of the log
        const size_t end = text.find(" is kept in " + archive + "\n");
        ASSERT_NE(end, std::string::npos) << text;
        const std::string line = text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end) - 1);
        EXPECT_NE(line.find("[TExperiment] - WARN - MEASURING START -> the unsaved experiment Untitled ("),
                  std::string::npos)
            << line;
        EXPECT_NE(vxtest::shellRun("tar -tf '" + archive + "'").find("./data.xml\n"), std::string::npos) << archive;
        const std::string tables = home() + "/tables-" + std::filesystem::path(archive).stem().string();
        EXPECT_EQ(vxtest::shellRun(bundleProgram("vx-export '" + archive + "' '" + tables + "' >/dev/null 2>&1") +
                                   " || echo failed"),
                  "")
            << archive;
        EXPECT_TRUE(std::filesystem::exists(tables + "/kinetics.txt")) << archive;
    }
}

// A remote start that the program folder's signals file refuses tells the
// client why, after the words it always heard: the file and the reason,
// for the current protocol (100) and a text sent with the start (50);
// nothing is measured, and the client ends the program.
TEST_F(RemoteProgram, AStartTheSignalsFileRefusesTellsTheClientWhy) {
    const std::string folder = vxtest::programFolderWithInstalledConfig(home() + "/program", {"Verdilux7"}, "");
    const std::string file = folder + "/config/signals.xml";
    std::ofstream(file) << "<?xml version=\"1.0\"?><SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/>";
    program = folder + "/Verdilux7";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = client("refused '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
    const std::string why =
        " -100 Protocol start failed. Signal definitions " + file + ": the text ends before the document is complete\n";
    EXPECT_EQ(out, "100" + why + "50" + why + "failures: 0\n") << log();
    EXPECT_EQ(vxtest::waitForEnd(pid, std::chrono::seconds(120)), 0);
    pid = 0;
    EXPECT_EQ(recoveryFiles(".tar"), std::set<std::string>());
    EXPECT_FALSE(std::filesystem::exists(documents() + "/Verdilux7/remote.tar"));
    const std::string text = log();
    EXPECT_EQ(text.find("MEASURING START"), std::string::npos) << text;
}

// SIGTERM, SIGINT and the terminal's hang-up (SIGHUP) over a measured,
// unsaved experiment: the program asks nothing, keeps the experiment in a
// recovery archive, says where on its standard error and in the log, and
// ends as Exit does with status 0.
TEST_F(RemoteProgram, AnEndBySignalKeepsTheUnsavedExperimentAndEndsAsExitDoes) {
    for (const auto& way : kEndSignals) {
        SCOPED_TRACE(way.how);
        // a row that fails leaves the next rows to run
        [&, signal = way.signal, name = way.name, hangUp = way.hangUp] {
            const std::string errors = home() + "/stderr.txt";
            const std::set<std::string> before = recoveryFiles(".tar");
            const std::set<std::string> logsBefore = vxtest::logFilesIn(logDir());
            start(errors, hangUp);
            const std::string out = client("measure 1 '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
            EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
            ASSERT_NO_FATAL_FAILURE(endBy(signal, hangUp));
            const int status = vxtest::waitForEnd(pid, std::chrono::seconds(120));
            pid = 0;
            EXPECT_EQ(status, 0) << vxtest::readFile(errors);
            const std::set<std::string> added = recoveryFiles(".tar", before);
            ASSERT_EQ(added.size(), 1u) << vxtest::readFile(errors);
            const std::string archive = *added.begin();
            const std::string said = "the unsaved experiment Untitled is kept in " + archive + "\n";
            EXPECT_NE(vxtest::readFile(errors).find("Verdilux7: " + said), std::string::npos)
                << vxtest::readFile(errors);
            const std::string text = logSince(logsBefore);
            EXPECT_NE(text.find("[TfmMain] - WARN - " + said), std::string::npos) << text;
            // the log says which signal ended the program
            EXPECT_NE(text.find(std::string("[TfmMain] - USER - Exit Verdilux -> signal ") + name + "\n"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("[Main] - INFO - Done"), std::string::npos) << text;
            EXPECT_NE(vxtest::shellRun("tar -tf '" + archive + "'").find("./data.xml\n"), std::string::npos) << archive;
        }();
    }
}

// SIGTERM, SIGINT or SIGHUP while a client's measurement runs: the run
// stops as Stop stops it, and what it recorded up to the stop is kept in a
// recovery archive; stderr and the log name the archive and the frame the
// run was cut at, and the archive holds those frames. The program ends as
// Exit does with status 0.
TEST_F(RemoteProgram, AnEndBySignalDuringAMeasurementKeepsWhatTheRunRecorded) {
    for (const auto& way : kEndSignals) {
        SCOPED_TRACE(way.how);
        // a row that fails leaves the next rows to run
        [&, signal = way.signal, name = way.name, hangUp = way.hangUp] {
            const std::string errors = home() + "/stderr.txt";
            const std::set<std::string> before = recoveryFiles(".tar");
            const std::set<std::string> logsBefore = vxtest::logFilesIn(logDir());
            ASSERT_NO_FATAL_FAILURE(startALongRun(errors, hangUp));
            ASSERT_NO_FATAL_FAILURE(endBy(signal, hangUp));
            const TEnd end = waitForTheEnd(errors, before);
            const std::string& said = end.said;
            EXPECT_EQ(end.status, 0) << said;
            ASSERT_EQ(end.added.size(), 1u) << said;
            const std::string archive = *end.added.begin();
            const std::string cut = "the running measurement was cut at frame ";
            const size_t at = said.find("Verdilux7: " + cut);
            ASSERT_NE(at, std::string::npos) << said;
            const int frames = std::atoi(said.c_str() + at + 11 + cut.size());
            EXPECT_GT(frames, 0) << said;
            const std::string line =
                cut + std::to_string(frames) + ": its frames and events up to there are kept in " + archive + "\n";
            EXPECT_EQ(said.substr(at + 11, line.size()), line) << said;
            const std::string text = logSince(logsBefore);
            EXPECT_NE(text.find("[TfmMain] - WARN - " + line), std::string::npos) << text;
            // the log names the signal that ended the run
            EXPECT_NE(text.find(std::string("[TfmMain] - INFO - MEASURING END -> terminated by signal ") + name + "\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("MEASURING END -> terminated by user"), std::string::npos) << text;
            EXPECT_NE(text.find("[Main] - INFO - Done"), std::string::npos) << text;
            // one member per frame kept
            EXPECT_EQ(vxtest::shellRun("tar -tf '" + archive + "' | grep -c '^./camera0/.*\\.dumm$'"),
                      std::to_string(frames) + "\n")
                << archive;
        }();
    }
}

// Two signals 1 to 50 ms apart while a client's measurement runs: the
// second is said and changes nothing. The run is cut and kept once, in one
// recovery archive, and the program ends with status 0.
TEST_F(RemoteProgram, TwoQuickSignalsDuringAMeasurementKeepTheRunOnce) {
    for (const int apart : {1, 10, 30, 50}) {
        SCOPED_TRACE(std::to_string(apart) + " ms apart");
        const std::string errors = home() + "/stderr.txt";
        const std::set<std::string> before = recoveryFiles(".tar");
        ASSERT_NO_FATAL_FAILURE(startALongRun(errors));
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        // the gap between the two is what is tried, not a wait
        std::this_thread::sleep_for(std::chrono::milliseconds(apart));
        ::kill(pid, SIGTERM);
        const TEnd end = waitForTheEnd(errors, before);
        const std::string& said = end.said;
        EXPECT_EQ(end.status, 0) << said;
        ASSERT_EQ(end.added.size(), 1u) << said;
        const std::set<std::string>& added = end.added;
        EXPECT_EQ(occurrences(said, "was cut at frame"), 1) << said;
        // the kernel may take two signals that close for one; a second one
        // that came is said once
        EXPECT_LE(occurrences(said, "an end is already under way"), 1) << said;
        for (const char* never : {"the window did not close", "could not be kept", "cut before its first frame"})
            EXPECT_EQ(said.find(never), std::string::npos) << never << "\n" << said;
        EXPECT_EQ(vxtest::shellRun("tar -tf '" + *added.begin() + "' | grep -c '^./camera0/.*\\.dumm$' || true") == "0\n",
                  false)
            << said;
    }
}

// A second signal once the first has stopped the run, while the end keeps
// what the run recorded and closes the window (the main thread busy, its
// loop over before it looks again): it is said, and changes nothing.
TEST_F(RemoteProgram, ASecondSignalDuringTheEndIsSaidAndChangesNothing) {
    const std::string errors = home() + "/stderr.txt";
    const std::set<std::string> before = recoveryFiles(".tar");
    const std::set<std::string> earlier = vxtest::logFilesIn(logDir());
    ASSERT_NO_FATAL_FAILURE(startALongRun(errors));
    const pid_t program = pid;
    // the second comes where the end names the recovery archive of the
    // frames the run recorded: the run has ended, the main thread keeps
    // its work and has the window still to close
    const THeld held = signalAt(
        program, vxtest::namesBelow(documents() + "/Untitled-recovered-"), SIGTERM, [program] { ::kill(program, SIGTERM); },
        std::chrono::seconds(120));
    if (held.ended != -1) pid = 0;
    ASSERT_TRUE(held.signalled) << held.why << "\n" << vxtest::readFile(errors) << logSince(earlier);
    const TEnd end = waitForTheEnd(errors, before);
    EXPECT_EQ(end.status, 0) << end.said;
    EXPECT_EQ(end.added.size(), 1u) << end.said;
    EXPECT_EQ(occurrences(end.said, "was cut at frame"), 1) << end.said;
    EXPECT_EQ(occurrences(end.said, "Verdilux7: an end is already under way"), 1) << end.said;
}

// A signal in the last steps of the program's end, once the window that
// says the signals is gone: here at the exit procedure's save of the
// settings, after the work was kept and the window closed. It changes
// nothing and is said, on stderr and in the log, before "Done"; the
// program ends with status 0 and keeps the work once.
TEST_F(RemoteProgram, ASignalDuringTheExitProcedureIsSaidAndChangesNothing) {
    const std::string errors = home() + "/stderr.txt";
    const std::set<std::string> before = recoveryFiles(".tar");
    const std::set<std::string> logsBefore = vxtest::logFilesIn(logDir());
    start(errors);
    const std::string out = client("measure 1 '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
    ASSERT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    const pid_t program = pid;
    const THeld held = signalAt(
        program, vxtest::renamesOnto(home() + "/config/OVU/Verdilux7.ini"), SIGHUP, [program] { ::kill(program, SIGTERM); },
        std::chrono::seconds(120));
    // one that ended meanwhile is reaped already
    if (held.ended != -1) pid = 0;
    ASSERT_TRUE(held.signalled) << held.why << "\n" << vxtest::readFile(errors);
    const TEnd end = waitForTheEnd(errors, before);
    EXPECT_EQ(end.status, 0) << end.said;
    EXPECT_EQ(end.added.size(), 1u) << end.said;
    EXPECT_EQ(occurrences(end.said, "is kept in "), 1) << end.said;
    EXPECT_EQ(occurrences(end.said, "Verdilux7: an end is already under way\n"), 1) << end.said;
    const std::string text = logSince(logsBefore);
    const size_t said = text.find("[Main] - WARN - an end is already under way\n");
    ASSERT_NE(said, std::string::npos) << text;
    EXPECT_NE(text.find("[Main] - INFO - Done", said), std::string::npos) << text;
}

// A signal in the program's very last steps, after its last look: here at
// its log's "Done", once the work was kept and the window closed. From
// that look on the end signals are ignored: the signal neither kills the
// program nor is served; the status stays 0, the log ends with "Done", and
// nothing more is said.
TEST_F(RemoteProgram, ASignalAfterTheLastLookIsIgnoredAndChangesNothing) {
    const std::string errors = home() + "/stderr.txt";
    const std::set<std::string> before = recoveryFiles(".tar");
    const std::set<std::string> logsBefore = vxtest::logFilesIn(logDir());
    start(errors);
    const std::string out = client("measure 1 '" + std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p'");
    ASSERT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    const pid_t program = pid;
    std::string atDone;
    const THeld held = signalAt(
        program, vxtest::writes("[Main] - INFO - Done"), SIGTERM, [program] { ::kill(program, SIGTERM); },
        std::chrono::seconds(120), [&] { atDone = endSignalDispositions(program); });
    if (held.ended != -1) pid = 0;
    ASSERT_TRUE(held.signalled) << held.why << "\n" << vxtest::readFile(errors);
    EXPECT_EQ(atDone, "SIGHUP ignored, SIGINT ignored, SIGTERM ignored");
    const TEnd end = waitForTheEnd(errors, before);
    EXPECT_EQ(end.status, 0) << end.said;
    EXPECT_EQ(end.added.size(), 1u) << end.said;
    EXPECT_EQ(end.said.find("an end is already under way"), std::string::npos) << end.said;
    const std::string text = logSince(logsBefore);
    EXPECT_EQ(text.find("an end is already under way"), std::string::npos) << text;
    const size_t done = text.rfind("[Main] - INFO - Done\n");
    ASSERT_NE(done, std::string::npos) << text;
    EXPECT_EQ(text.size(), done + std::string("[Main] - INFO - Done\n").size()) << "the log goes on after Done:\n"
                                                                                << text.substr(done);
}

// A script a client started (101) that stops at an error (car of a
// number): its error box waits for a person. SIGTERM closes the box, its
// text goes to stderr and the log, the script ends and so does the program,
// with status 0.
TEST_F(RemoteProgram, AnEndBySignalClosesTheBoxOfAScriptsError) {
    const std::string failing = home() + "/failing.scm";
    std::ofstream(failing) << "(car 1)\n";
    const std::string ini = home() + "/config/OVU/Verdilux7.ini";
    std::string settings = vxtest::readFile(ini);
    const size_t at = settings.find("[Startup]\n");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.insert(at + 10, "ScriptLoad=1\nScript=" + failing + "\n");
    std::ofstream(ini, std::ios::trunc) << settings;
    const std::string errors = home() + "/stderr.txt";
    const std::set<std::string> logsBefore = vxtest::logFilesIn(logDir());
    start(errors);
    const std::string out = client("script");
    ASSERT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    // the box is up once the script's end waits for it
    ASSERT_TRUE(vxtest::waitForLog(logDir(), "SCRIPT ERROR", std::chrono::seconds(120), {})) << log();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = vxtest::waitForEnd(pid, std::chrono::seconds(120));
    pid = 0;
    const std::string said = vxtest::readFile(errors);
    EXPECT_EQ(status, 0) << said << log();
    EXPECT_NE(said.find("Verdilux7: nobody is there to answer \""), std::string::npos) << said;
    EXPECT_NE(said.find("Verdilux7: a script is running: it is stopped"), std::string::npos) << said;
    const std::string text = logSince(logsBefore);
    EXPECT_NE(text.find("[TfmMain] - WARN - nobody is there to answer \""), std::string::npos) << text;
    EXPECT_NE(text.find("[Main] - INFO - Done"), std::string::npos) << text;
}
