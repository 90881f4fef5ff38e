/*
 * Moves values between the camera's variables in `record` and the hardware, in both directions.
 * The constructor opens the instruments chosen by `filterKind` and `microscope` and sets a kind to
 * -1 when its instrument does not open, so that later steps pass it by. `initVariables` reads the
 * devices' state into the variables, and `connect` then subscribes the handlers that carry each
 * change to the USB controller or to an instrument driver. Light and event outputs take a separate
 * path through `setOutput`. The controller is not owned and may be null, which is why its users
 * ask `controllerOpen()` first.
 */
#include "devices/own/usb_adaptor.h"

#include <cmath>

#include "config/registry.h"

namespace verdilux {

namespace {
// A function-local static is built at its first use, so the port can be set from other static
// initialisers too. One value serves all adaptors.
std::string& routerPort() {
    static std::string port;
    return port;
}

// A switch of a microscope: disabled while the driver is asked, set and
// enabled when it answers.
template <class D>
void readSwitch(ko::TBoolVar& var, D* driver, bool (D::*get)(bool&)) {
    var.setEnabled(false);
    bool on = false;
    if ((driver->*get)(on)) {
        var.set(on);
        var.setEnabled(true);
    }
}
}  // namespace

// Has to be called before an adaptor is constructed: the constructor reads the port once, when it
// opens the router, and a later change does not reach a router already open.
void TUsbAdaptor::setRouterPort(const std::string& port) { routerPort() = port; }

TUsbAdaptor::TUsbAdaptor(TVerdiluxVar& record, TDeviceInfo& info, ko::TUsbCamera* controller, TInstruments instruments)
    : TDeviceAdaptor(record, info), clock(&TXYPoller::steadyNow), controller(controller) {
    xyPoller.traceState = true;
    // After these three lines none of the driver pointers is null, so the rest of the class calls
    // them without a test, even when no such instrument is attached.
    olympus = instruments.olympus ? std::move(instruments.olympus) : std::make_unique<TOlympus>();
    axio = instruments.axio ? std::move(instruments.axio) : std::make_unique<TAxio>();
    zeiss = instruments.zeiss ? std::move(instruments.zeiss) : std::make_unique<TZeiss>();
    if (controller) ko::subscribe(controller->connectListeners, ko::TConnectChange(this, &TUsbAdaptor::onControllerChange));

    // The slots of `filterOps` are indexed by `filterKind`. The lambdas write `this->record`
    // because the plain name would mean the constructor's parameter, which they do not capture.
    filterOps[0].init = [this] {
        if (!controllerOpen()) return;
        const int v = this->record.filter.getValue();
        m_log.debug("ovuFilterInit %d", v);
        send({'F', 'I', uint8_t(v)});
    };
    // The variable counts filter positions from 0 and the command counts them from 1: value 2 goes
    // out as 'F', 'F', 3.
    filterOps[0].change = [this](int v) {
        if (controllerOpen()) send({'F', 'F', uint8_t(v + 1)});
    };
    // Position 1 of the unit is value 0 of the filter variable, as the change step below adds 1.
    filterOps[1].init = [this] {
        olympus->setShutter(true);
        olympus->queuePosition(1);
    };
    filterOps[1].change = [this](int v) {
        if (!this->record.filter.isEnabled()) return;
        m_log.debug("Olympus.Filter  = %d", v + 1);
        olympus->queuePosition(v + 1);
    };
    // Slot 2 stays empty and this one has no init. Calling an empty std::function throws, so each
    // use of a slot tests the function first.
    filterOps[3].change = [this](int v) {
        if (this->record.filter.isEnabled()) zeiss->setTurret4(v + 1);
    };
    // The speed is a setting for the controller's serial side; when it cannot be set, the
    // exception is dropped and construction goes on.
    int speed = 0;
    if (controllerOpen() && info.getCommSpeed(speed)) {
        try {
            controller->setComSpeed(speed);
        } catch (const std::exception&) {
        }
    }
    TRegIniFile reg;
    const std::string axioPort = reg.ReadString("Axio", "Port", "COM1");
    // With the base class drivers `open` fails and the kind becomes -1. From then on no router is
    // opened, no microscope variable is read and no microscope handler is hooked.
    if (microscope == 0 && !axio->open(axioPort)) microscope = -1;
    if (microscope == 1 && !zeiss->open()) microscope = -1;
    if (microscope == 0 || microscope == 1) {
        // The reader must exist before the router is opened with it. It keeps plain pointers to
        // both drivers, which therefore have to outlive the router's use of it.
        reader = std::make_unique<TRouterReader>(record.deviceNode(), axio.get(), zeiss.get());
        if (routerPort().empty())
            router.open(reader->reader());
        else
            router.open(routerPort(), reader->reader());
    }
    // The unit is opened before its init step runs below. An exception counts like a plain
    // failure: the kind becomes -1, so neither init nor the change handler is used.
    if (filterKind == 1) {
        bool open = false;
        try {
            open = olympus->open();
        } catch (const std::exception& e) {
            m_log.error("Olympus -> %s", e.what());
        }
        if (!open) filterKind = -1;
    }
    if (filterKind >= 0 && filterOps[filterKind].init) filterOps[filterKind].init();
    // Reads the table once, so that the variables start from its real position instead of a
    // default. If the read raises, x and y keep the values they had.
    if (xyKind >= 0 && controllerOpen()) {
        try {
            int x = 0, y = 0, bits = 0;
            xyPoller.readPosition(x, y, bits);
            record.xy.x.set(x);
            record.xy.y.set(y);
        } catch (const std::exception&) {
        }
    }
    // `hookOwnVariables` enables the timer, and only when there is an XY table.
    xyTimer = std::make_unique<ko::TMainTimer>(100, [this] { onXYTimer(); }, false);
}

// The router goes first because its reader points at the axio and zeiss drivers. Left to the
// members' own destruction, the reader would be gone before the router, since members are
// destroyed in reverse order of declaration. The timer and the subscription are removed here as
// well, as both call back into this object.
TUsbAdaptor::~TUsbAdaptor() {
    router.close();
    olympus->close();
    axio->close();
    zeiss->close();
    xyTimer.reset();
    if (controller)
        ko::unsubscribe(controller->connectListeners, ko::TConnectChange(this, &TUsbAdaptor::onControllerChange));
}

void TUsbAdaptor::onControllerChange(ko::TBase*, int event, const std::string&) {
    if (event == 1) update();
}

void TUsbAdaptor::close() {
    record.flash_on.set(false);
    record.actinic_on.set(false);
    record.xy.door.set(false);
    if (filterKind >= 0 && filterOps[filterKind].close) filterOps[filterKind].close();
    if (microscope >= 0) axio->close();
    if (microscope == 0 || microscope == 1) router.close();
    TDeviceAdaptor::close();
}

// Fire and forget: neither an exception nor a false result reaches the caller, so a handler of a
// variable never fails because of the line. The controller is used without a test, so callers
// check `controllerOpen()` before.
void TUsbAdaptor::send(const std::vector<uint8_t>& bytes) {
    try {
        controller->SEND(bytes.data(), int(bytes.size()));
    } catch (const std::exception&) {
    }
}

// Builds the type and value pairs that `TUsbCamera::command` expects, type 0 being one byte. Head
// {1, 0x211} with the bytes 5 and 0x53 becomes {1, 0x211, 0, 5, 0, 0x53}. The second argument of
// `command` is the last index, here 5, not the count of 6. Takes no lock; the caller holds the
// controller.
void TUsbAdaptor::commandBytes(std::vector<int32_t> items, std::initializer_list<int> bytes) {
    for (int b : bytes) items.insert(items.end(), {0, b & 0xFF});
    controller->command(items.data(), int(items.size()) - 1);
}

// In the messages this class sends, the first byte counts the bytes after it and the third does
// the same: {5, 0x53, 3, 0x2F, 0x00, n} has five bytes behind the 5 and three behind the 3.
void TUsbAdaptor::command211(std::initializer_list<int> bytes) { commandBytes({1, 0x211}, bytes); }

// The 16-bit item after the code is the number of bytes that follow. The lock is taken here
// because `command`, unlike `SEND` or `setEvent`, does not take it itself.
void TUsbAdaptor::xyWrite(std::initializer_list<int> bytes) {
    types::locker hold(controller);
    commandBytes({1, 0x214, 1, int32_t(bytes.size())}, bytes);
}

void TUsbAdaptor::xyRead(uint8_t reply[5]) {
    // a request that did not go out leaves no position in the buffer
    if (!controller->readXY(reply)) throw Exception("the XY table's position could not be read");
}

// The value is left-aligned in two bytes: 513 (0x201) goes out as 0x80, 0x40. Bits above the tenth
// are lost, so 1024 would write 0. With a = 1 and r = 2 the bytes before it are 0x9A and 0x14.
// `setOutput` holds the controller's lock around this call.
void TUsbAdaptor::dacWrite(int a, int r, int n) {
    command211({6, 0x53, 4, (0x98 + 2 * a) & 0xFF, 0x10 + 2 * r, (n >> 2) & 0xFF, (n << 6) & 0xFF});
}

// Sends one output value to the place the channel is wired to. A failure is logged and not passed
// on. The lock covers the raw commands; `setEvent`, `set5311` and `SEND` take it a second time, so
// it has to be re-entrant.
void TUsbAdaptor::setOutput(int channel, double value) {
    if (!controllerOpen()) return;
    types::locker hold(controller);
    // Tested on the untruncated value: 0.5 switches an event output on, while the numeric outputs
    // get n = 0.
    const bool on = value != 0.0;
    const int n = int(std::trunc(value));
    const TDeviceInfo::OUTPUT_PORT port = TDeviceInfo::getOutputPort(channel);
    try {
        // The device description decides first. The fixed channel numbers from 27 on are reached
        // only when it names none of the three port kinds, and a channel matching nothing is
        // ignored.
        if (port.kind == TDeviceInfo::OUTPUT_PORT::EVENT)
            controller->setEvent(port.index, on);
        else if (port.kind == TDeviceInfo::OUTPUT_PORT::AD5311)
            controller->set5311(port.index, n);
        else if (port.kind == TDeviceInfo::OUTPUT_PORT::DAC)
            dacWrite(port.unit, port.index, n);
        else if (channel == 27) {
            // This channel drives two event lines, which are switched together.
            controller->setEvent(3, on);
            controller->setEvent(8, on);
        } else if (channel == 28)
            controller->SEND(std::vector<uint8_t>{'E', 'L', 11, uint8_t(n), uint8_t(n >> 8)}.data(), 5);
        else if (channel == 29) {
            m_log.debug("super - %s", on ? "EO" : "EF");
            // The length of 2 sends just the letters, without the string's terminating zero.
            controller->SEND(on ? "EO" : "EF", 2);
        } else if (channel == 30)
            controller->SEND(std::vector<uint8_t>{'E', 'L', 12, uint8_t(n), uint8_t(n >> 8)}.data(), 5);
        else if (channel == 31)
            command211({5, 0x53, 3, 0x2F, 0x00, n});
        else if (channel == 32)
            command211({5, 0x53, 3, 0x2F, 0x80, n});
    } catch (const std::exception& e) {
        m_log.error("setOutput(%d) -> %s", channel, e.what());
    }
}

// Unsubscribing builds a new TVarChange from the same object and method, so the subscription is
// found by these two and no handle needs to be kept.
void TUsbAdaptor::hook(ko::TDynVar& var, void (TUsbAdaptor::*handler)(uint8_t, void*), bool on) {
    const ko::TVarChange h(this, handler);
    if (on)
        var.subscribe(h);
    else
        var.unsubscribe(h);
}

void TUsbAdaptor::connect(bool on) {
    TDeviceAdaptor::connect(on);
    hookOwnVariables(on);
}

// Off must run with the same kinds as on did, or some handlers would stay subscribed. The
// constructor has settled the kinds before this can be called.
void TUsbAdaptor::hookOwnVariables(bool on) {
    xyTimer->setEnabled(on && xyKind >= 0);
    hook(record.cds_gain, &TUsbAdaptor::onGain, on);
    hook(record.clamp, &TUsbAdaptor::onClamp, on);
    if (filterKind == 0 || filterKind == 1) hook(record.filter, &TUsbAdaptor::onFilter, on);
    if (xyKind >= 0) {
        hook(record.xy.x, &TUsbAdaptor::onXY, on);
        hook(record.xy.y, &TUsbAdaptor::onXY, on);
        if (xyKind == 1) hook(record.xy.z, &TUsbAdaptor::onZ, on);
    }
    if (microscope == 0)
        for (ko::TDynVar* v : {static_cast<ko::TDynVar*>(&record.axio.x), static_cast<ko::TDynVar*>(&record.axio.y),
                               static_cast<ko::TDynVar*>(&record.axio.z), static_cast<ko::TDynVar*>(&record.axio.fieldDiaph),
                               static_cast<ko::TDynVar*>(&record.axio.lampIntens),
                               static_cast<ko::TDynVar*>(&record.axio.transFiled),
                               static_cast<ko::TDynVar*>(&record.axio.reflShutter),
                               static_cast<ko::TDynVar*>(&record.axio.reflectorTurret),
                               static_cast<ko::TDynVar*>(&record.axio.sidePort)})
            hook(*v, &TUsbAdaptor::onAxio, on);
    // All the Zeiss variables share one handler, which tells them apart by their address.
    if (microscope == 1)
        for (int i = 0; i < ZeissVar::CHILDREN; ++i) hook(*record.zeiss.child(i), &TUsbAdaptor::onZeiss, on);
    if (extraKind == 0)
        for (int i = 0; i < ExtraVar::COUNT; ++i) {
            hook(record.extra.light[i], &TUsbAdaptor::onExtraLight, on);
            hook(record.extra.lightOn[i], &TUsbAdaptor::onExtraSwitch, on);
        }
}

void TUsbAdaptor::onGain(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !controllerOpen() || !record.cds_gain.isEnabled()) return;
    const int v = record.cds_gain.getValue();
    try {
        // Swaps the two halves of the range 0 to 63: 10 is sent as 42, and 40 as 8.
        controller->setAD84x(8, v < 32 ? v + 32 : v - 32);
    } catch (const std::exception&) {
    }
}

