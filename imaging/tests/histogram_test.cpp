/*
 * Checks how a histogram counts frames and matrices, finds ranges, peaks and thresholds in its
 * counts, and is stored and loaded. Tests of counting fill frames or matrices with pseudo-random
 * or fixed values and compare the bins with numpy or with numbers worked out by hand. Tests of the
 * analysis start from withCounts, which joins chosen counts with a chosen value range. Many
 * expected values rest on one convention: a bin is reported by its lower edge, so four bins over 0
 * to 100 stand for 0, 25, 50 and 75.
 */
#include "imaging/histogram.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "test_util.h"

using namespace ko;
using vxtest::errorOf;

namespace {

THistogram withCounts(const std::vector<int32_t>& counts, float min = 0, float max = 100) {
    // The value range comes from a compute, the counts from a stored form.
    TFloatMatrix m(2, 1);
    // Two cells holding the limits are enough for compute to set the range; its single bin is
    // replaced by the load below.
    m.elements()[0] = min;
    m.elements()[1] = max;
    THistogram h;
    h.compute(m, 1);
    TMStream s;
    // The stored form is the number of bins followed by the counts, all 32-bit; it has no limits,
    // so load leaves those from compute in place.
    s << int32_t(counts.size());
    for (int32_t c : counts) s << c;
    // Writing left the position at the end, and load reads from the current position.
    s.seek(0, 0);
    h.load(s);
    return h;
}

std::vector<int32_t> countsOf(const THistogram& h) { return h.bins(); }

TFrameData frame16(int32_t w, int32_t h, uint32_t seed, uint16_t lo, uint16_t span) {
    TFrameData f(w, h, 16, 2);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < f.pixelCount(); ++i) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same pixels on each run.
        // The shift below drops the low bits, which repeat after short periods in such a
        // generator.
        seed = seed * 1664525u + 1013904223u;
        p[i] = uint16_t(lo + (seed >> 8) % span);
    }
    return f;
}

// numpy.histogram of the values over [min, max] with the given bins, run by
// Debian's python3; empty when it or numpy failed (scripts/setup installs both).
std::vector<int32_t> numpyHistogram(const std::vector<double>& values, double min, double max, int bins) {
    // mkdtemp writes the final name into this array, so it must not be a string constant.
    char dir[] = "/tmp/vxhist-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    const std::string data = std::string(dir) + "/values.f64", out = std::string(dir) + "/counts.txt";
    // The temporary stream closes with this statement, so Python finds the whole file. Values go
    // out as raw 8-byte doubles, which the '<f8' below reads back.
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                                std::streamsize(values.size() * 8));
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "/usr/bin/python3 -c \"import numpy as np, sys; a = np.fromfile('%s', dtype='<f8'); "
                  "c, e = np.histogram(a, bins=%d, range=(%.17g, %.17g)); "
                  "open('%s', 'w').write(' '.join(str(int(x)) for x in c))\" 2>/dev/null",
                  data.c_str(), bins, min, max, out.c_str());
    std::vector<int32_t> counts;
    // On a failed run the vector stays empty, which callers must check before comparing, as no
    // valid result has zero bins.
    if (std::system(cmd) == 0) {
        std::ifstream in(out);
        for (int32_t c; in >> c;) counts.push_back(c);
    }
    // Both files must go first, since rmdir only removes an empty directory.
    std::remove(data.c_str());
    std::remove(out.c_str());
    ::rmdir(dir);
    return counts;
}

}  // namespace

TEST(Histogram, SuggestedBinCounts) {
    // The numbers fit three formulas, rounded up: 1 + log2(n) up to 40 (6.32 gives 7), 2 * sqrt(n)
    // from 41 (12.8 gives 13), and 10 * log10(n) above 100 (20.04 gives 21). At 100 the last two
    // agree on 20. No values still give one bin.
    const std::pair<int64_t, int32_t> cases[] = {{1, 1},  {2, 2},   {3, 3},   {10, 5},   {40, 7},
                                                 {41, 13}, {100, 20}, {101, 21}, {0, 1}, {4194304, 67}};
    for (auto [n, bins] : cases) EXPECT_EQ(THistogram::suggestBinCount(n), bins) << n;
}

