// "Select Light": the choice of one light source of the device for the
// main window's light calibration. The caller hands the list as two
// closures, shows the form modally and reads the choice.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "devices/device_info.h"

class QButtonGroup;
class QGroupBox;

namespace verdilux {

class TfmSelectLight : public QDialog {
public:
    explicit TfmSelectLight(QWidget* parent = nullptr);

    // One radio item per light source (its name, the record's caption);
    // the group and the form grow with the list.
    void setLights(const std::function<int32_t()>& count,
                   const std::function<void(int32_t index, TDeviceInfo::PARAM& light)>& entry);
    // The chosen item; -1 when none is chosen.
    int32_t getLight() const;

    QGroupBox* lightGroup() const { return LightGroup; }

private:
    QGroupBox* LightGroup;
    QButtonGroup* m_items;
    std::function<void()> m_place;
};

}  // namespace verdilux
