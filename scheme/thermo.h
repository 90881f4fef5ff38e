// What the thermoregulator procedures need of a serial thermoregulator. The
// device driver implements this interface and installs its maker; until one
// is installed, "thermo:create" reports that no driver is there.
#pragma once

#include <cstdint>
#include <functional>

#include "base/object.h"

namespace scm {

class IThermoregulator : public virtual ko::TBase {
public:
    // Each call returns the device's result code: 0 on success, when the
    // out-parameter has been written.
    virtual int getRegState(uint8_t& state) = 0;
    virtual int setRegState(uint8_t state) = 0;
    virtual int getCurrentTemp(float& temp) = 0;
    virtual int getTargetTemp(float& temp) = 0;
    virtual int setTargetTemp(uint16_t temp) = 0;
    virtual int setTargetTempEx(uint16_t first, uint16_t second) = 0;
    virtual int getStatus(uint8_t& status) = 0;
    ~IThermoregulator() override = default;
};

// Makes the device on the serial port with the given number (which maps to
// a device path through the settings).
using TThermoMaker = std::function<IThermoregulator*(int32_t port)>;
void setThermoMaker(TThermoMaker maker);

}  // namespace scm
