// The adaptor's web-camera part: a process-wide table of two grab
// functions, one per camera number (0 and 1), that the web-camera controls
// fill when their camera opened and empty when they go
// (devices/other/webcam_control.h). `snapshot` grabs one frame through the
// function of a number.
#pragma once

#include <cstdint>
#include <functional>

#include "base/frame_data.h"
#include "base/object.h"

namespace ko {

class TWebCam : public virtual TBase {
public:
    // Fills the frame; whether it did.
    using TGrab = std::function<bool(TFrameData& frame)>;

    ~TWebCam() override = default;
    bool isAvailable() const { return true; }
    bool open() { return true; }
    void close() {}

    // Sets the grab of a camera number (an empty one withdraws it); other
    // numbers are ignored. Waits for a grab of that number that runs.
    static void setControl(int number, TGrab grab);
    // Whether a grab is registered under the number.
    bool exists(int number) const;
    // Grabs one frame from the camera of that number: whether the frame was
    // filled (false without such a camera, the frame left as it is).
    bool snapshot(TFrameData& frame, int number);

    static constexpr int TABLE_SIZE = 2;
};

}  // namespace ko
