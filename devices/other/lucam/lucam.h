// A thin wrapper over the LuCam SDK that owns one camera handle: find a
// camera by model, open and close it, take a raw snapshot into a frame,
// read the still format, convert a raw frame to 24-bit colour and set the
// camera's output lines. Every call goes to the installed driver
// (`lucam::sdk()`); without one every call fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/frame_data.h"
#include "base/logger.h"
#include "base/object.h"
#include "devices/other/lucam/lucam_sdk.h"

namespace lucam {

class TLucam : public virtual ko::TBase {
public:
    // The most cameras a listing takes from the SDK.
    static constexpr int32_t MAX_CAMERAS = 64;

    TLucam() = default;
    ~TLucam() override;

    bool isOpen() const { return m_handle.load() != 0; }
    THandle handle() const { return m_handle.load(); }
    // `number` is 1-based in the order of `enumerate`.
    bool open(int number);
    void close();
    void reset();
    // The attached cameras; false when the SDK lists another number of them
    // than it counts (or more than MAX_CAMERAS).
    bool enumerate(std::vector<LUCAM_VERSION>& list);
    // 1-based number of the first camera of the model; -1 when none.
    int findCamera(uint32_t model);
    // Sizes the frame after the settings' format (8 bits in 1 byte, or 12
    // bits in 2) and takes one snapshot into it.
    bool takeSnapshot(const LUCAM_SNAPSHOT& settings, ko::TFrameData& frame);
    bool setOutputs(uint8_t bits);
    bool getStillImageFormat(LUCAM_STILL_FORMAT& format);
    // Sizes the destination to the raw frame with 24 bits in 3 bytes and
    // converts; false when the still format does not describe the raw frame.
    bool convertFrameToRgb24Ex(ko::TFrameData& destination, const ko::TFrameData& raw,
                               const LUCAM_STILL_FORMAT& format, const LUCAM_CONVERSION& conversion);

private:
    std::atomic<THandle> m_handle{0};
    uint8_t m_value[8] = {};
};

}  // namespace lucam
