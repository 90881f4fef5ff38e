// The XY stage on the network camera's I2C bus (address 0x80): its
// position and state bits are read every half second by a main-thread
// timer; a new X or Y value goes to the stage once it has stayed the same
// for one tick, so a slider being dragged sends only where it stops.
//
// Stage bytes: position request 'R', 1; answer five bytes (X and Y low byte
// first, then the state bits: 1 door open, 2 initial run, 4 manual);
// moves 'X' or 'Y' with the 16-bit target low byte first; focus 'B' with
// 'U' (up), 'D' (down) or 'S' (stop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/logger.h"
#include "base/main_timer.h"
#include "devices/own/netcam_camera.h"
#include "devices/verdilux_var.h"

namespace verdilux {

class TOvuXYAdaptor {
public:
    static constexpr int ADDRESS = 0x80;

    explicit TOvuXYAdaptor(TVerdiluxVar& record);
    ~TOvuXYAdaptor();

    // Reads the stage's position through the camera; false when the stage
    // did not answer. kind 1: the stage has a focus axis.
    bool open(netcam::TCamera* camera, int kind);
    // The position read by open into "xy.x" and "xy.y".
    void initVariables();
    // Installs (on) or removes the hooks of "xy.x", "xy.y", "xy.z" and the
    // polling timer.
    void connect(bool on);
    void close();

    // The timer's tick (tests call it directly with their own clock).
    void onTimer();
    void onXY(uint8_t code, void* data);
    void onZ(uint8_t code, void* data);

    // Milliseconds of the tick's clock (steady clock; tests set their own).
    std::function<int64_t()> clock;
    // State bits that count (the mode's XY mask).
    uint8_t mask = 7;
    ko::TMainTimer* getTimer() { return timer.get(); }

private:
    bool readPosition(int& x, int& y, int& bits);
    void write(std::initializer_list<int> bytes);

    TVerdiluxVar& record;
    netcam::TCamera* camera = nullptr;
    int kind = -1;
    std::unique_ptr<ko::TMainTimer> timer;
    bool xChanged = false, yChanged = false;
    int64_t lastTick = -1000000;
    int lastX = -1, lastY = -1;
    int openX = 0, openY = 0;
    int countdown = 1;
    int lastBits = -1;
    int doorCount = 0, runCount = 0, manualCount = 0;
    ko::Logger m_log{"TNetAdaptor"};
};

}  // namespace verdilux
