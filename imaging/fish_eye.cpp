#include "imaging/fish_eye.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/frame_data.h"
#include "base/logger.h"

namespace {

// The table takes 32 bytes per pixel; 64 M pixels (8192 x 8192, 2 GiB of
// table) is far beyond every camera the system drives, and a larger request
// is taken as a size gone wrong rather than tried.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// Positions this close to a whole pixel are that pixel: the trigonometry
// leaves a rounding error of a few ulp, which must not move a border pixel
// out of the frame.
constexpr double kSnap = 1e-9;

ko::Logger& fishLog() {
    static ko::Logger log("FishEye");
    return log;
}

double snapped(double v) {
    const double r = std::nearbyint(v);
    return std::fabs(v - r) < kSnap ? r : v;
}

}  // namespace

void WrapFishEye::setParams(int32_t width, int32_t height, double yRatio, double barrelValue, double k1Value,
                            double k2Value) {
    if (width == m_width && height == m_height && yRatio == m_yRatio && barrelValue == m_barrel && k1Value == m_k1 &&
        k2Value == m_k2)
        return;
    m_factors.reset();
    m_sources.reset();
    m_work.reset();
    m_count = 0;
    m_yRatio = yRatio;
    m_width = width;
    m_height = height;
    m_barrel = barrelValue;
    m_k1 = k1Value;
    m_k2 = k2Value;
    build();
}

void WrapFishEye::build() {
    ++m_builds;
    const int32_t w = m_width, h = m_height;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || int64_t(w) * h > kMaxPixels) {
        fishLog().error("Fish-eye table not built: image size %d x %d", w, h);
        return;
    }
    const int64_t n = int64_t(w) * h;
    std::unique_ptr<double[]> work(new (std::nothrow) double[size_t(n)]);
    std::unique_ptr<double[]> factors(new (std::nothrow) double[size_t(n)]);
    std::unique_ptr<double[]> sources(new (std::nothrow) double[size_t(n) * 2]);
    if (!work || !factors || !sources) {
        fishLog().error("Fish-eye table not built: no memory for %d x %d pixels", w, h);
        return;
    }
    const double q = m_yRatio;
    const double cx = double(w / 2), cy = double(h / 2);
    const double aspect = double(float(w) / float(h));
    const double radius = std::sqrt(cx * cx + cy * cy);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int64_t i = int64_t(y) * w + x;
            const double ex = cx - x, ey = cy - y;
            factors[size_t(i)] = 1.0 + std::pow(m_k1 * std::sqrt(ex * ex + q * aspect * ey * ey), m_k2);
            const double dx = x - cx, dy = y - cy;
            double sx = cx, sy = cy;
            if (dx != 0.0 || dy != 0.0) {
                const double theta = std::atan2(q * dy, dx);
                const double rn = std::hypot(dx, q * dy) / radius;
                const double rs = radius * rn * (1.0 + m_barrel * rn * rn);
                sx = snapped(cx + rs * std::cos(theta));
                sy = snapped(cy + (rs / q) * std::sin(theta));
            }
            sources[size_t(2 * i)] = sx;
            sources[size_t(2 * i + 1)] = sy;
        }
    m_work = std::move(work);
    m_factors = std::move(factors);
    m_sources = std::move(sources);
    m_count = n;
    m_stride = 2 * w;
    m_lastColumn = w - 1;
    m_lastRow = h - 1;
    m_cx = cx;
    m_cy = cy;
}

bool WrapFishEye::matches(const ko::TFrameData& frame) const {
    return m_count > 0 && frame.width() == m_width && frame.height() == m_height;
}

void WrapFishEye::apply(ko::TFrameData& frame) {
    if (!matches(frame) || frame.bytesPerPixel() != 2) return;
    auto* p = reinterpret_cast<uint16_t*>(frame.pixels());
    double* const work = m_work.get();
    const double* const factors = m_factors.get();
    const int64_t count = m_count;
    for (int64_t k = 0; k < count; ++k) work[k] = p[k] * factors[k];
    const int32_t bits = frame.bits();
    const uint32_t maxValue = bits > 0 && bits < 16 ? (uint32_t(1) << bits) - 1 : 65535u;
    const double limit = maxValue;
    const int32_t width = m_width, lastColumn = m_lastColumn, lastRow = m_lastRow;
    const double right = lastColumn, bottom = lastRow;
    const double* s = m_sources.get();
    for (int64_t k = 0; k < count; ++k, s += 2) {
        const double sx = s[0], sy = s[1];
        double v = 0.5;
        // Bilinear interpolation in the brightened frame. Positions on the
        // border itself count as inside (the far neighbour is clamped), so
        // without distortion no border pixel turns black; positions outside
        // give 0.
        if (sx >= 0.0 && sy >= 0.0 && sx < right && sy < bottom) {
            const int32_t ix = int32_t(sx), iy = int32_t(sy);
            const double fx = sx - ix, fy = sy - iy;
            const double* r0 = work + int64_t(iy) * width + ix;
            const double* r1 = r0 + width;
            v += r0[0] * (1 - fx) * (1 - fy) + r0[1] * fx * (1 - fy) + r1[1] * fx * fy + r1[0] * (1 - fx) * fy;
        } else if (sx >= 0.0 && sy >= 0.0 && sx <= right && sy <= bottom) {
            const int32_t ix = int32_t(sx), iy = int32_t(sy);
            const double fx = sx - ix, fy = sy - iy;
            const double* r0 = work + int64_t(iy) * width + ix;
            const int32_t dx = ix < lastColumn ? 1 : 0;
            const int32_t dy = iy < lastRow ? width : 0;
            v += r0[0] * (1 - fx) * (1 - fy) + r0[dx] * fx * (1 - fy) + r0[dy + dx] * fx * fy + r0[dy] * (1 - fx) * fy;
        }
        // truncated toward zero; a negative value or one that is no number
        // clips to the top like every value above it
        const double c = v < limit ? v : limit;
        p[k] = uint16_t(c > -1.0 ? uint32_t(int32_t(c)) : maxValue);
    }
}
