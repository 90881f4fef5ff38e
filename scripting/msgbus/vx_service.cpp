#include "scripting/msgbus/vx_service.h"

#include <cstdio>

namespace msgbus {

const char* const TVxService::kSwitchVars[kSwitchCount] = {
    "verdilux.flash_on",         "verdilux.actinic_on",       "verdilux.super_on",
    "verdilux.unknown.switch0",  "verdilux.unknown.switch1",  "verdilux.unknown.switch2",
    "verdilux.unknown.switch3",  "verdilux.unknown.switch4",  "verdilux.unknown.switch5",
};

const char* const TVxService::kTrackVars[kTrackCount] = {
    "verdilux.actinic",         "verdilux.super",           "verdilux.unknown.track0", "verdilux.unknown.track1",
    "verdilux.unknown.track2",  "verdilux.unknown.track3",  "verdilux.unknown.track4", "verdilux.unknown.track5",
};

namespace {

// The variable of that name when it is still the one bound.
template <class V>
bool stillInTree(const char* name, V* variable) {
    ko::TNamed* root = var::root();
    return variable && ko::hasVar(root, name) && root->find(name) == variable;
}

// Builds the property for an existing variable, takes its value and enabled
// flag and binds it.
template <class P, class V>
std::unique_ptr<P> makeBound(TMsgService& service, const char* var, const std::string& name) {
    ko::TNamed* root = var::root();
    if (!ko::hasVar(root, var)) return nullptr;
    auto* variable = ko::checkedCast<V>(static_cast<ko::TBase*>(ko::getVar(root, var)));
    auto property = std::make_unique<P>(service, name, variable->getCaption());
    property->set(variable->getValue());
    property->Enabled->set(variable->isEnabled());
    property->bind(variable);
    return property;
}

}  // namespace

TVxService::TVxService(TMsgServer& server) : TMsgService(server, kVxServiceId, "VerdiLux") {
    for (TMsgProperty* p : std::initializer_list<TMsgProperty*>{&Ready, &Protocol, &Script, &Status, &Percent,
                                                                 &DeviceName, &Version, &PlantID, &DiscSize,
                                                                 &DiscFree, &TarName, &CloudPath, &Mask})
        properties().add(p);
}

TVxService::~TVxService() {
    for (int i = 0; i < kSwitchCount; ++i)
        if (auto& p = m_switches[size_t(i)]) {
            if (stillInTree(kSwitchVars[i], p->bound())) p->bind(nullptr);
            p.reset();
        }
    for (int i = 0; i < kTrackCount; ++i)
        if (auto& p = m_tracks[size_t(i)]) {
            if (stillInTree(kTrackVars[i], p->bound())) p->bind(nullptr);
            p.reset();
        }
    // the variable outlives the service: it must not call a service that is gone
    if (stillInTree(kHeightVar, m_height)) bindHeight(nullptr);
}

void TVxService::initVxFunctions(const TVxFunctions& functions) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_functionsGiven) throw Exception("Multiple call function initVxFunctions");
        m_functionsGiven = true;
        m_functions = functions;
    }
    buildBindings();
}

void TVxService::buildBindings() {
    char name[32];
    for (int i = 0; i < kSwitchCount; ++i) {
        std::snprintf(name, sizeof name, "Switch%d", i);
        m_switches[size_t(i)] = makeBound<TSwitchProp, ko::TDVar<bool>>(*this, kSwitchVars[i], name);
    }
    for (int i = 0; i < kTrackCount; ++i) {
        std::snprintf(name, sizeof name, "Track%d", i);
        m_tracks[size_t(i)] = makeBound<TTrackProp, ko::TDVar<int>>(*this, kTrackVars[i], name);
    }
    ko::TDVar<int>* height = ko::getIntVar(kHeightVar);
    bindHeight(height);
    Height.set(height->getValue());
}

void TVxService::bindHeight(ko::TDVar<int>* variable) {
    const ko::TVarChange handler(this, &TVxService::onHeightChange);
    if (variable) {
        variable->subscribe(handler);
        Height.setChange([variable](const int32_t& value) { variable->set(value); });
    } else {
        if (m_height) m_height->unsubscribe(handler);
        Height.setChange(nullptr);
    }
    m_height = variable;
}

void TVxService::onHeightChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED && m_height) Height.set(m_height->getValue());
}

}  // namespace msgbus
