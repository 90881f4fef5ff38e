/*
 * Drives a motorised stand over a serial CAN gateway: the stand messages build a request packet,
 * pass it to the node and decode the reply. Opening checks that the stand answers, asks for its
 * parts, reads positions and stops, then starts a job that compares the targets with those last
 * sent and sends the changed ones. Callers and that job share the object's lock, while the receive
 * handler works without it. Closing ends the job, then the receiver, and only then the port.
 */
#include "devices/other/axio.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/serial.h"
#include "config/tconfig.h"
#include "devices/other/com_line.h"

namespace verdilux {

namespace {

using TPacket = can29::TCanNode::TPacket;

// One row per part: the log format, the message group, the sub-id that reads and sets it, and the
// sub-id that asks for its existence. Rows are indexed by Part, so their order must match that
// enum.
struct TPartInfo {
    const char* name;
    uint8_t group, which, exist;
};

// Parts in the order they are asked at open; the TV tube is asked for its
// existence under one sub-id and read and set under the next.
const TPartInfo PARTS_TABLE[TAxio::PARTS] = {
    {"ReflectorTurret %s", 0xA1, 0x01, 0x01}, {"FieldDiaph %s", 0xA2, 0x08, 0x08},
    {"LampIntens %s", 0xA2, 0x29, 0x29},      {"TransField %s", 0xA2, 0x0E, 0x0E},
    {"ReflShutter %s", 0xA1, 0x1D, 0x1D},     {"SidePort %s", 0xA1, 0x14, 0x14},
    {"2TVTube %s", 0xA1, 0x2F, 0x2E},         {"ExtFilter %s", 0xA1, 0x42, 0x42},
};

// Both bounds are exclusive: 999999999 passes, 1000000000 does not. A stop that fails here is what
// makes calibrate search for it.
bool stopValid(int32_t v) { return v > -1000000000 && v < 1000000000; }

// A configuration that throws counts as calibration allowed, so only a setting read as false turns
// the stop search off.
bool enableCalibrate() {
    try {
        return GetConfig()->axio.enableCalibrate.value;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

TAxio::TAxio() {
    // With these placeholders stopsKnown gives false for an axis until calibrate has read its
    // stops.
    for (int i = 0; i < 3; ++i) m_lower[i] = m_upper[i] = STOP_UNKNOWN;
}

// In a destructor this call binds to the close of this class, even when a derived class overrides
// it.
TAxio::~TAxio() { close(); }

const char* TAxio::axisName(uint8_t id) {
    switch (id) {
        case AXIS_X: return "X";
        case AXIS_Y: return "Y";
        case AXIS_Z: return "Z";
        default: return "Unknown axis";
    }
}

uint8_t TAxio::axisId(int axis) {
    static const uint8_t ids[3] = {AXIS_X, AXIS_Y, AXIS_Z};
    // An index outside 0..2 gives 0, which is none of the three axis ids.
    return axis >= 0 && axis < 3 ? ids[axis] : 0;
}

// ---- port, open, close -----------------------------------------------------

bool TAxio::ComOpen(const std::string& port) {
    m_log.debug("ComOpen '%s'", port.c_str());
    TComLine line;
    line.baud = 57600;
    line.rts = true;
    int h = -1;
    const int r = com_openLine(h, port, line, "ComOpen");
    m_handle = h;
    return r == 0;
}

bool TAxio::init(const std::string& port) {
    if (!ComOpen(port)) {
        m_log.debug("init: Could not open tty!");
        return false;
    }
    // the handler is in place before the receiver runs
    m_node.OnReceive = [this](TPacket& frame) { onReceive(frame); };
    m_node.start(m_handle);
    return true;
}

bool TAxio::open(const std::string& port) {
    // Ends an earlier job and receiver before the state they use is reset below.
    close();
    for (bool& e : m_exists) e = false;
    m_locked = false;
    if (!init(port)) return false;
    // Held until the return, so other threads wait while the stand is being asked. setupAxes takes
    // the same lock again on this thread, so the lock has to be recursive.
    types::locker hold(this);
    if (!existDevice()) return false;
    for (int i = 0; i < PARTS; ++i) {
        m_exists[i] = existDevice(PARTS_TABLE[i].group, PARTS_TABLE[i].exist);
        m_log.debug(PARTS_TABLE[i].name, m_exists[i] ? "exists" : "NO exists");
    }
    setupAxes();
    // The targets as the axes now stand, taken before the job starts: a
    // target set before the job's first turn is still a change it sends.
    const std::array<int32_t, 3> sent = {m_target[0], m_target[1], m_target[2]};
    m_moveJob.start([this, sent](ko::TJob& job) { moveJob(job, sent); });
    return true;
}

void TAxio::close() {
    // The job goes first because it sends through the node, and the handler is cleared only once
    // the receiver has stopped. The object's lock must not be held here: drop waits for the job,
    // which may itself be waiting for that lock.
    m_moveJob.drop();
    m_node.stop();
    m_node.OnReceive = nullptr;
    // A repeated close, or one on a stand that was never opened, ends here.
    if (m_handle < 0) return;
    com_purge(m_handle);
    if (ko::closePort(m_handle) != 0) {
        m_log.error("Error on close COM");
    } else {
        m_log.debug("COM successfully closed");
    }
    m_handle = -1;
    for (bool& e : m_exists) e = false;
}

// Reads all three positions first, then calibrates each axis that answered and sends it back to
// the position it had. An axis that could not be read keeps its former target and is neither
// calibrated nor moved.
void TAxio::setupAxes() {
    types::locker hold(this);
    bool read[3];
    for (int k = 0; k < 3; ++k) {
        int32_t pos = 0;
        read[k] = getPosition(axisId(k), pos);
        if (read[k]) m_target[k] = pos;
    }
    for (int k = 0; k < 3; ++k)
        if (read[k] && calibrate(k)) setPosition(axisId(k), m_target[k]);
}

// Asks the stand for both stops and, if the configuration allows it, searches for one that came
// back out of range. A failed request skips the steps after it and gives false, so setupAxes then
// sends no position for this axis.
bool TAxio::calibrate(int k) {
    const uint8_t id = axisId(k);
    bool ok = getHardwareStop(id, false, m_lower[k]);
    if (ok) ok = getHardwareStop(id, true, m_upper[k]);
    if (!enableCalibrate()) return ok;
    // The lease has to last through the searches; onReceive renews it while m_locked is set.
    lockDevice(id);
    // The second search runs only when the first one fails. With the default searchTimeout of
    // 300000 ms, two failing tries can take about ten minutes.
    if (ok && !stopValid(m_lower[k])) ok = findHardwareStop(id, false, m_lower[k]) || findHardwareStop(id, false, m_lower[k]);
    if (ok && !stopValid(m_upper[k])) ok = findHardwareStop(id, true, m_upper[k]) || findHardwareStop(id, true, m_upper[k]);
    unlockDevice();
    return ok;
}

// Turns every moveInterval ms and ends as soon as the wait returns anything but a time-out. Only
// the latest target counts: 100, 200 and 300 set within one turn lead to a single message, for
// 300.
void TAxio::moveJob(ko::TJob& job, std::array<int32_t, 3> sent) {
    while (job.wait(moveInterval, -1) == ko::WAIT_TIMEOUT) {
        types::locker hold(this);
        for (int k = 0; k < 3; ++k)
            if (m_target[k] != sent[k]) {
                sent[k] = m_target[k];
                setPosition(axisId(k), sent[k]);
            }
    }
}

// Called by the node's receiver. It takes no object lock, because a thread waiting for a reply may
// be holding it; the lock flag and the masks it needs are atomic for this reason.
void TAxio::onReceive(TPacket& f) {
    if (f.cls() == can29::CLASS_NOTICE && f.cmd() == 0xA0 && f.data(0) == 0x00 && f.data(1) == 0x01 &&
        f.data(2) == 0x00) {
        // A notice that comes after unlockDevice has cleared the flag is ignored, so a lease given
        // up is not renewed.
        if (m_locked) renewLease();
    } else if (f.cls() == 0x09 && f.cmd() == 0xA0 && f.data(1) == 0x44 && f.data(2) == 0x00) {
        m_log.debug("Completion message");
    }
}

// ---- targets and stops -------------------------------------------------------

bool TAxio::setTarget(int axis, int32_t value) {
    if (axis < 0 || axis > 2) return true;
    types::locker hold(this);
    // Only the number is stored here. The move job sends it on a later turn, so the result says
    // nothing about the axis having moved.
    m_target[axis] = value;
    static const char* const lines[3] = {"Axio X = %d", "Axio Y = %d", "Axio Z = %d"};
    m_log.debug(lines[axis], value);
    return true;
}

int32_t TAxio::getTarget(int axis) {
    if (axis < 0 || axis > 2) return 0;
    types::locker hold(this);
    return m_target[axis];
}

int32_t TAxio::getLowerStop(int axis) { return axis >= 0 && axis < 3 ? m_lower[axis] : STOP_UNKNOWN; }
int32_t TAxio::getUpperStop(int axis) { return axis >= 0 && axis < 3 ? m_upper[axis] : STOP_UNKNOWN; }

bool TAxio::stopsKnown(int axis) {
    const int64_t lo = getLowerStop(axis), hi = getUpperStop(axis);
    // The bounds are exclusive, so the placeholder 100000000 itself counts as unknown, and one
    // unknown stop is enough for false.
    return lo > -STOP_UNKNOWN && lo < STOP_UNKNOWN && hi > -STOP_UNKNOWN && hi < STOP_UNKNOWN;
}

// ---- stand messages ------------------------------------------------------------

bool TAxio::existDevice() {
    m_log.debug("TAxio::existDevice");
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, 0x02);
    q.push(can29::nextPid());
    q.push(0x07);
    // A successful transaction alone proves the stand is there; the content of the reply is not
    // looked at.
    return m_node.transaction(q, r, replyTimeout);
}

bool TAxio::existDevice(uint8_t group, uint8_t which) {
    m_log.debug("existDevice(group 0x%02x, which 0x%02x)", group, which);
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, group);
    q.push(can29::nextPid());
    q.push(0x07);
    q.push(which);
    bool present = false;
    if (m_node.transaction(q, r, replyTimeout)) {
        r.rewind();
        // Only the lowest bit tells presence: 3 gives true, 2 gives false. Without a reply the
        // part counts as absent.
        present = (r.getU32() & 1) != 0;
    }
    m_log.debug("return %s", present ? "true" : "false");
    return present;
}

// On failure the caller's position is left as it was.
bool TAxio::getPosition(uint8_t id, int32_t& position) {
    m_log.debug("getPosition(axis 0x%02x)", id);
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, 0xA3);
    q.push(can29::nextPid());
    q.push(0x01);
    q.push(id);
    if (!m_node.transaction(q, r, replyTimeout)) {
        m_log.error("getPosition - Failed");
        return false;
    }
    r.rewind();
    // The 32 bits are taken as a signed number, so 0xFFFFFC18 becomes -1000.
    position = int32_t(r.getU32());
    m_log.debug("position %s = %d", axisName(id), position);
    return true;
}

// True means the request was answered within replyTimeout. Nothing here waits for the completion
// message that onReceive logs.
bool TAxio::setPosition(uint8_t id, int32_t position) {
    m_log.debug("setPosition(axis 0x%02x, pos %d)", id, position);
    TPacket q, r;
    q.init(NODE, can29::CLASS_SET, 0xA3);
    q.push(can29::nextPid());
    q.push(0x01);
    q.push(id);
    q.push(0x00);
    q.push32(uint32_t(position));
    if (!m_node.transaction(q, r, replyTimeout)) {
        m_log.error("setPosition - Failed");
        return false;
    }
    return true;
}

bool TAxio::getMiscPosition(uint8_t group, uint8_t which, int& position) {
    m_log.debug("getMiscPosition(group 0x%02x which 0x%02x)", group, which);
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, group);
    q.push(can29::nextPid());
    q.push(0x01);
    q.push(which);
    if (!m_node.transaction(q, r, replyTimeout)) {
        m_log.error("getMiscPosition - Failed");
        return false;
    }
    r.rewind();
    // Part positions are 16 bits wide, against 32 for an axis.
    position = r.getU16();
    m_log.debug("position  = %d", position);
    return true;
}

