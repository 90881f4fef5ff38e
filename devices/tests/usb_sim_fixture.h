// The USB controller simulator as the tests' peer: started as a child
// process from the program folder with its folder in a fresh temporary
// folder and its command log beside it, ended (or killed) by the test.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../base/tests/test_util.h"
#include "base/process.h"

namespace vxtest {

class UsbSim {
public:
    // Extra options as UsbSim takes them ("--firmware", "1.5.0.51", ...).
    explicit UsbSim(const std::string& folder, std::vector<std::string> options = {}, const std::string& name = "sim0")
        : m_folder(folder), m_name(name), m_options(std::move(options)) {
        start();
    }
    ~UsbSim() { stop(); }

    void start() {
        std::vector<std::string> argv = {std::string(VX_BUNDLE_DIR) + "/UsbSim", "--dir", m_folder, "--name", m_name,
                                         "--log", logPath()};
        argv.insert(argv.end(), m_options.begin(), m_options.end());
        m_process = std::make_unique<ko::TProcess>();
        ASSERT_TRUE(m_process->start(argv)) << "UsbSim did not start: " << m_process->lastError();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        while (std::chrono::steady_clock::now() < until) {
            line = m_process->readOutput();
            if (line.rfind("ready ", 0) == 0) break;
            if (m_process->getExitCode() != ko::TProcess::STILL_ACTIVE) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(line, "ready " + path()) << "UsbSim did not come up";
    }
    void stop() {
        if (m_process && m_process->getExitCode() == ko::TProcess::STILL_ACTIVE) m_process->terminate();
        m_process.reset();
    }
    void kill() {
        if (m_process) m_process->kill();
        if (m_process) m_process->wait(5000);
        m_process.reset();
    }

    std::string path() const { return m_folder + "/" + m_name; }
    std::string logPath() const { return m_folder + "/" + m_name + ".log"; }

    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::string text = readFile(logPath()), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else
                line += c;
        }
        return lines;
    }
    // Waits until the log has at least n lines, up to 30 s (a loaded machine).
    std::vector<std::string> waitLog(size_t n) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> lines = log();
        while (lines.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lines = log();
        }
        return lines;
    }
    // Lines whose decoded part (after the tab) starts with the text.
    int count(const std::string& start) const {
        int n = 0;
        for (const std::string& l : log()) {
            size_t tab = l.find('\t');
            if (tab != std::string::npos && l.compare(tab + 1, start.size(), start) == 0) ++n;
        }
        return n;
    }
    // The count once it has reached n, or after 30 s: the simulator logs a
    // command after it has taken it, which may be after its sender goes on.
    int waitCount(const std::string& start, int n) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int seen = count(start);
        while (seen < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            seen = count(start);
        }
        return seen;
    }

private:
    std::string m_folder, m_name;
    std::vector<std::string> m_options;
    std::unique_ptr<ko::TProcess> m_process;
};

}  // namespace vxtest