TEST(Histogram, BinIndexAndValue) {
    const THistogram h = withCounts({0, 0, 0, 0});
    // The upper limit belongs to the last bin: 100 / 25 would be index 4, one past the end. An
    // inner edge such as 25 opens the next bin.
    EXPECT_EQ(h.binIndex(100), 3);
    EXPECT_EQ(h.binIndex(99.9), 3);
    EXPECT_EQ(h.binIndex(25), 1);
    EXPECT_EQ(h.binIndex(0), 0);
    EXPECT_FLOAT_EQ(h.binValue(2), 50);
    // One past the last bin is allowed here and gives the upper limit.
    EXPECT_FLOAT_EQ(h.binValue(4), 100);
    EXPECT_EQ(h.binIndex(std::nan("")), 0);
    EXPECT_FLOAT_EQ(THistogram().binValue(3), 0);
}

TEST(Histogram, FrameCountsMatchNumpy) {
    // The second frame has 5917 pixels but at most 37 different values, for which 38 bins are
    // suggested; values then lie close to bin edges and some bin stays empty, where rounding that
    // differs from numpy's would show.
    for (auto [w, hgt, lo, span] : {std::tuple{256, 128, 3, 60000}, std::tuple{97, 61, 1000, 37}}) {
        const TFrameData f = frame16(w, hgt, 7u + uint32_t(w), uint16_t(lo), uint16_t(span));
        const int32_t bins = THistogram::suggestBinCount(f.pixelCount());
        THistogram h;
        h.compute(f, bins);
        float min = 0, max = 0;
        h.getLimits(min, max);
        const auto* p = reinterpret_cast<const uint16_t*>(f.pixels());
        const std::vector<double> values(p, p + f.pixelCount());
        // numpy gets the limits the histogram found, so both divide the same interval.
        const std::vector<int32_t> expected = numpyHistogram(values, min, max, bins);
        ASSERT_FALSE(expected.empty()) << "/usr/bin/python3 with numpy (python3-numpy) did not compute the histogram";
        EXPECT_EQ(countsOf(h), expected);
        // The sum from bin 0 is the total, so no pixel was lost or counted twice.
        EXPECT_EQ(THistogramAnalyzer::sumFrom(h, 0), f.pixelCount());
    }
}