bool TAxio::getMiscMaxPosition(uint8_t group, uint8_t which, int& maximum) {
    m_log.debug("getMiscMaxPosition(group 0x%02x which 0x%02x)", group, which);
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, group);
    q.push(can29::nextPid());
    q.push(0x05);
    q.push(which);
    if (!m_node.transaction(q, r, replyTimeout)) {
        m_log.error("getMiscMaxPosition - Failed");
        return false;
    }
    r.rewind();
    maximum = r.getU16();
    m_log.debug("position = %d", maximum);
    return true;
}

bool TAxio::setMiscPosition(uint8_t group, uint8_t which, int position) {
    m_log.debug("TAxio::setMiscPosition(group 0x%02x which 0x%02x pos %d)", group, which, position);
    TPacket q, r;
    q.init(NODE, can29::CLASS_SET, group);
    q.push(can29::nextPid());
    q.push(0x01);
    q.push(which);
    q.push16(uint32_t(position));
    if (!m_node.transaction(q, r, replyTimeout)) {
        m_log.error("setMiscPosition - Failedn");
        return false;
    }
    return true;
}

bool TAxio::getHardwareStop(uint8_t id, bool upper, int32_t& stop) {
    m_log.debug("AXIO  -  GET HARDWARE STOP");
    m_log.debug("getHardwareStop()");
    m_log.debug(upper ? "upper" : "lower");
    // Set before asking, so a failed request leaves the unknown value and not a stop from an
    // earlier opening.
    stop = STOP_UNKNOWN;
    TPacket q, r;
    q.init(NODE, can29::CLASS_READ, 0xA3);
    q.push(can29::nextPid());
    q.push(upper ? 0x20 : 0x21);
    q.push(id);
    // A reply of any other length is refused too, so no stop is decoded from a short one.
    if (!m_node.transaction(q, r, replyTimeout) || r.len() != 7) {
        m_log.error("GET HARDWARE STOP .. Failed");
        return false;
    }
    r.rewind();
    stop = int32_t(r.getU32());
    m_log.debug("position %s = %d", axisName(id), stop);
    return true;
}

