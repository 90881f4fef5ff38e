/*
 * Counts pixel or matrix values into equal-width bins and derives ranges, peaks, valleys and means
 * from the counts. Each compute clears the bins, finds the smallest and largest admitted value,
 * and then counts with that range, so the range has to be set before the counting. The evaluations
 * read only the bins and the range, turning bin numbers into values with binValue and values into
 * bin numbers with binIndex. THistogramAnalyzer combines them into thresholds, sums and means.
 */
#include "imaging/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logger.h"
#include "base/stream_check.h"

namespace ko {

// Only the counts and the range are copied; the bases are default-constructed and take over
// nothing from the other object.
THistogram::THistogram(const THistogram& other)
    : TBase(), TStorable(), TPersist(), m_bins(other.m_bins), m_min(other.m_min), m_max(other.m_max) {}

THistogram& THistogram::operator=(const THistogram& other) {
    m_bins = other.m_bins;
    m_min = other.m_min;
    m_max = other.m_max;
    return *this;
}

void THistogram::save(TStream& stream) const {
    stream << int32_t(m_bins.size());
    if (!m_bins.empty()) stream.write(m_bins.data(), int32_t(m_bins.size() * 4));
}

void THistogram::load(TStream& stream) {
    // The byte count is checked before the vector is allocated, in 64 bits because n * 4 can
    // exceed an int32_t. Reading into a local vector and swapping last keeps the old counts if a
    // step throws.
    requireStoredBytes(stream, 4, "THistogram::load");
    int32_t n = 0;
    stream >> n;
    if (n < 0) throw PersistException("THistogram::load -> invalid bin count %d", n);
    requireStoredBytes(stream, int64_t(n) * 4, "THistogram::load");
    std::vector<int32_t> bins(size_t(n), 0);
    if (n > 0) readStoredBlock(stream, bins.data(), int64_t(n) * 4, "THistogram::load");
    m_bins.swap(bins);
}

void THistogram::assign(const TPersist& source) {
    *this = *checkedCast<THistogram>(static_cast<const TBase*>(&source));
}

void THistogram::reset(int32_t bins) {
    // Without the clear, resize would keep the old counts in the bins that remain. A negative bin
    // count is taken as 0.
    m_bins.clear();
    m_bins.resize(size_t(std::max(bins, 0)), 0);
}

float THistogram::binValue(int32_t i) const {
    if (m_bins.empty()) return 0;
    return float(m_min + double(i) * (double(m_max) - m_min) / double(m_bins.size()));
}

// With range 10 .. 110 and 4 bins, 35 gives 25 * 4 / 100 = 1, and 110 gives 4, lowered to 3.
// Values outside the range are not clamped: 160 gives 6 - 1 = 5 and -40 gives -2, so a caller that
// passes such values must limit the index itself.
int32_t THistogram::binIndex(double value) const {
    const double n = double(m_bins.size());
    const double span = double(m_max) - double(m_min);
    if (span == 0) return 0;
    const double t = (value - m_min) * n / span;
    // Keeps values far outside the range (and NaN) clear of the integer cast.
    if (!(t > -2147483648.0)) return std::isnan(t) ? 0 : INT32_MIN;
    // The same minus one as for other values at or above the upper end.
    if (t >= 2147483647.0) return INT32_MAX - 1;
    const int32_t idx = int32_t(t);
    return idx >= int32_t(n) ? idx - 1 : idx;
}

namespace {

// Counts the values that `use` admits into bins over [lo, hi] with the
// arithmetic of binIndex; every such value lies inside the range, so the
// index needs no further test than the one for max itself.
template <class T, class Use>
void countInto(std::vector<int32_t>& bins, float lo, float hi, const T* v, int64_t n, Use use) {
    if (bins.empty()) return;
    int32_t* b = bins.data();
    const int32_t k = int32_t(bins.size());
    const double min = lo, span = double(hi) - double(lo), kd = k;
    // All admitted values are equal; they go to bin 0, since the division below would be by zero.
    if (span == 0) {
        for (int64_t i = 0; i < n; ++i)
            if (use(i)) ++b[0];
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        // Tested before the conversion, because casting a NaN or an infinity to an integer is
        // undefined.
        if (!use(i)) continue;
        int32_t idx = int32_t((double(v[i]) - min) * kd / span);
        if (idx >= k) idx = k - 1;
        ++b[idx];
    }
}

// Smallest and largest value that `use` admits; false when there is none.
template <class Use>
bool finiteRange(const float* v, int64_t n, Use use, float& lo, float& hi) {
    int64_t i = 0;
    while (i < n && !use(i)) ++i;
    // lo and hi are not written in this case, so the callers set them to 0 beforehand.
    if (i == n) return false;
    lo = hi = v[i];
    for (; i < n; ++i)
        if (use(i)) {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
    return true;
}

}  // namespace

void THistogram::compute(const TFrameData& frame, int32_t bins) {
    reset(bins);
    uint16_t lo = 0, hi = 0;
    frame.getMinMax(lo, hi);
    // A float holds every 16-bit value exactly, so the range is not rounded.
    m_min = lo;
    m_max = hi;
    countInto(m_bins, m_min, m_max, reinterpret_cast<const uint16_t*>(frame.pixels()), frame.pixelCount(),
              [](int64_t) { return true; });
}

void THistogram::compute(const TFloatMatrix& matrix, int32_t bins) {
    reset(bins);
    const float* e = matrix.elements();
    const int64_t n = matrix.count();
    auto finite = [e](int64_t i) { return std::isfinite(e[i]); };
    m_min = m_max = 0;
    if (finiteRange(e, n, finite, m_min, m_max)) countInto(m_bins, m_min, m_max, e, n, finite);
}

bool THistogram::compute(const TFloatMatrix& matrix, const TIntMatrix& mask, int32_t bins) {
    reset(bins);
    m_min = m_max = 0;
    // The mask is read with the matrix's element index, so both need the same shape. The bins and
    // the range are already reset when a mismatch is found.
    if (matrix.width() != mask.width() || matrix.height() != mask.height())
        raiseError("THistogram::compute -> mask %d x %d does not fit matrix %d x %d", mask.width(), mask.height(),
                   matrix.width(), matrix.height());
    const float* e = matrix.elements();
    const int32_t* m = mask.elements();
    auto masked = [e, m](int64_t i) { return m[i] != 0 && std::isfinite(e[i]); };
    if (!finiteRange(e, matrix.count(), masked, m_min, m_max)) return false;
    countInto(m_bins, m_min, m_max, e, matrix.count(), masked);
    return true;
}

// The count span comes from bins first .. last - 1, while the downward search starts at last
// itself. For counts 2, 10, 50, 42, 4 over 0 .. 100 with 10 percent and bins 0 to 4, the threshold
// is (50 - 2) * 0.1 = 4.8; bin 1 gives lo = 20 and bin 3 gives hi = 60, its lower edge. The
// smallest count is not added to the threshold. Without bins the loops do not run and the full
// range stays.
void THistogram::getRange(float percent, float& lo, float& hi, int32_t first, int32_t last) const {
    const int32_t n = count();
    first = std::max(first, 0);
    last = std::min(last, n - 1);
    int32_t cMin = 0, cMax = 0;
    for (int32_t i = first; i < last; ++i) {
        if (i == first || m_bins[size_t(i)] < cMin) cMin = m_bins[size_t(i)];
        if (i == first || m_bins[size_t(i)] > cMax) cMax = m_bins[size_t(i)];
    }
    const float threshold = float((double(cMax) - cMin) * percent * 0.01);
    lo = m_min;
    hi = m_max;
    for (int32_t i = first; i < last; ++i)
        if (float(m_bins[size_t(i)]) > threshold) {
            lo = binValue(i);
            break;
        }
    for (int32_t i = last; i > first; --i)
        if (float(m_bins[size_t(i)]) > threshold) {
            hi = binValue(i);
            break;
        }
}

template <bool Peak>
int32_t THistogram::walk(int32_t start, int32_t step, int32_t window) const {
    // 64-bit positions keep step * window from overflowing.
    const int64_t n = count();
    if (start < 0 || start >= n || step < 1) return start;
    int32_t best = start;
    int32_t cnt = m_bins[size_t(start)];
    for (;;) {
        const int64_t b0 = best;
        const int64_t stop = b0 + int64_t(step) * window;
        // With step 1 and window 3, the bins b0 + 1 and b0 + 2 are examined. For a peak in 1, 3,
        // 2, 5, 0, 0 the walk goes from bin 0 to 1, then to 3, and ends there because the next
        // window has nothing as high.
        for (int64_t i = b0 + 1; i >= 0 && i < n && i != stop; i += step) {
            const int32_t c = m_bins[size_t(i)];
            // A peak moves on over equal counts and so ends at the right of a plateau; a valley
            // needs a smaller count and passes over empty bins.
            if (Peak ? c >= cnt : (c > 0 && c < cnt)) {
                best = int32_t(i);
                cnt = c;
            }
        }
        if (best == b0) return best;
    }
}

int32_t THistogram::findPeak(int32_t start, int32_t step, int32_t window) const {
    return walk<true>(start, step, window);
}

int32_t THistogram::findValley(int32_t start, int32_t step, int32_t window) const {
    return walk<false>(start, step, window);
}

void THistogram::smooth() {
    if (m_bins.size() < 3) return;
    // Averages are taken from the copy, otherwise each bin would include its already smoothed left
    // neighbour. The sum is 64-bit, and the division drops the remainder.
    const std::vector<int32_t> old = m_bins;
    for (size_t i = 1; i + 1 < old.size(); ++i)
        m_bins[i] = int32_t((int64_t(old[i - 1]) + old[i] + old[i + 1]) / 3);
}

int32_t THistogram::suggestBinCount(int64_t n) {
    if (n <= 0) return 1;  // no logarithm; one bin holds nothing
    const double v = double(n);
    double r;
    // For example, 1000 values give 30 bins, 100 give 20 and 40 give 7, as the result is rounded
    // up.
    if (n > 100)
        r = 10.0 * std::log10(v);
    else if (n > 40)
        r = 2.0 * std::sqrt(v);
    else
        r = 1.4426 * std::log(v) + 1.0;
    return int32_t(std::ceil(r));
}

}  // namespace ko

int32_t THistogramAnalyzer::findThreshold(const ko::THistogram& h) { return h.findValley(h.findPeak(0, 1, 7), 1, 7); }

void THistogramAnalyzer::levelRange(const ko::THistogram& h, float percent, float& lo, float& hi) {
    h.getRange(percent, lo, hi, 0, h.count() - 1);
}

int64_t THistogramAnalyzer::sumFrom(const ko::THistogram& h, int32_t bin) {
    int64_t s = 0;
    for (int32_t i = std::max(bin, 0); i < h.count(); ++i) s += h.at(i);
    return s;
}

float THistogramAnalyzer::meanBetween(const ko::THistogram& h, double a, double b) {
    // binIndex may answer outside the bins, hence the limits on both ends. With range 10 .. 110
    // and counts 2, 1, 1, 5, the values 10 and 110 select bins 0 to 2: the sum runs 20, 55, 115,
    // and 115 / 4 gives 28.
    int32_t i = std::max(h.binIndex(a), 0);
    const int32_t end = std::min(h.binIndex(b), h.count());
    int64_t s = 0, total = 0;
    for (; i < end; ++i) {
        s = int64_t(std::trunc(double(s) + double(h.at(i)) * double(h.binValue(i))));
        total += h.at(i);
    }
    if (total == 0) return 0;
    return float(s / total);
}
