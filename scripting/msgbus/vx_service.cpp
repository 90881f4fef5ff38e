#include "scripting/msgbus/vx_service.h"

namespace msgbus {

TVxService::TVxService(TMsgServer& server) : TMsgService(server, kVxServiceId, "VerdiLux") {
    for (TMsgProperty* p : std::initializer_list<TMsgProperty*>{&Ready, &Protocol, &Script, &Status, &Percent,
                                                                 &DeviceName, &Version, &PlantID, &DiscSize,
                                                                 &DiscFree, &TarName, &CloudPath, &Mask})
        properties().add(p);
}

void TVxService::initVxFunctions(const TVxFunctions& functions) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_functionsGiven) throw Exception("Multiple call function initVxFunctions");
    m_functionsGiven = true;
    m_functions = functions;
}

}  // namespace msgbus
