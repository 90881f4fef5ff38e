// The distance of two major ticks on a ruler, shared by the image rulers and
// the chart axes (each keeps its own table of steps).
#pragma once

#include <cstddef>

namespace ko {

// The entry of an ascending table nearest to the value that 100 pixels
// cover (range / (pixels * 0.01)); an entry replaces the kept one only when
// it is strictly nearer, so on a tie the smaller step wins. Values below the
// table give its first entry, values above it its last; a span that is no
// number (zero pixels) keeps the first entry.
double nearestTickStep(double range, double pixels, const double* steps, size_t count);

template <size_t N>
double nearestTickStep(double range, double pixels, const double (&steps)[N]) {
    return nearestTickStep(range, pixels, steps, N);
}

}  // namespace ko
