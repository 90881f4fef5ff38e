// The standard table's functions over time series of numbers. Times are
// 64-bit microseconds throughout, so windows and element times far beyond
// the 36 minutes of a 32-bit count work alike.
#include <cmath>

#include "base/logger.h"
#include "numerix/map_var.h"
#include "numerix/numerix.h"
#include "numerix/numerix_args.h"
#include "numerix/numerix_std.h"

namespace ko {

// The series functions read every entry as a number; an entry of another
// class fails the function rather than being misread.
class TNumberAccumulator : public TMapAccumulator {
public:
    bool ok = true;

protected:
    const TDoubleVar* number(TNumerixVar* value) {
        const TDoubleVar* d = dynamic_cast<const TDoubleVar*>(value);
        if (!d) ok = false;
        return d;
    }
};

// Time of the greatest value; the earliest of equal greatest values wins.
class TMaxSearch : public TNumberAccumulator {
public:
    void add(TIME time, TNumerixVar* value) override {
        const TDoubleVar* d = number(value);
        if (!d) return;
        // An explicit flag, not a negative time, marks "nothing kept yet", so
        // series with negative times are searched as well.
        if (!have || d->value > best) {
            have = true;
            best = d->value;
            bestTime = time;
        }
    }
    bool have = false;
    double best = 0;
    TIME bestTime{-1};
};

namespace {

// m[i]: the element at position i, counted from 1 in the order of addition.
bool elementByIndex(TVarStack& stack) {
    TArg<TDoubleVar> i;
    TArg<TMapVar> m;
    if (!i.pop(stack) || !m.pop(stack)) return false;
    const double pos = std::trunc(i->value) - 1;
    if (!(pos >= 0 && pos < m->size())) raiseError("TVectorVar::byIndex -> index out of range");
    stack.push_back(m->byIndex(static_cast<int32_t>(pos)));
    return true;
}

bool seriesMax(TVarStack& stack) {
    TArg<TMapVar> m;
    if (!m.pop(stack)) return false;
    TMaxSearch search;
    for (const auto& entry : m->entries()) search.add(entry.first, entry.second);
    if (!search.ok) return false;
    return pushNumber(stack, double(search.bestTime.value));
}

// Pops the series and its window; false when the arguments do not fit.
bool popWindow(TVarStack& stack, TArg<TMapVar>& m, int32_t& first, int32_t& last) {
    TArg<TDoubleVar> t2, t1;
    if (!t2.pop(stack) || !t1.pop(stack) || !m.pop(stack)) return false;
    TIME from, to;
    if (!toTime(t1->value, from) || !toTime(t2->value, to)) return false;
    m->range(from, to, first, last);
    return true;
}

// Trapezoidal integral over seconds, with the steps between entries the
// series worked out when they were added. The previous sample is tracked
// explicitly: a sample at time 0 is a real sample, not "no sample yet".
bool integral(TVarStack& stack) {
    TArg<TMapVar> m;
    int32_t first = 0, last = -1;
    if (!popWindow(stack, m, first, last)) return false;
    const double* steps = m->steps();
    double sum = 0;
    if (first <= last) {
        if (const double* v = m->values()) {
            // Every entry a number: the same sum over the array of values.
            double lastValue = v[first];
            for (int32_t i = first + 1; i <= last; ++i) {
                sum = sum + (v[i] + lastValue) * 0.5 * steps[i];
                lastValue = v[i];
            }
            return pushNumber(stack, sum);
        }
        const TDoubleVar* const* numbers = m->numbers();
        if (!numbers[first]) return false;
        double lastValue = numbers[first]->value;
        for (int32_t i = first + 1; i <= last; ++i) {
            const TDoubleVar* d = numbers[i];
            if (!d) return false;
            sum = sum + (d->value + lastValue) * 0.5 * steps[i];
            lastValue = d->value;
        }
    }
    return pushNumber(stack, sum);
}

bool average(TVarStack& stack) {
    TArg<TMapVar> m;
    int32_t first = 0, last = -1;
    if (!popWindow(stack, m, first, last)) return false;
    int64_t count = 0;
    double sum = 0;
    if (const double* v = m->values()) {
        // Every entry a number: the same sum over the array of values.
        for (int32_t i = first; i <= last; ++i) sum += v[i];
        count = last >= first ? last - first + 1 : 0;
        return pushNumber(stack, count ? sum / double(count) : 0);
    }
    const TDoubleVar* const* numbers = m->numbers();
    for (int32_t i = first; i <= last; ++i) {
        const TDoubleVar* d = numbers[i];
        if (!d) return false;
        ++count;
        sum += d->value;
    }
    return pushNumber(stack, count ? sum / double(count) : 0);
}

}  // namespace

void registerSeriesFunctions(TNumerix& engine) {
    engine.addFunction("{", "map[double]|double", elementByTime);
    engine.addFunction("[", "map[double]|double", elementByIndex);
    engine.addFunction("max", "map[double]", seriesMax);
    engine.addFunction("integral", "map[double]|double|double", integral);
    engine.addFunction("average", "map[double]|double|double", average);
}

}  // namespace ko
