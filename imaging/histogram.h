// Histograms of camera frames and float images: counts in equal-width bins
// between the smallest and the largest value, and the evaluations built on
// them (value ranges of the well-filled bins, peaks and valleys for
// automatic thresholds, sums and count-weighted means for the calibrations).
// Stored as a 32-bit bin count and the counts; the value range is not stored.
#pragma once

#include <cstdint>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/stream.h"

namespace ko {

class THistogram : public TStorable, public TPersist {
public:
    THistogram() = default;
    THistogram(const THistogram& other);
    THistogram& operator=(const THistogram& other);
    ~THistogram() override = default;

    void save(TStream& stream) const override;
    // Replaces the counts; the value range stays as it was.
    void load(TStream& stream) override;
    TBase* clone() const override { return new THistogram(*this); }
    void assign(const TPersist& source) override;

    // Every compute starts from `bins` empty bins. A frame must have 2-byte
    // pixels. Values that are not finite numbers (NaN, infinities) are
    // neither counted nor part of the range.
    void compute(const TFrameData& frame, int32_t bins);
    void compute(const TFloatMatrix& matrix, int32_t bins);
    // Only the elements whose mask element is not 0; false (range 0 .. 0,
    // nothing counted) when there is none. The mask must have the matrix's size.
    bool compute(const TFloatMatrix& matrix, const TIntMatrix& mask, int32_t bins);

    void getLimits(float& min, float& max) const {
        min = m_min;
        max = m_max;
    }
    int32_t count() const { return int32_t(m_bins.size()); }
    // No range test.
    int32_t& at(int32_t i) { return m_bins[size_t(i)]; }
    int32_t at(int32_t i) const { return m_bins[size_t(i)]; }
    const std::vector<int32_t>& bins() const { return m_bins; }
    // Lower edge of bin i; i = count() gives max; 0 without bins.
    float binValue(int32_t i) const;
    // The bin of a value in [min, max] (max itself in the last bin); 0 when
    // min equals max.
    int32_t binIndex(double value) const;
    // The values of the first bin from s upwards and of the first bin from e
    // downwards whose count exceeds percent of the count span of bins s .. e - 1;
    // min and max when none does.
    void getRange(float percent, float& lo, float& hi, int32_t first, int32_t last) const;
    int32_t findPeak(int32_t start, int32_t step, int32_t window) const;
    int32_t findValley(int32_t start, int32_t step, int32_t window) const;
    // Three-point moving average of the inner bins; fewer than three bins stay.
    void smooth();

    static int32_t suggestBinCount(int64_t n);

private:
    void reset(int32_t bins);
    template <bool Peak>
    int32_t walk(int32_t start, int32_t step, int32_t window) const;

    std::vector<int32_t> m_bins;
    float m_min = 0;
    float m_max = 0;
};

}  // namespace ko

// The evaluations the analysis and the calibrations share.
class THistogramAnalyzer {
public:
    // The valley after the first peak (windows of 7 bins from bin 0).
    static int32_t findThreshold(const ko::THistogram& h);
    static int32_t findLevel(const ko::THistogram& h) { return findThreshold(h); }
    static void levelRange(const ko::THistogram& h, float percent, float& lo, float& hi);
    static int64_t sumFrom(const ko::THistogram& h, int32_t bin);
    // Count-weighted mean of the bin values from the bin of a up to, not
    // including, the bin of b; the running sum is truncated to a whole number
    // after every bin and the answer is the whole-number quotient. 0 when
    // those bins hold no counts.
    static float meanBetween(const ko::THistogram& h, double a, double b);
};
