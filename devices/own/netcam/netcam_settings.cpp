/*
 * Turns what the camera can do into a list of measuring modes and maps between a position in that
 * list and the setting's value. setDevice builds the list and finds the position; selectItem looks
 * the value up in the same list.
 */
#include "devices/own/netcam/netcam_settings.h"

#include "config/typed_vars.h"

namespace netcam {

namespace {
const char* const SETTINGS_MEASURING_MODE = "cfg.options.measuring-mode";
}

TNetcamSettings::TView TNetcamSettings::setDevice(TNetcam* camera) {
    m_updating = true;
    m_netcam = camera;
    setCamera(camera);
    TView view;
    view.resolutions = resolutions();
    m_modes = {{"Video", 0}};
    if (camera && camera->hasLongShutter()) m_modes.push_back({"Snapshot", 1});
    if (camera && camera->hasTrigger()) m_modes.push_back({"Trigger", 2});
    view.modes = m_modes;
    ko::TDVar<int>* setting = ko::getIntVar(SETTINGS_MEASURING_MODE);
    const int mode = setting->getValue();
    // Position and value can differ: with TRIGGER but no LONGSHUTTER, setting 2 selects item 1.
    for (size_t i = 0; i < m_modes.size(); ++i)
        if (m_modes[i].value == mode) {
            view.selected = int(i);
            break;
        }
    view.enabled = setting->isEnabled();
    m_updating = false;
    return view;
}

void TNetcamSettings::selectItem(int item) {
    if (m_updating || item < 0 || item >= int(m_modes.size())) return;
    ko::getIntVar(SETTINGS_MEASURING_MODE)->set(m_modes[size_t(item)].value);
}

}  // namespace netcam
