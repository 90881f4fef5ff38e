// The web cameras of the live view as an adaptor reaches them: a camera is
// looked up by its number (0 or 1) in the web-camera table and grabs one
// frame. No web-camera control registers itself on this platform yet, so
// the table is empty until one does.
#pragma once

#include <functional>

#include "base/frame_data.h"
#include "base/object.h"

namespace ko {

class TWebCam : public virtual TBase {
public:
    // A registered web camera grabs one frame into the given frame.
    using TGrab = std::function<void(TFrameData& frame)>;

    ~TWebCam() override = default;
    bool isAvailable() const { return true; }
    bool open() { return true; }
    void close() {}
    // Whether a web camera is registered under the number.
    bool exists(int number) const;
    // Grabs one frame from the camera of that number; without one the frame
    // is left as it is.
    void snapshot(TFrameData& frame, int number);

    static constexpr int TABLE_SIZE = 2;
    // The web-camera controls register and withdraw their grab here (main
    // thread); an empty grab withdraws it.
    static void setControl(int number, TGrab grab);
};

}  // namespace ko
