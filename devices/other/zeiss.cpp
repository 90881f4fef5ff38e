#include "devices/other/zeiss.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/tconfig.h"
#include "devices/other/com_line.h"
#include "devices/verdilux_var.h"

namespace verdilux {

TZeiss::~TZeiss() { close(); }

void TZeiss::wait(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TZeiss::open() {
    std::string mcx = "COM1", axn = "COM2";
    try {
        TZeissCfg& cfg = GetConfig()->zeiss;
        mcx = cfg.mcx.value;
        axn = cfg.axn.value;
    } catch (const std::exception&) {
    }
    return open(mcx, axn);
}

bool TZeiss::open(const std::string& mcx, const std::string& axn) {
    close();
    types::locker hold(this);
    if (com_open(m_mcx, mcx, 9600, true) != 0) {
        m_log.debug("init: Could not open Mcx!");
        close();
        return false;
    }
    if (com_open(m_axn, axn, 9600, true) != 0) {
        m_log.debug("init: Could not open Axn!");
        close();
        return false;
    }
    std::string reply;
    if (!ask(m_mcx, reply, "_version")) {
        m_log.debug("mcx_is_present: failed!");
        close();
        return false;
    }
    if (!ask(m_axn, reply, "FPZFs")) {
        m_log.debug("axn_is_present: failed!");
        close();
        return false;
    }
    command(m_axn, "FPZGI1,1");
    wait(focusWait);
    command(m_axn, "FPZGI2,0");
    wait(focusWait);
    command(m_axn, "HPCT8,%d", 0);
    command(m_axn, "HPCT13,%d", 1);
    wait(settleWait);
    command(m_mcx, "_reset");
    command(m_mcx, "_calibrate");
    m_log.debug("reset wait for completion");
    wait(calibrateWait);
    return true;
}

void TZeiss::close() {
    types::locker hold(this);
    com_close(m_mcx);
    com_close(m_axn);
    m_mcx = m_axn = -1;
}

bool TZeiss::command(int handle, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n >= int(sizeof text)) return false;
    return com_printf(handle, "%s", text) == 0 && com_run(handle) == 0;
}

bool TZeiss::ask(int handle, std::string& reply, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reply.clear();
    if (n < 0 || n >= int(sizeof text)) return false;
    if (com_printf(handle, "%s", text) != 0 || com_run(handle) != 0) return false;
    char line[256];
    if (com_readln(handle, line, sizeof line) != 0) return false;
    reply = line;
    return true;
}

int TZeiss::axnNumber(const std::string& reply, bool hex) {
    if (reply.size() < 2) return 0;
    unsigned u = 0;
    int d = 0;
    if (hex) return std::sscanf(reply.c_str() + 1, "%X", &u) == 1 ? int(u) : 0;
    return std::sscanf(reply.c_str() + 1, "%d", &d) == 1 ? d : 0;
}

bool TZeiss::axnRead(int& value, const char* format, int arg) {
    if (m_axn < 0) return false;
    std::string reply;
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, format, arg);
    if (!ask(m_axn, reply, "%s", cmd)) return false;
    value = axnNumber(reply);
    return true;
}

// ---- stage and focus ------------------------------------------------------------

bool TZeiss::getPosition(int axis, int32_t& value) {
    if (!isAxis(axis) || m_mcx < 0) return false;
    types::locker hold(this);
    std::string reply;
    if (axis == 3) {
        if (!ask(m_axn, reply, "FPZp")) return false;
        value = axnNumber(reply, true);
        m_log.debug("axn_getpos %X", unsigned(value));
        return true;
    }
    if (!ask(m_mcx, reply, "_pos")) return false;
    float a = -1.0f, b = -1.0f;
    if (std::sscanf(reply.c_str(), "%f %f", &a, &b) != 2) m_log.debug("getpos bad reply");
    m_log.debug("getpos axis_1 %f axis_2 %f", double(a), double(b));
    value = int32_t(std::trunc(double(axis == 1 ? a : b) * 1000.0));
    return true;
}

