// Pseudo-terminals where a test wants them: socat pairs whose two ends are
// links of the test's choosing, so a port list can find them under the names
// of serial devices ("ttyUSB0" in a folder of the test's own).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "devices/tests/peer_process.h"

namespace vxtest {

class PtyLinks {
public:
    // One socat pair per two links; raises when socat does not start or
    // makes no pair within 10 s.
    void pair(const std::string& a, const std::string& b) {
        auto socat = std::make_unique<vxpeer::TPeerProcess>();
        if (!socat->start({"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}))
            throw Exception("socat did not start");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(std::filesystem::exists(a) && std::filesystem::exists(b))) {
            if (!socat->alive() || std::chrono::steady_clock::now() > until)
                throw Exception("socat made no pty pair for " + a);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pairs.push_back(std::move(socat));
    }

private:
    std::vector<std::unique_ptr<vxpeer::TPeerProcess>> m_pairs;
};

}  // namespace vxtest
