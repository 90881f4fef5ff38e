/*
 * Connects the variables of a TVerdiluxVar record with the equipment that a TDeviceInfo describes.
 * The constructor queries the equipment and keeps the answers as kind numbers, which later decide
 * what is enabled and announced. open() then connects the handlers, loads the stored values and
 * announces them; from there a changed light or switch travels through onOutputChange() to
 * setOutput(), with the channel taken from its tag. close() stores the light levels and turns the
 * switches off, and the destructor stores the camera settings and closes the equipment.
 */
#include "devices/adaptor.h"

#include "base/int_cast.h"
#include "base/logger.h"
#include "base/text.h"
#include "config/registry.h"

namespace verdilux {

namespace {

ko::Logger& varLog() {
    static ko::Logger l("TVarAdaptor");
    return l;
}

ko::Logger& devLog() {
    static ko::Logger l("TDeviceAdaptor");
    return l;
}

// Sends a change notice without changing the value. The variable's own address goes along as data,
// which onOutputChange() casts back to a TDynVar.
void announce(ko::TDynVar& v) { v.notify(ko::VAR_CHANGED, &v); }

// Indexed by the value of record.shutter; the size, the range 0 to 12 and the bounds test in
// shutterTime() have to change together.
const char* const SHUTTER_TIMES[13] = {"10 us", "20 us", "33.33 us", "100 us", "250 us",   "500 us", "1 ms",
                                       "2 ms",  "4 ms",  "6.3 ms",   "10 ms",  "16.67 ms", "20 ms"};

// Integer part of min + 0.5 + max * percent / 100; the percentage comes
// from a protocol or a script, and one beyond the integers is held at
// their limits (which the light then refuses as out of its range).
int hardwareValue(const ko::TIntVar& v, double percent) {
    // For a range of 0 to 1023, 25 percent gives 0 + 0.5 + 255.75 = 256.25, hence 256; the added
    // half turns the truncation into rounding.
    return ko::truncToInt32(double(v.getMinimum()) + 0.5 + double(v.getMaximum()) * percent * 0.01);
}

}  // namespace

// ---------------------------------------------------------------- TVarAdaptor

void TVarAdaptor::open() {
    // Connecting comes first because the device's initVariables() looks up each light's stored
    // level by caption and only if the light is enabled, and bindOutputs() sets both.
    connect(true);
    initVariables();
    update();
    record.refreshAll();
}

void TVarAdaptor::initVariables() {
    record.sensitivity.setRange(0, 1023);
    record.shutter.setRange(0, 12);
}

void TVarAdaptor::update() {
    announce(record.cds_gain);
    announce(record.clamp);
    announce(record.shutter);
    announce(record.sensitivity);
    // bindOutputs() gives the caption "NA" to a control on disconnecting, and readControls() to
    // one described without a caption; such controls are not announced.
    for (int i = 0; i < TVerdiluxVar::lightCount(); ++i)
        if (record.getLight(i)->getCaption() != "NA") announce(*record.getLight(i));
    for (int i = 0; i < TVerdiluxVar::switchCount(); ++i)
        if (record.getSwitch(i)->getCaption() != "NA") announce(*record.getSwitch(i));
    if (filterKind == 0) announce(record.filter);
    if (xyKind >= 0) {
        announce(record.xy.x);
        announce(record.xy.y);
        announce(record.xy.z);
    }
    if (microscope == 0) {
        for (int i = 3; i < AxioVar::CHILDREN; ++i) announce(*record.axio.child(i));
    } else if (microscope == 1) {
        for (int i = 0; i < ZeissVar::CHILDREN; ++i) announce(*record.zeiss.child(i));
    }
    if (extraKind == 0) {
        varLog().debug("Extra light update");
        for (int n = 0; n < ExtraVar::COUNT; ++n) {
            announce(record.extra.light[n]);
            announce(record.extra.lightOn[n]);
        }
    }
}

// ---------------------------------------------------------------- TDeviceAdaptor

TDeviceAdaptor::TDeviceAdaptor(TVerdiluxVar& rec, TDeviceInfo& info) : TVarAdaptor(rec), info(info) {
    ko::TDynVar* device = record.deviceNode();
    // The four optional groups are detached first and attached again only when the queries below
    // report their equipment. For the extra lights the parent also serves as a presence flag,
    // tested in initVariables() and close().
    for (ko::TDynVar* group : {&record.xy.node, &record.axio.node, &record.zeiss.node, &record.extra.node})
        group->setParent(nullptr);
    // Works as a one-shot: onSuperChange() starts it when super_on is set, and onTimer() clears
    // super_on and stops it.
    timer = std::make_unique<ko::TMainTimer>(2000, [this] { onTimer(); });
    readControls();
    // The limit is an index into SHUTTER_TIMES, the longest shutter allowed together with the
    // flashes. When the device names none it is 2, that is 33.33 us.
    int limit = 2;
    if (info.getShutterLimit(limit)) shutterLimit = limit;
    else shutterLimit = 2;

    std::string list;
    filterKind = info.filter(list);
    if (filterKind == 0 || filterKind == 1) record.filter.setItems(list);

    // These have no initial values, so they may be read only for the kinds that deliver limits, 0
    // and 1.
    int minX, maxX, minY, maxY, minZ, maxZ;
    xyKind = info.getXYLimits(minX, maxX, minY, maxY, minZ, maxZ);
    mask = uint8_t(info.getXYMask());
    if (xyKind == 0 || xyKind == 1) {
        record.xy.x.setRange(minX, maxX);
        record.xy.y.setRange(minY, maxY);
        record.xy.node.setParent(device);
    }

    microscope = info.getAxioType();
    if (microscope == 0) record.axio.node.setParent(device);
    if (microscope == 1) record.zeiss.node.setParent(device);

    std::string lights;
    extraKind = info.getExtraLights(lights);
    if (extraKind == 0) {
        for (int n = 0; n < ExtraVar::COUNT; ++n) {
            // The token number is the light's index plus one. A light whose token is empty keeps
            // the caption it had.
            const std::string field = ko::getToken(lights.c_str(), n + 1, ",");
            if (field.empty()) continue;
            record.extra.light[n].setCaption(field);
            record.extra.lightOn[n].setCaption(field);
        }
        record.extra.node.setParent(device);
    }

    webCamIndex = info.hasWebCam();
    // A failed open is recorded as -1, so a negative index covers both no camera and one that did
    // not open; thermoIndex below follows the same rule.
    if (webCamIndex >= 0 && !webCam.open()) webCamIndex = -1;

    std::string quantoType;
    thermoIndex = info.getQuantoType(quantoType);
    if (thermoIndex >= 0 && !quantoCam.GetComm(quantoType)) thermoIndex = -1;

    if (info.getLaserSortType() == 0) laserSort.open();

    // outside equipment is opened only on the word of the local definitions
    // file, never on a network camera's own answer
    if (info.isLocal()) {
        // any address opens the PLC; without a "type" it has no position
        // panel (the open is logged either way)
        const std::string address = info.getPlcAddr();
        if (!address.empty()) {
            plc.open(address);
            plc.type = info.getPlcType();
        }
        const std::string port = info.getRfidPort();
        if (!port.empty()) rfid.init(port);
    }
}

TDeviceAdaptor::~TDeviceAdaptor() {
    // The timer goes first, since its callback holds this object and writes to the record.
    timer.reset();
    // An exception leaving a destructor would end the program, so a registry failure is only
    // logged and the equipment below is still closed.
    try {
        TRegIniFile reg;
        reg.WriteInteger("Settings", "CDSgain", record.cds_gain.getValue());
        reg.WriteInteger("Settings", "Clamp", record.clamp.getValue());
        reg.WriteInteger("Settings", "Shutter", record.shutter.getValue());
        reg.WriteInteger("Settings", "Sensitivity", record.sensitivity.getValue());
    } catch (const std::exception& e) {
        devLog().error("settings not stored: %s", e.what());
    }
    webCam.close();
    quantoCam.close();
    laserSort.close();
    plc.terminate();
}

void TDeviceAdaptor::close() {
    try {
        TRegIniFile reg;
        if (record.extra.node.getParent())
            for (int n = 0; n < ExtraVar::COUNT; ++n)
                reg.WriteInteger("Extra", "Value" + std::to_string(n), record.extra.light[n].getValue());
        // Has to run before connect(false), which disables the lights and resets their captions to
        // "NA": the caption is the registry name under which initVariables() finds the level
        // again.
        for (int i = 0; i < TVerdiluxVar::lightCount(); ++i) {
            ko::TIntVar* light = record.getLight(i);
            if (light->isEnabled()) reg.WriteInteger("Settings", light->getCaption(), light->getValue());
        }
    } catch (const std::exception& e) {
        devLog().error("settings not stored: %s", e.what());
    }
    // Switched off while the output handlers are still subscribed, so that the change can reach
    // setOutput(); the base class close therefore comes last.
    for (int i = 0; i < TVerdiluxVar::switchCount(); ++i) {
        ko::TBoolVar* s = record.getSwitch(i);
        if (s->isEnabled()) s->set(false);
    }
    TVarAdaptor::close();
}

// Finds lights by caption and scales the percentage to each one's own range. The loop does not
// stop at a match, so lights sharing a caption are all set, and an unknown name sets none.
void TDeviceAdaptor::setValue(const std::string& name, double percent) {
    devLog().debug("var %s = %f", name.c_str(), percent);
    for (int i = 0; i < TVerdiluxVar::lightCount(); ++i) {
        ko::TIntVar* light = record.getLight(i);
        const int value = hardwareValue(*light, percent);
        if (light->getCaption() == name) {
            light->set(value);
            devLog().debug("var %s = DA:%d", name.c_str(), value);
        }
    }
}

// Has no effect at this level; onOutputChange() passes the channel and either 1.0 or 0.0 for a
// switch or the plain integer for a light.
void TDeviceAdaptor::setOutput(int, double) {}

void TDeviceAdaptor::connect(bool flag) {
    enableVariables(flag);
    hookShutterVariables(flag);
    bindOutputs(flag);
    bindShutterText(flag);
    hookTimerVariable(flag);
    // Built afresh on each call, so the handler given to unsubscribe() must name the same object
    // and method as the one subscribed.
    const ko::TVarChange handler(this, &TDeviceAdaptor::onPixelSizeChange);
    if (flag) record.ps.subscribe(handler);
    else record.ps.unsubscribe(handler);
}

void TDeviceAdaptor::initVariables() {
    TRegIniFile reg;
    record.cds_gain.set(reg.ReadInteger("Settings", "CDSgain", 63));
    record.clamp.set(reg.ReadInteger("Settings", "Clamp", 0));
    record.shutter.set(reg.ReadInteger("Settings", "Shutter", 0));
    record.sensitivity.set(reg.ReadInteger("Settings", "Sensitivity", 0));
    for (int i = 0; i < TVerdiluxVar::lightCount(); ++i) {
        ko::TIntVar* light = record.getLight(i);
        // A disabled light is set to 0 without a look in the registry. Levels are stored by
        // caption, so a renamed light starts from 0.
        light->set(light->isEnabled() ? reg.ReadInteger("Settings", light->getCaption(), 0) : 0);
    }
    // Extra lights are stored by number, unlike the lights above, so a new caption keeps the old
    // level.
    if (record.extra.node.getParent())
        for (int n = 0; n < ExtraVar::COUNT; ++n)
            record.extra.light[n].set(reg.ReadInteger("Extra", "Value" + std::to_string(n), 0));
    double size = -1.0;
    info.pixelPS(size);
    record.ps.set(size);
}

// For index 3, mode 0 gives "El. Shutter(3): 100 us", mode 2 gives "3" and any other mode "100
// us". An index outside the table leaves the time empty.
std::string TDeviceAdaptor::getShutterText(int mode, int index) {
    const char* time = shutterTime(index);
    if (mode == 0) return types::format("El. Shutter(%d): %s", index, time);
    if (mode == 2) return types::format("%d", index);
    return time;
}

const char* TDeviceAdaptor::shutterTime(int index) { return index >= 0 && index <= 12 ? SHUTTER_TIMES[index] : ""; }

void TDeviceAdaptor::enableVariables(bool flag) {
    // The casts give the braced list a single element type.
    for (ko::TDynVar* v : {(ko::TDynVar*)&record.shutter, (ko::TDynVar*)&record.sensitivity,
                           (ko::TDynVar*)&record.cds_gain, (ko::TDynVar*)&record.clamp})
        v->setEnabled(flag);
    record.filter.setEnabled(flag && (filterKind == 0 || filterKind == 1));
    // An axis whose limits are equal has no travel and stays disabled; z is enabled for kind 1
    // only.
    record.xy.x.setEnabled(flag && xyKind >= 0 && record.xy.x.getMaximum() != record.xy.x.getMinimum());
    record.xy.y.setEnabled(flag && xyKind >= 0 && record.xy.y.getMaximum() != record.xy.y.getMinimum());
    record.xy.z.setEnabled(flag && xyKind == 1);
    for (int i = 0; i < AxioVar::CHILDREN; ++i) record.axio.child(i)->setEnabled(flag && microscope == 0);
    for (int i = 0; i < ZeissVar::CHILDREN; ++i) record.zeiss.child(i)->setEnabled(flag && microscope == 1);
    for (int n = 0; n < ExtraVar::COUNT; ++n) {
        record.extra.light[n].setEnabled(flag && extraKind == 0);
        record.extra.lightOn[n].setEnabled(flag && extraKind == 0);
    }
}

void TDeviceAdaptor::hookShutterVariables(bool flag) {
    const ko::TVarChange flash(this, &TDeviceAdaptor::onFlashChange);
    const ko::TVarChange shutter(this, &TDeviceAdaptor::onShutterChange);
    if (flag) {
        record.flash_on.subscribe(flash);
        record.shutter.subscribe(shutter);
    } else {
        record.flash_on.unsubscribe(flash);
        record.shutter.unsubscribe(shutter);
    }
}

// Pairs the described controls with the record's variables by position and keeps the channel in
// the tag. A negative channel means no output: the control gets its caption but no handler, and
// stays disabled. Disconnecting works out the channels again from the same lists, so these must
// not change while connected.
void TDeviceAdaptor::bindOutputs(bool flag) {
    const ko::TVarChange output(this, &TDeviceAdaptor::onOutputChange);
    // a description with more entries than variables: the surplus has no
    // variable and is left out
    const size_t switches = std::min(checkboxes.size(), size_t(TVerdiluxVar::switchCount()));
    for (size_t i = 0; i < switches; ++i) {
        ko::TBoolVar* s = record.getSwitch(int(i));
        const int channel = TDeviceInfo::getOutputIndex(checkboxes[i].var);
        s->setTag(channel);
        s->setCaption(flag ? checkboxes[i].caption : "NA");
        if (channel >= 0) {
            if (flag) s->subscribe(output);
            else s->unsubscribe(output);
        }
        s->setEnabled(flag && channel >= 0);
    }
    const size_t lights = std::min(trackbars.size(), size_t(TVerdiluxVar::lightCount()));
    for (size_t i = 0; i < lights; ++i) {
        ko::TIntVar* l = record.getLight(int(i));
        const int channel = TDeviceInfo::getOutputIndex(trackbars[i].var);
        l->setTag(channel);
        if (flag) {
            l->setCaption(trackbars[i].caption);
            // Set before subscribing, so a change caused by the new range is not sent to the
            // output.
            l->setRange(trackbars[i].min, trackbars[i].max);
        } else {
            l->setCaption("NA");
        }
        if (channel >= 0) {
            if (flag) l->subscribe(output);
            else l->unsubscribe(output);
        }
        l->setEnabled(flag && channel >= 0);
    }
}

void TDeviceAdaptor::bindShutterText(bool flag) {
    // The function captures this object, so it must be taken out again on disconnecting, before
    // the adaptor goes away.
    if (flag)
        record.shutter.setTextFunction([this](int mode, int index) { return getShutterText(mode, index); });
    else
        record.shutter.setTextFunction(nullptr);
}

void TDeviceAdaptor::hookTimerVariable(bool flag) {
    const ko::TVarChange handler(this, &TDeviceAdaptor::onSuperChange);
    if (flag) record.super_on.subscribe(handler);
    else record.super_on.unsubscribe(handler);
}

// Fills both lists in document order, which decides the variable each entry gets: CHECKBOX,
// TRACKBAR, CHECKBOX become switch 0, light 0 and switch 1. Without a node both lists stay empty
// and bindOutputs() binds nothing.
void TDeviceAdaptor::readControls() {
    checkboxes.clear();
    trackbars.clear();
    ko::TXmlNode* node = info.getNode();
    if (!node) return;
    for (int i = 0; i < node->count(); ++i) {
        ko::TXmlNode* c = (*node)[i];
        const bool checkbox = c->getName() == "CHECKBOX";
        if (!checkbox && c->getName() != "TRACKBAR") continue;
        const ko::TXmlAttrList& a = c->attributes();
        VAR_INFO entry;
        entry.caption = a.exists("caption") ? a["caption"]->asString() : "NA";
        entry.var = a.exists("var") ? a["var"]->asString() : "NA";
        if (checkbox) {
            checkboxes.push_back(entry);
        } else {
            entry.min = a.exists("min") ? a["min"]->asInt() : 0;
            entry.max = a.exists("max") ? a["max"]->asInt() : 1023;
            trackbars.push_back(entry);
        }
    }
}

void TDeviceAdaptor::onOutputChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    // The cast from void* is valid only if the sender passed a TDynVar pointer, as announce()
    // does.
    auto* var = static_cast<ko::TDynVar*>(data);
    if (auto* s = dynamic_cast<ko::TBoolVar*>(var))
        setOutput(s->getTag(), s->getValue() ? 1.0 : 0.0);
    else if (auto* l = dynamic_cast<ko::TIntVar*>(var))
        setOutput(l->getTag(), double(l->getValue()));
}

