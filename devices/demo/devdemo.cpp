// devdemo: the device framework without hardware, on the console. Detects
// the devices as the program does at start-up, lists the camera's variables
// in their order, switches the camera's modes, shows the flash/shutter
// interlock and the super light going off by itself, and keeps the camera's
// settings for the next start.
//
//   devdemo                 everything above
//   devdemo --gain N        also sets the CDS gain to N before it ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/sync.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"

using namespace verdilux;

namespace {

std::string valueOf(ko::TDynVar* v) {
    if (auto* i = dynamic_cast<ko::TIntVar*>(v)) return std::to_string(i->getValue());
    if (auto* b = dynamic_cast<ko::TBoolVar*>(v)) return b->getValue() ? "true" : "false";
    if (auto* f = dynamic_cast<ko::TFloatVar*>(v)) return ko::floatToStr(f->getValue());
    return "";
}

void list(ko::TDynVar* node, int depth) {
    for (int i = 0; i < node->count(); ++i) {
        ko::TDynVar* v = ko::getVarAt(node, i);
        std::string path = v->getPath();
        if (path.rfind("root.", 0) == 0) path.erase(0, 5);
        std::printf("%*s%s = %s [%s]%s\n", 2 * depth, "", path.c_str(), valueOf(v).c_str(),
                    v->getCaption().c_str(), v->isEnabled() ? "" : " (disabled)");
        list(v, depth + 1);
    }
}

// Serves the main-thread queue for that long (the timer's ticks come through it).
void serve(int ms) {
    for (int waited = 0; waited < ms; waited += 50) ko::pumpSyncRequests(50);
}

}  // namespace

int main(int argc, char** argv) {
    int gain = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gain") == 0 && i + 1 < argc) gain = std::atoi(argv[++i]);
    ko::setNumericLocale();
    ko::setProgramBaseName("Verdilux7");
    ko::initSync();
    ko::TFactories::instance();
    var::createRoot();
    ko::registerFrameClasses();
    registerConfigClasses();
    registerDeviceClasses();
    registerProtocolClasses();
    folders().createFolders();

    TDeviceManager* manager = GetDeviceManager();
    std::printf("devices:");
    for (const auto& [name, device] : manager->getDevices().devices()) std::printf(" %s", name.c_str());
    std::printf("\n");
    std::printf("rgbcam: %s\n", GetRgbCam() ? "present" : "none");
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) {
        std::printf("no camera\n");
        return 1;
    }
    TDeviceInfo info;
    if (camera->getMode(-2, info))
        std::printf("camera: %s, mode %d \"%s\" (%d) of %zu\n", camera->getDeviceName().c_str(), camera->getModeIndex(),
                    info.getName().c_str(), info.getID(), camera->getModes().size());
    std::printf("variables:\n");
    list(camera->getNode(), 1);

    for (int mode : {1, 0}) {
        if (mode >= int(camera->getModes().size())) continue;
        camera->setMode(mode);
        std::printf("mode %d: verdilux.xy %s\n", mode, ko::hasVar(var::root(), "verdilux.xy") ? "present" : "absent");
    }

    TVerdiluxVar& v = camera->getVars();
    v.shutter.set(5);
    v.flash_on.set(true);
    std::printf("shutter %d (%s): flash_on %s\n", v.shutter.getValue(), v.shutter.asText(0).c_str(),
                v.flash_on.getValue() ? "on" : "off");
    v.shutter.set(1);
    v.flash_on.set(true);
    std::printf("shutter %d: flash_on %s\n", v.shutter.getValue(), v.flash_on.getValue() ? "on" : "off");
    v.shutter.set(5);
    std::printf("flash on, shutter 5 asked: shutter %d\n", v.shutter.getValue());
    v.flash_on.set(false);

    v.super_on.set(true);
    std::printf("super_on %s\n", v.super_on.getValue() ? "on" : "off");
    serve(2300);
    std::printf("after 2 s: super_on %s\n", v.super_on.getValue() ? "on" : "off");

    std::printf("settings: cds_gain %d\n", v.cds_gain.getValue());
    if (gain >= 0) v.cds_gain.set(gain);

    ko::shutdownFactories();
    var::destroyRoot();
    ko::freeFactories();
    ko::doneSync();
    ko::freeLoggers();
    return 0;
}
