/*
 * Cuts a value range into consecutive intervals and turns them into a byte table that classifies
 * codes. Limits are held as fractions of value0 .. value1 and, once set up, there is one switch
 * more than there are limits. Mouse edits, setBoundary, range changes, load and assign end in
 * changeShifter, which rebuilds the table from limits and switches and then calls the listeners.
 * The table itself is not stored and takes its length from setCount, so a set that was only loaded
 * or copied has no cells to fill.
 */
#include "imaging/intervals.h"

#include <algorithm>
#include <cmath>

#include "base/int_cast.h"
#include "base/logger.h"
#include "base/stream_check.h"

namespace ko {

namespace {

Logger& intervalsLog() {
    static Logger log("TIntervals");
    return log;
}

// Fractions are kept inside the range, so every cut lies inside the table.
double clampFraction(double f) { return std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0); }

}  // namespace

TIntervals::TIntervals(const TIntervals& other)
    : TBase(), THandleMouse(), TLinAxis(other), m_limits(other.m_limits), m_switches(other.m_switches),
      m_enabled(other.m_enabled) {}

void TIntervals::setCount(uint32_t n, uint32_t tableSize) {
    if (n == 0 || n == m_switches.size()) return;
    // n intervals need n - 1 inner limits: n = 4 gives 0.25, 0.5 and 0.75.
    m_limits.resize(n - 1);
    for (uint32_t i = 0; i + 1 < n; ++i) m_limits[i] = double(i + 1) / n;
    m_switches.assign(n, 0);
    // All switches are off, so a table of zeros already agrees with them and no rebuild is needed;
    // the listeners are not called here.
    m_lookup.assign(tableSize, 0);
    value0 = 0;
    value1 = tableSize;
}

void TIntervals::getInterval(int32_t i, double& low, double& high) const {
    const int32_t nLimits = int32_t(m_limits.size());
    if (i < 0 || i > nLimits) {
        low = high = 0;
        return;
    }
    // The outermost intervals have no limit on their outer side, so the range ends close them. For
    // 0 .. 200 with limits 0.25 and 0.5 the intervals are 0 .. 50, 50 .. 100 and 100 .. 200.
    low = i == 0 ? value0 : limitValue(size_t(i - 1));
    high = i < nLimits ? limitValue(size_t(i)) : value1;
}

double TIntervals::getBoundary(int32_t i) const {
    if (i < 0 || i >= int32_t(m_limits.size())) return 0;
    return limitValue(size_t(i));
}

double TIntervals::fraction(double value) const {
    // The negated test catches a width that is no number as well as an empty range, and both give
    // 0 instead of a division by zero.
    if (!(std::fabs(value1 - value0) * 1000000 > 0)) return 0;
    return (value - value0) / (value1 - value0);
}

void TIntervals::setBoundary(int32_t i, double value) {
    if (i < 0 || i >= int32_t(m_limits.size())) return;
    m_limits[size_t(i)] = fraction(value);
    changeShifter(i);
}

void TIntervals::setRangeKeepingValues(double v0, double v1) {
    if (v0 == value0 && v1 == value1) return;
    const double oldWidth = value1 - value0;
    const double newWidth = v1 - v0;
    // Each limit is carried over through its value: 0.5 of 0 .. 100 is 50, which becomes 0.25 of 0
    // .. 200. In the range 60 .. 100 it would be -0.25 and is held at 0.
    if (std::fabs(oldWidth) * 1000000 > 0 && std::fabs(newWidth) * 1000000 > 0)
        for (double& l : m_limits) l = clampFraction((value0 + oldWidth * l - v0) / newWidth);
    value0 = v0;
    value1 = v1;
    changeShifter(-1);
}

void TIntervals::changeShifter(int32_t index) {
    try {
        const int64_t size = int64_t(m_lookup.size());
        int64_t pos = 0;
        auto fill = [&](int64_t end, size_t interval) {
            // A missing switch counts as off.
            const bool on = interval < m_switches.size() && m_switches[interval] != 0;
            // Two limits with the same cut leave no cells between them, and the interval there
            // gets no entry.
            if (end > pos) std::fill(m_lookup.begin() + pos, m_lookup.begin() + end, on ? uint8_t(interval + 1) : 0);
        };
        // A cut is the first cell of the next interval. With 256 cells and limits 0.25 and 0.5 the
        // cuts are 64 and 128, so the intervals take cells 0 .. 63, 64 .. 127 and 128 .. 255.
        for (size_t j = 0; j < m_limits.size(); ++j) {
            // A limit outside [0, 1] cuts at the table's ends.
            const int64_t cut = int64_t(std::trunc((size - 1) * clampFraction(m_limits[j]) + 0.5));
            const int64_t end = std::clamp<int64_t>(cut, 0, size);
            fill(end, j);
            pos = end;
        }
        if (!m_switches.empty()) fill(size, m_switches.size() - 1);
        else if (size > pos) std::fill(m_lookup.begin() + pos, m_lookup.end(), uint8_t(0));
    } catch (...) {
        intervalsLog().error("changeShifter -> exception");
        return;
    }
    // The loop runs over a copy, so a callback may add a listener without disturbing it; the new
    // one is first called at the next change.
    const auto listeners = m_listeners;
    for (const TShifterChange& l : listeners)
        if (l.callback) l.callback(l.data, index);
}

