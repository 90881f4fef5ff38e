/*
 * Two paths lead into deliver(): onFrame() when enough frames are stored, and end() from a timer
 * tick or an outside caller. deliver() first cuts off the frame variable, the camera callback and
 * the timer, then averages, calls back and deletes the object. A TSnapshot therefore has to be
 * created with new, and its pointer is dead once deliver() returns.
 */
#include "devices/snapshot.h"

#include "base/logger.h"
#include "base/sync.h"

namespace verdilux {

namespace {

ko::Logger& snapshotLog() {
    static ko::Logger l("TSnapshot");
    return l;
}

bool sameShape(const ko::TFrameData& a, const ko::TFrameData& b) {
    return a.width() == b.width() && a.height() == b.height() && a.bytesPerPixel() == b.bytesPerPixel();
}

}  // namespace

TSnapshot::TSnapshot(ko::TFrameVar* variable, const TSnapshotDone& done) : m_variable(variable), onDone(done) {
    m_variable->subscribe(ko::TVarChange(this, &TSnapshot::onFrame));
    m_subscribed = true;
}

TSnapshot::TSnapshot(TVerdilux* camera, const TSnapshotDone& done, int timeoutMs)
    : TSnapshot(&camera->getVars().frame, done) {
    m_camera = camera;
    // the end is handed to a timer tick: the snapshot does not delete itself
    // (and its listener record) inside the camera's listener pass
    m_watch.onMeasureEnd = [this](int) {
        m_timer = std::make_unique<ko::TMainTimer>(0, [this] { end("measurement end"); });
    };
    m_camera->addCallback(&m_watch);
    m_camera->addSnapshot(this);
    if (timeoutMs > 0) m_timer = std::make_unique<ko::TMainTimer>(timeoutMs, [this] { end("time-out"); });
}

TSnapshot::~TSnapshot() {
    stopWatching();
    if (m_camera) m_camera->forgetSnapshot(this);
}

void TSnapshot::stopWatching() {
    // m_subscribed lets this run twice: deliver() calls it, and the destructor it triggers calls
    // it again.
    if (m_subscribed) m_variable->unsubscribe(ko::TVarChange(this, &TSnapshot::onFrame));
    m_subscribed = false;
    if (m_camera) m_camera->removeCallback(&m_watch);
    m_timer.reset();
}

void TSnapshot::onFrame(uint8_t code, void*) {
    if (code != ko::VAR_CHANGED || !m_subscribed) return;
    {
        // The lock covers only the comparison and the copy. It is released before deliver(), so
        // the averaging and the callback run without it.
        types::locker hold(m_variable);
        const ko::TFrameData& current = m_variable->frame;
        // averaging reads 16-bit pixels over the first frame's size: a frame
        // of another shape starts the collection again, one that is not of
        // 16-bit pixels is not collected
        if (current.bytesPerPixel() != 2 || current.pixelCount() == 0) return;
        if (!frames.empty() && !sameShape(frames.front(), current)) frames.clear();
        frames.emplace_back(current);
    }
    // With the default count of 10, nine stored frames return here and the tenth delivers.
    if (int32_t(frames.size()) < count) return;
    deliver(false);
}

void TSnapshot::end(const char* why) {
    snapshotLog().warn("snapshot ended by the %s after %d of %d frames", why, int(frames.size()), count);
    deliver(true);
}

void TSnapshot::deliver(bool nullWithoutAverage) {
    stopWatching();
    ko::TFrameData* result = average();
    if (onDone && (result || nullWithoutAverage)) {
        try {
            ko::syncExecute(result, [this](ko::TBase* frame) { doFinish(frame); });
        } catch (const Exception& e) {
            snapshotLog().error(e.Message);
        }
    }
    // The frame is freed as soon as syncExecute returns, so a callback that wants to keep the
    // pixels has to copy them.
    delete result;
    // No member may be touched after this, here or in onFrame() and end().
    delete this;
}

ko::TFrameData* TSnapshot::average() {
    if (frames.size() < 2) return nullptr;
    const ko::TFrameData& first = frames.front();
    auto* result = new ko::TFrameData(first.width(), first.height(), first.bits(), first.bytesPerPixel());
    const int64_t n = first.pixelCount();
    // This local hides the member of the same name: the divisor is the number of frames collected,
    // so a time-out after 4 frames divides by 4, not 10.
    const int32_t count = int32_t(frames.size());
    auto* out = reinterpret_cast<uint16_t*>(result->pixels());
    // The sums need 32 bits: ten pixels of 65535 add up to 655350, far beyond 16 bits.
    std::vector<int32_t> sums(size_t(n), 0);
    for (const ko::TFrameData& f : frames) {
        const auto* in = reinterpret_cast<const uint16_t*>(f.pixels());
        for (int64_t i = 0; i < n; ++i) sums[size_t(i)] += in[i];
    }
    // Integer division drops the fraction: 100 and 101 average to 201 / 2 = 100.
    for (int64_t i = 0; i < n; ++i) out[i] = uint16_t(sums[size_t(i)] / count);
    return result;
}

void TSnapshot::doFinish(ko::TBase* frame) {
    if (!onDone) return;
    // Nothing thrown by the callback leaves this method, so deliver() still reaches its two
    // deletes.
    try {
        onDone(frame);
    } catch (...) {
        snapshotLog().error("doFinish -> exception");
    }
}

}  // namespace verdilux
