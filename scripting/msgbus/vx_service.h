// The product service "VerdiLux" (service 1): the instrument's state as
// properties that clients read, set and receive when they change. The main
// window writes "Busy", "Status", "Percent" and the tar name; the disk
// properties follow the data disk. The functions the main window hands over
// are kept for the service's remote calls.
#pragma once

#include "scripting/msgbus/msg_server.h"
#include "scripting/msgbus/service.h"

namespace msgbus {

class TVxService : public TMsgService {
public:
    explicit TVxService(TMsgServer& server);

    // Takes the main window's functions once; a second call raises
    // "Multiple call function initVxFunctions".
    void initVxFunctions(const TVxFunctions& functions);
    const TVxFunctions& functions() const { return m_functions; }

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
    TVxFunctions m_functions;
    bool m_functionsGiven = false;
    std::mutex m_lock;
};

}  // namespace msgbus
