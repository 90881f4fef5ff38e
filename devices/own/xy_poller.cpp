/*
 * Runs an XY table from a periodic tick(): changed() only marks an axis, move() sends marked
 * targets, and reads bring position and state bits back into the record. A pending move resets the
 * shared countdown, which puts off reading. focus() writes at once, outside the tick.
 */
#include "devices/own/xy_poller.h"

#include <chrono>

namespace verdilux {

TXYPoller::TXYPoller(TVerdiluxVar& record, TXYBus& bus, const std::string& logName)
    : record(record), bus(bus), m_log(logName) {}

int64_t TXYPoller::steadyNow() {
    using namespace std::chrono;
    return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void TXYPoller::readPosition(int& x, int& y, int& bits) {
    uint8_t r[5] = {};
    bus.xyRead(r);
    x = r[0] | (r[1] << 8);
    y = r[2] | (r[3] << 8);
    bits = r[4];
    m_log.debug("X = %d  Y = %d", x, y);
}

void TXYPoller::changed(void* data) {
    if (data == &record.xy.x) xChanged = true;
    if (data == &record.xy.y) yChanged = true;
}

void TXYPoller::focus() {
    if (!bus.xyOpen()) return;
    const int z = record.xy.z.getValue();
    const char letter = z == 1 ? 'U' : z == 2 ? 'D' : 'S';
    if (traceState) m_log.debug("osa z B%c  %d", letter, z);
    try {
        bus.xyWrite({ADDRESS, 'B', letter});
    } catch (const std::exception& e) {
        bus.xyFailed("z", e);
    }
}

// Values 100, 180, 180 on successive ticks send 180 on the third. A closed bus leaves the flag set
// and the move waiting; a failed write clears it, without a retry.
void TXYPoller::move(bool& changed, ko::TIntVar& var, int& last, char axis) {
    if (!changed) return;
    const int v = var.getValue();
    if (bus.xyOpen() && v == last) {
        try {
            bus.xyWrite({ADDRESS, axis, v & 0xFF, (v >> 8) & 0xFF});
        } catch (const std::exception& e) {
            bus.xyFailed("move", e);
        }
        changed = false;
    }
    last = v;
    // The next read comes nine ticks later, since the table's old position would overwrite the new
    // target in the record.
    countdown = 10;
}

void TXYPoller::tick(int64_t now, uint8_t mask) {
    // a clock that went back counts as a new tick
    if (now >= lastTick && now - lastTick < 200) return;
    lastTick = now;
    move(xChanged, record.xy.x, lastX, 'X');
    move(yChanged, record.xy.y, lastY, 'Y');
    if (--countdown > 0) return;
    // Set before the bus is tried, so after a failure the next try comes five ticks later.
    countdown = 5;
    if (!bus.xyOpen()) return;
    int x = 0, y = 0, bits = 0;
    try {
        readPosition(x, y, bits);
    } catch (const std::exception& e) {
        bus.xyFailed("position", e);
        return;
    }
    // A changed door or run bit is read again on the next tick.
    countdown = (bits & 3) == lastBits ? 5 : 1;
    lastBits = bits & 3;
    const int m = bits & mask;
    const bool door = m & 1, run = m & 2, manual = m & 4;
    if (traceState) {
        m_log.debug("door %d", int(door));
        m_log.debug("run %d", int(run));
        m_log.debug("manual %d", int(manual));
    }
    doorCount = door ? doorCount + 1 : 0;
    runCount = run ? runCount + 1 : 0;
    manualCount = manual ? manualCount + 1 : 0;
    record.xy.door.set(doorCount > 1);
    record.xy.initRun.set(runCount > 1);
    record.xy.manual.set(manualCount > 1);
    const bool enabled = !record.xy.manual.getValue();
    record.xy.node.setEnabled(enabled);
    // "Roor" as this log has always spelt it
    if (traceState) m_log.debug("XY.Roor.Enabled =  %s", enabled ? "true" : "false");
    // This read alone decides; it does not wait for the count of two.
    if (door || run) return;
    if (x != record.xy.x.getValue()) {
        record.xy.x.set(x);
        // This value came from the table and must not go back to it as a move.
        xChanged = false;
    }
    if (y != record.xy.y.getValue()) {
        record.xy.y.set(y);
        yChanged = false;
    }
}

}  // namespace verdilux