// Has the layout of getHardwareStop but is sent as an action and waits for searchTimeout. On
// failure the stop keeps its former value, which here is the out-of-range one that led to the
// search.
bool TAxio::findHardwareStop(uint8_t id, bool upper, int32_t& stop) {
    m_log.debug("AXIO  -  FIND HARDWARE STOP");
    m_log.debug("findHardwareStop()");
    m_log.debug(upper ? "upper" : "lower");
    TPacket q, r;
    q.init(NODE, can29::CLASS_ACT, 0xA3);
    q.push(can29::nextPid());
    q.push(upper ? 0x20 : 0x21);
    q.push(id);
    if (!m_node.transaction(q, r, searchTimeout) || r.len() != 7) {
        m_log.error("FIND HARDWARE STOP .. Failed");
        return false;
    }
    r.rewind();
    stop = int32_t(r.getU32());
    m_log.debug("position %s = %d", axisName(id), stop);
    return true;
}

// Shared by lock (0x42), unlock (0x43) and renewal (0x44), which all carry the mask of the held
// axis. Without wait, true means only that the frame was sent; the renewal needs this, since
// waiting inside the receive handler would hold up the receiver that delivers replies.
bool TAxio::lockMessage(uint8_t op, bool wait) {
    TPacket q, r;
    q.init(NODE, can29::CLASS_ACT, 0xA0);
    q.push(can29::nextPid());
    q.push(op);
    q.push(0x00);
    q.push32(m_mask[0]);
    q.push32(m_mask[1]);
    return wait ? m_node.transaction(q, r, replyTimeout) : m_node.send(q);
}

