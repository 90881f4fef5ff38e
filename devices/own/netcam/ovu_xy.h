// The XY stage on the network camera's I2C bus (address 0x80), polled by a
// main-thread timer through the shared XY poller (see xy_poller.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/logger.h"
#include "base/main_timer.h"
#include "devices/own/netcam_camera.h"
#include "devices/own/xy_poller.h"
#include "devices/verdilux_var.h"

namespace verdilux {

class TOvuXYAdaptor : private TXYBus {
public:
    static constexpr int ADDRESS = TXYPoller::ADDRESS;

    explicit TOvuXYAdaptor(TVerdiluxVar& record);
    ~TOvuXYAdaptor() override;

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
    bool xyOpen() override { return camera != nullptr; }
    void xyWrite(std::initializer_list<int> bytes) override;
    void xyRead(uint8_t reply[5]) override;
    void xyFailed(const char* what, const std::exception& error) override;

    TVerdiluxVar& record;
    netcam::TCamera* camera = nullptr;
    int kind = -1;
    std::unique_ptr<ko::TMainTimer> timer;
    int openX = 0, openY = 0;
    TXYPoller poller{record, *this, "TNetAdaptor"};
    ko::Logger m_log{"TNetAdaptor"};
};

}  // namespace verdilux
