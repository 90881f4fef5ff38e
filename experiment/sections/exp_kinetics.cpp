/*
 * Answers a pixel's time course by asking the frames sections anew on each call, so values and
 * times follow the same entry index.
 */
#include "experiment/sections/exp_kinetics.h"

#include "experiment/sections/exp_frames.h"
#include "experiment/sections/exp_irframes.h"

namespace verdilux {

int32_t TExpKinetics::getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const {
    const int32_t n = m_frames->count();
    // Uses the section's common frame size: at width 512, x = 600 reads column 511. Without
    // entries the loop does not run and out is empty.
    if (x < 0) x = 0;
    if (x >= m_frames->width) x = m_frames->width - 1;
    if (y < 0) y = 0;
    if (y >= m_frames->height) y = m_frames->height - 1;
    out.resize(n);
    for (int32_t i = 0; i < n; ++i) out[i] = m_frames->getCorrectedPixel(i, x, y);
    return n;
}

int32_t TExpKinetics::count() const { return m_frames->count(); }

const ko::TTimeVector& TExpKinetics::getTimes() const { return m_frames->getTimes(); }

int32_t TExpIrKinetics::getKinetic(int32_t x, int32_t y, ko::TFloatVector& out) const {
    m_frames->getKinetic(x, y, out);
    return out.count();
}

int32_t TExpIrKinetics::count() const { return m_frames->count(); }

const ko::TTimeVector& TExpIrKinetics::getTimes() const { return m_frames->getTimes(); }

}  // namespace verdilux
