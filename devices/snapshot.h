// The frame averager behind a camera's snapshot: it collects the next
// frames the camera publishes in its variable "frame", averages them pixel
// by pixel and hands the average to the caller on the main thread, then
// ends itself. A frame of another size or pixel format than those collected
// so far starts the collection again from that frame.
//
// A camera's snapshot also ends when the frames do not come: at the camera's
// measurement end, after its time-out and when the camera closes. The caller
// then gets the average of what came (two frames or more) or null, so every
// snapshot answers once.
#pragma once

#include <memory>
#include <vector>

#include "base/frame_data.h"
#include "base/main_timer.h"
#include "base/object.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"

namespace verdilux {

class TSnapshot : public virtual ko::TBase {
public:
    // Subscribes to the frame variable. The snapshot deletes itself after it
    // has delivered its average.
    TSnapshot(ko::TFrameVar* variable, const TSnapshotDone& done);
    // A snapshot of the camera's frames, which also ends with the camera's
    // measurement end, after `timeoutMs` (0: no time-out) and at the camera's
    // close. Main thread.
    TSnapshot(TVerdilux* camera, const TSnapshotDone& done, int timeoutMs);
    ~TSnapshot() override;

    void onFrame(uint8_t code, void* data);
    // A new frame, or null with fewer than 2 frames.
    ko::TFrameData* average();
    void doFinish(ko::TBase* frame);
    // Ends the collection now (main thread): the average of the frames so
    // far, or null, goes to the caller; then the snapshot deletes itself.
    void end(const char* why);

    int32_t count = 10;
    size_t collected() const { return frames.size(); }

private:
    void stopWatching();
    // Hands the average (or null) over, then deletes the snapshot.
    void deliver(bool nullWithoutAverage);

    ko::TFrameVar* m_variable;
    TSnapshotDone onDone;
    std::vector<ko::TFrameData> frames;
    bool m_subscribed = false;
    TVerdilux* m_camera = nullptr;
    TCameraCallback m_watch;
    std::unique_ptr<ko::TMainTimer> m_timer;
};

}  // namespace verdilux
