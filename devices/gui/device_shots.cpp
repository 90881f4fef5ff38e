/*
 * Makes sample device forms by name, filled with fixed values under a fixed port list so that the
 * pictures do not depend on the machine. The names in `deviceFormShots` must match the branches of
 * `makeDeviceFormShot`, which returns null for a name it has no branch for.
 */
#include "devices/gui/device_shots.h"

#include <algorithm>

#include "devices/gui/camera_dialogs.h"
#include "devices/gui/comm_forms.h"
#include "devices/serial_ports.h"

namespace verdilux {

const std::vector<std::string>& deviceFormShots() {
    static const std::vector<std::string> names = {"TVerdiluxForm", "TCommForm", "TZeissCommForm", "TFilterForm"};
    return names;
}

bool isDeviceFormShot(const std::string& name) {
    const auto& names = deviceFormShots();
    return std::find(names.begin(), names.end(), name) != names.end();
}

QWidget* makeDeviceFormShot(const std::string& name) {
    // the same ports on every machine
    setSerialPorts([] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0", "COM3"}; });
    QWidget* shot = nullptr;
    if (name == "TVerdiluxForm") {
        auto* form = new TVerdiluxForm;
        form->setDevice(GetVerdilux());
        shot = form;
    } else if (name == "TCommForm") {
        auto* form = new TCommForm;
        form->setPorts("/dev/ttyUSB0", "COM3");
        shot = form;
    } else if (name == "TZeissCommForm") {
        auto* form = new TZeissCommForm;
        form->setPorts("/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0");
        shot = form;
    } else if (name == "TFilterForm") {
        auto* form = new TFilterForm;
        form->setNames("Red,Green,Blue,Far red");
        shot = form;
    }
    // The fixed list is in force only while the form is built and its ports are chosen, and is
    // taken out for an unknown name too.
    setSerialPorts(nullptr);
    return shot;
}

}  // namespace verdilux