// Same guards as `onGain`, but the value goes out unchanged, to channel 4.
void TUsbAdaptor::onClamp(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !controllerOpen() || !record.clamp.isEnabled()) return;
    try {
        controller->setAD84x(4, record.clamp.getValue());
    } catch (const std::exception&) {
    }
}

// Passes the zero-based position on; each change step converts it to its device's own count.
void TUsbAdaptor::onFilter(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || filterKind < 0 || !filterOps[filterKind].change) return;
    filterOps[filterKind].change(record.filter.getValue());
}

void TUsbAdaptor::onExtraLight(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !controllerOpen()) return;
    for (int i = 0; i < ExtraVar::COUNT; ++i) {
        ko::TIntVarEx& light = record.extra.light[i];
        // `data` is the address of the variable that changed. The cast to the base class makes
        // both sides the same kind of address, as a void pointer is not adjusted by itself.
        if (static_cast<ko::TDynVar*>(&light) != data) continue;
        if (!light.isEnabled()) return;
        // the light's channel on the light unit: its tag, else its number
        const int c = light.getTag() ? light.getTag() : i + 1;
        const int v = light.getValue();
        // The value goes out low byte first: 300 (0x12C) is sent as 0x2C, 0x01.
        send({'E', 'L', uint8_t(c), uint8_t(v), uint8_t(v >> 8)});
    }
}

