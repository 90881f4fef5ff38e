/*
 * Couples the stand with the program's variables in both directions. Refreshing copies ranges and
 * states into them, and leaves a variable disabled when its part gives no answer. Once bound, a
 * changed variable is passed on to the matching setter. Router frames set axis targets directly
 * but change parts through their variables, so those parts follow only while the variables are
 * bound.
 */
#include "devices/other/axio.h"
#include "devices/own/router.h"
#include "devices/verdilux_var.h"

namespace verdilux {

namespace {
// Stand units per variable unit for X, Y and Z. The division drops the remainder, so X at 12999
// shows as 12; onChange multiplies by the same factors, which must be kept equal.
const int SCALE[3] = {1000, 1000, 100};
}

void TAxioAdaptor::refresh(AxioVar& a) {
    ko::TIntVar* axes[3] = {&a.x, &a.y, &a.z};
    for (int k = 0; k < 3; ++k) {
        axes[k]->setEnabled(false);
        // Unknown stops would give X the range 100000 to 100000, which is why the axis is enabled
        // only when stopsKnown agrees.
        axes[k]->setRange(getLowerStop(k) / SCALE[k], getUpperStop(k) / SCALE[k]);
        axes[k]->set(getTarget(k) / SCALE[k]);
        if (stopsKnown(k)) axes[k]->setEnabled(true);
    }
    // A call through a member pointer is still virtual, so an overriding getter is the one that
    // runs.
    auto ranged = [this](ko::TIntVar& var, bool (TAxio::*get)(int&, int&, int&)) {
        var.setEnabled(false);
        int mn = 0, mx = 0, pos = 0;
        if ((this->*get)(mn, mx, pos)) {
            var.setRange(mn, mx);
            var.set(pos);
            var.setEnabled(true);
        }
    };
    ranged(a.reflectorTurret, &TAxio::getReflectorTurret);
    m_alog.debug("axio.FieldDiaph.Enabled = %s", a.fieldDiaph.isEnabled() ? "true" : "false");
    ranged(a.fieldDiaph, &TAxio::getFieldDiaph);
    m_alog.debug("axio.FieldDiaph.Enabled = %s", a.fieldDiaph.isEnabled() ? "true" : "false");
    ranged(a.lampIntens, &TAxio::getLampIntens);
    ranged(a.transFiled, &TAxio::getTransField);
    auto twoState = [this](ko::TBoolVar& var, bool (TAxio::*get)(bool&)) {
        var.setEnabled(false);
        bool on = false;
        if ((this->*get)(on)) {
            var.set(on);
            var.setEnabled(true);
        }
    };
    twoState(a.reflShutter, &TAxio::getReflShutter);
    twoState(a.sidePort, &TAxio::getSidePort);

    a.tvTube.setEnabled(false);
    int mn = 0, mx = 0, pos = 0;
    bool ok = getTVTube(mn, mx, pos);
    m_alog.debug("TVTube min: %d max: %d pos: %d", mn, mx, pos);
    m_alog.debug("enabled: %d", ok ? 1 : 0);
    if (ok) {
        // The tube is read like a ranged part but shown as a switch, on at position 2.
        a.tvTube.set(pos == 2);
        a.tvTube.setEnabled(true);
    }

    a.extFilter.setEnabled(false);
    mn = mx = pos = 0;
    ok = getExtFilter(mn, mx, pos);
    m_alog.debug("ExtFilter min: %d max: %d pos: %d", mn, mx, pos);
    m_alog.debug("enabled: %d", ok ? 1 : 0);
    if (ok) {
        m_alog.debug("ExtFilter enabled");
        a.extFilter.setRange(mn, mx);
        a.extFilter.set(pos);
        a.extFilter.setEnabled(true);
    }
}

void TAxioAdaptor::bind(AxioVar& a, bool on) {
    const ko::TVarChange h(this, &TAxioAdaptor::onChange);
    for (int i = 0; i < AxioVar::CHILDREN; ++i) {
        ko::TDynVar* v = a.child(i);
        if (on)
            v->subscribe(h);
        else
            v->unsubscribe(h);
    }
    // Without a bound set, onChange ignores any notice that still comes in.
    m_bound = on ? &a : nullptr;
}

void TAxioAdaptor::onChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !m_bound) return;
    AxioVar& a = *m_bound;
    // The changed variable is recognised by its address. Axis values go back to stand units here:
    // 12 in x becomes the target 12000.
    if (data == &a.x) setTarget(X, a.x.getValue() * 1000);
    else if (data == &a.y) setTarget(Y, a.y.getValue() * 1000);
    else if (data == &a.z) setTarget(Z, a.z.getValue() * 100);
    else if (data == &a.fieldDiaph) setFieldDiaph(a.fieldDiaph.getValue());
    else if (data == &a.lampIntens) setLampIntens(a.lampIntens.getValue());
    else if (data == &a.transFiled) setTransField(a.transFiled.getValue());
    else if (data == &a.reflShutter) setReflShutter(a.reflShutter.getValue());
    else if (data == &a.reflectorTurret) setReflectorTurret(a.reflectorTurret.getValue());
    else if (data == &a.sidePort) setSidePort(a.sidePort.getValue());
    else if (data == &a.tvTube) setTVTube(a.tvTube.getValue());
    else if (data == &a.extFilter) setExtFilter(a.extFilter.getValue());
}

void TAxioAdaptor::readRouterA(TOvuRouter& router, AxioVar& vars) {
    readRouterA([&router](uint8_t& b) { return router.readByte(b); }, vars);
}

void TAxioAdaptor::readRouterA(const std::function<bool(uint8_t&)>& readByte, AxioVar& vars) {
    m_alog.debug("parse A");
    uint8_t b[6];
    for (uint8_t& x : b)
        if (!readByte(x)) return;
    applyRouterA(b, vars);
}

void TAxioAdaptor::applyRouterA(const uint8_t b[6], AxioVar& a) {
    const int wa = b[2] + 256 * b[3], wb = b[4] + 256 * b[5];
    // Bytes 0C 00 29 09 give wa = 12 and wb = 2345, so the target is 122345. The largest value,
    // 655415535, still fits 32 bits.
    const int32_t target = wa * 10000 + wb;
    const auto code = [&](char c0, char c1) { return b[0] == uint8_t(c0) && b[1] == uint8_t(c1); };
    // Axis targets arrive in stand units and skip the scaling of the variables. Part codes use
    // only the second word, and an unknown code changes nothing.
    if (code('A', '1')) setTarget(X, target);
    else if (code('A', '2')) setTarget(Y, target);
    else if (code('A', '3')) setTarget(Z, target);
    else if (code('R', 'T')) {
        m_alog.debug("nastavuji axio reflector");
        a.reflectorTurret.set(wb);
        m_alog.debug("nastaven axio reflector");
    } else if (code('L', 'I')) a.lampIntens.set(wb);
    else if (code('T', 'D')) a.transFiled.set(wb);
    else if (code('R', 'D')) a.fieldDiaph.set(wb);
    else if (code('R', 'S')) a.reflShutter.set(wb != 0);
    else if (code('S', 'P')) a.sidePort.set(wb != 0);
    else if (code('T', 'V')) a.tvTube.set(wb != 0);
    else if (code('E', '8')) a.extFilter.set(wb);
}

}  // namespace verdilux
