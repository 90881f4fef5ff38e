/*
 * Ties the record's shutter and sensitivity variables to the camera's exposure and gain. connect
 * subscribes the two change handlers; a change then runs through exposureOfStep or getGain and
 * ends in setProperty on the SDK. The handlers act in mode 0 alone, and only while the camera
 * handle is not 0. initVariables reads the gain range from the open camera, and the later
 * conversions between sensitivity and gain rely on it.
 */
#include "devices/other/lucam/lucam_adaptor.h"

#include "base/int_cast.h"
#include "base/text.h"
#include "config/typed_vars.h"

namespace verdilux {

namespace {
const char* const MEASURING_MODE = "cfg.options.measuring-mode";
}

const char* const TLucamAdaptor::SHUTTER_LABELS[SHUTTER_STEPS] = {
    "10 us", "20 us", "33.33 us", "100 us", "250 us", "500 us", "1 ms", "2 ms", "4 ms", "6.3 ms", "10 ms", "16.67 ms",
    "20 ms"};
// In milliseconds, one per label above. The first six are longer than their labels say, for
// example 0.014 for "10 us"; from "1 ms" on both agree.
const float TLucamAdaptor::DEFAULT_EXPOSURES[SHUTTER_STEPS] = {0.014f, 0.024f, 0.03733f, 0.13f, 0.315f, 0.565f, 1.0f,
                                                               2.0f,   4.0f,   6.3f,     10.0f, 16.67f, 20.0f};

// The handle is kept as a pointer to the atomic, so a camera opened or closed later is seen
// without telling the adaptor. The table may be null, which exposureOfStep allows for.
TLucamAdaptor::TLucamAdaptor(TVerdiluxVar& record, TDeviceInfo& info, ko::TUsbCamera* controller,
                             const std::atomic<lucam::THandle>* handle, int mode, TShutterValue* table,
                             TInstruments instruments)
    : TUsbAdaptor(record, info, controller, std::move(instruments)), handle(handle), mode(mode), table(table) {}

TLucamAdaptor::~TLucamAdaptor() {
    // the handlers never outlive the adaptor
    record.shutter.unsubscribe(ko::TVarChange(this, &TLucamAdaptor::onShutterChange));
    record.sensitivity.unsubscribe(ko::TVarChange(this, &TLucamAdaptor::onSensitivityChange));
}

void TLucamAdaptor::open() {
    TVarAdaptor::open();
    if (ko::TDVar<int>* v = ko::getIntVar(MEASURING_MODE)) v->setEnabled(true);
}

void TLucamAdaptor::connect(bool on) {
    // Controller features need both the request and an open controller, while shutter and
    // sensitivity follow `on` alone and so work without a controller.
    const bool usb = on && controllerOpen();
    if (mode == 0) hookShutterVariables(usb);
    enableVariables(usb);
    record.shutter.setEnabled(on);
    record.sensitivity.setEnabled(on);
    const ko::TVarChange shutter(this, &TLucamAdaptor::onShutterChange);
    const ko::TVarChange sensitivity(this, &TLucamAdaptor::onSensitivityChange);
    // m_subscribed keeps a repeated connect(true) from adding the handlers twice, which would send
    // each change to the camera twice.
    if (on && !m_subscribed) {
        record.shutter.subscribe(shutter);
        record.sensitivity.subscribe(sensitivity);
    } else if (!on && m_subscribed) {
        record.shutter.unsubscribe(shutter);
        record.sensitivity.unsubscribe(sensitivity);
    }
    m_subscribed = on;
    bindOutputs(usb);
    bindShutterText(on);
    hookTimerVariable(on);
    hookOwnVariables(on);
}

void TLucamAdaptor::initVariables() {
    initMicroscopeVariables();
    record.sensitivity.setRange(0, 1024);
    // The value is a step index in mode 0, hence 0 to 12 for the 13 labels; in mode 1 it is a time
    // in milliseconds.
    if (mode == 0) record.shutter.setRange(0, 12);
    if (mode == 1) record.shutter.setRange(1, 3600000);
    float minimum = 0, maximum = 0, defaultGain = 0;
    uint32_t flags = 0;
    lucam::ISdk* sdk = lucam::sdk();
    // Without a driver, an open camera or a readable range, the gain limits and the sensitivity
    // keep their former values.
    if (sdk && handleNow() != 0 &&
        sdk->propertyRange(handleNow(), lucam::PROPERTY_GAIN, minimum, maximum, defaultGain, flags)) {
        gainMinimum = minimum;
        gainMaximum = maximum;
        record.sensitivity.set(sensitivityFromGain(defaultGain, minimum, maximum));
    }
    TDeviceAdaptor::initVariables();
}

// In mode 0, index 6 gives "El. Shutter(6): 1 ms" for kind 0, "6" for kind 2 and "1 ms" for other
// kinds; an index outside the table gives an empty label. Mode 1 ignores the index and formats the
// record's current value.
std::string TLucamAdaptor::getShutterText(int kind, int index) {
    if (mode == 0) {
        const char* label = index >= 0 && index < SHUTTER_STEPS ? SHUTTER_LABELS[index] : "";
        if (kind == 0) return types::format("El. Shutter(%d): %s", index, label);
        if (kind == 2) return types::format("%d", index);
        return label;
    }
    if (mode == 1) {
        const double x = double(float(record.shutter.getValue()));
        if (kind == 0) return types::format("El. Shutter(%.2f) [ms]", x);
        if (kind == 2) return types::format("%.2fms", x);
        return types::format("El. Shutter(%f)", x);
    }
    return std::string();
}

float TLucamAdaptor::getShutter() { return float(record.shutter.getValue()); }

float TLucamAdaptor::getGain() {
    return gainFromSensitivity(record.sensitivity.getValue(), gainMinimum.load(), gainMaximum.load());
}

float TLucamAdaptor::gainFromPercent(float percent) {
    const float lo = gainMinimum.load(), hi = gainMaximum.load();
    return lo + (hi - lo) * percent * 0.01f;
}

// Clamps the gain into the range, then scales its share and rounds by adding 0.5. With scale 1024
// and a range of 0 to 8, gain 2 gives 256.5, cut to 256. Equal limits return 0 early, which avoids
// a division by zero.
int TLucamAdaptor::sensitivityFromGain(double gain, double minimum, double maximum, double scale) {
    if (gain < minimum) gain = minimum;
    if (gain > maximum) gain = maximum;
    if (minimum == maximum) return 0;
    // the SDK's range and gain: with none of them a number (NaN) or a range
    // without end the share is no number and counts as 0
    return ko::truncToInt32(scale * (gain - minimum) / (maximum - minimum) + 0.5);
}

// The reverse of sensitivityFromGain, without clamping: with scale 1024 and a range of 0 to 8, 256
// gives 2.
float TLucamAdaptor::gainFromSensitivity(double sensitivity, double minimum, double maximum, double scale) {
    return float(minimum + (long double)sensitivity / scale * (maximum - minimum));
}

// Prefers the table's row for the current video mode and falls back to DEFAULT_EXPOSURES. An index
// outside both gives 0.
float TLucamAdaptor::exposureOfStep(int index) {
    float exposure = -1.0f;
    const int row = table ? table->getCurrentMode() : -1;
    if (!table || row < 0 || row >= table->rowCount()) {
        if (table) table->log().error("unknown video mode");
    } else if (index < 0 || size_t(index) >= table->row(row).size()) {
        table->log().error("unknown shutter index");
    } else {
        exposure = table->row(row)[size_t(index)];
    }
    // Written as a negation so that NaN from the table also takes the fallback, along with the -1
    // set above and negative entries.
    if (!(exposure >= 0.0f)) exposure = index >= 0 && index < SHUTTER_STEPS ? DEFAULT_EXPOSURES[index] : 0.0f;
    return exposure;
}

void TLucamAdaptor::onShutterChange(uint8_t code, void*) {
    // In other modes the value is no step index, so it must not reach exposureOfStep.
    if (code != ko::VAR_CHANGED || handleNow() == 0 || mode != 0) return;
    const float exposure = exposureOfStep(record.shutter.getValue());
    if (lucam::ISdk* sdk = lucam::sdk()) sdk->setProperty(handleNow(), lucam::PROPERTY_EXPOSURE, exposure, 0);
}

void TLucamAdaptor::onSensitivityChange(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || handleNow() == 0 || mode != 0) return;
    if (lucam::ISdk* sdk = lucam::sdk())
        sdk->setProperty(handleNow(), lucam::PROPERTY_GAIN, getGain(), 0);
}

}  // namespace verdilux
