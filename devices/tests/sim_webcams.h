// Two simulated web cameras ("Trust Webcam 1" and "2") of one size for the
// tests that grab pictures, in place of the devices until the guard goes.
#pragma once

#include <memory>

#include "devices/other/webcam_control.h"

namespace vxtest {

struct TSimWebCamsGuard {
    ~TSimWebCamsGuard() { ko::TWebCamControl::setDevices(nullptr); }
};

inline std::unique_ptr<TSimWebCamsGuard> useSimulatedWebCams(int32_t width, int32_t height) {
    ko::TWebCamControl::setDevices(std::make_shared<ko::TSimWebCams>(
        std::vector<ko::TSimWebCams::TDevice>{{"Trust Webcam 1", width, height}, {"Trust Webcam 2", width, height}}));
    return std::make_unique<TSimWebCamsGuard>();
}

}  // namespace vxtest
