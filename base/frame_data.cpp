#include "base/frame_data.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/factory.h"
#include "base/logger.h"
#include "base/matrix.h"
#include "base/stream_check.h"

namespace ko {

namespace {

// Stream positions and sizes are 32-bit, so a frame larger than this could
// neither be stored nor read back; such sizes are refused up front.
constexpr int64_t kMaxFrameBytes = INT32_MAX;

// A pixel is 1, 2, 3 or 4 bytes.
constexpr int32_t kMaxBytesPerPixel = 4;

// A shape no frame can have: a negative number, a pixel size outside 0..4,
// or pixels of no size.
bool invalidShape(int32_t width, int32_t height, int32_t bytesPerPixel) {
    return width < 0 || height < 0 || bytesPerPixel < 0 || bytesPerPixel > kMaxBytesPerPixel ||
           (bytesPerPixel == 0 && int64_t(width) * height > 0);
}

// Full-resolution count tables are sized by 2^bits; 2-byte pixels hold at
// most 16 bits, so no table needs more entries.
constexpr int32_t kMaxTableBits = 16;

template <class P>
void subtractPixels(uint8_t* self, const uint8_t* other, int64_t n) {
    P* a = reinterpret_cast<P*>(self);
    const P* b = reinterpret_cast<const P*>(other);
    for (int64_t i = 0; i < n; ++i) a[i] = a[i] >= b[i] ? P(a[i] - b[i]) : P(0);
}

// Whether any pixel equals `full`; a block at a time, the pixels of a block
// counted with no branch, so that the compiler compares many pixels at once
// (every measured frame is looked at whole until one is saturated). GCC
// vectorises such a loop only from -O3 on, and the program is built at -O2:
// the loop asks for it.
#if defined(__GNUC__) && !defined(__clang__)
#define VX_VECTORISED __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define VX_VECTORISED
#endif
template <class P>
VX_VECTORISED bool reaches(const uint8_t* pixels, int64_t n, P full) {
    constexpr int64_t kBlock = 4096;
    const P* p = reinterpret_cast<const P*>(pixels);
    for (int64_t at = 0; at < n; at += kBlock) {
        const int32_t count = int32_t(std::min(n - at, kBlock));
        const P* block = p + at;
        uint32_t hits = 0;
        for (int32_t i = 0; i < count; ++i) hits += block[i] == full;
        if (hits) return true;
    }
    return false;
}
#undef VX_VECTORISED

// Frame buffers given back by frames that went, handed out again to the next
// frame of the same size. Frames of an experiment have one size and come and
// go one after the other: a measurement's frames on their way to the scratch
// file, frames read from an archive on every lane of an analysis or export.
// The C library gives buffers of this size back to the system as they are
// freed, so that every new frame would fault its pages in afresh; kept here,
// a buffer serves frame after frame. Small buffers are left to the C library.
class TFrameBuffers {
public:
    static TFrameBuffers& instance() {
        // never destroyed: frames held by other static objects go after it
        static TFrameBuffers* buffers = new TFrameBuffers;
        return *buffers;
    }

    // A buffer of exactly `bytes` (uninitialised); nullptr when memory is out.
    void* take(size_t bytes) {
        if (bytes >= kMinBytes) {
            std::lock_guard<std::mutex> hold(m_lock);
            for (size_t k = m_free.size(); k-- > 0;)
                if (m_free[k].bytes == bytes) {
                    void* p = m_free[k].buffer;
                    m_free.erase(m_free.begin() + std::ptrdiff_t(k));
                    m_held -= bytes;
                    return p;
                }
        }
        // at a page boundary: a scratch file writes such a frame to the disc
        // straight from its buffer (see TSharedFile)
        void* p = nullptr;
        if (bytes >= kMinBytes) {
            if (::posix_memalign(&p, kAlignment, bytes) != 0) return nullptr;
            ++m_fresh;
            return p;
        }
        return std::malloc(bytes);
    }

    int64_t fresh() const { return m_fresh; }

