/*
 * Checks a block's length before looking for the controller, so an oversized block raises even
 * without one; SEND does the rest.
 */
#include "devices/own/usb_serial_port.h"

#include "base/logger.h"
#include "devices/own/usb_camera.h"

namespace verdilux {

bool TSerialPort::write(const void* bytes, size_t count) {
    if (count > 0xFFFF)
        ko::raiseError("TSerialPort::write -> a block of %zu bytes is longer than 65535, not sent", count);
    if (!m_controller) return false;
    return m_controller->SEND(bytes, int(count));
}

}  // namespace verdilux