void TIntervals::mouseDown(uint8_t shift, int32_t, int32_t y) {
    if (!m_enabled || !(shift & ssLeft)) return;
    // Limits are tried before intervals, and the first one within reach wins when several lie
    // close together.
    for (size_t i = 0; i < m_limits.size(); ++i)
        if (std::fabs(toPos(limitValue(i)) - y) <= 10) {
            m_dragged = int32_t(i);
            return;
        }
    if (m_switches.empty()) return;
    // The interval under y ends at the first limit not below f: with limits 0.25 and 0.5, f = 0.3
    // selects interval 1.
    const double f = fraction(toValue(y));
    size_t j = 0;
    while (j < m_limits.size() && !(f <= m_limits[j])) ++j;
    j = std::min(j, m_switches.size() - 1);
    m_switches[j] = m_switches[j] ? 0 : 1;
    changeShifter(-1);
}

void TIntervals::mouseMove(uint8_t, int32_t, int32_t y) {
    // setCount can shorten the limits without ending a drag, so the index is checked again on each
    // move.
    if (!m_enabled || m_dragged < 0 || size_t(m_dragged) >= m_limits.size()) return;
    const double f = fraction(toValue(y));
    if (!(f >= 0 && f <= 1)) return;
    // Passing a neighbour hands the drag over to it. With limits 0.2 and 0.5, dragging the second
    // to 0.1 moves the first to 0.1 and leaves the second where it was.
    if (m_dragged > 0 && f < m_limits[size_t(m_dragged - 1)])
        --m_dragged;
    else if (size_t(m_dragged) + 1 < m_limits.size() && f > m_limits[size_t(m_dragged + 1)])
        ++m_dragged;
    m_limits[size_t(m_dragged)] = f;
    changeShifter(m_dragged);
}

void TIntervals::mouseUp(uint8_t, int32_t, int32_t) {
    if (m_enabled && m_dragged >= 0) m_dragged = -1;
}

void TIntervals::save(TStream& stream) const {
    stream << value0 << value1 << uint32_t(m_limits.size());
    for (double l : m_limits) stream << l;
    stream << uint32_t(m_switches.size());
    if (!m_switches.empty()) stream.write(m_switches.data(), int32_t(m_switches.size()));
}

void TIntervals::load(TStream& stream) {
    requireStoredBytes(stream, 20, "TIntervals::load");
    double v0 = 0, v1 = 0;
    uint32_t nLimits = 0, nSwitches = 0;
    stream >> v0 >> v1 >> nLimits;
    // The ends place the set on the values shown; an end that is no number
    // places it nowhere.
    if (!std::isfinite(v0) || !std::isfinite(v1))
        throw PersistException("TIntervals::load -> the range from %g to %g has an end that is no number", v0, v1);
    // Eight bytes per limit plus four for the switch count behind them, in 64 bits because the
    // product can exceed 32.
    requireStoredBytes(stream, int64_t(nLimits) * 8 + 4, "TIntervals::load");
    std::vector<double> limits(nLimits);
    for (double& l : limits) {
        stream >> l;
        l = clampFraction(l);
    }
    stream >> nSwitches;
    requireStoredBytes(stream, nSwitches, "TIntervals::load");
    std::vector<uint8_t> switches(nSwitches);
    if (nSwitches) readStoredBlock(stream, switches.data(), nSwitches, "TIntervals::load");
    if (switches.size() != limits.size() + 1) {
        intervalsLog().warn("load -> %u switches for %u limits, repaired", nSwitches, nLimits);
        switches.resize(limits.size() + 1, 0);
    }
    // The members change only after everything has been read, so an exception while reading leaves
    // the set as it was.
    value0 = v0;
    value1 = v1;
    m_limits.swap(limits);
    m_switches.swap(switches);
    // The drag index referred to the old limits.
    m_dragged = -1;
    changeShifter(-1);
}

void TIntervals::assign(const TPersist& other) {
    TAxis::assign(other);
    const TIntervals* source = checkedCast<TIntervals>(static_cast<const TBase*>(&other));
    if (source == this) return;
    m_limits = source->m_limits;
    m_switches = source->m_switches;
    m_dragged = -1;
    changeShifter(-1);
}

namespace {

// A position on the bar in whole pixels. A range of extreme ends puts
// positions far beyond the bar (or at none): they are held just outside it,
// where the marks and lines still run off its edge.
int32_t barPixel(const TCanvas& canvas, double position) {
    constexpr int32_t kOutside = 16;
    // For a canvas 100 pixels high, positions stay within -16 .. 116. The max keeps the upper
    // bound above the lower one, as std::clamp requires.
    return std::clamp(truncToInt32(position), -kOutside, std::max(canvas.height(), 0) + kOutside);
}

}  // namespace

void intervalToPaint(TCanvas& canvas, const TIntervals& intervals) {
    try {
        const TColor color = intervals.isEnabled() ? clBlack : clGray;
        canvas.Pen.Mode = pmCopy;
        canvas.Pen.Width = 1;
        canvas.Pen.Color = color;
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = color;
        for (int32_t i = 0; i < int32_t(intervals.limits().size()); ++i) {
            const int32_t p = barPixel(canvas, intervals.toPos(intervals.getBoundary(i)));
            // The tip at x = 12 points at the limit's row, towards the interval lines drawn at x =
            // 15.
            const TPoint triangle[3] = {Point(12, p), Point(2, p + 5), Point(2, p - 5)};
            canvas.polygon(triangle, 3);
        }
        canvas.Pen.Width = 2;
        canvas.Pen.Color = clBlack;
        for (int32_t i = 0; i < intervals.count(); ++i) {
            if (!intervals.isOn(i)) continue;
            double low = 0, high = 0;
            intervals.getInterval(i, low, high);
            canvas.lineFromTo(15, barPixel(canvas, intervals.toPos(low)), 15, barPixel(canvas, intervals.toPos(high)));
        }
    } catch (...) {
        static Logger log("intervalToPaint");
        log.error("exception");
    }
}

}  // namespace ko