bool TZeiss::setPosition(int axis, int32_t value) {
    if (!isAxis(axis) || m_mcx < 0) return false;
    types::locker hold(this);
    if (axis == 3) {
        m_focus = value;
        return command(m_axn, "FPZC%06X", unsigned(value));
    }
    if (axis == 1)
        m_x = float(value * 0.001);
    else
        m_y = float(value * 0.001);
    return move();
}

bool TZeiss::move() {
    if (com_printf(m_mcx, "_%f_%f_move", double(m_x), double(m_y)) != 0) return false;
    m_log.debug("mcx_commit {");
    com_run(m_mcx);
    int status = 0;
    bool idle = false;
    for (int i = 0; i < 10 && !idle; ++i) {
        wait(100);
        std::string reply;
        if (ask(m_mcx, reply, "_status")) std::sscanf(reply.c_str(), "%d", &status);
        idle = (status & 1) == 0;
    }
    if (!idle) m_log.debug("mcx_commit: ERROR max retry count");
    m_log.debug("mcx_commit }\n");
    return true;
}

// ---- stand ----------------------------------------------------------------------

bool TZeiss::getTurret4(int& position) {
    types::locker hold(this);
    if (!axnRead(position, "HPCr%d,1", 4)) return false;
    m_log.debug("axn_get_turret%d %d", 4, position);
    return true;
}

bool TZeiss::getReflectorTurret(int& minimum, int& maximum, int& position) {
    types::locker hold(this);
    if (!axnRead(position, "HPCr%d,1", 1)) return false;
    m_log.debug("axn_get_turret%d %d", 1, position);
    minimum = 1;
    maximum = 8;
    return true;
}

bool TZeiss::getSwitch8(bool& on) {
    types::locker hold(this);
    int state = 0;
    if (!axnRead(state, "HPCt%d", 8)) return false;
    on = state == 0;
    return true;
}

bool TZeiss::getSwitch7(bool& on) {
    types::locker hold(this);
    int state = 0;
    if (!axnRead(state, "HPCt%d", 7)) return false;
    on = state == 1;
    return true;
}

bool TZeiss::getSwitch11(bool& on) {
    types::locker hold(this);
    int state = 0;
    if (!axnRead(state, "HPCt%d", 11)) return false;
    on = state == 1;
    return true;
}

bool TZeiss::getLamp(int& minimum, int& maximum, int& value) {
    types::locker hold(this);
    if (!axnRead(value, "HPCv%d", 1)) return false;
    m_log.debug("axn_get_lamp %d", value);
    minimum = 0;
    maximum = 255;
    return true;
}

bool TZeiss::getIpcm1(int& minimum, int& maximum, int& position) {
    types::locker hold(this);
    if (!axnRead(position, "IPCm%d,1", 1)) return false;
    minimum = 1;
    maximum = 2;
    return true;
}

bool TZeiss::getIpcm2(int& minimum, int& maximum, int& position) {
    types::locker hold(this);
    if (!axnRead(position, "IPCm%d,1", 2)) return false;
    minimum = 1;
    maximum = 3;
    return true;
}

bool TZeiss::setTurret4(int position) {
    if (m_axn < 0 || position < 1 || position > 8) return false;
    types::locker hold(this);
    return command(m_axn, "HPCR%d,%d", 4, position);
}

bool TZeiss::setReflectorTurret(int position) {
    if (m_axn < 0 || position < 1 || position > 8) return false;
    types::locker hold(this);
    return command(m_axn, "HPCR%d,%d", 1, position);
}

bool TZeiss::setSwitch8(bool on) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "HPCT%d,%d", 8, on ? 0 : 1);
}

bool TZeiss::setSwitch7(bool on) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "HPCT%d,%d", 7, on ? 1 : 0);
}

bool TZeiss::setSwitch11(bool on) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "HPCT%d,%d", 11, on ? 1 : 0);
}

