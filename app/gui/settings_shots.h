// The settings hosts, pages and the about box as scripts/screenshot shows
// them, on the program's objects (boxes the pages would ask are answered
// with OK unseen).
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace verdilux {

// The names scripts/screenshot knows them by.
const std::vector<std::string>& settingsShots();
bool isSettingsShot(const std::string& name);
// The form, made on the program's objects; the caller owns it.
QWidget* makeSettingsShot(const std::string& name);

}  // namespace verdilux
