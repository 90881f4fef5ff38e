// The console programs run as child processes, each in a folder of the
// test's own with its own settings, data, state and cache folders (the
// network camera search off), as a user runs them from a shell.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/tests/test_util.h"

namespace vxtest {

// A run of the simulated camera that ends on its own within a second of
// protocol time; its last step takes no frame.
inline constexpr const char* kShortProtocol =
    "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
    "<0s>=>SI_Flash(20)\n<0.2s..1s every 20ms>=>mflash\n";

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"vx-measure", "vx-export"}) keepNetcamSearchOff(dir / "config", program);
    }
    static std::string q(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string env() const {
        return "HOME=" + q(dir / "home") + " XDG_CONFIG_HOME=" + q(dir / "config") + " XDG_DATA_HOME=" +
               q(dir / "data") + " XDG_STATE_HOME=" + q(dir / "state") + " XDG_CACHE_HOME=" + q(dir / "cache") + " ";
    }
    std::string program(const std::string& name) const { return q(std::string(vxBundleDir()) + "/" + name); }
    std::string bundle(const std::string& file) const { return std::string(vxBundleDir()) + "/" + file; }
    // Standard and error output of the program (or of `prefix` starting it);
    // `status` gets its exit status (-1 for a signal).
    std::string run(const std::string& name, const std::string& args, int& status, const std::string& prefix = "") {
        int raw = 0;
        const std::string out = shellOutput(
            "cd " + q(dir.path()) + " && " + prefix + "env " + env() + program(name) + " " + args + " 2>&1", raw);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }
    // Frame files of 64 x 32 for the simulated camera, in "frames".
    void makeFrames() {
        int status = 0;
        const std::string out = run("vx-framegen", "frames --width 64 --height 32", status);
        ASSERT_EQ(status, 0) << out;
    }
    // The program's log, the text of all its files.
    std::string logOf(const std::string& name) const {
        std::string text;
        std::error_code ec;
        const std::filesystem::path folder = dir / ("state/OVU/" + name + "/log");
        if (!std::filesystem::is_directory(folder, ec)) return text;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) text += readFile(entry.path());
        return text;
    }
    // Waits (bounded) until the log of the program `pid` runs holds `text`;
    // false when the program ended first or the time ran out.
    bool waitForLogOf(const std::string& name, pid_t pid, const std::string& text) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            if (logOf(name).find(text) != std::string::npos) return true;
            if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Whether the program ran its start (it logs from there on).
    bool started(const std::string& name) const {
        std::error_code ec;
        return std::filesystem::exists(dir / ("state/OVU/" + name + "/log"), ec);
    }
    TempDir dir;
};

}  // namespace vxtest
