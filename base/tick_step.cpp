/*
 * Chooses a tick distance by one linear scan of a step table.
 */
#include "base/tick_step.h"

#include <cmath>

namespace ko {

double nearestTickStep(double range, double pixels, const double* steps, size_t count) {
    if (!steps || count == 0) return 0;
    // Range 50 over 200 pixels gives 25; steps 10, 20, 50 lie 15, 5, 25 away, so 20 wins.
    const double q = range / (pixels * 0.01);
    double best = steps[0];
    double bestDistance = std::fabs(q - best);
    for (size_t i = 1; i < count; ++i) {
        const double d = std::fabs(q - steps[i]);
        if (d < bestDistance) {
            best = steps[i];
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace ko
