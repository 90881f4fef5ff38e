// Time series of Numerix values: entries keyed by time (microseconds), with
// the times also kept in the order of addition, which the position-based
// access and the searches use (they presume ascending additions).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/vector.h"
#include "numerix/numerix_var.h"

namespace ko {

// Receives the entries of a window of a series, one at a time.
class TMapAccumulator {
public:
    virtual ~TMapAccumulator() = default;
    virtual void add(TIME time, TNumerixVar* value) = 0;
};

class TMapVar : public TNumerixVar {
public:
    TMapVar() : TNumerixVar("map") {}
    TMapVar(const TMapVar&) = delete;
    TMapVar& operator=(const TMapVar&) = delete;
    ~TMapVar() override;

    // "map" when empty, else "map[" + the type of the earliest entry + "]".
    std::string typeName() const override;
    TBase* clone() const override;

    // Appends an entry and takes one reference to the value. A time the
    // map holds already raises; a value without other holders is freed then.
    void add(TIME time, TNumerixVar* value);
    int32_t size() const { return m_times.count(); }
    // The value at a position of the addition order, with a reference for
    // the caller.
    TNumerixVar* byIndex(int32_t index) const;
    TIME timeByIndex(int32_t index) const;
    // Position of the entry nearest to the time (-1 when empty); midway
    // between two entries the later one wins.
    int32_t indexByTime(TIME time) const;
    TNumerixVar* byTime(TIME time) const;
    int32_t firstIndexFrom(TIME time) const;
    int32_t lastIndexUntil(TIME time) const;
    // Hands the entries from the one nearest to `from` to the one nearest to
    // `to` (positions in addition order, both included) to the accumulator.
    void forRange(TIME from, TIME to, TMapAccumulator& accumulator) const;
    // The positions forRange hands out, first to last (none when last <
    // first); an empty series raises as forRange does.
    void range(TIME from, TIME to, int32_t& first, int32_t& last) const;
    // The times in the order of addition, and beside them each value as a
    // number (null where the value is not one), for walks over a window
    // without a call per entry.
    const TIME* times() const { return m_times.items().data(); }
    const TDoubleVar* const* numbers() const { return m_numbers.data(); }
    // The numbers' values in the order of addition, one array that follows
    // every change of a value; null while an entry is not a number or is a
    // number whose place another series (or an earlier position of this
    // one) holds.
    const double* values() const { return m_unfollowed ? nullptr : m_numberValues.data(); }
    // Seconds from the entry before in the order of addition (0 for the
    // first), worked out once when an entry is added.
    const double* steps() const { return m_steps.data(); }

    // Entries in ascending time.
    const std::map<TIME, TNumerixVar*>& entries() const { return m_entries; }

private:
    std::map<TIME, TNumerixVar*> m_entries;
    TTimeVector m_times;
    // The values in the order of addition, beside m_times, so walks by
    // position need no map lookup per entry.
    std::vector<TNumerixVar*> m_values;
    std::vector<TDoubleVar*> m_numbers;
    // Each number's value at its position; a number whose place this series
    // holds writes through to it. The array grows by moving to a larger one
    // and taking its numbers' places along (growValues).
    std::vector<double> m_numberValues;
    int32_t m_unfollowed = 0;  // entries whose value the array does not follow
    std::vector<double> m_steps;

    bool holdsPlace(size_t i) const { return m_numbers[i] && m_numbers[i]->value.m_place == &m_numberValues[i]; }
    void growValues();
};

// The "{" operator of every table, m{t}: pops the time and the series and
// pushes the element nearest to that time, the series' own object.
bool elementByTime(std::vector<TNumerixVar*>& stack);

}  // namespace ko