TEST(Histogram, FloatImageSkipsValuesThatAreNoNumbers) {
    TFloatMatrix m(64, 48);
    uint32_t seed = 11;
    std::vector<double> finite;
    for (int64_t i = 0; i < m.count(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        float v = float(int32_t(seed >> 9) % 20000) / 37.0f - 100.0f;
        if (i % 97 == 5) v = std::numeric_limits<float>::quiet_NaN();
        // The parity of the index picks the sign: index 7 becomes plus and index 108 minus
        // infinity, so both ends of the range are put to the test.
        if (i % 101 == 7) v = (i & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        m.elements()[i] = v;
        // Keeps the reference list free of NaN and infinity; widening a float to double is exact,
        // so numpy sees the same values.
        if (std::isfinite(v)) finite.push_back(v);
    }
    THistogram h;
    h.compute(m, 30);
    float min = 0, max = 0;
    h.getLimits(min, max);
    EXPECT_EQ(min, float(*std::min_element(finite.begin(), finite.end())));
    EXPECT_EQ(max, float(*std::max_element(finite.begin(), finite.end())));
    EXPECT_EQ(THistogramAnalyzer::sumFrom(h, 0), int64_t(finite.size()));
    const std::vector<int32_t> expected = numpyHistogram(finite, min, max, 30);
    ASSERT_FALSE(expected.empty()) << "/usr/bin/python3 with numpy (python3-numpy) did not compute the histogram";
    EXPECT_EQ(countsOf(h), expected);
}

TEST(Histogram, MaskedCompute) {
    TFloatMatrix m(3, 2);
    const float v[] = {5, 1, 9, 2, std::nanf(""), 7};
    std::copy(std::begin(v), std::end(v), m.elements());
    TIntMatrix mask(3, 2);
    // Any mask value other than 0 selects, so 1, 2, NaN and 7 take part and the NaN is then
    // skipped. The unselected 9 would otherwise be the maximum. Three bins over 1 to 7 are 2 wide.
    const int32_t k[] = {0, 1, 0, 3, 1, 1};
    std::copy(std::begin(k), std::end(k), mask.elements());
    THistogram h;
    EXPECT_TRUE(h.compute(m, mask, 3));
    float min = 0, max = 0;
    h.getLimits(min, max);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 7);
    EXPECT_EQ(countsOf(h), (std::vector<int32_t>{2, 0, 1}));  // 1, 2 | - | 7

    // With nothing selected the call returns false and must also clear the limits and counts of
    // the previous one.
    mask.fill(0);
    EXPECT_FALSE(h.compute(m, mask, 3));
    h.getLimits(min, max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(countsOf(h), (std::vector<int32_t>{0, 0, 0}));

    TIntMatrix small(2, 2);
    EXPECT_EQ(errorOf([&] { h.compute(m, small, 3); }), "THistogram::compute -> mask 2 x 2 does not fit matrix 3 x 2");
}

TEST(Histogram, EqualPixelsAndUnsupportedFrames) {
    TFrameData f(4, 4, 12, 2);
    std::fill_n(reinterpret_cast<uint16_t*>(f.pixels()), 16, uint16_t(300));
    THistogram h;
    h.compute(f, 4);
    // Minimum and maximum are both 300, so there is no bin width to divide by; all 16 pixels go to
    // the first bin.
    EXPECT_EQ(countsOf(h), (std::vector<int32_t>{16, 0, 0, 0}));

    TFrameData bytes(2, 2, 8, 1);
    EXPECT_EQ(errorOf([&] { h.compute(bytes, 4); }), "TFrameData::getMinMax unsuported data format");
    // The old 16 is gone although compute failed: the bins are already reset when the error comes.
    EXPECT_EQ(countsOf(h), (std::vector<int32_t>{0, 0, 0, 0}));
    h.compute(f, 0);  // no bin: nothing counted, no fault
    EXPECT_EQ(h.count(), 0);
}

TEST(Histogram, RangeOfTheWellFilledBins) {
    float lo = -1, hi = -1;
    // Without any counts the whole value range is returned.
    withCounts({0, 0, 0, 0}).getRange(1.0f, lo, hi, 0, 3);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 100);
    withCounts({5, 5, 5, 5}).getRange(1.0f, lo, hi, 0, 3);
    EXPECT_EQ(lo, 0);
    // The upper result is the lower edge of the last filled bin, 3 * 25, not the end of the range.
    EXPECT_EQ(hi, 75);
    // Threshold 1 % of (90 - 0): the first bin above 0.9 from below, the first from above.
    THistogramAnalyzer::levelRange(withCounts({0, 1, 90, 0, 3, 0, 0, 0, 0, 0}), 1.0f, lo, hi);
    // Ten bins are 10 wide: bin 1 holds 1, which is above 0.9, and bin 4 holds 3.
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 40);
    // A histogram without bins, with an end before its start, must not be read at all.
    THistogram().getRange(1.0f, lo, hi, 0, -1);
    EXPECT_EQ(lo, 0);
}

TEST(Histogram, PeaksValleysAndThresholds) {
    struct Case {
        std::vector<int32_t> counts;
        int32_t peak, valley, threshold;
    };
    // In the first row the search passes the dip at bin 3 and reaches the 9. In the second the
    // valley is bin 2, not the empty bin 1. In the third the 9 lies nine bins after the 8, beyond
    // the window of 7, and the threshold is the first of five bins with count 1. With equal counts
    // the peak moves on to the last bin while the valley stays.
    const Case cases[] = {
        {{1, 5, 5, 2, 9}, 4, 0, 4},
        {{4, 0, 2, 3}, 0, 2, 2},
        // Two modes further apart than the window: the valley between them.
        {{1, 3, 8, 5, 2, 1, 1, 1, 1, 1, 4, 9, 3}, 2, 0, 5},
        {{0, 0, 0}, 2, 0, 2},
    };
    for (const Case& c : cases) {
        const THistogram h = withCounts(c.counts);
        EXPECT_EQ(h.findPeak(0, 1, 7), c.peak);
        EXPECT_EQ(h.findValley(0, 1, 7), c.valley);
        EXPECT_EQ(THistogramAnalyzer::findThreshold(h), c.threshold);
        EXPECT_EQ(THistogramAnalyzer::findLevel(h), c.threshold);
    }
    const THistogram h = withCounts({1, 2, 3});
    EXPECT_EQ(h.findPeak(9, 1, 7), 9);   // outside: no walk
    EXPECT_EQ(h.findPeak(0, 0, 7), 0);   // no step: no walk
}

