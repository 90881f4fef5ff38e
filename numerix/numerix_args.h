// Helpers shared by the implementations of the formula tables: a popped
// argument that releases its reference on every path, the push of a number
// result, the functions of one number and the conversion of a number to a
// time.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/time.h"
#include "numerix/numerix.h"

namespace ko {

// Holds the reference that a pop (or a series lookup) handed over and
// releases it on every path.
template <class T>
struct TArg {
    T* p = nullptr;
    TArg() = default;
    explicit TArg(T* value) : p(value) {}
    TArg(const TArg&) = delete;
    TArg& operator=(const TArg&) = delete;
    ~TArg() {
        if (p) p->release();
    }
    bool pop(TVarStack& stack) { return popValue<T>(stack, p); }
    T* operator->() const { return p; }
    // Gives up the reference without releasing it.
    T* take() {
        T* v = p;
        p = nullptr;
        return v;
    }
};

// Pushes a number result; false (the function fails) for NaN or infinity.
// Out of line on purpose: inlined after a loop, its allocation kept the
// loop's running sum in memory instead of a register (three times slower).
bool pushNumber(TVarStack& stack, double value);

// A function of one number: pops it and pushes F of it.
template <double (*F)(double)>
bool numberFunction(TVarStack& stack) {
    TArg<TDoubleVar> x;
    if (!x.pop(stack)) return false;
    return pushNumber(stack, F(x->value));
}

// The logarithms of both tables give 0 for a non-positive argument.
inline double ln(double x) { return x > 0 ? std::log(x) : 0; }
inline double lg(double x) { return x > 0 ? std::log10(x) : 0; }

// Truncates toward zero to whole microseconds; false for a number that is no
// finite value inside the 64-bit range.
inline bool toTime(double x, TIME& time) {
    if (!std::isfinite(x)) return false;
    const double t = std::trunc(x);
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
    time = TIME(static_cast<int64_t>(t));
    return true;
}

}  // namespace ko
