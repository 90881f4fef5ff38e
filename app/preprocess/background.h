// "Background exclusion": places the interval boundary nearest to the
// threshold below the brightest population of pixels, found from the
// frame's histogram, and switches on the intervals above it.
#pragma once

#include <cstdint>

#include "base/matrix.h"
#include "imaging/histogram.h"
#include "imaging/intervals.h"
#include <string>

namespace verdilux {

struct TBackgroundSettings {
    double factor = 3.0;     // registry "BackgKoef"
    int32_t minimum = 500;   // registry "BackgMin"
};

struct TBackgroundResult {
    int32_t peak = 0;
    int32_t valley = 0;
    int32_t bin = 0;         // the bin whose value is the threshold
    double threshold = 0;
    int32_t boundary = -1;   // the boundary moved, -1 for a set without boundaries
};

// The threshold bin of a smoothed 1000-bin histogram.
TBackgroundResult backgroundThreshold(const ko::THistogram& histogram, const TBackgroundSettings& settings);

// Moves the boundary nearest to `threshold` (the lower number on a tie)
// there and switches the intervals whose lower end is at or above it on, the
// others off, without telling the listeners; -1 for a set without boundaries.
int32_t placeBoundary(ko::TIntervals& set, double threshold);

// Moves the nearest boundary of `set` to the threshold of `frame` and switches
// every interval whose lower end is at or above it on, the others off. The
// changes are made with the page handlers held off (a scoped guard, so an
// exception cannot leave them dead); then the boundary is set once more so
// that the listeners see one change and detect.
TBackgroundResult excludeBackground(ko::TIntervals& set, const ko::TFloatMatrix& frame,
                                    const TBackgroundSettings& settings);

// Reads the two settings as the page does: '.' as decimal separator,
// defaults for empty texts; a text that is no number raises.
TBackgroundSettings parseBackgroundSettings(const std::string& factor, const std::string& minimum);

}  // namespace verdilux
