/*
 * Gives each network camera test a simulator and a camera object that connects to it over the
 * loopback address. Opening the camera turns a device description and extra options into the
 * simulator's arguments, starts it, then connects to the port it reports. The simulator logs to a
 * file in the test's folder, and tests read that log back to check what the camera sent.
 */
#pragma once
// The network camera device against the simulator program: per-test
// settings folders, the configuration tree, and a simulator with its
// request log.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/thread.h"
#include "config/config_tree.h"
#include "config/typed_vars.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/netcam/netcam_adaptor.h"
#include "devices/tests/device_env.h"
#include "devices/tests/netcam_simulator.h"

namespace vxtest {

// A description with two resolutions, a comment among them and settings.
inline std::string describe(const std::string& extra = "", const std::string& version = "1.15.0.3") {
    // FULL's 25 frames per second give the 40 ms steps (1000 / 25) that the measurement tests
    // count on.
    return "<DEVICE><NAME>CamA</NAME><ID>12</ID><VERSION>" + version + "</VERSION>" + extra +
           "<MODES><!-- the sensor's full frame -->"
           "<FULL><WIDTH>8</WIDTH><HEIGHT>4</HEIGHT><YRATIO>2</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
           "<FRAMEPERSEC>25</FRAMEPERSEC></FULL>"
           "<HALF><WIDTH>4</WIDTH><HEIGHT>2</HEIGHT><YRATIO>1.5</YRATIO><BITSPERPIXEL>12</BITSPERPIXEL>"
           "<FRAMEPERSEC>0</FRAMEPERSEC><BINNINGX>2</BINNINGX></HALF></MODES>"
           "<SETTINGS><CHECKBOX caption=\"Flashes\" var=\"event_bit0\"/>"
           "<TRACKBAR caption=\"Actinic\" var=\"dac_adr_1_reg_0\"/></SETTINGS></DEVICE>";
}

class NetcamEnv : public ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
    }
    void TearDown() override {
        // The camera closes while its simulator still exists; tests that closed it themselves
        // leave cam null.
        if (cam) cam->close();
        cam = nullptr;
        sim.reset();
        ProgramEnv::TearDown();
    }
    std::string log() const { return dir / "requests.log"; }
    void startSim(std::vector<std::string> options) {
        options.insert(options.begin(), {"--log", log()});
        // A second start builds the new simulator before the assignment destroys the old one.
        sim = std::make_unique<NetcamSimulator>(options);
    }
    // Simulator and camera, opened.
    void openCamera(const std::string& di, std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--di", di});
        startSim(options);
        cam = new netcam::TNetcam(netcam::parseIpv4("127.0.0.1"), sim->port());
        cam->open(root());
    }
    std::vector<std::string> requests(const std::string& name) {
        std::vector<std::string> out;
        // For LE, the line "LE x 0600" gives "0600": the search starts at 3, finds the space at 4,
        // and the copy starts at 5. Without a second space, npos + 1 wraps to 0 and the whole line
        // is kept.
        for (const std::string& l : fileLines(log()))
            if (l.rfind(name + " ", 0) == 0) out.push_back(l.substr(l.find(' ', name.size() + 1) + 1));
        return out;
    }
    // Serves main-thread calls until the condition holds or the time is up.
    template <class F>
    bool pumpUntil(F done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with ms 0.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            ko::pumpSyncRequests(20);
        }
        return true;
    }
    void setMeasuringMode(int mode) {
        ko::getIntVar("cfg.options.measuring-mode")->setEnabled(true);
        ko::getIntVar("cfg.options.measuring-mode")->set(mode);
    }

    std::unique_ptr<NetcamSimulator> sim;
    ko::iptr<netcam::TNetcam> cam;
};

}  // namespace vxtest