// Which switch changed does not matter beyond the enabled test: the masks are taken anew from the
// record and sent as a whole.
void TUsbAdaptor::onExtraSwitch(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !controllerOpen()) return;
    auto* var = static_cast<ko::TDynVar*>(data);
    if (var && !var->isEnabled()) return;
    uint8_t m1 = 0, m0 = 0;
    record.extra.switchMasks(m1, m0);
    send({'C', 'E', m1, m0});
}

// ---- XY table and microscopes ---------------------------------------------------------

void TUsbAdaptor::onXY(uint8_t, void* data) { xyPoller.changed(data); }

void TUsbAdaptor::onZ(uint8_t, void*) { xyPoller.focus(); }

// The time is passed in and not read by the poller's tick itself, so a replaced `clock` controls
// its timing.
void TUsbAdaptor::onXYTimer() { xyPoller.tick(clock(), mask); }

// Undoes the scaling of `initAxio`: x and y are multiplied by 1000 and z by 100, so x = 12 gives a
// target of 12000. The factors here and the divisors there must stay in step.
void TUsbAdaptor::onAxio(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    AxioVar& a = record.axio;
    if (data == &a.x) axio->setTarget(TAxio::X, a.x.getValue() * 1000);
    else if (data == &a.y) axio->setTarget(TAxio::Y, a.y.getValue() * 1000);
    else if (data == &a.z) axio->setTarget(TAxio::Z, a.z.getValue() * 100);
    else if (data == &a.fieldDiaph) axio->setFieldDiaph(a.fieldDiaph.getValue());
    else if (data == &a.lampIntens) axio->setLampIntens(a.lampIntens.getValue());
    else if (data == &a.transFiled) axio->setTransField(a.transFiled.getValue());
    else if (data == &a.reflShutter) axio->setReflShutter(a.reflShutter.getValue());
    else if (data == &a.reflectorTurret) axio->setReflectorTurret(a.reflectorTurret.getValue());
    else if (data == &a.sidePort) axio->setSidePort(a.sidePort.getValue());
}

