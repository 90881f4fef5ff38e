/*
 * Gives scripts the procedures that create and drive a thermoregulator. Each procedure takes its
 * arguments from a list, converts them, calls the device and pushes one result on the core:
 * setters push the device's code, getters a pair of code and value. Devices come from a single
 * process-wide maker, which has to be set before thermo:create can succeed.
 */
#include "base/logger.h"
#include "scheme/fmatrix.h"
#include "scheme/modules.h"
#include "scheme/thermo.h"

namespace scm {

namespace {

// A local static is built on first use, so the maker can be set even while other static objects
// are still being initialized.
TThermoMaker& maker() {
    static TThermoMaker m;
    return m;
}

using TThermoValue = TScmRefData<IThermoregulator>;

// A value of another type, or one wrapping another kind of object, raises a cast error here.
IThermoregulator* device(TScmBase* value) { return ko::checkedCast<TThermoValue>(value)->object(); }

// A failing code forces the value to 0, so a device that left the out-parameter alone gives, for
// code 1, "(1 . 0)".
TScmBase* codeAnd(int code, double value) { return cons(new TScmNumber(code), new TScmNumber(code ? 0 : value)); }

void createPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    int32_t port = toInt32(car(args), "thermo:create", "port");
    // Calling an empty std::function would throw std::bad_function_call, so the missing driver is
    // reported here. The port has been checked already, and a bad one is reported first.
    if (!maker()) ko::raiseError("thermo:create -> no thermoregulator driver");
    IThermoregulator* d = maker()(port);
    core->pushResult(new TThermoValue(d));
}

void getRegStatePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    uint8_t v = 0;
    int code = device(car(args))->getRegState(v);
    core->pushResult(codeAnd(code, v));
}

void setRegStatePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    IThermoregulator* d = device(car(args));
    // toInt32 refuses numbers beyond 32 bits; the mask then keeps the low eight, so 257 is sent as
    // 1.
    core->pushResult(new TScmNumber(d->setRegState(uint8_t(toInt32(cadr(args), "thermo:set-reg-state", "state") & 0xFF))));
}

void getCurrentTempPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    float v = 0;
    int code = device(car(args))->getCurrentTemp(v);
    core->pushResult(codeAnd(code, v));
}

void setTargetTempPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    IThermoregulator* d = device(car(args));
    core->pushResult(new TScmNumber(d->setTargetTemp(uint16_t(toInt32(cadr(args), "thermo:set-target-temp", "temperature") & 0xFFFF))));
}

void getTargetTempPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    float v = 0;
    int code = device(car(args))->getTargetTemp(v);
    core->pushResult(codeAnd(code, v));
}

void setTargetTempExPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    IThermoregulator* d = device(car(args));
    // Both temperatures are converted before the device is called, so a bad second one leaves it
    // untouched. 65537 is cut to 1.
    uint16_t a = uint16_t(toInt32(cadr(args), "thermo:set-target-temp-ex", "first temperature") & 0xFFFF);
    uint16_t b = uint16_t(toInt32(car(cddr(args)), "thermo:set-target-temp-ex", "second temperature") & 0xFFFF);
    core->pushResult(new TScmNumber(d->setTargetTempEx(a, b)));
}

void getStatusPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    uint8_t v = 0;
    int code = device(car(args))->getStatus(v);
    core->pushResult(codeAnd(code, v));
}

const TPrimitiveEntry kThermo[] = {
    {"thermo:create", createPrim, 1, 1},
    {"thermo:get-reg-state", getRegStatePrim, 1, 1},
    {"thermo:set-reg-state", setRegStatePrim, 2, 2},
    {"thermo:get-current-temp", getCurrentTempPrim, 1, 1},
    {"thermo:set-target-temp", setTargetTempPrim, 2, 2},
    {"thermo:get-target-temp", getTargetTempPrim, 1, 1},
    {"thermo:set-target-temp-ex", setTargetTempExPrim, 3, 3},
    {"thermo:get-status", getStatusPrim, 1, 1},
};

}  // namespace

// Passing nullptr empties the maker, and thermo:create then reports a missing driver again.
void setThermoMaker(TThermoMaker m) { maker() = std::move(m); }

void TThermoModule::install(TScmScript* script) { installTable(script, this, kThermo, std::size(kThermo)); }

}  // namespace scm
