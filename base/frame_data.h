// One camera frame: a rectangle of pixels of 1, 2, 3 or 4 bytes each, with
// the number of low bits of a pixel that carry information. Stored as four
// 32-bit numbers (width, height, bits, bytes per pixel) and the raw pixels.
#pragma once

#include <cstdint>

#include "base/containers.h"
#include "base/stream.h"

namespace ko {

class TFloatMatrix;

class TFrameData : public TStorable, public TPersist {
public:
    TFrameData() = default;
    TFrameData(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel);
    TFrameData(const TFrameData& other);
    TFrameData& operator=(const TFrameData& other);
    ~TFrameData() override;

    // The stored form's head: width, height, bits and bytes per pixel as four
    // little-endian 32-bit numbers; the pixels follow it.
    static constexpr int32_t kStoredHeadBytes = 16;
    void storedHead(uint8_t (&head)[kStoredHeadBytes]) const;
    void save(TStream& stream) const override;
    void load(TStream& stream) override;
    // Reads the four numbers of a stored frame and raises for anything `load`
    // would refuse (a shape no frame has, fewer pixel bytes than it needs)
    // without reading the pixels; the stream is left after the numbers.
    static void checkStored(TStream& stream);
    TBase* clone() const override;
    void assign(const TPersist& source) override;

    // Reshapes the frame. Same four numbers: nothing at all. A zero product
    // keeps the old buffer; otherwise the buffer is reallocated, keeping the
    // old bytes at its front. On failure the frame keeps its old state.
    void setSize(int32_t width, int32_t height, int32_t bits, int32_t bytesPerPixel);
    void clear();
    void swap(TFrameData& other) noexcept;
    uint8_t* getRow(int32_t y) { return m_pixels + int64_t(y) * m_width * m_bytesPerPixel; }
    const uint8_t* getRow(int32_t y) const { return m_pixels + int64_t(y) * m_width * m_bytesPerPixel; }

    // This frame minus the other, pixel by pixel, never below 0.
    void subtract(const TFrameData& other);
    bool isSaturated() const;
    // 2-byte pixels only. With a table: exactly 2^bits counts, one per pixel
    // value; pixels at or above 2^bits are counted in the last entry.
    void getMinMax(uint16_t& min, uint16_t& max, types::array<int32_t>* counts = nullptr) const;
    void createFrom(TFloatMatrix& matrix) const;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t bits() const { return m_bits; }
    int32_t bytesPerPixel() const { return m_bytesPerPixel; }
    int64_t pixelCount() const { return int64_t(m_width) * m_height; }
    int64_t byteCount() const { return pixelCount() * m_bytesPerPixel; }
    uint8_t* pixels() { return m_pixels; }
    const uint8_t* pixels() const { return m_pixels; }

    // Pixel k (counted row by row) as an unsigned number, for 1, 2 and 4
    // bytes per pixel; 0 for other pixel sizes.
    float pixelValue(int64_t k) const {
        const uint8_t* p = m_pixels + k * m_bytesPerPixel;
        switch (m_bytesPerPixel) {
            case 1: return float(p[0]);
            case 2: return float(uint16_t(p[0] | (p[1] << 8)));
            case 4: return float(uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)));
            default: return 0.0f;
        }
    }
    // Pixel (x, y) likewise; 0 outside the frame.
    float pixelValue(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0.0f;
        return pixelValue(int64_t(y) * m_width + x);
    }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bits = 0;
    int32_t m_bytesPerPixel = 0;
    uint8_t* m_pixels = nullptr;
    size_t m_capacity = 0;  // bytes m_pixels holds (setSize to no pixels keeps the buffer)
};

// Registers "TFrameData" with the class factories.
void registerFrameClasses();

// How many frame buffers of 64 KiB and more the process has taken fresh
// from the C library so far (a buffer given back by a frame that went is
// handed out again instead): fresh memory, whose pages cost a fault each
// when first written. For tests and benchmarks.
int64_t freshFrameBuffers();

}  // namespace ko
