#pragma once
// A serial instrument's peer for tests: a socat pseudo-terminal pair in a
// scratch folder (the driver opens `driverEnd`, the peer `peerEnd`), and the
// peer program vx-instruments-sim serving its end, with its request log.
// A pair or peer that does not start throws, so the test fails.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/tests/test_util.h"
#include "devices/tests/netcam_simulator.h"

namespace vxtest {

class PtyPair {
public:
    PtyPair(const std::string& folder, const std::string& name) {
        driverEnd = folder + "/" + name + "-port";
        peerEnd = folder + "/" + name + "-peer";
        if (!m_socat.start({"/usr/bin/socat", "pty,raw,echo=0,link=" + driverEnd, "pty,raw,echo=0,link=" + peerEnd}))
            throw Exception("socat did not start");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(std::filesystem::exists(driverEnd) && std::filesystem::exists(peerEnd))) {
            if (std::chrono::steady_clock::now() > until) throw Exception("socat made no pty pair");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PtyPair() {
        if (m_socat.getExitCode() == ko::TProcess::STILL_ACTIVE) {
            m_socat.kill();
            m_socat.wait(5000);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    std::string driverEnd, peerEnd;

private:
    ko::TProcess m_socat;
};

class InstrumentPeer {
public:
    // kind: "stand", "olympus", "zeiss" (two ports), "router".
    InstrumentPeer(const std::string& kind, const std::vector<std::string>& ports, const std::string& logFile,
                   const std::vector<std::string>& options = {})
        : m_log(logFile) {
        std::vector<std::string> argv = {std::string(VX_BUNDLE_DIR) + "/vx-instruments-sim", kind};
        argv.insert(argv.end(), ports.begin(), ports.end());
        argv.insert(argv.end(), {"--log", logFile});
        argv.insert(argv.end(), options.begin(), options.end());
        if (!m_process.start(argv)) throw Exception("vx-instruments-sim did not start");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        while (line != "ready" && std::chrono::steady_clock::now() < until) {
            if (m_process.getExitCode() != ko::TProcess::STILL_ACTIVE) break;
            line = m_process.readOutput();
            if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (line != "ready") throw Exception("vx-instruments-sim did not get ready");
    }
    ~InstrumentPeer() { kill(); }
    InstrumentPeer(const InstrumentPeer&) = delete;
    InstrumentPeer& operator=(const InstrumentPeer&) = delete;

    void kill() {
        if (m_process.getExitCode() == ko::TProcess::STILL_ACTIVE) {
            m_process.kill();
            m_process.wait(5000);
        }
    }
    std::vector<std::string> log() const { return fileLines(m_log); }
    // The logged requests that start with prefix.
    std::vector<std::string> log(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

private:
    ko::TProcess m_process;
    std::string m_log;
};

// Waits (up to ms) until done() holds, serving main-thread calls meanwhile.
template <class F>
bool waitUntil(F done, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        ko::pumpSyncRequests(10);
    }
    return true;
}

}  // namespace vxtest
