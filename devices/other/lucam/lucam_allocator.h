// The frame pool of the LuCam camera's streaming measurement and the frame
// class it hands through the measurement's queue. The pool is filled before
// the stream starts with one frame per captured protocol step, so the
// streaming callback (on the SDK's thread) only takes a pointer; it is
// emptied when the measurement ends. The pool itself is an empty frame that
// stands in for the protocol steps that capture no image.
#pragma once

#include <cstdint>
#include <vector>

#include "base/frame_data.h"
#include "base/logger.h"

namespace ko {

// A frame whose release does nothing: it answers 1 and never deletes.
class TSyncFrame : public TFrameData {
public:
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

class TLucamAllocator : public TSyncFrame {
public:
    TLucamAllocator() = default;
    // Frames still in the pool are freed only by `clear` or `done`.
    ~TLucamAllocator() override;

    // Empties the pool, then fills it with `count` zeroed frames of that size.
    void init(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel, int32_t count);
    // A frame the caller owns (no reference counted yet): the last one of
    // the pool, or (logged) a new one of the pool's size when it is empty.
    TFrameData* alloc();
    void done();
    void clear();
    size_t available() const { return m_free.size(); }

private:
    std::vector<TFrameData*> m_free;
    int32_t m_width = 0, m_height = 0, m_bits = 0, m_bytesPerPixel = 0;
};

}  // namespace ko
