// vx-netcam: finds a network camera, runs a protocol on it and saves the
// experiment.
//   vx-netcam [--adapter ADDRESS/MASK]... [--port N] [--address A] [--mode M]
//             PROTOCOL [ARCHIVE]
// Without --adapter the machine's networks are searched. --port is the
// camera's port (4000), --address keeps only the camera at that dotted
// address, --mode is the measuring mode (0 video, 1 snapshot, 2 trigger).
// Prints the cameras that answered, the camera taken, and where the archive
// is (default exp.tar in the current folder) with its frame and event counts;
// what a camera says of itself (its name, its answer to the search) is shown
// as every console message shows outside text (base/visible_text.h). A
// camera that answers the search but does not open is named with the
// reason its open gave.
//
// The numbers, the protocol file and the archive's place are checked before
// the camera search and the measurement, so a mistake never costs a
// measurement.
#include <arpa/inet.h>

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/console.h"
#include "app/startup.h"
#include "base/platform.h"
#include "base/visible_text.h"
#include "config/typed_vars.h"
#include "devices/device.h"
#include "devices/own/netcam/netcam.h"
#include "devices/own/netcam/netcam_adaptor.h"
#include "tools/common/tool_checks.h"

namespace {

const char* const kUsage =
    "usage: vx-netcam [--adapter ADDRESS/MASK]... [--port N] [--address A] [--mode M] PROTOCOL [ARCHIVE]\n"
    "  finds the network camera, runs PROTOCOL on it and saves the experiment to ARCHIVE (default exp.tar)\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A number of an option, or the message that says what it may be and the usage.
bool optionNumber(const std::string& option, const char* text, int32_t minimum, int32_t maximum, const char* what,
                  int32_t& value) {
    if (tools::wholeNumber(text, minimum, maximum, value)) return true;
    ko::tellConsole("vx-netcam: %s %s is no %s\n", option.c_str(), ko::quotedText(text).c_str(), what);
    return false;
}

// Why the value of --adapter is not one network ("" when it is), in the
// words of the message "--adapter VALUE is no network: WHY".
std::string adapterRefusal(const std::string& text, std::vector<netcam::TAdapter>& given) {
    std::vector<std::string> bad;
    given = netcam::parseNetworks(text, &bad);
    const char* form = "ADDRESS/MASK in dotted IPv4, e.g. 192.168.1.10/255.255.255.0";
    if (!bad.empty()) {
        const std::string& entry = bad.front();
        const size_t slash = entry.find('/');
        in_addr address{};
        if (slash == std::string::npos)
            return entry == text ? std::string("give ") + form : ko::quotedText(entry) + " is no " + form;
        if (::inet_pton(AF_INET, entry.substr(0, slash).c_str(), &address) != 1)
            return ko::quotedText(entry.substr(0, slash)) + " is no dotted IPv4 address; give " + form;
        return ko::quotedText(entry.substr(slash + 1)) + " is no dotted IPv4 mask; give " + form;
    }
    if (given.empty()) return std::string("it is empty; give ") + form;
    if (given.size() > 1) return "it names " + std::to_string(given.size()) + " networks; give each its own --adapter";
    return "";
}

int measure(int mode, const std::string& protocolPath, const std::string& archive) {
    auto* camera = dynamic_cast<netcam::TNetcam*>(verdilux::GetVerdilux());
    if (!camera) {
        // a camera that answered the search but did not open says why
        bool told = false;
        for (const verdilux::TLeftOutDevice& d : verdilux::GetDeviceManager()->getLeftOut()) {
            if (d.className != ko::typeName(typeid(netcam::TNetcam))) continue;
            // the camera's open names itself before every reason it gives
            const std::string own = "TNetcam::run: ";
            const std::string reason = d.reason.rfind(own, 0) == 0 ? d.reason.substr(own.size()) : d.reason;
            ko::tellConsole("vx-netcam: no network camera: %s answered the search but did not open: %s\n",
                            d.where.empty() ? "a camera" : d.where.c_str(),
                            verdilux::consoleReason(reason, "its open failed without a reason").c_str());
            told = true;
        }
        if (!told) ko::tellConsole("vx-netcam: no network camera\n");
        return 1;
    }
    const uint32_t address = camera->getAddress();
    // the name is the camera's own text: a terminal must not obey it
    std::printf("camera: %s at %s\n", ko::quotedText(camera->getDeviceName()).c_str(),
                netcam::ipv4ToString(reinterpret_cast<const unsigned char*>(&address)).c_str());
    ko::getIntVar("cfg.options.measuring-mode")->set(mode);
    if (netcam::measuringMode() != mode) {
        ko::tellConsole("vx-netcam: the camera does not offer measuring mode %d\n", mode);
        return 1;
    }
    return verdilux::runConsoleMeasurement("vx-netcam", camera, protocolPath, archive);
}

}  // namespace

