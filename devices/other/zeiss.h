// The Zeiss microscope on two serial ports with ASCII command lines (9,600
// baud): the MCX port moves the motorised XY stage, the AXN port runs the
// stand (focus, reflector turret, the filter turret, lamp voltage, light-path
// switches and selectors). Port names from the "Zeiss" settings ("Mcx",
// "Axn"). Logger "koZeiss". A microscope that is not open answers as an
// absent one; a read whose reply never came gives false.
//
// `verdilux::TZeissAdaptor` binds it to the "verdilux.zeiss" variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/logger.h"
#include "base/object.h"

namespace verdilux {

class TVerdiluxVar;

class TZeiss : public virtual ko::TBase {
public:
    TZeiss() = default;
    ~TZeiss() override;

    // Opens both ports from the settings, checks both units and sets them
    // up (about 8.5 s of waits); false with both ports closed on a failure.
    virtual bool open();
    bool open(const std::string& mcx, const std::string& axn);
    virtual void close();
    bool isOpen() const { return m_mcx >= 0 && m_axn >= 0; }

    // Axes 1 X, 2 Y (stage units x 1,000), 3 focus.
    virtual bool getPosition(int axis, int32_t& value);
    virtual bool setPosition(int axis, int32_t value);
    bool isAxis(int axis) { return axis >= 1 && axis <= 3; }

    virtual bool getTurret4(int& position);
    virtual bool getReflectorTurret(int& minimum, int& maximum, int& position);
    virtual bool getSwitch7(bool& on);
    virtual bool getSwitch8(bool& on);
    virtual bool getSwitch11(bool& on);
    virtual bool getLamp(int& minimum, int& maximum, int& value);
    virtual bool getIpcm1(int& minimum, int& maximum, int& position);
    virtual bool getIpcm2(int& minimum, int& maximum, int& position);
    virtual bool setTurret4(int position);
    virtual bool setReflectorTurret(int position);
    virtual bool setSwitch7(bool on);
    virtual bool setSwitch8(bool on);
    virtual bool setSwitch11(bool on);
    virtual bool setLampVoltage(int value);
    virtual bool setIpcm1(int position);
    virtual bool setIpcm2(int position);

    // The waits of the set-up (ms): after each focus set-up command, before
    // the stage set-up, after the calibration.
    int focusWait = 1500, settleWait = 500, calibrateWait = 5000;

    // The readers of the units' reply lines.
    // The number after the first character of an AXN reply: 0 when there is
    // none, nothing when it lies beyond 32 bits (a hexadecimal one is read as
    // 32 bits without sign).
    static std::optional<int32_t> axnNumber(const std::string& reply, bool hex = false);
    // An MCX "_pos" reply, two numbers in the stage's unit: those read, each
    // missing one as -1 (false when either is missing).
    static bool stageNumbers(const std::string& reply, float& x, float& y);
    // A stage number as thousandths of the unit: nothing when they lie
    // beyond 32 bits or the number is none ("nan").
    static std::optional<int32_t> thousandths(float number);
    // An MCX "_status" reply, a decimal number: nothing when there is none
    // or it lies beyond 32 bits.
    static std::optional<int32_t> mcxStatus(const std::string& reply);

protected:
    // A command and one reply line (256 bytes); false when none came.
    bool ask(int handle, std::string& reply, const char* format, ...) __attribute__((format(printf, 4, 5)));
    bool command(int handle, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool axnRead(int& value, const char* format, int arg);
    bool move();
    void wait(int ms);

    int m_mcx = -1, m_axn = -1;
    float m_x = 0, m_y = 0;
    int32_t m_focus = 0;
    ko::Logger m_log{"koZeiss"};
};

class TZeissAdaptor : public TZeiss {
public:
    // Copies the microscope's state into the "zeiss" variables and the
    // camera's filter list.
    void refresh(TVerdiluxVar& record);
    // Subscribes (on) or removes the change handlers of the eleven variables.
    void bind(TVerdiluxVar& record, bool on);
    void onChange(uint8_t code, void* data);

private:
    TVerdiluxVar* m_bound = nullptr;
};

}  // namespace verdilux