bool TAxio::lockDevice(uint8_t id) {
    m_log.debug("AXIO  -  LOCK DEVICE");
    m_log.debug("TAxio::lockDevice(axis 0x%02x)", id);
    types::locker hold(this);
    // A second lock is refused because the masks hold one axis, and they are still needed to renew
    // and release it.
    if (m_locked) return false;
    // The first word covers ids from 32 up, the second those below. AXIS_X, 0x26 or 38, sets bit 6
    // of the first word (0x40); AXIS_Z, 0x0F or 15, sets bit 15 of the second (0x8000). Ids must
    // stay below 64 for the shift to be valid.
    if (id >= 32) {
        m_mask[0] = 1u << (id - 32);
        m_mask[1] = 0;
    } else {
        m_mask[0] = 0;
        m_mask[1] = 1u << id;
    }
    if (!lockMessage(0x42, true)) return false;
    // Set only after the stand has answered, so an earlier notice triggers no renewal.
    m_locked = true;
    return true;
}

bool TAxio::unlockDevice() {
    m_log.debug("AXIO  -  UNLOCK DEVICE");
    m_log.debug("unlockDevice()");
    {
        types::locker hold(this);
        if (!m_locked) return false;
        // Cleared before the unlock message goes out, so that a notice arriving meanwhile starts
        // no renewal. The masks stay, as that message still sends them.
        m_locked = false;
    }
    return lockMessage(0x43, true);
}

bool TAxio::renewLease() {
    m_log.debug("AXIO  -  RENEW LEASE");
    m_log.debug("renewLease()");
    return lockMessage(0x44, false);
}

// ---- parts ------------------------------------------------------------------------

