// The main program, offscreen, with remote control on, asked to end (SIGTERM)
// while a client's measurement runs, its documents folder a file system of
// its own that is full (a small tmpfs in a mount namespace of the program's
// process): the run cannot be kept, and the program runs on. Its standard
// error says so as the console programs say a failure: the recovery archive
// it meant and the system's reason, without the functions the failure came
// through and without the temporary file's name, which the log keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "app/gui/tests/window_program.h"
#include "base/tests/test_util.h"

namespace {

class FullDocumentsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string config = home() + "/config";
        vxtest::keepNetcamSearchOff(config, "Verdilux7");
        vxtest::addProgramSettings(config, "Verdilux7", "[Startup]\nRemoteControl=1\n[MsgServer]\nPort=0\n");
        std::filesystem::create_directories(documents());
    }
    void TearDown() override {
        // the program that could not keep its work runs on: it is ended here
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            vxtest::waitForEnd(pid);
        }
    }

    std::string home() const { return dir.path(); }
    std::string documents() const { return home() + "/full"; }
    std::string logDir() const { return home() + "/state/OVU/Verdilux7/log"; }
    std::string errors() const { return home() + "/stderr.txt"; }
    std::string log() const {
        std::string all;
        for (const std::string& f : vxtest::logFilesIn(logDir())) all += vxtest::readFile(f);
        return all;
    }

    // The options of unshare that give the program a mount namespace where
    // it may mount (vxtest::mountNamespace tries each); empty when the
    // kernel refuses one, `refusal` then holding its answers.
    std::string unshare() {
        if (options.empty()) options = vxtest::mountNamespace(home(), refusal);
        return options;
    }

    // Starts the program in a mount namespace where the documents folder is
    // a tmpfs too small for a frame, and waits until its server listens.
    void start() {
        vxtest::WindowRun run;
        run.argv = {"/usr/bin/unshare", unshare(), "/bin/sh", "-c",
                    "mount -t tmpfs -o size=16k vxtest \"$1\" && exec \"$0\"",
                    std::string(VX_BUNDLE_DIR) + "/Verdilux7", documents()};
        run.logDir = logDir();
        const std::string h = home(), said = errors(), docs = documents();
        run.setup = [h, said, docs] {
            vxtest::useUserFoldersBelow(h);
            ::setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) ::dup2(fd, 2);
        };
        run.keep = &pid;
        ASSERT_EQ(vxtest::runWindowProgram(run), 0) << vxtest::readFile(errors());
        ASSERT_GT(pid, 0);
        const std::string listening = "listening on 127.0.0.1:";
        ASSERT_TRUE(vxtest::waitForLog(logDir(), listening, std::chrono::seconds(120))) << log();
        const std::string text = log();
        port = std::atoi(text.c_str() + text.find(listening) + listening.size());
        ASSERT_GT(port, 0) << text;
    }

    // Runs the client; its output, with the exit status when it failed.
    std::string client(const std::string& scenario) {
        const std::string script = (std::filesystem::path(VX_TEST_DATA).parent_path() / "remote_client.py").string();
        return vxtest::shellRun("timeout 300 /usr/bin/python3 '" + script + "' " + std::to_string(port) + " " +
                                scenario + " 2>&1");
    }

    // Waits until standard error holds the text; false when it does not
    // within the time.
    bool waitForSaid(const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (vxtest::readFile(errors()).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    vxtest::TempDir dir;
    std::string options, refusal;
    int port = 0;
    pid_t pid = 0;
};

TEST_F(FullDocumentsProgram, AnEndThatCannotKeepTheRunNamesTheArchiveAndTheReasonOnStandardError) {
    if (unshare().empty()) GTEST_SKIP() << "the kernel refuses a mount namespace here: " << refusal;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string protocol = home() + "/long.p";
    std::ofstream(protocol) << vxtest::kLongRunProtocol;
    const std::string out = client("running '" + protocol + "'");
    ASSERT_NE(out.find("failures: 0\n"), std::string::npos) << out << log();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(waitForSaid("the program does not end")) << vxtest::readFile(errors()) << log();
    const std::string said = vxtest::readFile(errors());
    const std::string lost = "its frames and events up to there could not be kept: no recovery archive of Untitled "
                             "is written in '" + documents() + "': Cannot write file '" + documents() +
                             "/Untitled-recovered-";
    const size_t at = said.find(lost);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    const std::string reason = ".tar': No space left on device";
    ASSERT_GT(line.size(), reason.size()) << line;
    EXPECT_EQ(line.substr(line.size() - reason.size()), reason) << line;
    for (const char* internal : {".vxtmp", "::", " -> "}) EXPECT_EQ(said.find(internal), std::string::npos) << said;
    // the log keeps the failure as raised
    const std::string text = log();
    EXPECT_NE(text.find("TSafeFile::write -> Cannot write file '" + documents() + "/.vxtmp"), std::string::npos)
        << text;
}

}  // namespace
