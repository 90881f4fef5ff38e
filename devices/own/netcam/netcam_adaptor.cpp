/*
 * Turns changes of the device variables into camera commands and properties, and reads limits and
 * current values back into the variables. The constructor opens the attached instruments and marks
 * those that fail with -1, which the later steps test. Then open fits the variables to what the
 * camera's description offers, initVariables sets ranges for the measuring mode, and connect
 * subscribes or unsubscribes the handlers. Most handlers end in route, which frames bytes for the
 * camera, or in a property call. The measuring mode is a shared configuration variable, read anew
 * at each use.
 */
#include "devices/own/netcam/netcam_adaptor.h"

#include <cmath>

#include "base/text.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "devices/own/netcam_fast.h"

namespace netcam {

namespace {

// One guard for every adaptor: a shutter change made while the snapshot
// mode's shutter is being written is not handled again.
bool g_shutterGuard = false;

const char* const ADAPTOR_MEASURING_MODE = "cfg.options.measuring-mode";

}  // namespace

// Mode 0 is the answer while there is no variable tree or the setting has not been created, so
// callers need no check of their own.
int measuringMode() {
    ko::TNamed* root = var::root();
    if (!root || !ko::hasVar(root, ADAPTOR_MEASURING_MODE)) return 0;
    return ko::getIntValue(ADAPTOR_MEASURING_MODE);
}

const char* measuringModeName(int mode) {
    static const char* const names[] = {"Video", "Snapshot", "Trigger"};
    // The check keeps the index inside the table; any other number gives an empty name.
    return isMeasuringMode(mode) ? names[mode] : "";
}

// Counts up from 0 until the first number that is no mode, so the modes have to be contiguous. The
// result reads "0 (Video), 1 (Snapshot), 2 (Trigger)".
std::string measuringModesText() {
    std::string text;
    for (int mode = 0; isMeasuringMode(mode); ++mode)
        text += (mode ? ", " : "") + std::to_string(mode) + " (" + measuringModeName(mode) + ")";
    return text;
}

TNetAdaptor::TNetAdaptor(verdilux::TVerdiluxVar& rec, verdilux::TDeviceInfo& info, TCamera* camera,
                         ko::TXmlNode* description, TInstruments instruments)
    : TDeviceAdaptor(rec, info), camera(camera), description(description) {
    // Instruments passed in are taken over; for those left null the real adaptors are created.
    axio = instruments.axio ? std::move(instruments.axio) : std::make_unique<verdilux::TAxioAdaptor>();
    zeiss = instruments.zeiss ? std::move(instruments.zeiss) : std::make_unique<verdilux::TZeissAdaptor>();
    if (filterKind == 0) route({'F', 'I', uint8_t(record.filter.itemCount())});
    verdilux::TRegIniFile reg;
    const std::string port = reg.ReadString("Axio", "Port", "COM1");
    // A microscope that does not open becomes -1, so that connect and initVariables leave it alone
    // and the router below is not started for it.
    if (microscope == 0 && !axio->open(port)) microscope = -1;
    if (microscope == 1 && !zeiss->open()) microscope = -1;
    if (microscope == 0) {
        reader = std::make_unique<verdilux::TRouterReader>(record.deviceNode(), axio.get(), zeiss.get());
        // The callback and the reader use this adaptor and its instruments, so the router has to
        // be closed before they go, as the destructor does.
        reader->onA = [this](const verdilux::TRouterReader::TReadByte& readByte) {
            axio->readRouterA(readByte, record.axio);
        };
        router.open(reader->reader());
    }
    if (xyKind >= 0) {
        // A stage that cannot be opened, or an adaptor without a camera, also removes the stage
        // variables from the tree, so nothing offers a control that has no effect.
        if (!camera || !xy.open(camera, xyKind)) {
            xyKind = -1;
            record.xy.node.setParent(nullptr);
        }
    }
    // Kept for sendSensitivity, whose byte order depends on it.
    if (description && description->indexOf("VERSION") >= 0) version.parse((*description)["VERSION"]->getText());
}

TNetAdaptor::~TNetAdaptor() {
    // The router goes first because its reader was given pointers to both instruments.
    router.close();
    axio->close();
    zeiss->close();
    xy.stop();
}

bool TNetAdaptor::hasNode(const char* name) const { return description && description->indexOf(name) >= 0; }

// Frames the bytes as 'R', their count and the bytes themselves. The count is a single byte, so a
// block may hold at most 255. Filter index 2 arrives as 'F', 'F', 3 and is sent as 'R', 3, 'F',
// 'F', 3. Without a camera nothing is sent.
void TNetAdaptor::route(const std::vector<uint8_t>& bytes) {
    if (!camera) return;
    TBytes block;
    block.add('R');
    block.add(static_cast<unsigned char>(bytes.size()));
    for (uint8_t b : bytes) block.add(b);
    camera->EC(block);
}

// Sends 0x20 and the low 16 bits of the value; higher bits are dropped.
void TNetAdaptor::sendSensitivity(int value) {
    if (!camera) return;
    TBytes block;
    block.add(0x20);
    const auto high = static_cast<unsigned char>((value >> 8) & 0xFF), low = static_cast<unsigned char>(value & 0xFF);
    // The byte order changes at version.b 15. The value 300 is 0x012C: below 15 it goes out as 01
    // 2C, from 15 on as 2C 01.
    if (version.b < 15) {
        block.add(high);
        block.add(low);
    } else {
        block.add(low);
        block.add(high);
    }
    camera->EC(block);
}

int TNetAdaptor::getFastShutter() { return camera->GetProperty(PROPERTY_FAST_SHUTTER).readInt32(); }

void TNetAdaptor::setFastShutter(int value) { camera->SetProperty(PROPERTY_FAST_SHUTTER, {value}); }

void TNetAdaptor::getFastShutterLimits(int& minimum, int& maximum) {
    // One answer holds both limits, the minimum first; each read moves on in the buffer, so the
    // two reads must keep this order.
    TBuffer b = camera->GetProperty(PROPERTY_FAST_SHUTTER_LIMITS);
    minimum = b.readInt32();
    maximum = b.readInt32();
}

int TNetAdaptor::getFastSensitivity() { return camera->GetProperty(PROPERTY_FAST_SENSITIVITY).readInt32(); }

void TNetAdaptor::getFastSensitivityLimits(int& minimum, int& maximum) {
    TBuffer b = camera->GetProperty(PROPERTY_FAST_SENSITIVITY_LIMITS);
    minimum = b.readInt32();
    maximum = b.readInt32();
}

int TNetAdaptor::getTimeStepProperty() { return camera->GetProperty(PROPERTY_TIME_STEP).readInt32(); }

void TNetAdaptor::setRegion(int left, int top, int width, int height, int binningX, int binningY) {
    camera->SetProperty(PROPERTY_REGION, {left, top, width, height, binningX, binningY});
}

void TNetAdaptor::open() {
    TDeviceAdaptor::open();
    // A fast camera has its own shutter and sensitivity variables, so the ordinary ones leave the
    // tree and connect does not hook them.
    if (hasFast()) {
        record.shutter.setParent(nullptr);
        record.sensitivity.setParent(nullptr);
        try {
            int lo = 0, hi = 0;
            getFastShutterLimits(lo, hi);
            const int shutter = getFastShutter();
            // This limit applies while the flash is on; it stays 250 unless the description has a
            // SHUTTERLIMIT with a value attribute.
            fastShutterLimit = 250;
            if (description->indexOf("FAST") >= 0) {
                ko::TXmlNode* fast = (*description)["FAST"];
                if (fast->indexOf("SHUTTERLIMIT") >= 0) {
                    const ko::TXmlAttrList& a = (*fast)["SHUTTERLIMIT"]->attributes();
                    if (a.exists("value")) fastShutterLimit = a["value"]->asInt();
                }
            }
            // The range is set before the value, so that the camera's value is not held against
            // the range from before.
            record.fast.shutter.setRange(lo, hi);
            record.fast.shutter.set(shutter);
            getFastSensitivityLimits(lo, hi);
            const int sensitivity = getFastSensitivity();
            record.fast.sensitivity.setRange(lo, hi);
            record.fast.sensitivity.set(sensitivity);
        } catch (const std::exception& e) {
            // A failed property call is only logged; the fast variables are still attached and
            // enabled below, with whatever was set up to that point.
            m_log.error("open -> %s", e.what());
        }
        record.fast.setParent(record.deviceNode());
        record.fast.setEnabled(true);
    }
    ko::TNamed* root = var::root();
    if (root && ko::hasVar(root, ADAPTOR_MEASURING_MODE)) {
        ko::TDVar<int>* mode = ko::getIntVar(ADAPTOR_MEASURING_MODE);
        // The setting can be changed only if the camera offers something besides video; otherwise
        // it is disabled and forced to 0.
        if (hasLongShutter() || hasTrigger()) {
            mode->setEnabled(true);
            // a stored mode this camera does not have (snapshots without
            // LONGSHUTTER, the trigger without TRIGGER) falls back to video
            const int stored = mode->getValue();
            if ((stored == 1 && !hasLongShutter()) || (stored == 2 && !hasTrigger())) mode->set(0);
        } else {
            mode->setEnabled(false);
            mode->set(0);
        }
    }
}

// Subscribing and unsubscribing build the same object and method pair, which is how the
// subscription is found again.
void TNetAdaptor::hook(ko::TDynVar& var, void (TNetAdaptor::*handler)(uint8_t, void*), bool on) {
    const ko::TVarChange h(this, handler);
    if (on) var.subscribe(h);
    else var.unsubscribe(h);
}

// The same path serves both directions. Its conditions must give the same result for on and off,
// or a handler would stay subscribed after disconnecting.
void TNetAdaptor::connect(bool on) {
    const bool fast = hasFast();
    enableVariables(on);
    if (fast) {
        hook(record.fast.shutter, &TNetAdaptor::onFastLimit, on);
        hook(record.flash_on, &TNetAdaptor::onFlashLimit, on);
    } else {
        hookShutterVariables(on);
    }
    bindShutterText(on);
    hookTimerVariable(on);
    bindOutputs(on);
    hook(record.ps, &TNetAdaptor::onPixelSizeChange, on);
    if (!fast) {
        // Ordinary and fast cameras share onSensitivity, which reads the value from the variable
        // that reports the change.
        hook(record.shutter, &TNetAdaptor::onShutter, on);
        hook(record.sensitivity, &TNetAdaptor::onSensitivity, on);
    }
    if (filterKind == 0) hook(record.filter, &TNetAdaptor::onFilter, on);
    if (extraKind == 0)
        for (int i = 0; i < verdilux::ExtraVar::COUNT; ++i) {
            hook(record.extra.light[i], &TNetAdaptor::onExtraLight, on);
            hook(record.extra.lightOn[i], &TNetAdaptor::onExtraSwitch, on);
        }
    if (fast) {
        hook(record.fast.shutter, &TNetAdaptor::onFastShutter, on);
        hook(record.fast.sensitivity, &TNetAdaptor::onSensitivity, on);
    }
    if (xyKind >= 0) xy.bind(record.xy, on);
    if (microscope == 0) axio->bind(record.axio, on);
    if (microscope == 1) zeiss->bind(record, on);
}

void TNetAdaptor::initVariables() {
    if (xyKind >= 0) xy.refresh(record.xy, mask);
    if (microscope == 0) axio->refresh(record.axio);
    if (microscope == 1) zeiss->refresh(record);
    TDeviceAdaptor::initVariables();
    m_log.debug("init Var");
    const int mode = measuringMode();
    // Video uses a shutter index from 0 to 12, the span getShutterText accepts. Snapshot mode uses
    // the camera's upper limit but a fixed lower one of 1000, which is shown as 1. In trigger mode
    // the range is left as it is.
    if (mode == 0) {
        record.shutter.setRange(0, 12);
    } else if (mode == 1) {
        try {
            int lo = 0, hi = 0;
            getFastShutterLimits(lo, hi);
            record.shutter.setRange(1000, hi);
        } catch (const std::exception& e) {
            m_log.error("initVariables -> %s", e.what());
        }
    }
}

std::string TNetAdaptor::getShutterText(int kind, int value) {
    switch (kind) {
    case 0: {
        // The index is clamped before the lookup, so 15 is shown as step 12 and a negative value
        // as step 0.
        const int index = std::max(0, std::min(12, value));
        return types::format("El. Shutter(%d): %s", index, shutterTime(index));
    }
    case 1:
        return types::format("%d [ms]", value);
    case 2: {
        const int mode = measuringMode();
        if (mode == 0) return std::to_string(value);
        // Whole division: 25900 is shown as 25.
        if (mode == 1) return std::to_string(value / 1000);
        return "";
    }
    default:
        return "";
    }
}

void TNetAdaptor::setOutput(int channel, double value) {
    // Fractions are cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
    const int n = int(std::trunc(value));
    m_log.debug("SET PROPERTY id:%d name:%s  value:%d", channel, verdilux::TDeviceInfo::getOutputName(channel), n);
    if (!camera) return;
    // The port kind decides first; the channel numbers 28 to 30 count only when the port is none
    // of the three kinds. Channels 28 and 30 send the low byte first, so 300 on channel 28 gives
    // 'E', 'L', 11, 44, 1. Channel 29 sends just 'F' for zero or 'O' for other values.
    const verdilux::TDeviceInfo::OUTPUT_PORT port = verdilux::TDeviceInfo::getOutputPort(channel);
    try {
        if (port.kind == verdilux::TDeviceInfo::OUTPUT_PORT::EVENT)
            camera->SE(port.index, n);
        else if (port.kind == verdilux::TDeviceInfo::OUTPUT_PORT::AD5311)
            camera->set5311(port.index, n);
        else if (port.kind == verdilux::TDeviceInfo::OUTPUT_PORT::DAC)
            camera->setDac(port.unit, port.index, n);
        else if (channel == 28)
            route({'E', 'L', 11, uint8_t(n & 0xFF), uint8_t((n >> 8) & 0xFF)});
        else if (channel == 29)
            route({'E', uint8_t(n == 0 ? 'F' : 'O'), 0});
        else if (channel == 30)
            route({'E', 'L', 12, uint8_t(n & 0xFF), uint8_t((n >> 8) & 0xFF)});
    } catch (const std::exception& e) {
        // Camera errors end here, so a failed output does not interrupt the caller.
        m_log.error("setOutput(%d) -> %s", channel, e.what());
    }
}

void TNetAdaptor::onShutter(uint8_t code, void*) {
    // The guard drops the nested call that setting record.shutter below would cause.
    if (code != ko::VAR_CHANGED || !camera || g_shutterGuard) return;
    const int value = record.shutter.getValue();
    m_log.debug("Shutter change :%d", value);
    const int mode = measuringMode();
    // Mode 0 sends the shutter index as one byte, mode 1 writes the shutter property, and the
    // trigger mode sends nothing.
    if (mode == 0) {
        TBytes block;
        block.add(0x30);
        block.add(static_cast<unsigned char>(value));
        camera->EC(block);
    } else if (mode == 1) {
        // The destructor resets the flag even if a property call throws; otherwise later shutter
        // changes would be ignored in every adaptor.
        struct Guard {
            Guard() { g_shutterGuard = true; }
            ~Guard() { g_shutterGuard = false; }
        } guard;
        setFastShutter(value);
        // The camera may settle on another value than the one asked for, so the shutter and the
        // time step are read back and shown. The step is divided as a whole number: 40500 gives
        // 40.
        const int back = getFastShutter();
        const int step = getTimeStepProperty();
        record.timeStep.set(step / 1000);
        record.shutter.set(back);
    }
}

void TNetAdaptor::onSensitivity(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    // The void pointer is first turned back into the base class it was passed as, and only then
    // into the integer variable; a direct cast could give a wrong address.
    sendSensitivity(static_cast<ko::TIntVar*>(static_cast<ko::TDynVar*>(data))->getValue());
}

void TNetAdaptor::onFastShutter(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !camera) return;
    const int value = record.fast.shutter.getValue();
    m_log.debug("Set shutter 2: %d", value);
    setFastShutter(value);
}

