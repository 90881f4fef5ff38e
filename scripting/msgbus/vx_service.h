// The product service "VerdiLux" (service 1): the instrument's state as
// properties that clients read, set and receive when they change. The main
// window writes "Busy", "Status", "Percent" and the tar name; the disk
// properties follow the data disk. The functions the main window hands over
// are kept for the service's remote calls.
#pragma once

#include <array>
#include <memory>

#include "config/typed_vars.h"
#include "scripting/msgbus/bound_props.h"
#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/service.h"

namespace msgbus {

class TVxService : public TMsgService {
public:
    explicit TVxService(TMsgServer& server);
    // Unbinds the switches, tracks and "Height" from the variables that
    // are still in the tree.
    ~TVxService() override;

    // Main thread. Takes the main window's functions once (a second call
    // raises "Multiple call function initVxFunctions" and changes nothing),
    // then builds a switch or track property for each light variable the
    // camera has and binds "Height" to "cfg.experiment.objective-height"
    // (missing, that raises; the switches and tracks stay).
    void initVxFunctions(const TVxFunctions& functions);
    const TVxFunctions& functions() const { return m_functions; }

    // The light variables, by the number in the property's name.
    static constexpr int kSwitchCount = 9;
    static constexpr int kTrackCount = 8;
    static const char* const kSwitchVars[kSwitchCount];
    static const char* const kTrackVars[kTrackCount];
    static constexpr const char* kHeightVar = "cfg.experiment.objective-height";

    // The switch or track of that number; none when the camera lacks its variable.
    TSwitchProp* switchProp(int index) const { return m_switches.at(size_t(index)).get(); }
    TTrackProp* trackProp(int index) const { return m_tracks.at(size_t(index)).get(); }

    // "Height" follows the variable both ways; none undoes the binding.
    void bindHeight(ko::TDVar<int>* variable);
    void onHeightChange(uint8_t code, void* data);

    // These three add themselves first, so they follow "Busy" in the list.
    TDIntProp Height{*this, "Height"};
    TDIntProp Shutter{*this, "Shutter"};
    TDIntProp Sensitivity{*this, "Sensitivity"};

    TBoolProp Ready{*this, "Ready", true};
    TTextProp Protocol{*this, "Protocol"};
    TTextProp Script{*this, "Script"};
    TIntProp Status{*this, "Status", 0};
    TIntProp Percent{*this, "Percent", 0};
    TStringProp DeviceName{*this, "DeviceName"};
    TStringProp Version{*this, "Version"};
    TStringProp PlantID{*this, "PlantID", "EMPTY"};
    TIntProp DiscSize{*this, "DiscSize", 0};  // MiB
    TIntProp DiscFree{*this, "DiscFree", 0};  // MiB free to the program
    TStringProp TarName{*this, "TarName"};
    TStringProp CloudPath{*this, "CloudPath"};
    TTextProp Mask{*this, "Mask"};

private:
    void buildBindings();

    std::array<std::unique_ptr<TSwitchProp>, kSwitchCount> m_switches;
    std::array<std::unique_ptr<TTrackProp>, kTrackCount> m_tracks;
    ko::TDVar<int>* m_height = nullptr;
    TVxFunctions m_functions;
    bool m_functionsGiven = false;
    std::mutex m_lock;
};

}  // namespace msgbus