    void give(void* buffer, size_t bytes) {
        if (!buffer) return;
        if (bytes < kMinBytes || bytes > kMaxHeldBytes) {
            std::free(buffer);
            return;
        }
        std::vector<void*> gone;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // the oldest go first
            while (!m_free.empty() && (m_free.size() >= kMaxBuffers || m_held + bytes > kMaxHeldBytes)) {
                gone.push_back(m_free.front().buffer);
                m_held -= m_free.front().bytes;
                m_free.erase(m_free.begin());
            }
            m_free.push_back({buffer, bytes});
            m_held += bytes;
        }
        for (void* p : gone) std::free(p);
    }

private:
    // Below this the C library keeps freed memory for the next buffer itself.
    static constexpr size_t kMinBytes = size_t(64) << 10;
    static constexpr size_t kAlignment = 4096;
    // Enough for the frames in flight on every lane of an export or analysis.
    static constexpr size_t kMaxBuffers = 16;
    // What the kept buffers may hold together: a few frames of the largest
    // cameras, beside the frame store's own budget.
    static constexpr size_t kMaxHeldBytes = size_t(32) << 20;

    struct TFree {
        void* buffer;
        size_t bytes;
    };
    std::mutex m_lock;
    std::vector<TFree> m_free;  // oldest first
    size_t m_held = 0;
    std::atomic<int64_t> m_fresh{0};
};

}  // namespace

TFrameData::TFrameData(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel) {
    setSize(width, height, bits, bytesPerPixel);
}

TFrameData::TFrameData(const TFrameData& other) : TBase(other), TStorable(other), TPersist(other) {
    setSize(other.m_width, other.m_height, other.m_bits, other.m_bytesPerPixel);
    if (byteCount() > 0) std::memcpy(m_pixels, other.m_pixels, size_t(byteCount()));
}

TFrameData& TFrameData::operator=(const TFrameData& other) {
    assign(other);
    return *this;
}

TFrameData::~TFrameData() { TFrameBuffers::instance().give(m_pixels, m_capacity); }

void TFrameData::setSize(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel) {
    if (width == m_width && height == m_height && bits == m_bits && bytesPerPixel == m_bytesPerPixel) return;
    if (invalidShape(width, height, bytesPerPixel))
        raiseError("TFrameData::setSize -> invalid size %d x %d x %d", width, height, bytesPerPixel);
    const int64_t bytes = boundedProduct({width, height, bytesPerPixel}, kMaxFrameBytes);
    if (bytes != 0) {
        void* p = bytes > 0 && size_t(bytes) == m_capacity ? m_pixels : nullptr;
        if (!p && bytes > 0) {
            p = TFrameBuffers::instance().take(size_t(bytes));
            if (p && m_pixels) std::memcpy(p, m_pixels, std::min(m_capacity, size_t(bytes)));
        }
        if (!p) raiseError("TFrameData::setSize -> realloc .. failure");
        if (p != m_pixels) TFrameBuffers::instance().give(m_pixels, m_capacity);
        m_pixels = static_cast<uint8_t*>(p);
        m_capacity = size_t(bytes);
    }
    m_width = width;
    m_height = height;
    m_bits = bits;
    m_bytesPerPixel = bytesPerPixel;
}

void TFrameData::clear() {
    if (byteCount() > 0) std::memset(m_pixels, 0, size_t(byteCount()));
}

void TFrameData::swap(TFrameData& other) noexcept {
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_bits, other.m_bits);
    std::swap(m_bytesPerPixel, other.m_bytesPerPixel);
    std::swap(m_pixels, other.m_pixels);
    std::swap(m_capacity, other.m_capacity);
}

TBase* TFrameData::clone() const { return new TFrameData(*this); }

void TFrameData::assign(const TPersist& source) {
    const TFrameData* other = checkedCast<TFrameData>(static_cast<const TBase*>(&source));
    if (other == this) return;
    setSize(other->m_width, other->m_height, other->m_bits, other->m_bytesPerPixel);
    if (byteCount() > 0) std::memcpy(m_pixels, other->m_pixels, size_t(byteCount()));
}

void TFrameData::storedHead(uint8_t (&head)[kStoredHeadBytes]) const {
    const int32_t values[4] = {m_width, m_height, m_bits, m_bytesPerPixel};
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b) head[4 * k + b] = uint8_t(uint32_t(values[k]) >> (8 * b));
}

void TFrameData::save(TStream& stream) const {
    stream << m_width << m_height << m_bits << m_bytesPerPixel;
    if (byteCount() > 0) stream.write(m_pixels, int32_t(byteCount()));
}