// Runs on shutter changes and shortens the shutter to fit the flash: with the flash on and a limit
// of 250, a shutter of 400 is set back to 250.
void TNetAdaptor::onFastLimit(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    if (record.flash_on.getValue() && record.fast.shutter.getValue() > fastShutterLimit)
        record.fast.shutter.set(fastShutterLimit);
    // The flash can be switched only while the shutter is within the limit and the variable
    // carries the caption "Flashes".
    record.flash_on.setEnabled(record.fast.shutter.getValue() <= fastShutterLimit &&
                               record.flash_on.getCaption() == "Flashes");
}

// The counterpart for flash changes: here the flash gives way, not the shutter, so switching it on
// at a shutter above the limit turns it off again.
void TNetAdaptor::onFlashLimit(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    if (record.flash_on.getValue() && record.fast.shutter.getValue() > fastShutterLimit) record.flash_on.set(false);
}

void TNetAdaptor::onFilter(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED) return;
    // The variable counts from 0, the command from 1.
    route({'F', 'F', uint8_t(record.filter.getValue() + 1)});
}

void TNetAdaptor::onExtraLight(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    for (int i = 0; i < verdilux::ExtraVar::COUNT; ++i) {
        ko::TIntVarEx& light = record.extra.light[i];
        // One handler serves all the lights, so the light that changed is found by its address.
        // Its index plus one goes into the command, followed by the value with the low byte first:
        // 300 on the first light gives 'E', 'L', 1, 44, 1.
        if (static_cast<ko::TDynVar*>(&light) != data) continue;
        if (!light.isEnabled()) return;
        const int v = light.getValue();
        route({'E', 'L', uint8_t(i + 1), uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)});
        return;
    }
}

void TNetAdaptor::onExtraSwitch(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    auto* var = static_cast<ko::TDynVar*>(data);
    // The changed variable matters only for this test; a disabled switch sends nothing.
    if (var && !var->isEnabled()) return;
    uint8_t a = 0, b = 0;
    // The masks are built anew from the switches, so one command carries their whole state and not
    // just the change.
    record.extra.switchMasks(a, b);
    route({'C', 'E', a, b});
}

}  // namespace netcam
