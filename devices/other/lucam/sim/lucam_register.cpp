// The LuCam cameras' start-up row: the simulated SDK registered as a driver,
// the driver the settings name installed, the detect functions set.
#include <cstdlib>
#include <sstream>

#include "config/registry.h"
#include "devices/device.h"
#include "devices/other/lucam/lucam.h"
#include "devices/other/lucam/tlucam.h"
#include "devices/other/lucam/sim/lucam_sim.h"

namespace ko {

namespace {
// The models of the simulated cameras the setting "Lucam"/"Cameras" lists.
std::vector<uint32_t> simulatedModels() {
    const std::string text = verdilux::TRegIniFile().ReadString("Lucam", "Cameras", "");
    std::vector<uint32_t> models;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',') && models.size() < size_t(lucam::TLucam::MAX_CAMERAS)) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        if (end != item.c_str() && v > 0 && v < 100000) models.push_back(uint32_t(v));
    }
    if (models.empty()) models.push_back(lucam::MODEL_MEASURING);
    return models;
}
}  // namespace

void registerLucamClasses() {
    lucam::registerDriver("simulator", [] { return std::make_unique<lucam::TSimSdk>(simulatedModels()); });
    lucam::selectDriver();
    lucam::installDetectFunctions();
}

}  // namespace ko
