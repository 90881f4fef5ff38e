// The example of docs/netcam.md run as written: its two command lines are
// taken from the document, "build/bin/" is the build's program folder, the
// simulator's "port N" is given as PORT, and vx-netcam measures the shipped
// Fv/Fm protocol on the simulator into an archive GNU tar lists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/tests/test_util.h"

namespace {

namespace fs = std::filesystem;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The indented example line of the document that starts with `start`.
std::string exampleLine(const std::string& doc, const std::string& start) {
    std::istringstream in(doc);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    " + start, 0) == 0) return line.substr(4);
    return "";
}

TEST(NetcamDocExample, RunsAsWritten) {
    const fs::path root = fs::path(VX_TEST_DATA).parent_path().parent_path().parent_path().parent_path();
    const std::string doc = vxtest::readFile((root / "docs/netcam.md").string());
    const std::string bin = std::string(VX_BUNDLE_DIR) + "/";
    std::string sim = exampleLine(doc, "build/bin/netcam-sim ");
    std::string measure = exampleLine(doc, "build/bin/vx-netcam ");
    ASSERT_FALSE(sim.empty()) << "no netcam-sim line in docs/netcam.md";
    ASSERT_FALSE(measure.empty()) << "no vx-netcam line in docs/netcam.md";
    ASSERT_EQ(sim.back(), '&') << sim;
    sim.pop_back();
    sim = replaceAll(sim, "build/bin/", bin);
    measure = replaceAll(measure, "build/bin/", bin);

    vxtest::TempDir dir;
    const std::string env = "HOME='" + dir / "home" + "' XDG_CONFIG_HOME='" + dir / "config" + "' XDG_DATA_HOME='" +
                            dir / "data" + "' XDG_STATE_HOME='" + dir / "state" + "' XDG_CACHE_HOME='" +
                            dir / "cache" + "' ";
    // the simulator in the background, its process id and output in files
    ASSERT_EQ(vxtest::shellRun("cd '" + dir.path() + "' && { " + sim + " > sim.out 2>&1 & echo $! > sim.pid; }"), "");
    const pid_t pid = pid_t(std::stol(vxtest::readFile(dir / "sim.pid")));
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(pid, SIGKILL);
        }
    } stop{pid};
    std::string port;
    for (int i = 0; i < 500 && port.empty(); ++i) {
        const std::string out = fs::exists(dir / "sim.out") ? vxtest::readFile(dir / "sim.out") : "";
        const size_t at = out.find("port ");
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) port = out.substr(at + 5, end - at - 5);
        if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(port.empty()) << "the simulator did not start: " << vxtest::readFile(dir / "sim.out");

    const std::string out = vxtest::shellRun("cd '" + dir.path() + "' && " + env + "timeout 120 " +
                                             replaceAll(measure, "PORT", port) + " 2>&1");
    EXPECT_NE(out.find("camera: CamA 12 at 127.0.0.2"), std::string::npos) << out;
    EXPECT_NE(out.find("exp.tar: "), std::string::npos) << out;
    const std::string list = vxtest::shellRun("tar -tf '" + dir / "exp.tar" + "'");
    EXPECT_NE(list.find("./data.xml\n"), std::string::npos) << list;
    EXPECT_NE(list.find("./camera0/0.dumm\n"), std::string::npos) << list;
}

}  // namespace
