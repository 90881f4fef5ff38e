// The instruments that hang on the USB camera besides its controller: the
// Axio stand, the Zeiss microscope and the Olympus filter and shutter unit,
// as the camera's adaptor and the router input use them. These are the
// drivers' interfaces; every operation of the base classes answers as an
// absent instrument does (open fails, getters report nothing, setters do
// nothing), and a serial driver overrides them.
#pragma once

#include <cstdint>
#include <string>

namespace verdilux {

class TAxio {
public:
    enum { X = 0, Y = 1, Z = 2 };
    virtual ~TAxio() = default;
    virtual bool open(const std::string& port) { (void)port; return false; }
    virtual void close() {}
    virtual void setTarget(int axis, int32_t value) { (void)axis; (void)value; }
    // The recorded target; false when none was recorded.
    virtual bool getTarget(int axis, int32_t& value) { (void)axis; (void)value; return false; }
    virtual int32_t axisMin(int axis) { (void)axis; return INT32_MIN; }
    virtual int32_t axisMax(int axis) { (void)axis; return INT32_MAX; }
    // Both limits below 100,000,000 in magnitude.
    bool hasAxis(int axis) {
        int64_t lo = axisMin(axis), hi = axisMax(axis);
        return lo > -100000000 && lo < 100000000 && hi > -100000000 && hi < 100000000;
    }
    // Range 1..maximum and position of a part; false when it is absent.
    virtual bool getReflectorTurret(int& maximum, int& position) { (void)maximum; (void)position; return false; }
    virtual bool getFieldDiaph(int& maximum, int& position) { (void)maximum; (void)position; return false; }
    virtual bool getLampIntens(int& maximum, int& position) { (void)maximum; (void)position; return false; }
    virtual bool getTransField(int& maximum, int& position) { (void)maximum; (void)position; return false; }
    virtual bool getReflShutter(bool& on) { (void)on; return false; }
    virtual bool getSidePort(bool& on) { (void)on; return false; }
    virtual void setReflectorTurret(int position) { (void)position; }
    virtual void setFieldDiaph(int position) { (void)position; }
    virtual void setLampIntens(int position) { (void)position; }
    virtual void setTransField(int position) { (void)position; }
    virtual void setReflShutter(bool on) { (void)on; }
    virtual void setSidePort(bool on) { (void)on; }
};

class TZeiss {
public:
    virtual ~TZeiss() = default;
    virtual bool open() { return false; }
    virtual void close() {}
    // Axes 1 X, 2 Y, 3 focus.
    virtual bool getPosition(int axis, int32_t& value) { (void)axis; (void)value; return false; }
    virtual void setPosition(int axis, int32_t value) { (void)axis; (void)value; }
    bool hasAxis(int axis) { return axis >= 1 && axis <= 3; }
    virtual bool getTurret4(int& position) { (void)position; return false; }
    virtual void setTurret4(int position) { (void)position; }
    virtual bool getSwitch7(bool& on) { (void)on; return false; }
    virtual bool getSwitch8(bool& on) { (void)on; return false; }
    virtual bool getSwitch11(bool& on) { (void)on; return false; }
    virtual void setSwitch7(bool on) { (void)on; }
    virtual void setSwitch8(bool on) { (void)on; }
    virtual void setSwitch11(bool on) { (void)on; }
    virtual bool getLampVoltage(int& value) { (void)value; return false; }
    virtual void setLampVoltage(int value) { (void)value; }
    virtual bool getIpcm1(int& value) { (void)value; return false; }
    virtual bool getIpcm2(int& value) { (void)value; return false; }
    virtual void setIpcm1(int value) { (void)value; }
    virtual void setIpcm2(int value) { (void)value; }
    virtual bool getReflectorTurret(int& position) { (void)position; return false; }
    virtual void setReflectorTurret(int position) { (void)position; }
};

class TOlympus {
public:
    virtual ~TOlympus() = default;
    virtual bool open() { return false; }
    virtual void close() {}
    virtual void setShutter(int state) { (void)state; }
    virtual void setFilter(int position) { (void)position; }
};

}  // namespace verdilux
