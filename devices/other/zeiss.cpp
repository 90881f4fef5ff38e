/*
 * Drives a microscope over two serial lines, with the stage on m_mcx and the focus and stand on
 * m_axn. The getters and setters hold the object's lock, send a text command and, for a getter,
 * turn the one reply line into a number with the static readers. open() must succeed first: until
 * then both handles are -1 and these calls return false. TZeissAdaptor joins this to the program's
 * variables: refresh() copies readings into them, and after bind() a changed variable comes back
 * through onChange() and goes out through a setter.
 */
#include "devices/other/zeiss.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/tconfig.h"
#include "devices/other/com_line.h"
#include "devices/verdilux_var.h"

namespace verdilux {

// In a destructor the virtual call runs TZeiss's own close(), whatever a derived class overrides.
TZeiss::~TZeiss() { close(); }

// Zero or less returns at once, so setting focusWait, settleWait and calibrateWait to 0 takes the
// set-up pauses out of open().
void TZeiss::wait(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A settings read that throws is swallowed, and a port name not read by then keeps its default,
// COM1 or COM2.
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

// Each failure path closes both ports, so afterwards either both handles are valid or both are -1;
// other methods rely on this when they test just one. The lock is held through all the waits (1500
// + 1500 + 500 + 5000 ms by default), so a getter or setter on another thread blocks until the
// set-up ends. close() takes the same lock again on the failure paths, so it must be one that its
// holder can re-enter.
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
    // Any reply line counts as presence here and for the Axn below; its text is not examined.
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
    // The same line that setSwitch8(true) sends: on this switch 0 means on.
    command(m_axn, "HPCT8,%d", 0);
    command(m_axn, "HPCT13,%d", 1);
    wait(settleWait);
    command(m_mcx, "_reset");
    command(m_mcx, "_calibrate");
    m_log.debug("reset wait for completion");
    wait(calibrateWait);
    return true;
}

// Runs at the start of every open() too, when com_close may be handed -1. The handles go back to
// -1 because the guards in the getters and setters test for a negative value.
void TZeiss::close() {
    types::locker hold(this);
    com_close(m_mcx);
    com_close(m_axn);
    m_mcx = m_axn = -1;
}

// Formats into a local buffer first, so a text of 256 characters or more is refused whole instead
// of being sent cut short. The finished text then goes out through "%s", which keeps a percent
// sign in it from being read as a format again.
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
    // Cleared after the formatting, so an argument may still point into reply, and before the
    // first return, so a failed call leaves it empty instead of holding an older answer.
    reply.clear();
    if (n < 0 || n >= int(sizeof text)) return false;
    if (com_printf(handle, "%s", text) != 0 || com_run(handle) != 0) return false;
    char line[256];
    if (com_readln(handle, line, sizeof line) != 0) return false;
    reply = line;
    return true;
}

namespace {

// A number at the start of `text` (blanks and a sign before it): 0 when
// there is none, nothing when it lies beyond lowest..highest.
std::optional<int64_t> leadingNumber(const char* text, int base, int64_t lowest, int64_t highest) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long v = std::strtoll(text, &end, base);
    if (end == text) return 0;
    if (errno == ERANGE || v < lowest || v > highest) return std::nullopt;
    return int64_t(v);
}

}  // namespace

// Skips the first character without checking it, so "P12" gives 12, and a reply of one character
// or none gives 0.
std::optional<int32_t> TZeiss::axnNumber(const std::string& reply, bool hex) {
    if (reply.size() < 2) return 0;
    const char* text = reply.c_str() + 1;
    if (hex) {
        // The upper limit is that of an unsigned 32-bit number, because the digits are a bit
        // pattern: "PFFFFFFFF" reads as 4294967295 and the casts below turn it into -1.
        const std::optional<int64_t> v = leadingNumber(text, 16, INT32_MIN, int64_t(UINT32_MAX));
        if (!v) return std::nullopt;
        return int32_t(uint32_t(uint64_t(*v)));
    }
    const std::optional<int64_t> v = leadingNumber(text, 10, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return int32_t(*v);
}

bool TZeiss::stageNumbers(const std::string& reply, float& x, float& y) {
    x = y = -1.0f;
    const char* text = reply.c_str();
    char* end = nullptr;
    // beyond a float, strtof gives +-inf
    const float a = std::strtof(text, &end);
    if (end == text) return false;
    x = a;
    // The second number is read from where the first ended, and strtof skips only white space:
    // "12.5 -3" gives 12.5 and -3, while "12.5,-3" stops at the comma, returns false and leaves y
    // at -1.
    text = end;
    const float b = std::strtof(text, &end);
    if (end == text) return false;
    y = b;
    return true;
}

std::optional<int32_t> TZeiss::thousandths(float number) {
    // Cuts toward zero, so 1.2345 gives 1234 and -1.2345 gives -1234. The product is taken in
    // double, which holds both 32-bit limits exactly.
    const double t = std::trunc(double(number) * 1000.0);
    // Written as a negated "inside" test because comparisons with NaN are false; a test for
    // "outside" would let NaN reach the cast, which is undefined for it.
    if (!(t >= double(INT32_MIN) && t <= double(INT32_MAX))) return std::nullopt;
    return int32_t(t);
}

// Unlike axnNumber, a reply without digits gives nothing instead of 0, since move() would take a 0
// for a stage at rest.
std::optional<int32_t> TZeiss::mcxStatus(const std::string& reply) {
    const char* text = reply.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
}

// The format must take exactly one int. value is written only after a number was read, so callers
// keep their old value on failure.
bool TZeiss::axnRead(int& value, const char* format, int arg) {
    if (m_axn < 0) return false;
    std::string reply;
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, format, arg);
    if (!ask(m_axn, reply, "%s", cmd)) return false;
    const std::optional<int32_t> number = axnNumber(reply);
    if (!number) {
        m_log.error("%s: the reply %s is beyond any state of the stand", cmd, reply.c_str());
        return false;
    }
    value = *number;
    return true;
}

