/*
 * Builds the camera's tree of variables and takes it apart again. Constructors hang member
 * variables under a node with their captions, and destructors clear those parent links while both
 * ends still exist, because the tree only refers to its nodes. The plain variables go directly
 * under the device node, while the equipment groups fill their own node, which stays without a
 * parent until it is attached from outside. Index accessors then give switches and lights one
 * fixed numbering, on which the searches by caption and channel are built.
 */
#include "devices/verdilux_var.h"

namespace verdilux {

namespace {

// With a null caption the variable keeps the caption it already has.
void attach(ko::TDynVar& child, ko::TDynVar& parent, const char* caption = nullptr) {
    if (caption) child.setCaption(caption);
    child.setParent(&parent);
}

}  // namespace

// Unlike the other groups, this one is itself the node, so its children take `this` as parent.
TFastVar::TFastVar(const std::string& name) : ko::TDynVar(name) {
    shutter.setParent(this);
    shutter.setEnabled(true);
    sensitivity.setParent(this);
    sensitivity.setEnabled(true);
}

// The children are members and die before the TDynVar base, so they must leave while the base is
// still whole.
TFastVar::~TFastVar() {
    shutter.setParent(nullptr);
    sensitivity.setParent(nullptr);
    setParent(nullptr);
}

XYVar::XYVar() {
    attach(x, node, "X");
    attach(y, node, "Y");
    attach(z, node, "Z");
    attach(door, node, "Door");
    attach(initRun, node, "Init Run");
    attach(manual, node, "Manual");
}

XYVar::~XYVar() {
    // The casts give the braced list one element type; with mixed pointer types the loop would not
    // compile.
    for (ko::TDynVar* v : {(ko::TDynVar*)&x, (ko::TDynVar*)&y, (ko::TDynVar*)&z, (ko::TDynVar*)&door,
                           (ko::TDynVar*)&initRun, (ko::TDynVar*)&manual})
        v->setParent(nullptr);
    node.setParent(nullptr);
}

// Captions pair with `child()` purely by position: index 3 gives "RefFieldDiaph" to `fieldDiaph`.
// Reordering one list means reordering the other.
AxioVar::AxioVar() {
    const char* captions[CHILDREN] = {"X",          "Y",           "Z",        "RefFieldDiaph",   "LampHALIntens",
                                      "TransFieldDiaph", "ReflShutter", "SidePort", "2TV tube", "External Filter",
                                      "Reflector"};
    for (int i = 0; i < CHILDREN; ++i) attach(*child(i), node, captions[i]);
    reflShutter.set(true);
    sidePort.set(true);
}

AxioVar::~AxioVar() {
    for (int i = 0; i < CHILDREN; ++i) child(i)->setParent(nullptr);
    node.setParent(nullptr);
}

// An index outside 0 to 10 gives null.
ko::TDynVar* AxioVar::child(int index) {
    ko::TDynVar* all[CHILDREN] = {&x,           &y,          &z,      &fieldDiaph, &lampIntens,    &transFiled,
                                  &reflShutter, &sidePort,   &tvTube, &extFilter,  &reflectorTurret};
    return index >= 0 && index < CHILDREN ? all[index] : nullptr;
}

// As in AxioVar, captions follow the order of `child()`: index 6 gives "Lamp" to `lamp`, the 0 to
// 255 value, not to one of the three lamp switches.
ZeissVar::ZeissVar() {
    const char* captions[CHILDREN] = {"X",    "Y",           "Z",          "Power",            "3200K",          "FL mode",
                                      "Lamp", "Tube Mirror", "Tube Prism", "Reflector Turret", "External Filter"};
    for (int i = 0; i < CHILDREN; ++i) attach(*child(i), node, captions[i]);
}

ZeissVar::~ZeissVar() {
    for (int i = 0; i < CHILDREN; ++i) child(i)->setParent(nullptr);
    node.setParent(nullptr);
}

ko::TDynVar* ZeissVar::child(int index) {
    ko::TDynVar* all[CHILDREN] = {&x,    &y,          &z,         &lampPower,       &lamp3200K, &lampFlmode,
                                  &lamp, &tubeMirror, &tubePrism, &reflectorTurret, &filter};
    return index >= 0 && index < CHILDREN ? all[index] : nullptr;
}

// The split at 5 sets both range and kind, and `switchMasks` relies on the same split, so all
// three must change together.
ExtraVar::ExtraVar() {
    for (int n = 0; n < COUNT; ++n) {
        light[n].setRange(0, n < 5 ? 1023 : 511);
        light[n].setName("light_" + std::to_string(n));
        light[n].setCaption("NA");
        light[n].setParent(&node);
        // Tags count from 1 and a light shares its tag with its switch: `light_3` and `light_on_3`
        // both carry 4.
        light[n].setTag(n + 1);
    }
    for (int n = 0; n < COUNT; ++n) {
        lightOn[n].setName("light_on_" + std::to_string(n));
        lightOn[n].setCaption("NA");
        lightOn[n].setParent(&node);
        lightOn[n].setTag(n + 1);
    }
    for (int n = 0; n < COUNT; ++n) light[n].kind = n < 5 ? "Flash" : "Actinic";
}

// With lights 0, 2 and 6 on, low becomes 1 + 4 = 5 and high becomes 2. The top three bits of both
// stay 0.
void ExtraVar::switchMasks(uint8_t& high, uint8_t& low) const {
    high = low = 0;
    for (int k = 0; k < 5; ++k) {
        if (lightOn[5 + k].getValue()) high |= uint8_t(1 << k);
        if (lightOn[k].getValue()) low |= uint8_t(1 << k);
    }
}

ExtraVar::~ExtraVar() {
    for (int n = 0; n < COUNT; ++n) {
        light[n].setParent(nullptr);
        lightOn[n].setParent(nullptr);
    }
    node.setParent(nullptr);
}

// The parent is dereferenced at once and kept as a plain pointer, so it must not be null and must
// outlive this object.
TVerdiluxVar::TVerdiluxVar(ko::TDynVar* parent) : m_parent(parent) {
    attach(flash_on, *parent, "NA");
    attach(actinic_on, *parent, "NA");
    attach(actinic, *parent, "NA");
    attach(super_on, *parent, "NA");
    attach(super, *parent, "NA");
    attach(shutter, *parent);
    attach(sensitivity, *parent);
    attach(cds_gain, *parent, "CDS Gain");
    attach(clamp, *parent, "Clamp");
    filter.setItems("100,200,300,400");
    attach(filter, *parent);
    frame.setEnabled(true);
    attach(frame, *parent);
    unknown.setEnabled(true);
    attach(unknown, *parent);
    // These hang one level deeper, so their dotted names run through "unknown".
    for (auto& s : switches) attach(s, unknown, "NA");
    for (auto& t : tracks) attach(t, unknown, "NA");
    detected.setEnabled(true);
    attach(detected, *parent);
    ps.setEnabled(true);
    attach(ps, *parent);
    // The five group nodes are enabled here but get no parent.
    xy.node.setEnabled(true);
    axio.node.setEnabled(true);
    zeiss.node.setEnabled(true);
    extra.node.setEnabled(true);
    fast.setEnabled(true);
    timeStep.setEnabled(true);
    attach(timeStep, *parent);
}

TVerdiluxVar::~TVerdiluxVar() {
    // the tree does not own its nodes: every member leaves it before it dies
    xy.node.setParent(nullptr);
    axio.node.setParent(nullptr);
    zeiss.node.setParent(nullptr);
    extra.node.setParent(nullptr);
    fast.setParent(nullptr);
    for (auto& s : switches) s.setParent(nullptr);
    for (auto& t : tracks) t.setParent(nullptr);
    for (ko::TDynVar* v : {(ko::TDynVar*)&flash_on, (ko::TDynVar*)&actinic_on, (ko::TDynVar*)&actinic,
                           (ko::TDynVar*)&super_on, (ko::TDynVar*)&super, (ko::TDynVar*)&shutter,
                           (ko::TDynVar*)&sensitivity, (ko::TDynVar*)&cds_gain, (ko::TDynVar*)&clamp,
                           (ko::TDynVar*)&filter, (ko::TDynVar*)&frame, (ko::TDynVar*)&unknown,
                           (ko::TDynVar*)&detected, (ko::TDynVar*)&ps, (ko::TDynVar*)&timeStep})
        v->setParent(nullptr);
}

// Indexes 3 to 8 map to `switches[0]` to `switches[5]`, so 5 gives `switches[2]`; others give
// null.
ko::TBoolVar* TVerdiluxVar::getSwitch(int index) {
    switch (index) {
        case 0: return &flash_on;
        case 1: return &actinic_on;
        case 2: return &super_on;
        default: return index >= 3 && index < 9 ? &switches[index - 3] : nullptr;
    }
}

// Here the array starts at 2, not 3: index 7 gives `tracks[5]`, and 8 gives null.
ko::TIntVar* TVerdiluxVar::getLight(int index) {
    switch (index) {
        case 0: return &actinic;
        case 1: return &super;
        default: return index >= 2 && index < 8 ? &tracks[index - 2] : nullptr;
    }
}

// When captions repeat, the lowest index wins; while the constructor's captions stand, "NA" finds
// `actinic`.
ko::TIntVar* TVerdiluxVar::findLight(const std::string& caption) {
    for (int i = 0; i < lightCount(); ++i)
        if (getLight(i)->getCaption() == caption) return getLight(i);
    return nullptr;
}

// The constructor assigns no tags to these switches, so the result depends on tags set elsewhere.
// The switches of `extra` are not searched.
ko::TBoolVar* TVerdiluxVar::findSwitch(int channel) {
    for (int i = 0; i < switchCount(); ++i)
        if (getSwitch(i)->getTag() == channel) return getSwitch(i);
    return nullptr;
}

void TVerdiluxVar::refreshAll() { m_parent->notify(ko::VAR_CHANGED, m_parent); }

// Reads the current parent of `flash_on` rather than `m_parent`, so it depends on `flash_on` still
// being attached.
ko::TDynVar* TVerdiluxVar::deviceNode() { return ko::checkedCast<ko::TDynVar>(flash_on.getParent()); }

}  // namespace verdilux