int main(int argc, char** argv) {
    // before any thread is made, so that each one leaves the end signals
    // to the thread that takes them
    verdilux::catchConsoleEndSignals("vx-netcam");
    std::vector<netcam::TAdapter> adapters;
    netcam::TDiscoveryOptions options;
    int32_t mode = 0;
    const std::string modes = "measuring mode; the modes are " + netcam::measuringModesText();
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--adapter" && more) {
            std::vector<netcam::TAdapter> given;
            const std::string text = argv[++i];
            if (const std::string why = adapterRefusal(text, given); !why.empty()) {
                ko::tellConsole("vx-netcam: --adapter %s is no network: %s\n", ko::quotedText(text).c_str(),
                                why.c_str());
                return usage();
            }
            adapters.push_back(given[0]);
        } else if (a == "--port" && more) {
            int32_t port = 0;
            if (!optionNumber(a, argv[++i], 1, 65535, "port (1 to 65535)", port)) return usage();
            options.port = port;
        } else if (a == "--address" && more) {
            options.filter = argv[++i];
        } else if (a == "--mode" && more) {
            if (!optionNumber(a, argv[++i], 0, 2, modes.c_str(), mode)) return usage();
        } else if (a.size() > 1 && a[0] == '-') {
            if (a != "--adapter" && a != "--port" && a != "--address" && a != "--mode")
                ko::tellConsole("vx-netcam: unknown option %s\n", a.c_str());
            return usage();
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty() || rest.size() > 2) return usage();
    // before the search: a camera's dark-adapted sample is not spent on a
    // run that cannot be read or saved
    std::string source;
    if (!verdilux::readProtocolFile("vx-netcam", rest[0], source)) return 1;
    std::string archive;
    if (!tools::archiveCanBeCreated("vx-netcam", rest.size() == 2 ? rest[1] : "exp.tar", archive)) return 1;
    netcam::Adapters list(adapters);
    if (adapters.empty() && !list.load()) {
        ko::tellConsole("vx-netcam: the machine's networks cannot be listed\n");
        return 1;
    }
    for (const netcam::TAdapter& a : list.list())
        std::printf("network: %s %s/%s\n", ko::quotedText(a.name).c_str(), a.address.c_str(), a.mask.c_str());
    // answers come back to any free port: the demo may run beside a program
    // that holds the camera port
    options.localPort = 0;
    netcam::TNetcam::setChooser([](const std::vector<std::string>& rows) {
        // each row holds the texts of a camera's answer datagram
        for (const std::string& r : rows) std::printf("answer: %s\n", ko::quotedText(r).c_str());
        return 0;
    });
    netcam::TNetcam::setDiscovery(list, options);
    int status = 1;
    try {
        verdilux::initApplication();
        status = measure(mode, rest[0], archive);
    } catch (const std::exception& e) {
        ko::tellConsole("vx-netcam: %s\n",
                        verdilux::consoleReason(e.what(), "the start or the measurement failed by an error that gave no "
                                                          "reason").c_str());
    }
    // a run whose settings could not be saved did not end well
    const std::string unsaved = verdilux::exitApplication(verdilux::lastConsoleLook);
    if (!unsaved.empty()) {
        ko::tellConsole("vx-netcam: %s\n", verdilux::consoleText(unsaved).c_str());
        if (status == 0) status = 1;
    }
    return status;
}