// ---- stage and focus ------------------------------------------------------------

bool TZeiss::getPosition(int axis, int32_t& value) {
    // open() leaves both ports open or both closed, so m_mcx answers for the focus as well,
    // although that goes over m_axn.
    if (!isAxis(axis) || m_mcx < 0) return false;
    types::locker hold(this);
    std::string reply;
    if (axis == 3) {
        if (!ask(m_axn, reply, "FPZp")) return false;
        const std::optional<int32_t> focus = axnNumber(reply, true);
        if (!focus) {
            m_log.error("getpos: the focus reply %s is beyond 32 bits", reply.c_str());
            return false;
        }
        value = *focus;
        m_log.debug("axn_getpos %X", unsigned(value));
        return true;
    }
    if (!ask(m_mcx, reply, "_pos")) return false;
    float a = -1.0f, b = -1.0f;
    if (!stageNumbers(reply, a, b)) m_log.debug("getpos bad reply");
    m_log.debug("getpos axis_1 %f axis_2 %f", double(a), double(b));
    // thousandths of the stage's unit in 32 bits: a position beyond them
    // (or none, "nan") is no place of the stage
    const std::optional<int32_t> position = thousandths(axis == 1 ? a : b);
    if (!position) {
        m_log.error("getpos: the reply %s holds no position of axis %d", reply.c_str(), axis);
        return false;
    }
    value = *position;
    return true;
}

bool TZeiss::setPosition(int axis, int32_t value) {
    if (!isAxis(axis) || m_mcx < 0) return false;
    types::locker hold(this);
    if (axis == 3) {
        m_focus = value;
        // At least six hexadecimal digits: 4660 goes out as "FPZC001234". getPosition reads the
        // focus back in the same base.
        return command(m_axn, "FPZC%06X", unsigned(value));
    }
    // Thousandths back to the stage's unit, 12500 becoming 12.5. move() sends both coordinates, so
    // the other axis goes out with the value stored for it.
    if (axis == 1)
        m_x = float(value * 0.001);
    else
        m_y = float(value * 0.001);
    return move();
}

// Sends m_x and m_y in one line, 12.5 and -3 as "_12.500000_-3.000000_move", then polls the status
// up to ten times, 100 ms apart. The caller holds the lock, so nothing else that takes it can
// write to the port between the move and its polls.
bool TZeiss::move() {
    if (com_printf(m_mcx, "_%f_%f_move", double(m_x), double(m_y)) != 0) return false;
    m_log.debug("mcx_commit {");
    com_run(m_mcx);
    int status = 0;
    bool idle = false;
    for (int i = 0; i < 10 && !idle; ++i) {
        wait(100);
        std::string reply;
        // a reply that is no status leaves the last one in force
        if (ask(m_mcx, reply, "_status")) {
            if (const std::optional<int32_t> read = mcxStatus(reply)) status = *read;
            else m_log.debug("mcx_commit: status reply %s", reply.c_str());
        }
        // Bit 0 set means still moving: 3 keeps polling, 2 ends the loop.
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
    // The limits are fixed, not asked from the stand, and match what setReflectorTurret accepts.
    // They are written only after a successful read.
    minimum = 1;
    maximum = 8;
    return true;
}

bool TZeiss::getSwitch8(bool& on) {
    types::locker hold(this);
    int state = 0;
    if (!axnRead(state, "HPCt%d", 8)) return false;
    // Reversed against switches 7 and 11: here 0 is on. setSwitch8 reverses it the same way, and
    // the two must stay in step.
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

// Positions run from 1 to 8; others are refused before anything is sent.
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
    // Three digits with leading zeros, so 7 goes out as "HPCV1,007". Only the low eight bits are
    // sent, which covers the 0..255 that getLamp reports.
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
        // Disabled before the read and enabled only after set(), because onChange ignores a
        // disabled variable; otherwise a value just read could go back to the microscope as a
        // command. The filter and both helpers below keep the same order.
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
    // A turret reading of 3 becomes filter entry 2. INT32_MIN is a value the reader can return,
    // and taking 1 from it would overflow, so it maps to -1.
    if (getTurret4(turret)) {
        // the turret counts from 1, the filter list from 0
        record.filter.set(turret > INT32_MIN ? turret - 1 : -1);
        record.filter.setEnabled(true);
    }
    // Calls through a member pointer still dispatch virtually, so a getter overridden in a derived
    // class is the one used.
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
            // The range goes in before the value, so set() meets the limits that belong to it.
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

// The handler is built from the same object and method both times, so that unsubscribing names
// what was subscribed. m_bound is a plain pointer: the record must outlive the binding.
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

// Finds the variable by address, so data must point to the TDynVar that changed, and that address
// must equal the address of the whole variable. At most one setter runs per call.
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
