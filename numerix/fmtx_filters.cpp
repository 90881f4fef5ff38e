// The two neighbourhood filters of the image engine.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logger.h"
#include "numerix/fmtx_numerix.h"

namespace ko {

namespace {

constexpr int kRadius = 3;
constexpr int kSize = 2 * kRadius + 1;

// The weights a sigma without a Gaussian (0, NaN, infinity) smooths with:
// the box average that such a sigma always gave. They add up to 1.00004884,
// which is kept as it was.
constexpr double kBoxWeight = 0.02040916;

// Weights for one call. They were once cached for the whole process, which
// made two filters with different sigmas on two threads use each other's
// weights; 49 exponentials cost nothing beside a frame.
void gaussWeights(double sigma, double (&w)[kSize][kSize]) {
    if (!std::isfinite(sigma) || sigma == 0) {
        for (auto& row : w)
            for (double& x : row) x = kBoxWeight;
        return;
    }
    // The factor 1 / (2 pi sigma^2) cancels in the normalisation; leaving it
    // out keeps a tiny sigma from overflowing it, and such a sigma then gives
    // the limit, the centre alone.
    const long double twoSigma2 = 2.0L * (long double)sigma * (long double)sigma;
    double sum = 0;
    for (int k = 0; k < kSize; ++k)
        for (int m = 0; m < kSize; ++m) {
            const int d2 = (m - kRadius) * (m - kRadius) + (k - kRadius) * (k - kRadius);
            w[k][m] = double(std::exp(-(long double)d2 / twoSigma2));
            sum += w[k][m];
        }
    for (auto& row : w)
        for (double& x : row) x /= sum;
}

}  // namespace

void TFMtxNumerix::gauss(const TFloatMatrix& source, TFloatMatrix& destination, double sigma) {
    double w[kSize][kSize];
    gaussWeights(sigma, w);

    const int32_t width = source.width(), height = source.height();
    if (width == 0 || height == 0) {
        destination.resize(0, 0);
        return;
    }
    // Padded with zeros: no bounds tests in the inner loops, and pixels
    // outside the source count as 0.
    const int32_t pw = width + 2 * kRadius;
    TFloatMatrix work(pw, height + 2 * kRadius);
    work.fill(0.0f);
    for (int32_t y = 0; y < height; ++y) std::copy_n(source.getRow(y), width, work.getRow(y + kRadius) + kRadius);

    // The source may be the destination: it is read only through the copy.
    destination.resize(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const float* rows[kSize];
        for (int k = 0; k < kSize; ++k) rows[k] = work.getRow(y + k);
        float* out = destination.getRow(y);
        for (int32_t x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int k = 0; k < kSize; ++k) {
                const float* r = rows[k] + x;
                for (int m = 0; m < kSize; ++m) sum += double(r[m]) * w[k][m];
            }
            out[x] = float(sum);
        }
    }
}

void TFMtxNumerix::median(const TFloatMatrix& source, TFloatMatrix& destination, int32_t window) {
    if (window < 1) raiseError("TFMtxNumerix::median -> window %d is below 1", window);
    const int32_t half = window / 2;
    const int32_t width = source.width(), height = source.height();
    if (&destination != &source) destination.assign(source);
    if (int64_t(window) > width || int64_t(window) > height) return;

    // Read from a copy when filtering in place.
    TFloatMatrix copy;
    const TFloatMatrix* src = &source;
    if (&destination == &source) {
        copy = source;
        src = &copy;
    }

    std::vector<float> list;
    list.reserve(size_t(window) * size_t(window));
    for (int32_t y = half; y < height - half; ++y) {
        float* out = destination.getRow(y);
        for (int32_t x = half; x < width - half; ++x) {
            list.clear();
            // NaN has no order of its own, and a sort or selection over it is
            // undefined: NaN pixels rank after every number.
            for (int32_t r = y - half; r < y - half + window; ++r) {
                const float* row = src->getRow(r) + (x - half);
                for (int32_t c = 0; c < window; ++c) {
                    if (!std::isnan(row[c])) list.push_back(row[c]);
                }
            }
            const size_t rank = size_t(half);
            if (rank >= list.size()) {
                out[x] = std::nanf("");
                continue;
            }
            std::nth_element(list.begin(), list.begin() + rank, list.end());
            out[x] = list[rank];
        }
    }
}

}  // namespace ko
