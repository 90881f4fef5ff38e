/*
 * Builds the chain that turns stored frames into floats, through an installed maker or else a
 * plain class that applies no correction. The maker is shared state behind one mutex, and
 * replacing it leaves chains already built as they are.
 */
#include "experiment/frame_chain.h"

#include <bit>
#include <mutex>

#include "base/frame_data.h"
#include "base/matrix.h"

namespace verdilux {

namespace {

// Raw pixels as floats: 1, 2 and 4 byte pixels read as unsigned numbers.
class TPlainChain : public TFrameChain {
public:
    explicit TPlainChain(TRawFrame raw) : m_raw(std::move(raw)) {}

    void frame(int32_t i, ko::TFloatMatrix& out) override {
        // Held until the conversion ends, as the source may drop its own reference meanwhile.
        const std::shared_ptr<const ko::TFrameData> f = m_raw(i);
        const int32_t bytes = f->bytesPerPixel();
        if (std::endian::native == std::endian::little && (bytes == 1 || bytes == 2 || bytes == 4)) {
            out.createFrom(*f);  // a loop per pixel size
            return;
        }
        // Big-endian hosts and other pixel sizes, such as 3 bytes, are read value by value.
        out.resize(f->width(), f->height());
        float* dst = out.elements();
        const int64_t n = f->pixelCount();
        for (int64_t k = 0; k < n; ++k) dst[k] = f->pixelValue(k);
    }

    float pixel(int32_t i, int32_t x, int32_t y) override { return m_raw(i)->pixelValue(x, y); }
    bool passesRaw(int32_t) override { return true; }

private:
    TRawFrame m_raw;
};

std::mutex& makerLock() {
    static std::mutex m;
    return m;
}
TFrameChainMaker& maker() {
    static TFrameChainMaker m;
    return m;
}

}  // namespace

void setFrameChainMaker(TFrameChainMaker m) {
    std::lock_guard<std::mutex> hold(makerLock());
    maker() = std::move(m);
}

std::unique_ptr<TFrameChain> makeFrameChain(TFrameChain::TRawFrame raw, TFrameChain::TEventValue event) {
    // Copied under the lock but called after its release: a maker calling back into these
    // functions would otherwise lock the non-recursive mutex twice.
    TFrameChainMaker m;
    {
        std::lock_guard<std::mutex> hold(makerLock());
        m = maker();
    }
    if (m) return m(std::move(raw), std::move(event));
    return std::make_unique<TPlainChain>(std::move(raw));
}

}  // namespace verdilux
