// vx-measure: runs a protocol on the camera and saves the experiment.
//   vx-measure [--frames FOLDER] [--area MASK]... [--definitions FILE]
//              PROTOCOL [ARCHIVE]
// The camera is the one the device manager finds; without camera hardware
// that is the simulated camera, which plays back the frame files of its
// "testcam" folder, or of FOLDER (vx-framegen writes them). Each MASK (a
// disc mask of vx-framegen) becomes an area named after its file, FILE
// gives the Numerix definitions; the analysis runs before the save, so the
// archive holds its results and export tables. Prints where the archive is
// (default exp.tar in the current folder).
//
// What the user gives is checked before the camera search and the
// measurement: the protocol, masks and definitions can be read, the frame
// folder holds frame files, and the archive can be created where it goes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/startup.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/visible_text.h"
#include "devices/device.h"
#include "devices/own/testcam.h"
#include "devices/verdilux.h"
#include "tools/common/tool_checks.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: vx-measure [--frames FOLDER] [--area MASK]... [--definitions FILE] PROTOCOL [ARCHIVE]\n"
    "  runs PROTOCOL on the camera and saves the experiment to ARCHIVE (default exp.tar)\n"
    "  --frames FOLDER      frame files the simulated camera plays (vx-framegen writes them)\n"
    "  --area MASK          an area from a mask file, named after the file (repeatable)\n"
    "  --definitions FILE   the Numerix definitions of the parameters (e.g. protocols/fvfm.nmx)\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool fail(const std::string& text) {
    ko::tellConsole("vx-measure: %s\n", text.c_str());
    return false;
}

// The simulated camera plays 0.dumm, 1.dumm, ... of the folder, starting
// again at 0.dumm; without 0.dumm it would record random pixels.
bool frameFolderHoldsFrames(const std::string& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return fail("the frame folder " + folder + " does not exist");
    if (!fs::is_directory(folder, ec)) return fail("the frame folder " + folder + " is no folder");
    if (!fs::is_regular_file(fs::path(folder) / "0.dumm", ec))
        return fail("the frame folder " + folder +
                    " holds no frame files (0.dumm, 1.dumm, ...; vx-framegen writes them)");
    return true;
}

int measure(const std::string& protocolPath, const std::string& archive, const verdilux::TConsoleAnalysis& analysis) {
    verdilux::TVerdilux* camera = verdilux::GetVerdilux();
    if (!camera) {
        ko::tellConsole("vx-measure: no camera\n");
        return 1;
    }
    return verdilux::runConsoleMeasurement("vx-measure", camera, protocolPath, archive, analysis);
}

}  // namespace

int main(int argc, char** argv) {
    // before any thread is made, so that each one leaves the end signals
    // to the thread that takes them
    verdilux::catchConsoleEndSignals("vx-measure");
    std::string frames;
    bool framesGiven = false;
    verdilux::TConsoleAnalysis analysis;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool valued = a == "--frames" || a == "--area" || a == "--definitions";
        if (valued) {
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (a == "--frames") {
                frames = value;
                framesGiven = true;
            } else if (a == "--area") {
                analysis.masks.push_back(value);
            } else {
                analysis.definitions = value;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            ko::tellConsole("vx-measure: unknown option %s\n", a.c_str());
            return usage();
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty() || rest.size() > 2) return usage();

    // everything the user named, before the camera search and the measurement
    std::string source;
    if (!verdilux::readProtocolFile("vx-measure", rest[0], source)) return 1;
    if (framesGiven && !frameFolderHoldsFrames(frames)) return 1;
    std::string archive;
    if (!tools::archiveCanBeCreated("vx-measure", rest.size() == 2 ? rest[1] : "exp.tar", archive)) return 1;
    for (const std::string& mask : analysis.masks) {
        std::string bytes;
        if (!verdilux::readUserFile("vx-measure", "mask", mask, bytes)) return 1;
    }
    if (!analysis.definitions.empty()) {
        std::string bytes;
        if (!verdilux::readUserFile("vx-measure", "definitions file", analysis.definitions, bytes)) return 1;
    }
    if (framesGiven) verdilux::TTestcam::setFrameFolder(fs::absolute(frames).string());

    int status = 1;
    try {
        verdilux::initApplication();
        status = measure(rest[0], archive, analysis);
    } catch (const std::exception& e) {
        ko::tellConsole("vx-measure: %s\n",
                        verdilux::consoleReason(e.what(), "the start or the measurement failed by an error that gave no "
                                                          "reason").c_str());
        ko::Logger("vx-measure").error("%s", e.what());
    }
    // a run whose settings could not be saved did not end well
    const std::string unsaved = verdilux::exitApplication(verdilux::lastConsoleLook);
    if (!unsaved.empty()) {
        ko::tellConsole("vx-measure: %s\n", verdilux::consoleText(unsaved).c_str());
        if (status == 0) status = 1;
    }
    return status;
}