// Disabled variables are ignored. `initZeiss` relies on this: it disables a variable before
// storing what the microscope reported, so the value is not sent back as a new command.
void TUsbAdaptor::onZeiss(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED) return;
    auto* var = static_cast<ko::TDynVar*>(data);
    if (!var || !var->isEnabled()) return;
    ZeissVar& z = record.zeiss;
    if (data == &z.x) zeiss->setPosition(1, z.x.getValue());
    else if (data == &z.y) zeiss->setPosition(2, z.y.getValue());
    else if (data == &z.z) zeiss->setPosition(3, z.z.getValue());
    else if (data == &z.lampPower) zeiss->setSwitch8(z.lampPower.getValue());
    else if (data == &z.lamp3200K) zeiss->setSwitch7(z.lamp3200K.getValue());
    else if (data == &z.lampFlmode) zeiss->setSwitch11(z.lampFlmode.getValue());
    else if (data == &z.lamp) zeiss->setLampVoltage(z.lamp.getValue());
    else if (data == &z.tubeMirror) zeiss->setIpcm1(z.tubeMirror.getValue());
    else if (data == &z.tubePrism) zeiss->setIpcm2(z.tubePrism.getValue());
    else if (data == &z.reflectorTurret) zeiss->setReflectorTurret(z.reflectorTurret.getValue());
    else if (data == &z.filter) zeiss->setTurret4(z.filter.getValue());
}

