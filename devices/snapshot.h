// The frame averager behind a camera's snapshot: it collects the next
// frames the camera publishes in its variable "frame", averages them pixel
// by pixel and hands the average to the caller on the main thread, then
// ends itself. A frame of another size or pixel format than those collected
// so far starts the collection again from that frame.
#pragma once

#include <vector>

#include "base/frame_data.h"
#include "base/object.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"

namespace verdilux {

class TSnapshot : public virtual ko::TBase {
public:
    // Subscribes to the frame variable. The snapshot deletes itself after it
    // has delivered its average.
    TSnapshot(ko::TFrameVar* variable, const TSnapshotDone& done);
    ~TSnapshot() override;

    void onFrame(uint8_t code, void* data);
    // A new frame, or null with fewer than 2 frames.
    ko::TFrameData* average();
    void doFinish(ko::TBase* frame);

    int32_t count = 10;
    size_t collected() const { return frames.size(); }

private:
    ko::TFrameVar* m_variable;
    TSnapshotDone onDone;
    std::vector<ko::TFrameData> frames;
    bool m_subscribed = false;
};

}  // namespace verdilux
