#pragma once
// The LuCam tests' surroundings: the program's folders, job threads and
// configuration tree (devices/tests/device_env.h), the simulated SDK
// installed as the driver, and a log capture that a failing test prints.
#include <chrono>
#include <thread>

#include "devices/other/lucam/sim/lucam_sim.h"
#include "devices/tests/device_env.h"

namespace vxtest {

class LucamEnv : public ProgramEnv {
protected:
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : capture.texts()) std::printf("  log: %s\n", line.c_str());
        lucam::setSdk(nullptr);
        sim = nullptr;
        ProgramEnv::TearDown();
    }
    // The simulated SDK with cameras of these models, installed.
    lucam::TSimSdk& install(std::vector<uint32_t> models) {
        auto owned = std::make_unique<lucam::TSimSdk>(std::move(models));
        sim = owned.get();
        lucam::setSdk(std::move(owned));
        return *sim;
    }
    // Serves main-thread calls until the condition holds or the time is up.
    template <class F>
    bool pumpUntil(F done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            ko::pumpSyncRequests(10);
        }
        return true;
    }
    // The calls of the simulator's log that start with the text.
    std::vector<std::string> callsOf(const std::string& name) {
        std::vector<std::string> out;
        for (const std::string& c : sim->calls())
            if (c.rfind(name, 0) == 0) out.push_back(c);
        return out;
    }

    lucam::TSimSdk* sim = nullptr;
    LogCapture capture;
};

}  // namespace vxtest
