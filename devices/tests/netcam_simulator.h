#pragma once
// The network camera simulator as a child process of a test: started with
// the given options, it prints the TCP port it took ("port N"; a port of 0
// takes a free one) and is killed when the object goes.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/tests/test_util.h"

class NetcamSimulator {
public:
    explicit NetcamSimulator(const std::vector<std::string>& options, int port = 0) {
        std::vector<std::string> argv = {std::string(VX_BUNDLE_DIR) + "/netcam-sim", "--port", std::to_string(port)};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!m_process.start(argv)) throw Exception("netcam-sim did not start");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        while (line.rfind("port ", 0) != 0 && std::chrono::steady_clock::now() < until) {
            line = m_process.readOutput();
            if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (line.rfind("port ", 0) != 0) throw Exception("netcam-sim gave no port");
        m_port = std::stoi(line.substr(5));
    }
    ~NetcamSimulator() { kill(); }
    NetcamSimulator(const NetcamSimulator&) = delete;
    NetcamSimulator& operator=(const NetcamSimulator&) = delete;

    void kill() {
        if (m_process.getExitCode() == ko::TProcess::STILL_ACTIVE) {
            m_process.kill();
            m_process.wait(5000);
        }
    }
    int port() const { return m_port; }

private:
    ko::TProcess m_process;
    int m_port = 0;
};

namespace vxtest {

// The lines of a text file (the simulator's request log), none when it is missing.
inline std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace vxtest
