// vx-measure: runs a protocol on the camera and saves the experiment.
//   vx-measure [--frames FOLDER] PROTOCOL [ARCHIVE]
// The camera is the one the device manager finds; without camera hardware
// that is the simulated camera, which plays back the frame files of its
// "testcam" folder, or of FOLDER (vx-framegen writes them). Prints where the
// archive is (default exp.tar in the current folder).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/startup.h"
#include "base/platform.h"
#include "devices/device.h"
#include "devices/own/testcam.h"
#include "devices/verdilux.h"

namespace {

int measure(const std::string& protocolPath, const std::string& archive) {
    verdilux::TVerdilux* camera = verdilux::GetVerdilux();
    if (!camera) {
        std::fprintf(stderr, "vx-measure: no camera\n");
        return 1;
    }
    return verdilux::runConsoleMeasurement("vx-measure", camera, protocolPath, archive);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--frames") {
        verdilux::TTestcam::setFrameFolder(std::filesystem::absolute(args[1]).string());
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args.size() > 2 || args[0].rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: vx-measure [--frames FOLDER] PROTOCOL [ARCHIVE]\n");
        return 2;
    }
    const std::string archive = args.size() == 2 ? args[1] : "exp.tar";
    int status = 1;
    try {
        verdilux::initApplication();
        status = measure(args[0], std::filesystem::absolute(archive).string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vx-measure: %s\n", e.what());
    }
    verdilux::exitApplication();
    return status;
}
