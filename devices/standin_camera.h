// The camera the program has when no camera module answers: the modes of
// the definitions file, one resolution, a 20 ms time step and the plain
// device adaptor, so the variables, modes and protocol preparation work
// without hardware. It takes no frames: a measurement it is asked to run
// starts and ends at once.
#pragma once

#include "devices/verdilux.h"

namespace verdilux {

class TStandInCamera : public TVerdilux {
public:
    TStandInCamera();
    ~TStandInCamera() override;

    // Always answers: the name "verdilux" and a new stand-in camera.
    static bool detect(SEARCH_DEVICE& search);

    int getDefaultMode() override { return 0; }
    void updateResolutionList() override;
    void updateDeviceList() override;
    TVarAdaptor* newAdaptor() override;
    ko::TVersion getVersion() override;
    std::string getDeviceName() override { return "No camera"; }
    int getTimeStep() override { return 20; }
    std::string getSettingsDir() override;

private:
    int startMeasure(TProtocol* protocol, TMeasure::TData* data);
    TDeviceInfo m_info;
};

}  // namespace verdilux
