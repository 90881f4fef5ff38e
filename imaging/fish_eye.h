// Fish-eye correction of 16-bit camera frames: every pixel is brightened by
// a radial factor (wide-angle objectives darken towards the edges) and the
// frame is then resampled through a table of source positions that undoes
// barrel distortion, with bilinear interpolation. The table costs
// trigonometry per pixel, so it is built once per image size and lens
// constants; applying it is a multiply and an interpolation per pixel, with
// no allocation. The cameras own one each and pass the lens constants of
// their current resolution (verdilux::FishConst) before every frame.
#pragma once

#include <cstdint>
#include <memory>

#include "config/fish_const.h"

namespace ko {
class TFrameData;
}

class WrapFishEye {
public:
    WrapFishEye() = default;
    ~WrapFishEye() = default;
    WrapFishEye(const WrapFishEye&) = delete;
    WrapFishEye& operator=(const WrapFishEye&) = delete;

    // Rebuilds the table when any of the six values differs from the table's;
    // otherwise returns at once. A size outside 1 .. 65535 or a table that
    // cannot be allocated leaves the table empty (logged), so frames pass
    // unchanged until the values change again.
    void setParams(int32_t width, int32_t height, double yRatio, double barrel, double k1, double k2);
    void setParams(int32_t width, int32_t height, double yRatio, const verdilux::FishConst::Value& lens) {
        setParams(width, height, yRatio, lens.barrel, lens.k1, lens.k2);
    }
    // Corrects a frame of the table's size (2-byte pixels) in place; any
    // other frame is left as it is. Values are clipped to 2^bits - 1.
    void apply(ko::TFrameData& frame);
    bool matches(const ko::TFrameData& frame) const;
    // Builds the table for the size, y ratio and constants last given to
    // `setParams` (which calls it on every change).
    void build();

    // The table (for tests): element (x, y) is number y * width + x; sources
    // hold an (x, y) pair per element.
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    const double* factors() const { return m_factors.get(); }
    const double* sources() const { return m_sources.get(); }
    // How many tables were built so far.
    int32_t builds() const { return m_builds; }

    // Lens constants as the owner last read them.
    double barrel = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;

private:

    double m_yRatio = 0.0;
    // the table
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_barrel = 0.0;
    double m_k1 = 0.0;
    double m_k2 = 0.0;
    std::unique_ptr<double[]> m_factors;
    std::unique_ptr<double[]> m_sources;
    std::unique_ptr<double[]> m_work;
    int64_t m_count = 0;
    int32_t m_stride = 0;
    int32_t m_lastColumn = -1;
    int32_t m_lastRow = -1;
    double m_cx = 0.0;
    double m_cy = 0.0;
    int32_t m_builds = 0;
};
