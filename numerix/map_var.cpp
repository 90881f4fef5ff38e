#include "numerix/map_var.h"

#include <algorithm>

#include "base/logger.h"
#include "numerix/numerix_args.h"

namespace ko {

TMapVar::~TMapVar() {
    for (size_t i = 0; i < m_numbers.size(); ++i)
        if (holdsPlace(i)) m_numbers[i]->value.m_place = nullptr;
    for (auto& entry : m_entries) entry.second->release();
}

namespace {

// Room for one more element, growing by half again (a reserve of one more
// would copy the whole series at every addition).
template <class T>
void roomForOne(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, v.size() + v.size() / 2));
}

}  // namespace

void TMapVar::growValues() {
    if (m_numberValues.size() < m_numberValues.capacity()) return;
    std::vector<double> larger;
    larger.reserve(std::max<size_t>(16, m_numberValues.size() + m_numberValues.size() / 2));
    larger.assign(m_numberValues.begin(), m_numberValues.end());
    for (size_t i = 0; i < m_numberValues.size(); ++i)
        if (holdsPlace(i)) m_numbers[i]->value.m_place = &larger[i];
    m_numberValues.swap(larger);
}

std::string TMapVar::typeName() const {
    if (m_entries.empty()) return "map";
    return "map[" + m_entries.begin()->second->typeName() + "]";
}

TBase* TMapVar::clone() const {
    TMapVar* copy = new TMapVar;
    try {
        for (int32_t i = 0; i < m_times.count(); ++i) {
            const TIME t = m_times[i];
            TBase* element = m_values[size_t(i)]->clone();
            TNumerixVar* value = nullptr;
            try {
                value = checkedCast<TNumerixVar>(element);
            } catch (...) {
                delete element;
                throw;
            }
            if (!value) raiseError("TMapVar::clone -> element at %lld can not be copied", (long long)t.value);
            copy->add(t, value);
        }
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

void TMapVar::add(TIME time, TNumerixVar* value) {
    // Held for the call: a value nobody else holds is freed when the entry
    // is refused, and the map takes its own reference below.
    const iptr<TNumerixVar> hold(value);
    // The map holds the same times as the list: a lookup instead of a scan.
    if (m_entries.count(time)) raiseError("TVectorVar::add -> time is exist");
    roomForOne(m_values);
    roomForOne(m_numbers);
    roomForOne(m_steps);
    growValues();
    m_times.add(time);
    try {
        m_entries.emplace(time, value);
    } catch (...) {
        m_times.items().pop_back();
        throw;
    }
    m_values.push_back(value);  // room reserved: cannot fail
    TDoubleVar* number = dynamic_cast<TDoubleVar*>(value);
    m_numbers.push_back(number);
    m_numberValues.push_back(number ? double(number->value) : 0.0);
    // A number takes its place here unless it has one already (in another
    // series, or at an earlier position of this one).
    if (number && !number->value.m_place)
        number->value.m_place = &m_numberValues.back();
    else
        ++m_unfollowed;
    // The seconds are taken in long double before their difference, so a
    // series far from time 0 keeps its steps.
    const size_t n = m_steps.size();
    m_steps.push_back(n == 0 ? 0.0
                             : double((long double)time.value * 0.000001L -
                                      (long double)m_times[int32_t(n - 1)].value * 0.000001L));
    value->addRef();
}

TNumerixVar* TMapVar::byIndex(int32_t index) const {
    if (index < 0 || index >= m_times.count()) raiseError("TVectorVar::byIndex -> index out of range");
    TNumerixVar* v = m_values[size_t(index)];
    v->addRef();
    return v;
}

TIME TMapVar::timeByIndex(int32_t index) const {
    if (index < 0 || index >= m_times.count()) raiseError("TVectorVar::byIndex -> index out of range");
    return m_times[index];
}

int32_t TMapVar::indexByTime(TIME time) const {
    const int32_t n = m_times.count();
    if (n == 0) return -1;
    if (n == 1) return 0;
    int32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (time < m_times[mid])
            hi = mid;
        else
            lo = mid;
    }
    // Distances as unsigned 64-bit magnitudes: no overflow at the far ends.
    auto distance = [](int64_t a, int64_t b) { return a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); };
    return distance(time.value, m_times[hi].value) <= distance(time.value, m_times[lo].value) ? hi : lo;
}

TNumerixVar* TMapVar::byTime(TIME time) const {
    const int32_t i = indexByTime(time);
    return i < 0 ? nullptr : byIndex(i);
}

int32_t TMapVar::firstIndexFrom(TIME time) const {
    for (int32_t i = 0; i < m_times.count(); ++i)
        if (m_times[i] >= time) return i;
    return -1;
}

int32_t TMapVar::lastIndexUntil(TIME time) const {
    for (int32_t i = m_times.count() - 1; i >= 0; --i)
        if (m_times[i] <= time) return i;
    return -1;
}

void TMapVar::forRange(TIME from, TIME to, TMapAccumulator& accumulator) const {
    const int32_t i1 = indexByTime(from);
    const int32_t i2 = indexByTime(to);
    for (int32_t i = i1; i <= i2; ++i) {
        const TIME t = m_times.at(i);  // an empty series raises "stop" here
        accumulator.add(t, m_values[size_t(i)]);
    }
}

void TMapVar::range(TIME from, TIME to, int32_t& first, int32_t& last) const {
    first = indexByTime(from);
    last = indexByTime(to);
    if (m_times.count() == 0) (void)m_times.at(first);  // raises "stop", as forRange does
}

bool elementByTime(std::vector<TNumerixVar*>& stack) {
    TArg<TDoubleVar> t;
    TArg<TMapVar> m;
    if (!t.pop(stack) || !m.pop(stack)) return false;
    TIME time;
    if (!toTime(t->value, time)) return false;
    TNumerixVar* e = m->byTime(time);
    if (!e) return false;
    stack.push_back(e);  // the lookup's reference becomes the stack's
    return true;
}

}  // namespace ko
