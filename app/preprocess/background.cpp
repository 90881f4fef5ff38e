/*
 * Separates background from signal in a frame by its histogram. The smoothed histogram yields a
 * threshold bin, the bin is turned into a pixel value, and the nearest interval boundary moves
 * there, with the intervals above it switched on. Page handlers are held off during these changes,
 * and one last boundary call notifies them.
 */
#include "app/preprocess/background.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/exception.h"
#include "base/logger.h"
#include "base/stop_event.h"
#include "imaging/histogram.h"

namespace verdilux {

namespace {
constexpr int32_t kBins = 1000;
}

TBackgroundResult backgroundThreshold(const ko::THistogram& h, const TBackgroundSettings& settings) {
    TBackgroundResult r;
    r.peak = h.findPeak(1, 1, 200);
    r.valley = h.findValley(r.peak, 1, 100);
    r.bin = r.valley;
    int64_t above = 0;
    for (int32_t i = std::max(r.valley, 0); i < h.count(); ++i) above += h.at(i);
    // Too few pixels from the valley upwards make the valley unusable, so the bin becomes a
    // multiple of the peak, capped at half the histogram: with factor 3, peak 40 gives 120 and
    // peak 200 gives 500.
    if (above < settings.minimum) {
        const double scaled = std::trunc(double(r.peak) * settings.factor);
        r.bin = int32_t(std::clamp(scaled, 0.0, double(kBins / 2)));
    }
    float lo = 0, hi = 0;
    h.getLimits(lo, hi);
    // Maps the bin linearly onto the histogram's limits: bin 120 between 0 and 2000 gives 240. The
    // histogram must have kBins bins for this to hold.
    r.threshold = double(lo) + double(r.bin) * (double(hi) - double(lo)) / kBins;
    return r;
}

int32_t placeBoundary(ko::TIntervals& set, double threshold) {
    ko::STOP_EVENT guard;
    int32_t boundary = -1;
    double best = 0;
    for (int32_t i = 0, n = int32_t(set.limits().size()); i < n; ++i) {
        const double d = std::fabs(set.getBoundary(i) - threshold);
        // The strict comparison keeps the lower index on a tie.
        if (boundary < 0 || d < best) {
            best = d;
            boundary = i;
        }
    }
    if (boundary < 0) return boundary;
    set.setBoundary(boundary, threshold);
    for (int32_t j = 0; j < set.count(); ++j) {
        double low = 0, high = 0;
        set.getInterval(j, low, high);
        set.setSwitch(j, low >= threshold);
    }
    return boundary;
}

TBackgroundResult excludeBackground(ko::TIntervals& set, const ko::TFloatMatrix& frame,
                                    const TBackgroundSettings& settings) {
    TBackgroundResult r;
    {
        ko::STOP_EVENT guard;
        ko::THistogram h;
        h.compute(frame, kBins);
        for (int k = 0; k < 3; ++k) h.smooth();
        r = backgroundThreshold(h, settings);
        // Set after the assignment above, which overwrites the whole result.
        r.boundary = placeBoundary(set, r.threshold);
    }
    // The guard's block has ended, so this repeated call reaches the listeners, with the switches
    // already in place.
    if (r.boundary >= 0) set.setBoundary(r.boundary, r.threshold);
    return r;
}

TBackgroundSettings parseBackgroundSettings(const std::string& factor, const std::string& minimum) {
    TBackgroundSettings s;
    try {
        size_t used = 0;
        if (!factor.empty()) {
            s.factor = std::stod(factor, &used);
            // "nan" and "inf" are read as numbers, but scale no peak
            if (used != factor.size() || factor.find(',') != std::string::npos || !std::isfinite(s.factor))
                throw std::invalid_argument(factor);
        }
        if (!minimum.empty()) {
            const long v = std::stol(minimum, &used);
            // Rejects trailing characters, as in "500.5" where reading stops after 500, and values
            // that do not fit 32 bits where long is wider.
            if (used != minimum.size() || v < INT32_MIN || v > INT32_MAX) throw std::invalid_argument(minimum);
            s.minimum = int32_t(v);
        }
    } catch (const std::logic_error&) {
        ko::raiseError("'%s' is not a valid number", (factor + " / " + minimum).c_str());
    }
    return s;
}

}  // namespace verdilux
