// A network peer that answers the search and takes the connection but whose
// description fails: the programs that run the start still start, log the
// refused camera and measure on the simulated camera.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gui/tests/window_program.h"
#include "base/tests/test_util.h"
#include "devices/tests/netcam_simulator.h"

namespace fs = std::filesystem;

namespace {

// The peer's misbehaviours: an error answer, and an answer after the
// command's two seconds.
const struct {
    const char* name;
    std::vector<std::string> options;
    const char* reason;
} kPeers[] = {
    {"error", {"--error", "DI", "broken description"}, "TNetcam::run: DI -> broken description"},
    {"late", {"--delay", "DI", "2500"}, "TNetcam::run: Command DI fail"},
};


std::unique_ptr<NetcamSimulator> startPeer(const std::vector<std::string>& misbehaviour, const std::string& log) {
    std::vector<std::string> options = {"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--log", log, "--di",
                                        "<DEVICE><NAME>CamA</NAME><ID>12</ID><MODES><FULL><WIDTH>8</WIDTH>"
                                        "<HEIGHT>4</HEIGHT><YRATIO>1</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
                                        "<FRAMEPERSEC>10</FRAMEPERSEC></FULL></MODES></DEVICE>"};
    options.insert(options.end(), misbehaviour.begin(), misbehaviour.end());
    return std::make_unique<NetcamSimulator>(options);
}

// Runs the program with every per-user folder below `home` and the current
// folder `home`; its exit code, -1 when it did not exit by itself.
int run(const std::string& home, const std::vector<std::string>& argv, std::string& output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        vxtest::useUserFoldersBelow(home);
        if (::chdir(home.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string programLog(const std::string& home, const std::string& program) {
    std::string text;
    for (const auto& e : fs::directory_iterator(fs::path(home) / "state" / "OVU" / program / "log"))
        text += vxtest::readFile(e.path().string());
    return text;
}

// The search found the peer, asked it for its description and left it out
// with the reason; then the simulated camera was opened.
void expectRefusedThenSimulated(const std::string& log, const std::string& requests, const char* reason) {
    const size_t answer = log.find("[TNetcam] - DEBUG - 127.0.0.2\n");
    const size_t refused = log.find(std::string("[TDevMap] - WARN - open(verdilux) -> netcam::TNetcam: ") + reason +
                                    "; left out\n");
    ASSERT_NE(answer, std::string::npos) << log;
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_LT(answer, refused);
    // the simulated camera is added after the refusal, and no camera after it
    const std::string add = "[TDevMap] - DEBUG - add(verdilux)\n";
    const size_t added = log.find(add, refused);
    ASSERT_NE(added, std::string::npos) << log;
    EXPECT_EQ(log.find(add, added + add.size()), std::string::npos) << log;
    EXPECT_EQ(requests.rfind("UDP PING\nDI ", 0), 0u) << requests;
}

TEST(RefusedCamera, TheMainProgramStartsAndEnds) {
    for (const auto& peer : kPeers) {
        SCOPED_TRACE(peer.name);
        vxtest::TempDir dir;
        auto sim = startPeer(peer.options, dir / "requests.log");
        vxtest::addProgramSettings(dir / "config", "Verdilux7", vxtest::loopbackNetcamSearch(sim->port()));
        vxtest::WindowRun window;
        window.argv = {std::string(VX_BUNDLE_DIR) + "/Verdilux7"};
        window.logDir = dir / "state/OVU/Verdilux7/log";
        const std::string home = dir.path();
        window.setup = [home] {
            vxtest::useUserFoldersBelow(home);
        };
        EXPECT_EQ(vxtest::runWindowProgram(window), 0);
        sim->kill();
        const std::string log = programLog(dir.path(), "Verdilux7");
        expectRefusedThenSimulated(log, vxtest::readFile(dir / "requests.log"), peer.reason);
        EXPECT_NE(log.find("Done"), std::string::npos) << log;
    }
}

TEST(RefusedCamera, TheConsoleMeasurementMeasuresOnTheSimulatedCamera) {
    for (const auto& peer : kPeers) {
        SCOPED_TRACE(peer.name);
        vxtest::TempDir dir;
        auto sim = startPeer(peer.options, dir / "requests.log");
        vxtest::addProgramSettings(dir / "config", "vx-measure", vxtest::loopbackNetcamSearch(sim->port()));
        const std::string bin = VX_BUNDLE_DIR;
        std::string output;
        EXPECT_EQ(run(dir.path(), {bin + "/vx-measure", bin + "/protocols/fvfm.p", "exp.tar"}, output), 0) << output;
        sim->kill();
        EXPECT_NE(output.find("exp.tar: 6 frames"), std::string::npos) << output;
        expectRefusedThenSimulated(programLog(dir.path(), "vx-measure"), vxtest::readFile(dir / "requests.log"),
                                   peer.reason);
        // GNU tar reads the archive of the simulated camera's frames (the five
        // dark frames averaged into member 0, then Fm)
        int status = -1;
        const std::string list = vxtest::shellOutput("tar -tf '" + dir / "exp.tar" + "' ./camera0/1.dumm", status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(list, "./camera0/1.dumm\n");
    }
}

}  // namespace