namespace {

struct TStoredShape {
    int32_t width = 0, height = 0, bits = 0, bytesPerPixel = 0;
    int64_t bytes = 0;
};

TStoredShape readStoredShape(TStream& stream) {
    requireStoredBytes(stream, 16, "TFrameData::load");
    TStoredShape s;
    stream >> s.width >> s.height >> s.bits >> s.bytesPerPixel;
    if (invalidShape(s.width, s.height, s.bytesPerPixel))
        throw PersistException("TFrameData::load -> invalid size %d x %d x %d", s.width, s.height, s.bytesPerPixel);
    // at most 2^31 x 2^31 x 4 = 2^64 bytes: taken whole when it fits 63 bits
    s.bytes = boundedProduct({s.width, s.height, s.bytesPerPixel}, INT64_MAX);
    if (s.bytes < 0)
        throw PersistException("TFrameData::load -> a frame of %d x %d x %d is too large", s.width, s.height,
                               s.bytesPerPixel);
    requireStoredBytes(stream, s.bytes, "TFrameData::load");
    return s;
}

}  // namespace

void TFrameData::checkStored(TStream& stream) {
    const TStoredShape s = readStoredShape(stream);
    // what the frame's own buffer can hold (see setSize)
    if (s.bytes > kMaxFrameBytes) raiseError("TFrameData::setSize -> realloc .. failure");
}

void TFrameData::load(TStream& stream) {
    const TStoredShape s = readStoredShape(stream);
    const int32_t width = s.width, height = s.height, bits = s.bits, bytesPerPixel = s.bytesPerPixel;
    const int64_t bytes = s.bytes;
    // Read into a fresh frame so that a stream that fails half-way leaves
    // this one as it was.
    TFrameData fresh(width, height, bits, bytesPerPixel);
    if (bytes > 0) readStoredBlock(stream, fresh.m_pixels, bytes, "TFrameData::load");
    swap(fresh);
}

void TFrameData::subtract(const TFrameData& other) {
    if (m_bytesPerPixel != 1 && m_bytesPerPixel != 2 && m_bytesPerPixel != 4)
        raiseError("TFrameData::subtract unsuported data format");
    if (other.m_bits != m_bits || other.m_bytesPerPixel != m_bytesPerPixel)
        raiseError("TFrameData::subtract invalid data format");
    if (other.m_width != m_width || other.m_height != m_height)
        raiseError("TFrameData::subtract invalid frame size %d x %d, expected %d x %d", other.m_width,
                   other.m_height, m_width, m_height);
    const int64_t n = pixelCount();
    if (n == 0) return;
    switch (m_bytesPerPixel) {
        case 1: subtractPixels<uint8_t>(m_pixels, other.m_pixels, n); break;
        case 2: subtractPixels<uint16_t>(m_pixels, other.m_pixels, n); break;
        default: subtractPixels<uint32_t>(m_pixels, other.m_pixels, n); break;
    }
}

bool TFrameData::isSaturated() const {
    if (m_bytesPerPixel != 1 && m_bytesPerPixel != 2 && m_bytesPerPixel != 4)
        raiseError("TFrameData::isSaturated unsuported data format");
    // 2^bits - 1, taken in the pixel's own width.
    const uint64_t full = m_bits <= 0 ? 0 : m_bits >= 32 ? 0xFFFFFFFFu : (uint64_t(1) << m_bits) - 1;
    const int64_t n = pixelCount();
    if (n == 0) return false;
    switch (m_bytesPerPixel) {
        case 1: return reaches<uint8_t>(m_pixels, n, uint8_t(full));
        case 2: return reaches<uint16_t>(m_pixels, n, uint16_t(full));
        default: return reaches<uint32_t>(m_pixels, n, uint32_t(full));
    }
}

void TFrameData::getMinMax(uint16_t& min, uint16_t& max, types::array<int32_t>* counts) const {
    if (m_bytesPerPixel != 2) raiseError("TFrameData::getMinMax unsuported data format");
    const int64_t n = pixelCount();
    const uint16_t* p = reinterpret_cast<const uint16_t*>(m_pixels);
    uint16_t lo = n > 0 ? p[0] : 0;
    uint16_t hi = lo;
    if (!counts) {
        for (int64_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
    } else {
        if (m_bits < 1 || m_bits > kMaxTableBits)
            raiseError("TFrameData::getMinMax invalid bits value %d", m_bits);
        const int32_t entries = int32_t(1) << m_bits;
        counts->clear();
        counts->resize(entries, 0);
        int32_t* table = counts->data();
        const uint16_t last = uint16_t(entries - 1);
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t v = p[i];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            ++table[std::min(v, last)];
        }
    }
    min = lo;
    max = hi;
}

void TFrameData::createFrom(TFloatMatrix& matrix) const { matrix.createFrom(*this); }

void registerFrameClasses() { registerClass<TFrameData>("TFrameData"); }

int64_t freshFrameBuffers() { return TFrameBuffers::instance().fresh(); }

}  // namespace ko
