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

// Trapezoidal integral over seconds.
class TIntegralSum : public TNumberAccumulator {
public:
    void add(TIME time, TNumerixVar* value) override {
        const TDoubleVar* d = number(value);
        if (!d) return;
        // The previous sample is tracked explicitly: a sample at time 0 is a
        // real sample, not "no sample yet".
        if (have) {
            const double dt = double((long double)time.value * 0.000001L - (long double)last.value * 0.000001L);
            sum = sum + (d->value + lastValue) * 0.5 * dt;
        }
        have = true;
        last = time;
        lastValue = d->value;
    }
    bool have = false;
    TIME last{0};
    double lastValue = 0;
    double sum = 0;
};

class TAverageSum : public TNumberAccumulator {
public:
    void add(TIME, TNumerixVar* value) override {
        const TDoubleVar* d = number(value);
        if (!d) return;
        ++count;
        sum += d->value;
    }
    int64_t count = 0;
    double sum = 0;
};

namespace {

bool pushNumber(TVarStack& stack, double value) {
    if (!std::isfinite(value)) return false;
    pushValue(stack, new TDoubleVar(value));
    return true;
}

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

template <class Sum>
bool windowed(TVarStack& stack, double (*result)(const Sum&)) {
    TArg<TDoubleVar> t2, t1;
    TArg<TMapVar> m;
    if (!t2.pop(stack) || !t1.pop(stack) || !m.pop(stack)) return false;
    TIME from, to;
    if (!toTime(t1->value, from) || !toTime(t2->value, to)) return false;
    Sum sum;
    m->forRange(from, to, sum);
    if (!sum.ok) return false;
    return pushNumber(stack, result(sum));
}

double integralResult(const TIntegralSum& s) { return s.sum; }
double averageResult(const TAverageSum& s) { return s.count ? s.sum / double(s.count) : 0; }

bool integral(TVarStack& stack) { return windowed<TIntegralSum>(stack, integralResult); }
bool average(TVarStack& stack) { return windowed<TAverageSum>(stack, averageResult); }

}  // namespace

void registerSeriesFunctions(TNumerix& engine) {
    engine.addFunction("{", "map[double]|double", elementByTime);
    engine.addFunction("[", "map[double]|double", elementByIndex);
    engine.addFunction("max", "map[double]", seriesMax);
    engine.addFunction("integral", "map[double]|double|double", integral);
    engine.addFunction("average", "map[double]|double|double", average);
}

}  // namespace ko
