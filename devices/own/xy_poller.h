// The XY table's polling, the same whichever I2C bus the table hangs on (the
// USB controller's or the network camera's): a new X or Y value goes to the
// table once it has stayed the same for one tick, so a slider being dragged
// sends only where it stops; the position and state bits are read every
// fifth tick (every tick while the door or initial-run bits change) and a
// state bit counts once two reads in a row show it.
//
// Table bytes (address 0x80): position request 'R', 1; answer five bytes (X
// and Y low byte first, then the state bits: 1 door open, 2 initial run, 4
// manual); moves 'X' or 'Y' with the 16-bit target low byte first; focus 'B'
// with 'U' (up), 'D' (down) or 'S' (stop).
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "base/logger.h"
#include "devices/verdilux_var.h"

namespace verdilux {

// What the poller needs of the bus the table is on. The adaptor of each
// camera implements it over its own controller.
class TXYBus {
public:
    virtual ~TXYBus() = default;
    // False while nothing can be sent or read.
    virtual bool xyOpen() = 0;
    // One I2C write: the table's address, then the bytes. Throws on failure.
    virtual void xyWrite(std::initializer_list<int> bytes) = 0;
    // The position request and the five bytes of its answer. Throws on failure.
    virtual void xyRead(uint8_t reply[5]) = 0;
    // A failed "move", "position" read or "z" (focus) command.
    virtual void xyFailed(const char* what, const std::exception& error) {
        (void)what;
        (void)error;
    }
};

class TXYPoller {
public:
    static constexpr int ADDRESS = 0x80;

    // logName: the adaptor's logger, under which the position is logged.
    TXYPoller(TVerdiluxVar& record, TXYBus& bus, const std::string& logName);

    // Reads the position through the bus (throws what the bus throws) and
    // logs it.
    void readPosition(int& x, int& y, int& bits);
    // A change of "xy.x" or "xy.y" (data: the variable).
    void changed(void* data);
    void clearChanged() { xChanged = yChanged = false; }
    // Sends "xy.z" to the table's focus axis.
    void focus();
    // One tick at the time now (milliseconds); mask: the state bits that count.
    void tick(int64_t now, uint8_t mask);

    // Also log each read's state bits, the enabling of the table and the
    // focus commands (debug level; the USB camera's log has always had them).
    bool traceState = false;

    // Milliseconds of the steady clock, the adaptors' default tick clock.
    static int64_t steadyNow();

private:
    void move(bool& changed, ko::TIntVar& var, int& last, char axis);

    TVerdiluxVar& record;
    TXYBus& bus;
    bool xChanged = false, yChanged = false;
    int64_t lastTick = -1000000;
    int lastX = -1, lastY = -1;
    int countdown = 1;
    int lastBits = -1;
    int doorCount = 0, runCount = 0, manualCount = 0;
    ko::Logger m_log;
};

}  // namespace verdilux
