/*
 * Keeps frames ready in a vector for a measurement. init fills it, alloc takes a frame from its
 * end, and done or clear deletes what is left. A frame taken out is no longer tracked here, so
 * clear cannot free it. Nothing locks the vector, so init, clear and done must not overlap with
 * alloc on another thread.
 */
#include "devices/other/lucam/lucam_allocator.h"

#include <cstring>

namespace ko {

namespace {
Logger& poolLog() {
    static Logger log("TLucamAllocator");
    return log;
}
}  // namespace

TLucamAllocator::~TLucamAllocator() = default;

void TLucamAllocator::init(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel, int32_t count) {
    poolLog().debug("TLucamAllocator .. init(%d)", count);
    // Frames left from an earlier init are deleted first; they may have another size.
    clear();
    m_free.reserve(size_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        auto* frame = new TFrameData(width, height, bits, bytesPerPixel);
        std::memset(frame->pixels(), 0, size_t(frame->byteCount()));
        m_free.push_back(frame);
    }
    // alloc uses these sizes when the pool has run empty.
    m_width = width;
    m_height = height;
    m_bits = bits;
    m_bytesPerPixel = bytesPerPixel;
}

TFrameData* TLucamAllocator::alloc() {
    if (!m_free.empty()) {
        TFrameData* frame = m_free.back();
        m_free.pop_back();
        return frame;
    }
    poolLog().warn("TLucamAllocator::alloc .. error");
    return new TFrameData(m_width, m_height, m_bits, m_bytesPerPixel);
}

void TLucamAllocator::done() {
    poolLog().debug("TLucamAllocator .. done");
    clear();
}

void TLucamAllocator::clear() {
    poolLog().debug("TLucamAllocator .. clear()\n");
    while (!m_free.empty()) {
        TFrameData* frame = m_free.back();
        m_free.pop_back();
        delete frame;
    }
}

}  // namespace ko
