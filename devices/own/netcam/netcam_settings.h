// What the network camera's settings form "Net Camera" decides, without the
// widgets: the resolution list of every camera form, and the measuring
// modes this camera offers ("Video" always, "Snapshot" when its description
// has LONGSHUTTER, "Trigger" when it has TRIGGER) bound to the setting
// "cfg.options.measuring-mode" (0, 1, 2). The form has no mode list.
#pragma once

#include <string>
#include <vector>

#include "devices/camera_settings.h"
#include "devices/own/netcam/netcam.h"

namespace netcam {

class TNetcamSettings : public verdilux::TCameraSettings {
public:
    struct TMeasuringMode {
        std::string caption;
        int value;
    };

    // What the form shows after `setDevice`.
    struct TView {
        TList resolutions;
        // the items of "Measuring Mode", in order
        std::vector<TMeasuringMode> modes;
        // the first item whose value is the setting's (the first item when
        // none is), and whether the group is enabled (as the setting is)
        int selected = 0;
        bool enabled = false;
    };

    TNetcamSettings() : TCameraSettings(kSizeLine) {}

    // Keeps the camera and reads what the form shows; clicks count from the
    // end of the first call on. Raises when the setting
    // "cfg.options.measuring-mode" is missing.
    TView setDevice(TNetcam* camera);
    TNetcam* netcam() const { return m_netcam; }
    const std::vector<TMeasuringMode>& measuringModes() const { return m_modes; }

    // A click on an item: the setting takes its value. Ignored until the
    // first `setDevice` has ended, and for an item that is not there.
    void selectItem(int item);
    bool updating() const { return m_updating; }

private:
    TNetcam* m_netcam = nullptr;
    std::vector<TMeasuringMode> m_modes;
    bool m_updating = true;
};

}  // namespace netcam
