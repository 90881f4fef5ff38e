// The program's settings file over whole runs: a start and stop writes it
// once (strace counts the syncs), a change made in a run is there at the next
// start, and a run killed at any sync leaves the file as it was or whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/gui/tests/window_program.h"
#include "base/tests/test_util.h"
#include "base/platform.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"

namespace fs = std::filesystem;

namespace {

const char* const kStrace = "/usr/bin/strace";

// Every per-user folder below the test's folder: never the real home.
void useFoldersBelow(const std::string& state) {
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::setenv("HOME", (state + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (state + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (state + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", state.c_str(), 1);  // the instance lock
}

// Runs argv (the program, or a tracer with the program) with the folders
// below state, ending the program once it is up; the exit code, or -1 when a
// signal ended it.
int run(const std::vector<std::string>& args, const std::string& state) {
    vxtest::WindowRun window;
    window.argv = args;
    window.logDir = state + "/OVU/Verdilux7/log";
    window.setup = [args, state] {
        useFoldersBelow(state);
        if (args[0] == kStrace) {
            // the leak check cannot run under a tracer; the other tests run
            // the program without one
            const char* asan = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        }
    };
    return vxtest::runWindowProgram(window);
}

// Runs the start procedure and body(), then the exit procedure, in a child
// process: a run of the program with something done in between. The child's
// exit code is body's result.
template <class F>
int runStartAndStop(const std::string& state, F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        useFoldersBelow(state);
        // the program folder is the bundle's, as for the program itself
        verdilux::setProgramDir(VX_BUNDLE_DIR);
        ko::setProgramBaseName("Verdilux7");
        int code = 3;
        try {
            verdilux::initApplication();
            code = body();
            verdilux::exitApplication();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "start and stop: %s\n", e.what());
            code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string exe() { return std::string(VX_BUNDLE_DIR) + "/Verdilux7"; }

class ProgramSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // the network camera search stays off
        vxtest::keepNetcamSearchOff(dir / "config", "Verdilux7");
    }
    std::string iniPath() const { return dir / "config/OVU/Verdilux7.ini"; }
    std::string settings() const { return vxtest::readFile(iniPath()); }
    // The lines of strace's output file that sync a file of the settings
    // folder (strace -y names each descriptor's file).
    std::vector<std::string> settingsSyncs(const std::string& traceFile) const {
        std::vector<std::string> out;
        const std::string folder = dir / "config/OVU";
        std::istringstream in(vxtest::readFile(traceFile));
        for (std::string l; std::getline(in, l);)
            if (l.find("sync") != std::string::npos && l.find("<" + folder) != std::string::npos) out.push_back(l);
        return out;
    }

    vxtest::TempDir dir;
};

}  // namespace

TEST_F(ProgramSettings, AStartAndStopSyncsTheSettingsAtMostThreeTimes) {
    ASSERT_TRUE(fs::exists(kStrace)) << "strace is needed to count the program's syncs";
    // a first start writes every section; a second one finds them all there
    // and, changing nothing, leaves the file as it is
    for (int start = 0; start < 2; ++start) {
        const std::string trace = dir / ("trace" + std::to_string(start));
        ASSERT_EQ(run({kStrace, "-f", "-y", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync,syncfs,sync_file_range",
                       exe()},
                      dir.path()),
                  0);
        const std::vector<std::string> syncs = settingsSyncs(trace);
        if (start == 0)
            EXPECT_GE(syncs.size(), 1u);  // the sections were written
        else
            EXPECT_EQ(syncs.size(), 0u) << vxtest::readFile(trace);
        EXPECT_LE(syncs.size(), 3u) << start << ":\n" << vxtest::readFile(trace);
        const std::string text = settings();
        for (const char* section : {"[NetCam]\nNetworks=none\n", "[Options]\n", "[Axio]\n", "[Zeiss]\n", "[Settings]\n"})
            EXPECT_NE(text.find(section), std::string::npos) << section << "\n" << text;
    }
}

TEST_F(ProgramSettings, AChangeOfOneRunIsThereAtTheNextStart) {
    ASSERT_EQ(runStartAndStop(dir.path(),
                              [] {
                                  verdilux::GetConfig()->options.priority.set(3);
                                  verdilux::TRegIniFile().WriteString("History", "DataPath", "/data/kept/");
                                  return 0;
                              }),
              0);
    EXPECT_NE(settings().find("Priority=3\n"), std::string::npos) << settings();
    EXPECT_EQ(runStartAndStop(dir.path(),
                              [] {
                                  if (verdilux::GetConfig()->options.priority.value != 3) return 10;
                                  if (verdilux::TRegIniFile().ReadString("History", "DataPath", "") != "/data/kept/")
                                      return 11;
                                  return 0;
                              }),
              0);
}

// strace stops the program with SIGKILL at its n-th sync (or rename), for
// every n up to one past the last: before the settings' save, between its
// steps and after it. The file is then always the old one or the one a whole
// run writes, never a part; and the next run cleans up what a killed save
// left.
TEST_F(ProgramSettings, ARunKilledAtAnySyncLeavesTheFileAsBeforeOrWhole) {
    ASSERT_TRUE(fs::exists(kStrace)) << "strace is needed to kill the program at its syncs";
    vxtest::addProgramSettings(dir / "config", "Verdilux7", "[Options]\nPriority=2\n");
    const std::string before = settings();
    const std::string saved = dir / "saved";
    fs::copy(dir / "config", saved, fs::copy_options::recursive);
    const std::string data = dir / "data";
    auto reset = [&] {
        fs::remove_all(dir / "config");
        fs::copy(saved, dir / "config", fs::copy_options::recursive);
        fs::remove_all(data);
    };
    ASSERT_EQ(run({exe()}, dir.path()), 0);
    const std::string whole = settings();
    ASSERT_NE(whole, before);
    ASSERT_NE(whole.find("Priority=2\n"), std::string::npos) << whole;

    // how many syncs and renames a whole run makes
    reset();
    const std::string trace = dir / "trace";
    ASSERT_EQ(run({kStrace, "-f", "-qq", "-o", trace, "-e", "trace=fsync,rename", exe()}, dir.path()), 0);
    int syncs = 0, renames = 0;
    {
        std::istringstream in(vxtest::readFile(trace));
        for (std::string l; std::getline(in, l);) {
            syncs += l.find(" fsync(") != std::string::npos;
            renames += l.find(" rename(") != std::string::npos;
        }
    }
    ASSERT_GE(syncs, 2);
    ASSERT_GE(renames, 1);

    std::set<std::string> seen;
    for (const char* call : {"fsync", "rename"}) {
        const int count = std::string(call) == "fsync" ? syncs : renames;
        for (int n = 1; n <= count + 1; ++n) {
            reset();
            const int code = run({kStrace, "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                                  std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n), exe()},
                                 dir.path());
            const std::string now = settings();
            EXPECT_TRUE(now == before || now == whole) << call << " " << n << " (exit " << code << "):\n" << now;
            seen.insert(now == before ? "before" : now == whole ? "whole" : "broken");
        }
    }
    // both outcomes occurred: some kills came before the save, some after
    EXPECT_EQ(seen, (std::set<std::string>{"before", "whole"}));

    // killed at the last rename, the settings' own: the file is the old one
    // and the new one was left beside it; the next save removes that
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir / "config/OVU"))
            n += e.path().filename().string().rfind(".vxtmp.", 0) == 0;
        return n;
    };
    reset();
    run({kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
         "inject=rename:signal=KILL:when=" + std::to_string(renames), exe()},
        dir.path());
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(leftovers(), 1);
    ASSERT_EQ(run({exe()}, dir.path()), 0);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_EQ(settings(), whole);
}