// Loads the stand's state into the variables. Stops and targets come in finer units than the
// variables: an upper stop of 130000 becomes 130 for x and 1300 for z.
void TUsbAdaptor::initAxio() {
    AxioVar& a = record.axio;
    const int divisors[3] = {1000, 1000, 100};
    ko::TIntVar* axes[3] = {&a.x, &a.y, &a.z};
    for (int k = 0; k < 3; ++k) {
        axes[k]->setEnabled(false);
        axes[k]->setRange(int(axio->getLowerStop(k) / divisors[k]), int(axio->getUpperStop(k) / divisors[k]));
        axes[k]->set(axio->getTarget(k) / divisors[k]);
        // Without known stops the range above means nothing, so the axis stays disabled.
        axes[k]->setEnabled(axio->stopsKnown(k));
    }
    // `readSwitch` for a variable with limits. The range is set before the position, so the
    // position is stored under the limits just read; without an answer the variable stays disabled
    // with its old value.
    auto part = [](ko::TIntVar& var, bool (TAxio::*get)(int&, int&, int&), TAxio* drv) {
        var.setEnabled(false);
        int minimum = 0, maximum = 0, position = 0;
        if ((drv->*get)(minimum, maximum, position)) {
            var.setRange(minimum, maximum);
            var.set(position);
            var.setEnabled(true);
        }
    };
    part(a.reflectorTurret, &TAxio::getReflectorTurret, axio.get());
    m_log.debug("Var->Axio.FieldDiaph.Enabled = %s", a.fieldDiaph.getEnabled() ? "true" : "false");
    part(a.fieldDiaph, &TAxio::getFieldDiaph, axio.get());
    m_log.debug("Var->Axio.FieldDiaph.Enabled = %s", a.fieldDiaph.getEnabled() ? "true" : "false");
    part(a.lampIntens, &TAxio::getLampIntens, axio.get());
    part(a.transFiled, &TAxio::getTransField, axio.get());
    readSwitch(a.reflShutter, axio.get(), &TAxio::getReflShutter);
    readSwitch(a.sidePort, axio.get(), &TAxio::getSidePort);
}

