// The USB camera's adaptor: connects the camera's variables to the USB
// controller (light and event outputs, gain, clamp, filter wheel, extra
// lights through the controller's serial tunnel) and to the instruments on
// the camera: the Olympus filter unit, an Axio or Zeiss microscope with the
// router input, and the XY table on the controller's I2C bus, polled by a
// 100 ms main-thread timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/main_timer.h"
#include "devices/adaptor.h"
#include "devices/own/microscopes.h"
#include "devices/own/router.h"
#include "devices/own/usb_camera.h"
#include "devices/own/xy_poller.h"

namespace verdilux {

class TUsbAdaptor : public TDeviceAdaptor, private TXYBus {
public:
    // The instrument drivers; absent ones are the base classes (which never
    // open). Tests and the serial drivers hand their own.
    struct TInstruments {
        std::unique_ptr<TOlympus> olympus;
        std::unique_ptr<TAxio> axio;
        std::unique_ptr<TZeiss> zeiss;
    };

    TUsbAdaptor(TVerdiluxVar& record, TDeviceInfo& info, ko::TUsbCamera* controller,
                TInstruments instruments = TInstruments());
    ~TUsbAdaptor() override;

    void close() override;
    void setOutput(int channel, double value) override;
    void connect(bool on) override;
    void initVariables() override;

    // The XY table tick (the timer's handler; tests call it directly).
    void onXYTimer();
    // A DAC write: command 0x211 with 6, 0x53, 4, the address and register
    // bytes and the 10-bit value, its upper eight bits first.
    void dacWrite(int address, int reg, int value);
    // The router's serial port name ("cfg.ovu-router.port" when empty).
    static void setRouterPort(const std::string& port);

    TOvuRouter& getRouter() { return router; }
    ko::TMainTimer* getXYTimer() { return xyTimer.get(); }
    // Milliseconds of the XY tick's clock (steady clock; tests set their own).
    std::function<int64_t()> clock;

    // Handlers.
    void onGain(uint8_t code, void* data);
    void onClamp(uint8_t code, void* data);
    void onFilter(uint8_t code, void* data);
    void onExtraLight(uint8_t code, void* data);
    void onExtraSwitch(uint8_t code, void* data);
    void onXY(uint8_t code, void* data);
    void onZ(uint8_t code, void* data);
    void onAxio(uint8_t code, void* data);
    void onZeiss(uint8_t code, void* data);
    void onControllerChange(ko::TBase* sender, int event, const std::string& path);

protected:
    // The handlers of this adaptor's own variables (gain, clamp, filter, XY
    // table, microscopes, extra lights) and the XY timer, on or off.
    void hookOwnVariables(bool on);
    // The microscope variables of the description's microscope kind.
    void initMicroscopeVariables();

    bool controllerOpen() const { return controller && controller->isOpen(); }

private:
    void send(const std::vector<uint8_t>& bytes);
    // A controller command: the head items, then every byte as an 8-bit item.
    void commandBytes(std::vector<int32_t> items, std::initializer_list<int> bytes);
    void command211(std::initializer_list<int> bytes);
    // The XY table on the controller's I2C bus.
    bool xyOpen() override { return controllerOpen(); }
    void xyWrite(std::initializer_list<int> bytes) override;
    void xyRead(uint8_t reply[5]) override;
    void hook(ko::TDynVar& var, void (TUsbAdaptor::*handler)(uint8_t, void*), bool on);
    void initAxio();
    void initZeiss();

    ko::TUsbCamera* controller;
    std::unique_ptr<ko::TMainTimer> xyTimer;
    std::unique_ptr<TOlympus> olympus;
    std::unique_ptr<TAxio> axio;
    std::unique_ptr<TZeiss> zeiss;
    TOvuRouter router;
    std::unique_ptr<TRouterReader> reader;
    struct TFilterOps {
        std::function<void()> init, close;
        std::function<void(int)> change;
    } filterOps[4];
    TXYPoller xyPoller{record, *this, "TUsbAdaptor"};
    ko::Logger m_log{"TUsbAdaptor"};
};

}  // namespace verdilux