bool TAxio::ranged(Part part, int& minimum, int& maximum, int& position) {
    // Checked before the lock is taken, so an absent part answers at once even while another
    // thread is busy with the stand.
    if (!m_exists[part]) return false;
    types::locker hold(this);
    const TPartInfo& p = PARTS_TABLE[part];
    // The minimum is fixed, not asked. Maximum and position are meaningful only when the result is
    // true.
    minimum = 1;
    bool ok = getMiscMaxPosition(p.group, p.which, maximum);
    if (ok) ok = getMiscPosition(p.group, p.which, position);
    return ok;
}

bool TAxio::twoState(Part part, bool& on) {
    if (!m_exists[part]) return false;
    types::locker hold(this);
    int position = 0;
    if (!getMiscPosition(PARTS_TABLE[part].group, PARTS_TABLE[part].which, position)) return false;
    // Position 2 is on; any other position reads as off.
    on = position == 2;
    return true;
}

bool TAxio::setTwoState(Part part, bool on) {
    if (!m_exists[part]) return false;
    types::locker hold(this);
    bool now = false;
    // Nothing is sent when the part already stands as asked. If the reading fails, the position is
    // sent all the same.
    if (twoState(part, now) && now == on) return true;
    return setMiscPosition(PARTS_TABLE[part].group, PARTS_TABLE[part].which, on ? 2 : 1);
}

bool TAxio::getReflectorTurret(int& mn, int& mx, int& pos) { return ranged(REFLECTOR_TURRET, mn, mx, pos); }

bool TAxio::getFieldDiaph(int& mn, int& mx, int& pos) {
    if (!m_exists[FIELD_DIAPH]) return false;
    const bool ok = ranged(FIELD_DIAPH, mn, mx, pos);
    m_log.debug("status %s max %d pos %d", ok ? "true" : "false", mx, pos);
    return ok;
}

bool TAxio::getLampIntens(int& mn, int& mx, int& pos) { return ranged(LAMP_INTENS, mn, mx, pos); }
bool TAxio::getTransField(int& mn, int& mx, int& pos) { return ranged(TRANS_FIELD, mn, mx, pos); }
bool TAxio::getTVTube(int& mn, int& mx, int& pos) { return ranged(TV_TUBE, mn, mx, pos); }
bool TAxio::getExtFilter(int& mn, int& mx, int& pos) { return ranged(EXT_FILTER, mn, mx, pos); }
bool TAxio::getReflShutter(bool& on) { return twoState(REFL_SHUTTER, on); }
bool TAxio::getSidePort(bool& on) { return twoState(SIDE_PORT, on); }

bool TAxio::setReflectorTurret(int position) {
    if (!m_exists[REFLECTOR_TURRET]) return false;
    types::locker hold(this);
    // The single setters repeat the group and sub-id of their PARTS_TABLE rows, so a changed id
    // must be changed in both places.
    return setMiscPosition(0xA1, 0x01, position);
}

bool TAxio::setFieldDiaph(int position) {
    if (!m_exists[FIELD_DIAPH]) return false;
    types::locker hold(this);
    return setMiscPosition(0xA2, 0x08, position);
}

bool TAxio::setLampIntens(int position) {
    if (!m_exists[LAMP_INTENS]) return false;
    types::locker hold(this);
    return setMiscPosition(0xA2, 0x29, position);
}

bool TAxio::setTransField(int position) {
    if (!m_exists[TRANS_FIELD]) return false;
    types::locker hold(this);
    return setMiscPosition(0xA2, 0x0E, position);
}

bool TAxio::setExtFilter(int position) {
    m_log.debug("setExtFilter:%d", position);
    if (!m_exists[EXT_FILTER]) return false;
    types::locker hold(this);
    const bool ok = setMiscPosition(0xA1, 0x42, position);
    m_log.debug("setExtFilter status: %d", ok ? 1 : 0);
    return ok;
}

bool TAxio::setReflShutter(bool on) { return setTwoState(REFL_SHUTTER, on); }
bool TAxio::setSidePort(bool on) { return setTwoState(SIDE_PORT, on); }

bool TAxio::setTVTube(bool on) {
    if (!m_exists[TV_TUBE]) return false;
    types::locker hold(this);
    // Sent without reading the present position first, unlike setTwoState, but with the same
    // coding of 2 for on and 1 for off.
    return setMiscPosition(0xA1, 0x2F, on ? 2 : 1);
}

}  // namespace verdilux