TEST(Histogram, SmoothAndMeanBetween) {
    THistogram h = withCounts({3, 0, 6, 0, 3});
    h.smooth();
    // Inner bins become the mean of three, taken from the old counts: the middle is (0 + 6 + 0) /
    // 3 = 2, whereas the already smoothed left neighbour would make it 3. The end bins stay, so
    // two bins do not change.
    EXPECT_EQ(countsOf(h), (std::vector<int32_t>{3, 3, 2, 3, 3}));
    THistogram two = withCounts({4, 7});
    two.smooth();
    EXPECT_EQ(countsOf(two), (std::vector<int32_t>{4, 7}));

    // Bins count with their lower edges: (2 * 25 + 2 * 50) / 4 is 37.5, expected here without its
    // fraction.
    EXPECT_FLOAT_EQ(THistogramAnalyzer::meanBetween(withCounts({0, 2, 2, 0}), 0, 100), 37);
    // No counts in the range (a dark frame): 0, not a division by zero.
    EXPECT_FLOAT_EQ(THistogramAnalyzer::meanBetween(withCounts({0, 0, 0, 5}), 0, 70), 0);
    // Limits in reverse order enclose nothing and also give 0.
    EXPECT_FLOAT_EQ(THistogramAnalyzer::meanBetween(withCounts({1, 1}), 80, 10), 0);
    // Sums far beyond 32 bits: 2^30 counts at 50000 and 60000.
    const THistogram big = withCounts({1 << 30, 1 << 30, 0}, 40000, 70000);
    // The two filled bins start at 40000 and 50000, hence 45000; the total of 2^31 counts is
    // already one more than a signed 32-bit number holds.
    EXPECT_FLOAT_EQ(THistogramAnalyzer::meanBetween(big, 40000, 70000), 45000);
    EXPECT_EQ(THistogramAnalyzer::sumFrom(big, 0), int64_t(1) << 31);
}

TEST(Histogram, StoredFormKeepsTheValueRange) {
    THistogram h = withCounts({0, 2, 2, 0});
    EXPECT_EQ(vxtest::stored(h), vxtest::fixture("histogram/four_bins.stored"));

    THistogram fresh;
    vxtest::Reader r(vxtest::fixture("histogram/four_bins.stored"));
    fresh.load(r.stream);
    float min = -1, max = -1;
    // The limits stay at the 0 of a new histogram, because load only replaces counts; the -1 shows
    // that getLimits really wrote them.
    fresh.getLimits(min, max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(countsOf(fresh), (std::vector<int32_t>{0, 2, 2, 0}));

    std::unique_ptr<TBase> c(h.clone());
    // Unlike the stored form, a clone carries the value range along.
    checkedCast<THistogram>(c.get())->getLimits(min, max);
    EXPECT_EQ(max, 100);
    THistogram a;
    a.assign(h);
    EXPECT_EQ(countsOf(a), countsOf(h));
    TFloatMatrix notHistogram;
    EXPECT_EQ(errorOf([&] { a.assign(notHistogram); }), "Can not cast from: TFloatMatrix to: ko::THistogram");

    const std::string bytes = vxtest::fixture("histogram/four_bins.stored");
    // Tries every cut of the stored form, from no bytes to one short. Each must throw, and load
    // may only replace the counts once all were read, so the check after the loop finds them as
    // before.
    for (size_t n = 0; n < bytes.size(); ++n) {
        vxtest::Reader part(bytes.substr(0, n));
        EXPECT_THROW(a.load(part.stream), PersistException) << n;
    }
    EXPECT_EQ(countsOf(a), countsOf(h));
}
