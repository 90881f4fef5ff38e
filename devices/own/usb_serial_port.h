// The write-only serial line tunnelled through the own USB controller: every
// block written goes to the controller in one SEND command, which passes the
// bytes on to its serial line. Nothing is read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/object.h"

namespace ko {
class TUsbCamera;
}

namespace verdilux {

class TSerialPort : public virtual ko::TBase {
public:
    // The controller is not owned; it may be null (a camera without one).
    explicit TSerialPort(ko::TUsbCamera* controller) : m_controller(controller) {}
    ~TSerialPort() override = default;

    // One SEND of the block; true when the command and every byte went out.
    // Transfer errors raise (the controller is then closed). A block longer
    // than the 16-bit length of SEND is refused with an error, nothing sent.
    bool write(const void* bytes, size_t count);

    ko::TUsbCamera* controller() const { return m_controller; }

private:
    ko::TUsbCamera* m_controller;
};

}  // namespace verdilux