bool TZeiss::setLampVoltage(int value) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "HPCV1,%03d", value & 0xFF);
}

bool TZeiss::setIpcm1(int position) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "IPCM%d,%d", 1, position);
}

bool TZeiss::setIpcm2(int position) {
    if (m_axn < 0) return false;
    types::locker hold(this);
    return command(m_axn, "IPCM%d,%d", 2, position);
}

// ---- adaptor ---------------------------------------------------------------------

void TZeissAdaptor::refresh(TVerdiluxVar& record) {
    ZeissVar& z = record.zeiss;
    ko::TIntVar* axes[3] = {&z.x, &z.y, &z.z};
    for (int k = 0; k < 3; ++k) {
        axes[k]->setEnabled(false);
        int32_t v = 0;
        // a position whose reply never came is not published: the variable
        // stays disabled rather than showing a value nobody read
        if (getPosition(k + 1, v)) {
            axes[k]->set(v);
            axes[k]->setEnabled(true);
        }
    }
    record.filter.setEnabled(false);
    int turret = 0;
    if (getTurret4(turret)) {
        record.filter.set(turret - 1);
        record.filter.setEnabled(true);
    }
    auto sw = [this](ko::TBoolVar& var, bool (TZeiss::*get)(bool&)) {
        var.setEnabled(false);
        bool on = false;
        if ((this->*get)(on)) {
            var.set(on);
            var.setEnabled(true);
        }
    };
    sw(z.lampPower, &TZeiss::getSwitch8);
    sw(z.lamp3200K, &TZeiss::getSwitch7);
    sw(z.lampFlmode, &TZeiss::getSwitch11);
    auto ranged = [this](ko::TIntVar& var, bool (TZeiss::*get)(int&, int&, int&)) {
        var.setEnabled(false);
        int mn = 0, mx = 0, v = 0;
        if ((this->*get)(mn, mx, v)) {
            var.setRange(mn, mx);
            var.set(v);
            var.setEnabled(true);
        }
    };
    ranged(z.lamp, &TZeiss::getLamp);
    ranged(z.tubeMirror, &TZeiss::getIpcm1);
    ranged(z.tubePrism, &TZeiss::getIpcm2);
    ranged(z.reflectorTurret, &TZeiss::getReflectorTurret);
}

void TZeissAdaptor::bind(TVerdiluxVar& record, bool on) {
    const ko::TVarChange h(this, &TZeissAdaptor::onChange);
    for (int i = 0; i < ZeissVar::CHILDREN; ++i) {
        ko::TDynVar* v = record.zeiss.child(i);
        if (on)
            v->subscribe(h);
        else
            v->unsubscribe(h);
    }
    m_bound = on ? &record : nullptr;
}

void TZeissAdaptor::onChange(uint8_t code, void* data) {
    if (code != ko::VAR_CHANGED || !m_bound) return;
    auto* var = static_cast<ko::TDynVar*>(data);
    if (!var || !var->isEnabled()) return;
    ZeissVar& z = m_bound->zeiss;
    if (data == &z.x) setPosition(1, z.x.getValue());
    else if (data == &z.y) setPosition(2, z.y.getValue());
    else if (data == &z.z) setPosition(3, z.z.getValue());
    else if (data == &z.lampPower) setSwitch8(z.lampPower.getValue());
    else if (data == &z.lamp3200K) setSwitch7(z.lamp3200K.getValue());
    else if (data == &z.lampFlmode) setSwitch11(z.lampFlmode.getValue());
    else if (data == &z.lamp) setLampVoltage(z.lamp.getValue());
    else if (data == &z.tubeMirror) setIpcm1(z.tubeMirror.getValue());
    else if (data == &z.tubePrism) setIpcm2(z.tubePrism.getValue());
    else if (data == &z.reflectorTurret) setReflectorTurret(z.reflectorTurret.getValue());
    else if (data == &z.filter) setTurret4(z.filter.getValue());
}

}  // namespace verdilux
