// The camera's named variables under its device node "verdilux": light
// switches and intensities, gain settings, the live frame, and the groups of
// optional equipment ("xy", "axio", "zeiss", "extra", "fast"), which the
// adaptor attaches only when the current mode has that equipment. Other
// parts reach them by dotted name ("verdilux.shutter",
// "verdilux.xy.door") or through the index accessors.
#pragma once

#include <cstdint>
#include <string>

#include "config/dynvar.h"
#include "config/typed_vars.h"

namespace ko {

// An integer variable with a kind text ("Flash", "Actinic").
class TIntVarEx : public TIntVar {
public:
    TIntVarEx() = default;
    std::string kind;
};

}  // namespace ko

namespace verdilux {

class TFastVar : public ko::TDynVar {
public:
    explicit TFastVar(const std::string& name);
    ~TFastVar() override;
    ko::TIntVar shutter{"shutter", 1, 1000000};
    ko::TIntVar sensitivity{"sensitivity", 0, 1023};
};

struct XYVar {
    XYVar();
    ~XYVar();
    ko::TDynVar node{"xy"};
    ko::TIntVar x{"x", 0, 100};
    ko::TIntVar y{"y", 0, 100};
    ko::TIntVar z{"z", 0, 2};
    ko::TBoolVar door{"door"};
    ko::TBoolVar initRun{"InitRun"};
    ko::TBoolVar manual{"Manual"};
};

struct AxioVar {
    AxioVar();
    ~AxioVar();
    ko::TDynVar node{"axio"};
    ko::TIntVar x{"x", -20000, 60000};
    ko::TIntVar y{"y", 0, 54000};
    ko::TIntVar z{"z", 0, 240000};
    ko::TIntVar fieldDiaph{"FieldDiaph", 1, 420};
    ko::TIntVar lampIntens{"LampIntens", 1, 1024};
    ko::TIntVar transFiled{"TransFiled", 1, 1024};
    ko::TBoolVar reflShutter{"ReflShutter"};
    ko::TBoolVar sidePort{"SidePort"};
    ko::TBoolVar tvTube{"TVTube"};
    ko::TIntVar extFilter{"ExtFilter", 1, 8};
    ko::TIntVar reflectorTurret{"ReflectorTurret", 1, 10};
    static constexpr int CHILDREN = 11;
    ko::TDynVar* child(int index);
};

struct ZeissVar {
    ZeissVar();
    ~ZeissVar();
    ko::TDynVar node{"zeiss"};
    ko::TIntVar x{"x", 0, 76000};
    ko::TIntVar y{"y", 0, 50000};
    ko::TIntVar z{"z", 0, 958291};
    ko::TBoolVar lampPower{"lamp_power"};
    ko::TBoolVar lamp3200K{"lamp_3200K"};
    ko::TBoolVar lampFlmode{"lamp_flmode"};
    ko::TIntVar lamp{"lamp", 0, 255};
    ko::TIntVar tubeMirror{"tube_mirror", 1, 2};
    ko::TIntVar tubePrism{"tube_prism", 1, 3};
    ko::TIntVar reflectorTurret{"reflector_turret", 1, 8};
    ko::TIntVar filter{"filter", 1, 8};
    static constexpr int CHILDREN = 11;
    ko::TDynVar* child(int index);
};

// Ten extra lights: "light_0".."light_9" (kinds "Flash" for 0-4, "Actinic"
// for 5-9) with their switches "light_on_0".."light_on_9".
struct ExtraVar {
    ExtraVar();
    ~ExtraVar();
    static constexpr int COUNT = 10;
    ko::TDynVar node{"extra"};
    ko::TIntVarEx light[COUNT];
    ko::TBoolVar lightOn[COUNT];
    // The switches as the light unit takes them ('C' 'E' high low): lights
    // 5-9 in the low five bits of high, lights 0-4 in those of low.
    void switchMasks(uint8_t& high, uint8_t& low) const;
};

class TVerdiluxVar : public virtual ko::TBase {
public:
    // Builds the variables and attaches the plain ones under the device node.
    explicit TVerdiluxVar(ko::TDynVar* parent);
    ~TVerdiluxVar() override;

    ko::TBoolVar flash_on{"flash_on"};
    ko::TBoolVar actinic_on{"actinic_on"};
    ko::TBoolVar super_on{"super_on"};
    ko::TIntVar sensitivity{"sensitivity", 0, 1023};
    ko::TIntVar actinic{"actinic", 0, 1023};
    ko::TIntVar super{"super", 0, 1023};
    ko::TIntVar shutter{"shutter", 0, 12};
    ko::TListVar filter{"filter"};
    ko::TFrameVar frame{"frame"};
    ko::TDynVar unknown{"unknown"};
    ko::TBoolVar switches[6] = {ko::TBoolVar("switch0"), ko::TBoolVar("switch1"), ko::TBoolVar("switch2"),
                                ko::TBoolVar("switch3"), ko::TBoolVar("switch4"), ko::TBoolVar("switch5")};
    ko::TIntVar tracks[6] = {ko::TIntVar("track0", 0, 1023), ko::TIntVar("track1", 0, 1023),
                             ko::TIntVar("track2", 0, 1023), ko::TIntVar("track3", 0, 1023),
                             ko::TIntVar("track4", 0, 1023), ko::TIntVar("track5", 0, 1023)};
    ko::TIntVar cds_gain{"cds_gain", 0, 63};
    ko::TIntVar clamp{"clamp", 0, 255};
    XYVar xy;
    AxioVar axio;
    ZeissVar zeiss;
    ExtraVar extra;
    ko::TBoolVar detected{"detected"};
    ko::TFloatVar ps{"ps"};
    TFastVar fast{"fast"};
    ko::TIntVar timeStep{"time-step", 0, 100000};

    // Switches: flash_on, actinic_on, super_on, switch0..switch5.
    ko::TBoolVar* getSwitch(int index);
    static int switchCount() { return 9; }
    // Lights: actinic, super, track0..track5.
    ko::TIntVar* getLight(int index);
    static int lightCount() { return 8; }
    // First light whose caption is exactly the text, else null.
    ko::TIntVar* findLight(const std::string& caption);
    // First switch whose tag is the channel, else null.
    ko::TBoolVar* findSwitch(int channel);
    // Event 3 on the device node, so watchers re-read everything below it.
    void refreshAll();
    ko::TDynVar* deviceNode();

private:
    ko::TDynVar* m_parent;
};

}  // namespace verdilux