// The driver numbers the axes from 1, hence k + 1 below.
void TUsbAdaptor::initZeiss() {
    ZeissVar& z = record.zeiss;
    ko::TIntVar* axes[3] = {&z.x, &z.y, &z.z};
    for (int k = 0; k < 3; ++k) {
        axes[k]->setEnabled(false);
        int32_t v = 0;
        // a position whose reply never came leaves the variable disabled
        if (zeiss->getPosition(k + 1, v)) {
            axes[k]->set(v);
            axes[k]->setEnabled(true);
        }
    }
    // The turret counts from 1 and the filter variable from 0, so turret 3 is shown as filter 2.
    // Without an answer the filter variable is left as it is.
    int turret = 0;
    if (zeiss->getTurret4(turret)) {
        record.filter.set(turret - 1);
        record.filter.setEnabled(true);
    }
    readSwitch(z.lampPower, zeiss.get(), &TZeiss::getSwitch8);
    readSwitch(z.lamp3200K, zeiss.get(), &TZeiss::getSwitch7);
    readSwitch(z.lampFlmode, zeiss.get(), &TZeiss::getSwitch11);
    auto val = [](ko::TIntVar& var, bool (TZeiss::*get)(int&, int&, int&), TZeiss* drv) {
        var.setEnabled(false);
        int lo = 0, hi = 0, v = 0;
        if ((drv->*get)(lo, hi, v)) {
            var.setRange(lo, hi);
            var.set(v);
            var.setEnabled(true);
        }
    };
    val(z.lamp, &TZeiss::getLamp, zeiss.get());
    val(z.tubeMirror, &TZeiss::getIpcm1, zeiss.get());
    val(z.tubePrism, &TZeiss::getIpcm2, zeiss.get());
    val(z.reflectorTurret, &TZeiss::getReflectorTurret, zeiss.get());
}

void TUsbAdaptor::initMicroscopeVariables() {
    if (microscope == 0) initAxio();
    if (microscope == 1) initZeiss();
}

// Sets what depends on the hardware first and leaves the rest to the base class at the end. The
// sensitivity starts with the range up to 1023, which also stays when the controller is closed,
// does not answer or raises.
void TUsbAdaptor::initVariables() {
    initMicroscopeVariables();
    record.sensitivity.setRange(0, 1023);
    if (controllerOpen()) {
        uint8_t reply[20] = {};
        try {
            if (controller->CCDWH(reply)) {
                ko::TVersion v;
                v.a = reply[0];
                v.b = reply[1];
                v.c = reply[2];
                v.d = reply[3];
                ko::TVersion old;
                old.a = 1;
                old.b = 5;
                old.d = 51;
                // Only a version above the mark in `old` narrows the range to 1000.
                if (v > old) record.sensitivity.setRange(0, 1000);
            }
        } catch (const std::exception&) {
        }
    }
    record.shutter.setRange(0, 12);
    TDeviceAdaptor::initVariables();
}

}  // namespace verdilux
