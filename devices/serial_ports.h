// The serial ports a communication form offers, in a fixed order: the
// system's tty devices of the kinds a port can be (every "ttyS" that has a
// UART behind it, then "ttyUSB", then "ttyACM", each kind by number, as full
// device paths), then "COMn" for every port number the "Ports" settings map
// to a device (ascending n), since a stored port may be such a name.
//
// The forms ask `serialPorts()`; tests install a list of their own (the
// pseudo-terminals of socat pairs) with `setSerialPorts`.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace verdilux {

class TPortSource {
public:
    // `devFolder` holds the device nodes; `sysFolder` is sysfs' tty class,
    // where a "ttyS" port says whether a UART is behind it.
    explicit TPortSource(std::string devFolder = "/dev", std::string sysFolder = "/sys/class/tty");

    std::vector<std::string> ports() const;

private:
    // true for a "ttyS" node the serial driver made without a UART (type 0)
    bool placeholder(const std::string& name) const;

    std::string m_dev;
    std::string m_sys;
};

// "COM3", "COM12", ... for the port numbers (1 to 999) the "Ports" settings
// map to a device path, ascending.
std::vector<std::string> settingsPortNames();

using TPortLister = std::function<std::vector<std::string>()>;

// The installed lister's list, else the system's (`TPortSource().ports()`).
std::vector<std::string> serialPorts();
// Installs a lister (tests); null goes back to the system's ports.
void setSerialPorts(TPortLister lister);

}  // namespace verdilux