void TDeviceAdaptor::onFlashChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    // Here the shutter wins: with a limit of 2 and the shutter at 5, turning the flashes on is
    // undone at once.
    if (record.flash_on.getValue() && record.shutter.getValue() > shutterLimit) record.flash_on.set(false);
}

void TDeviceAdaptor::onShutterChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    // Here the flashes win: while they are on, a shutter of 5 is pulled back to the limit. A
    // repeated notice from this set() finds the value within the limit and ends there.
    if (record.flash_on.getValue() && record.shutter.getValue() > shutterLimit) record.shutter.set(shutterLimit);
    // Evaluated after the pull-back, so it sees the corrected shutter value.
    record.flash_on.setEnabled(record.shutter.getValue() <= shutterLimit &&
                               record.flash_on.getCaption() == "Flashes");
}

void TDeviceAdaptor::onSuperChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    if (record.super_on.isEnabled() && timer) timer->setEnabled(record.super_on.getValue());
}

void TDeviceAdaptor::onPixelSizeChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    double stored = -1.0;
    info.pixelPS(stored);
    const double now = record.ps.getValue();
    // initVariables() sets ps from the same source while this handler is subscribed; the
    // comparison keeps that loaded value from being written straight back.
    if (now != stored) info.setPixelPS(now);
}

void TDeviceAdaptor::onTimer() {
    record.super_on.set(false);
    // Needed besides the line above, because onSuperChange() leaves the timer alone when super_on
    // is disabled.
    if (timer) timer->setEnabled(false);
}

}  // namespace verdilux
