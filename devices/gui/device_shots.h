// Samples of the device forms for the form-shot program (scripts/screenshot):
// "Test Device" on the program's camera, the two "Communication" forms with
// ports chosen, and "Filter" with the names of a filter wheel.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace verdilux {

const std::vector<std::string>& deviceFormShots();
bool isDeviceFormShot(const std::string& name);
// The sample form (the caller owns it); the program's objects must be up.
QWidget* makeDeviceFormShot(const std::string& name);

}  // namespace verdilux
