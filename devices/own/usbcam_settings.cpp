/*
 * Ties four slider states to integer variables of the camera's node, in both directions. A change
 * of a variable reaches its handler, which calls refresh to recompute the slider and tell the form
 * through onSlider. A user's move goes through sliderMoved into the variable. The id of a slider
 * indexes its name, its state and its variable alike, and a slider without a variable stays inert.
 */
#include "devices/own/usbcam_settings.h"

#include <algorithm>
#include <memory>

#include "base/dialog.h"
#include "base/stop_event.h"
#include "base/text.h"
#include "devices/own/usb_devices.h"

namespace verdilux {

namespace {

// In the order of TSliderId, so "sensitivity" belongs to VGA_GAIN.
const char* const NAMES[TUsbcamSettings::SLIDERS] = {"sensitivity", "clamp", "cds_gain", "shutter"};
// the bars' ranges before a camera is set
const int DESIGN_MAXIMUM[TUsbcamSettings::SLIDERS] = {1023, 255, 63, 12};
// the shutter's text function shows the shutter time for this kind
constexpr int SHUTTER_TIME_TEXT = 1;

}  // namespace

TUsbcamSettings::TUsbcamSettings() : TCameraSettings(kSizeLine, kName) {
    for (int i = 0; i < SLIDERS; ++i) m_sliders[i].maximum = DESIGN_MAXIMUM[i];
}

// The variables hold handlers that point to this object, so they must be removed before it goes.
TUsbcamSettings::~TUsbcamSettings() { unbind(); }

const char* TUsbcamSettings::variableName(int id) { return id >= 0 && id < SLIDERS ? NAMES[id] : ""; }

// The handlers leave the old variables before another camera is set. Null just leaves the sliders
// unbound.
void TUsbcamSettings::setDevice(TVerdilux* camera) {
    unbind();
    setCamera(camera);
    if (!camera) return;
    for (int id : {CDS_GAIN, CLAMP, VGA_GAIN, SHUTTER}) bind(id);
}

bool TUsbcamSettings::showDeviceInfo() {
    ko::TUsbDevices* list = ko::TUsbDevices::instance();
    if (!list) return false;
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(list)));
    if (!dialog) return false;
    dialog->setObject(list);
    dialog->execute();
    return true;
}

void TUsbcamSettings::sliderMoved(int id, int position) {
    if (ko::eventsStopped() || id < 0 || id >= SLIDERS || !m_vars[id]) return;
    // With a maximum of 1023, position 23 writes 1000.
    m_vars[id]->set(m_sliders[id].maximum - position);
}

// Both bind and unbind build the handler here, so the one removed matches the one added.
ko::TVarChange TUsbcamSettings::handler(int id) {
    switch (id) {
        case VGA_GAIN: return ko::TVarChange(this, &TUsbcamSettings::onSensitivityChange);
        case CLAMP: return ko::TVarChange(this, &TUsbcamSettings::onClampChange);
        case CDS_GAIN: return ko::TVarChange(this, &TUsbcamSettings::onCdsGainChange);
        default: return ko::TVarChange(this, &TUsbcamSettings::onShutterChange);
    }
}

void TUsbcamSettings::bind(int id) {
    ko::TDynVar* node = camera()->getNode();
    ko::TNamed* found = ko::hasVar(node, NAMES[id]) ? node->find(NAMES[id]) : nullptr;
    // A missing variable, or one that is not an integer, gives null and the slider is left as it
    // was.
    m_vars[id] = dynamic_cast<ko::TIntVar*>(found);
    if (!m_vars[id]) return;
    m_vars[id]->subscribe(handler(id));
    refresh(id);
}

void TUsbcamSettings::unbind() {
    for (int id = 0; id < SLIDERS; ++id) {
        if (m_vars[id]) m_vars[id]->unsubscribe(handler(id));
        m_vars[id] = nullptr;
    }
}

// For a maximum of 255 and a value of 55 the position is 200 and the text "21 %", rounded down.
// The lower bound is the smaller of both limits because std::clamp needs its bounds in order. A
// disabled slider keeps its position, merely fitted into the new range.
void TUsbcamSettings::refresh(int id) {
    ko::STOP_EVENT guard;
    ko::TIntVar* v = m_vars[id];
    if (!v) return;
    TSlider& s = m_sliders[id];
    s.minimum = v->getMinimum();
    s.maximum = v->getMaximum();
    s.enabled = v->isEnabled();
    if (s.enabled) {
        const int value = v->getValue();
        // the bar keeps its position within its range
        s.position = std::clamp(s.maximum - value, std::min(s.minimum, s.maximum), s.maximum);
        if (id == SHUTTER)
            s.text = v->asText(SHUTTER_TIME_TEXT);
        else if (s.maximum != 0)
            s.text = types::format("%d %%", value * 100 / s.maximum);
    } else {
        s.position = std::clamp(s.position, std::min(s.minimum, s.maximum), s.maximum);
    }
    if (onSlider) onSlider(id);
}

void TUsbcamSettings::onCdsGainChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED || code == ko::VAR_ENABLED) refresh(CDS_GAIN);
}

void TUsbcamSettings::onClampChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED || code == ko::VAR_ENABLED) refresh(CLAMP);
}

void TUsbcamSettings::onSensitivityChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED || code == ko::VAR_ENABLED) refresh(VGA_GAIN);
}

void TUsbcamSettings::onShutterChange(uint8_t code, void*) {
    if (code == ko::VAR_CHANGED || code == ko::VAR_ENABLED) refresh(SHUTTER);
}

}  // namespace verdilux
