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

#include "app/startup.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/stream.h"
#include "devices/device.h"
#include "devices/own/testcam.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"

namespace {

// No one to ask on a console: errors go to the error output.
struct TConsoleDialogs : verdilux::TExperimentDialogs {
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& text) override { std::fprintf(stderr, "vx-measure: %s\n", text.c_str()); }
};

int measure(const std::string& protocolPath, const std::string& archive) {
    verdilux::TVerdilux* camera = verdilux::GetVerdilux();
    if (!camera) {
        std::fprintf(stderr, "vx-measure: no camera\n");
        return 1;
    }
    // the protocol includes the lights of the camera's current mode
    camera->writeLightInc();
    verdilux::TProtocolData protocol;
    protocol.setSource(ko::fileToString(protocolPath));
    verdilux::TExperiment* exp = verdilux::GetExperiment();
    TConsoleDialogs dialogs;
    exp->setDialogs(&dialogs);
    // the frames' pixel aspect comes from the camera's resolution
    ko::CAMERA_RESOLUTION resolution;
    if (camera->getResolution(-1, resolution)) exp->document.setResolution(resolution);
    // The experiment keeps the protocol it is measured with, stored when the
    // measurement starts (as the protocol page does), so the camera finds
    // the protocol's hidden variables there and records them as constants.
    verdilux::TCameraCallback protocolPage;
    protocolPage.onMeasureStart = [&] { exp->document.Protocol.setProtocol(protocol); };
    camera->addCallback(&protocolPage);
    const int started = camera->getMeasure().start(&protocol, &exp->document);
    if (started == 0) camera->getMeasure().wait();
    camera->removeCallback(&protocolPage);
    if (started != 0) {
        std::fprintf(stderr, "vx-measure: the measurement did not start (%d): %s\n", started,
                     camera->getErrorText().c_str());
        return 1;
    }
    if (exp->isEmpty()) {
        std::fprintf(stderr, "vx-measure: the measurement recorded nothing: %s\n", camera->getErrorText().c_str());
        exp->setDialogs(nullptr);
        return 1;
    }
    exp->setFileName(archive);
    const bool saved = exp->save();
    exp->setDialogs(nullptr);
    if (!saved) return 1;
    std::printf("%s: %d frames, %d events\n", archive.c_str(), exp->document.Frames.count(),
                exp->document.Events.count());
    return 0;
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
