// The XY stage with a Z motor and three status inputs on the network
// camera's I2C bus (device byte 0x80). `verdilux::TOvuXY` reads and moves it;
// `verdilux::TOvuXYAdaptor` keeps it and the "verdilux.xy" variables in step
// with a 100 ms main-thread timer:
//
// - read: five bytes from 0x80, X and Y (16 bits, low byte first) and the
//   status byte (after the mode's mask: bit 0 door, bit 1 initial run, bit
//   2 manual mode);
// - moves: 0x80 'X' or 'Y' with the 16-bit value, low byte first; the Z
//   motor 0x80 'B' with 'U' (up), 'D' (down) or 'S' (stop).
//
// A tick is accepted at most every 200 ms: a changed "x" or "y" is sent when
// it differs from the value last sent, the stage is read, each status bit
// counts from its second consecutive tick, the "xy" variable is enabled
// exactly while the manual bit is not, and the read position is copied into
// "x" and "y" unless the door or initial-run bit is set. The last tick's
// time, the values last sent and the bit counters are the process's, as
// there is one stage. Loggers "TOvuXY" and "TOvuXYAdaptor".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/logger.h"
#include "base/main_timer.h"
#include "base/object.h"
#include "devices/own/netcam_camera.h"
#include "devices/verdilux_var.h"

namespace verdilux {

class TOvuXY : public virtual ko::TBase {
public:
    static constexpr int ADDRESS = 0x80;

    // Stores the camera and reads the stage once; false (logged) when the
    // stage does not answer.
    bool open(netcam::TCamera* camera);
    // Throws what the camera's I2C read throws.
    void read(int& x, int& y, int& status);
    void setX(int value);
    void setY(int value);
    // 'U', 'D' or 'S'.
    void setZ(char motor);

protected:
    netcam::TCamera* m_camera = nullptr;
    ko::Logger m_xylog{"TOvuXY"};
};

class TOvuXYAdaptor : public TOvuXY {
public:
    TOvuXYAdaptor();
    ~TOvuXYAdaptor() override;

    // mode: below 0 no stage, 0 or more X and Y, above 0 also Z.
    bool open(netcam::TCamera* camera, int mode);
    // The stage's position into "x" and "y" (at most their maxima).
    void refresh(XYVar& vars, uint8_t mask);
    // The handlers of "x", "y" (and "z" above mode 0) and the timer, on or off.
    void bind(XYVar& vars, bool on);
    void stop();

    // The timer's tick (tests call it with their own clock).
    void tick();
    void onChange(uint8_t code, void* data);

    // Milliseconds of the tick's clock (steady clock; tests set their own).
    std::function<int64_t()> clock;
    ko::TMainTimer* getTimer() { return m_timer.get(); }
    // Forgets the process-wide tick time, values last sent and bit counters.
    static void resetShared();

private:
    std::unique_ptr<ko::TMainTimer> m_timer;
    uint8_t m_mask = 0;
    bool m_xPending = false, m_yPending = false;
    int m_mode = -1;
    XYVar* m_vars = nullptr;
    ko::Logger m_log{"TOvuXYAdaptor"};
};

}  // namespace verdilux
