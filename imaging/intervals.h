// Value intervals: a value range cut into consecutive intervals by limits
// (fractions of the range), each interval switched on or off, edited with the
// mouse on a narrow vertical bar, and a lookup table that gives every code of
// the range the 1-based number of its interval when that interval is on, 0
// otherwise. The area detection classifies pixels with exactly this table.
// Stored as the value range, the limits and the switches.
#pragma once

#include <cstdint>
#include <vector>

#include "base/canvas.h"
#include "imaging/axis.h"
#include "imaging/handle_mouse.h"

namespace ko {

// A change listener, called as callback(data, index) with the limit that
// changed, or -1 for a switch or the whole set.
struct TShifterChange {
    void (*callback)(void* data, int32_t index) = nullptr;
    void* data = nullptr;
};

class TIntervals : public THandleMouse, public TLinAxis {
public:
    TIntervals() = default;
    // Range, pixel range, limits, switches and the enabled flag; an empty
    // table, no listeners, no drag.
    TIntervals(const TIntervals& other);
    TIntervals& operator=(const TIntervals&) = delete;
    ~TIntervals() override = default;

    // Only with the left button and while enabled: within 10 pixels of a
    // limit starts dragging it, elsewhere flips the interval under y.
    void mouseDown(uint8_t shift, int32_t x, int32_t y) override;
    void mouseUp(uint8_t shift, int32_t x, int32_t y) override;
    void mouseMove(uint8_t shift, int32_t x, int32_t y) override;
    TBase* clone() const override { return new TIntervals(*this); }
    void save(TStream& stream) const override;
    // Replaces range, limits and switches, then rebuilds the table. Limits
    // outside [0, 1] are clamped; a switch count that does not fit the
    // limits is repaired (missing switches off, surplus ones dropped).
    void load(TStream& stream) override;
    // The axis part, then limits and switches of another interval set.
    void assign(const TPersist& other) override;

    // n evenly spaced intervals, all off, over a table of tableSize codes;
    // nothing when n is 0 or already the number of intervals.
    void setCount(uint32_t n, uint32_t tableSize);
    int32_t count() const { return int32_t(m_switches.size()); }
    // Both 0 for i outside 0 .. number of limits.
    void getInterval(int32_t i, double& low, double& high) const;
    // Value of limit i; 0 outside 0 .. number of limits - 1.
    double getBoundary(int32_t i) const;
    void setBoundary(int32_t i, double value);
    // Moves the set onto the value range v0 .. v1 keeping every limit's
    // value (a value outside the new range goes to its nearer end), then
    // rebuilds the table and tells the listeners (-1). When either range is
    // empty the limits keep their fractions. Nothing for the same range.
    void setRangeKeepingValues(double v0, double v1);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Switches interval i on or off; the table and the listeners follow at
    // the next change of a limit. Nothing for i outside the intervals.
    void setSwitch(int32_t i, bool on) {
        if (i >= 0 && i < count()) m_switches[size_t(i)] = on ? 1 : 0;
    }
    bool isEnabled() const { return m_enabled; }

    // Rebuilds the table and tells the listeners, with the limit that changed.
    void changeShifter(int32_t index);
    void addListener(void (*callback)(void* data, int32_t index), void* data) {
        m_listeners.push_back({callback, data});
    }

    const std::vector<double>& limits() const { return m_limits; }
    const std::vector<uint8_t>& switches() const { return m_switches; }
    const std::vector<uint8_t>& lookup() const { return m_lookup; }
    int32_t dragged() const { return m_dragged; }
    bool isOn(int32_t i) const { return i >= 0 && i < count() && m_switches[size_t(i)] != 0; }

private:
    double limitValue(size_t i) const { return value0 + (value1 - value0) * m_limits[i]; }
    double fraction(double value) const;

    std::vector<double> m_limits;
    std::vector<uint8_t> m_switches;
    std::vector<uint8_t> m_lookup;
    std::vector<TShifterChange> m_listeners;
    int32_t m_dragged = -1;
    bool m_enabled = false;
};

// Draws the set over the bar: a triangle at each limit (black when enabled,
// grey when not) and a line beside each switched-on interval.
void intervalToPaint(TCanvas& canvas, const TIntervals& intervals);

}  // namespace ko
