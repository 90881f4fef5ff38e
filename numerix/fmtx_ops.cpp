// Element-wise arithmetic, assignment, selection by time and the mean over a
// time range for images; the time units, logarithms, division of numbers and
// selection by position of the image table; the filter calls.
//
// An operator makes at most one new image: an operand that only the stack
// holds (an intermediate result) is changed in place, every other operand is
// copied first, so (Fm - F0) / Fm copies Fm once instead of twice.
#include <cfloat>
#include <cmath>

#include "base/logger.h"
#include "numerix/fmtx_internal.h"

namespace ko::fmtx {

namespace {

Logger g_averageLog("average");

// a / b in single precision, 0 where the division would fault: a zero
// divisor, 0 / 0, a quotient beyond single precision. (Division of two floats
// rounds exactly as the double quotient rounded to float does.) Written
// without branches, so the loops over images vectorise.
inline float quotient(float a, float b) {
    const float q = a / b;
    return std::fabs(q) <= FLT_MAX ? q : 0.0f;
}

// The value an operator may write into, with one reference for the caller:
// the operand itself when nothing else holds it, else a copy of its image.
// A copy never keeps the operand's loader, so a result cannot be replaced by
// a reloaded frame.
TFloatMtxVar* writable(TArg<TFloatMtxVar>& operand, const char* operation) {
    TFloatMatrix& m = matrixOf(operand.p, operation);
    if (operand->refCount() == 1 && !operand->isLoadable()) return operand.take();
    auto* copy = new TFloatMtxVar(new TFloatMatrix(m));
    copy->addRef();
    return copy;
}

// ---- image and image ----------------------------------------------------------

enum class Op { Add, Sub, Mul, Div };

template <Op op>
bool matrixMatrix(TVarStack& stack) {
    static constexpr const char* names[] = {"+", "-", "*", "/"};
    const char* name = names[int(op)];
    TArg<TFloatMtxVar> r, l;
    if (!r.pop(stack) || !l.pop(stack)) return false;
    TFloatMatrix& rm = matrixOf(r.p, name);
    requireSameSize(name, matrixOf(l.p, name), rm);
    TArg<TFloatMtxVar> result(writable(l, name));
    TFloatMatrix& m = *result->getMatrix();
    switch (op) {
        case Op::Add: m += rm; break;
        case Op::Sub: m -= rm; break;
        case Op::Mul: m.multiply(rm); break;
        case Op::Div: {
            float* e = m.elements();
            const float* d = rm.elements();
            for (int64_t i = 0, n = m.count(); i < n; ++i) e[i] = quotient(e[i], d[i]);
            break;
        }
    }
    stack.push_back(result.take());
    return true;
}

// ---- image and number -----------------------------------------------------------

// The number is rounded to single precision for "*" and "/" and kept in
// double precision for "+" and "-", as the formulas were computed before.
template <Op op, bool numberLeft>
bool matrixNumber(TVarStack& stack) {
    static constexpr const char* names[] = {"+", "-", "*", "/"};
    const char* name = names[int(op)];
    TArg<TFloatMtxVar> mv;
    TArg<TDoubleVar> d;
    if (numberLeft) {
        if (!mv.pop(stack) || !d.pop(stack)) return false;
    } else {
        if (!d.pop(stack) || !mv.pop(stack)) return false;
    }
    const double n = d->value;
    TArg<TFloatMtxVar> result(writable(mv, name));
    TFloatMatrix& m = *result->getMatrix();
    float* e = m.elements();
    const int64_t count = m.count();
    switch (op) {
        case Op::Add:
            for (int64_t i = 0; i < count; ++i) e[i] = float(double(e[i]) + n);
            break;
        case Op::Sub:
            if (numberLeft)
                for (int64_t i = 0; i < count; ++i) e[i] = float(n - double(e[i]));
            else
                for (int64_t i = 0; i < count; ++i) e[i] = float(double(e[i]) - n);
            break;
        case Op::Mul:
            m *= float(n);
            break;
        case Op::Div:
            if (numberLeft) {
                // The number divided by each element: 0 where the element is 0
                // or the quotient faults.
                const float l = float(n);
                for (int64_t i = 0; i < count; ++i) e[i] = quotient(l, e[i]);
            } else {
                const float r = float(n);
                for (int64_t i = 0; i < count; ++i) e[i] = quotient(e[i], r);
            }
            break;
    }
    stack.push_back(result.take());
    return true;
}

// ---- numbers ----------------------------------------------------------------------

template <Op op>
bool numberNumber(TVarStack& stack) {
    TArg<TDoubleVar> b, a;
    if (!b.pop(stack) || !a.pop(stack)) return false;
    const double x = a->value, y = b->value;
    switch (op) {
        case Op::Add: return pushNumber(stack, x + y);
        case Op::Sub: return pushNumber(stack, x - y);
        case Op::Mul: return pushNumber(stack, x * y);
        case Op::Div: {
            // A division that would fault gives 0.
            if (y == 0) return pushNumber(stack, 0);
            const double q = x / y;
            return pushNumber(stack, std::isfinite(q) ? q : 0);
        }
    }
    return false;
}

// ---- assignment -------------------------------------------------------------------

template <class T>
bool assignNamed(TVarStack& stack) {
    TArg<T> value;
    TArg<TNamedVar> x;
    if (!value.pop(stack) || !x.pop(stack)) return false;
    if constexpr (std::is_same_v<T, TFloatMtxVar>) {
        // A result that nothing else holds becomes the variable itself
        // rather than being copied once more.
        if (value->refCount() == 1 && !value->isLoadable()) {
            x->engine()->setVar(x->name(), value.p);
            return true;
        }
    }
    x->assign(value.p);
    return true;
}

bool assignMatrix(TVarStack& stack) {
    TArg<TFloatMtxVar> r, l;
    if (!r.pop(stack) || !l.pop(stack)) return false;
    TFloatMatrix& rm = matrixOf(r.p, "=");
    TFloatMatrix& lm = matrixOf(l.p, "=");
    if (&lm == &rm) return true;
    // A right side that nothing else holds gives its pixels up instead of
    // having them copied.
    if (r->refCount() == 1)
        lm.swap(rm);
    else
        lm.assign(rm);
    return true;
}

// ---- series -------------------------------------------------------------------------

// m[i]: the number at position i, counted from 1.
bool numberByIndex(TVarStack& stack) {
    TArg<TDoubleVar> i;
    TArg<TMapVar> m;
    if (!i.pop(stack) || !m.pop(stack)) return false;
    const int32_t pos = toInt32(i->value);
    if (pos < 1 || pos > m->size()) raiseError("TVectorVar::byIndex -> index out of range");
    stack.push_back(m->byIndex(pos - 1));
    return true;
}

// The mean image of the frames from the first at or after t1 to the last at
// or before t2. With no frame between the bounds the two positions cross and
// are exchanged, so the two neighbours are averaged. One frame is in memory
// at a time besides the sum.
bool average(TVarStack& stack) {
    TArg<TDoubleVar> t2, t1;
    TArg<TMapVar> m;
    if (!t2.pop(stack) || !t1.pop(stack) || !m.pop(stack)) return false;
    TIME from, to;
    if (!toTime(t1->value, from) || !toTime(t2->value, to)) return false;
    int32_t i1 = m->firstIndexFrom(from);
    int32_t i2 = m->lastIndexUntil(to);
    if (i1 > i2) std::swap(i1, i2);
    if (i1 < 0 || i2 < 0) return false;

    auto* sum = new TFloatMatrix;
    TArg<TFloatMtxVar> result(new TFloatMtxVar(sum));
    result->addRef();
    {
        TArg<TFloatMtxVar> first(frameAt(*m.p, i1));
        *sum = matrixOf(first.p, "average");
        first->unload();
    }
    g_averageLog.debug("[%f]%d  - [%f]%d", t1->value, i1, t2->value, i2);
    float count = 1;
    for (int32_t i = i1 + 1; i <= i2; ++i) {
        TArg<TFloatMtxVar> f(frameAt(*m.p, i));
        const TFloatMatrix& fm = matrixOf(f.p, "average");
        requireSameSize("average", *sum, fm);
        *sum += fm;
        count += 1;
        f->unload();
    }
    *sum /= count;
    stack.push_back(result.take());
    return true;
}

// ---- filters --------------------------------------------------------------------------

bool gaussCall(TVarStack& stack) {
    TArg<TDoubleVar> sigma;
    TArg<TFloatMtxVar> mv;
    if (!sigma.pop(stack) || !mv.pop(stack)) return false;
    auto* out = new TFloatMatrix;
    TArg<TFloatMtxVar> result(new TFloatMtxVar(out));
    result->addRef();
    TFMtxNumerix::gauss(matrixOf(mv.p, "gauss"), *out, sigma->value);
    stack.push_back(result.take());
    return true;
}

bool medianCall(TVarStack& stack) {
    TArg<TDoubleVar> window;
    TArg<TFloatMtxVar> mv;
    if (!window.pop(stack) || !mv.pop(stack)) return false;
    auto* out = new TFloatMatrix;
    TArg<TFloatMtxVar> result(new TFloatMtxVar(out));
    result->addRef();
    TFMtxNumerix::median(matrixOf(mv.p, "median"), *out, toInt32(window->value));
    stack.push_back(result.take());
    return true;
}

// ---- units and logarithms ------------------------------------------------------------

// Times are microseconds; the products are formed in extended precision.
double us(double x) { return x; }
double ms(double x) { return double((long double)x * 1000.0L); }
double sec(double x) { return double(((long double)x * 1000.0L) * 1000.0L); }
double ln(double x) { return x > 0 ? std::log(x) : 0; }
double lg(double x) { return x > 0 ? std::log10(x) : 0; }

template <double (*F)(double)>
bool numberFunction(TVarStack& stack) {
    TArg<TDoubleVar> x;
    if (!x.pop(stack)) return false;
    return pushNumber(stack, F(x->value));
}

template <double (*F)(double)>
bool matrixLog(TVarStack& stack) {
    TArg<TFloatMtxVar> mv;
    if (!mv.pop(stack)) return false;
    TArg<TFloatMtxVar> result(writable(mv, "log"));
    TFloatMatrix& m = *result->getMatrix();
    float* e = m.elements();
    for (int64_t i = 0, n = m.count(); i < n; ++i) e[i] = e[i] > 0 ? float(F(double(e[i]))) : 0.0f;
    stack.push_back(result.take());
    return true;
}

}  // namespace

void registerElementWise(TNumerix& e) {
    const char* mm = "FloatMatrix|FloatMatrix";
    const char* dd = "double|double";
    const char* md = "FloatMatrix|double";
    const char* dm = "double|FloatMatrix";
    e.addFunction("+", mm, matrixMatrix<Op::Add>);
    e.addFunction("+", dd, numberNumber<Op::Add>);
    e.addFunction("-", mm, matrixMatrix<Op::Sub>);
    e.addFunction("-", dd, numberNumber<Op::Sub>);
    e.addFunction("=", "variable|FloatMatrix", assignNamed<TFloatMtxVar>);
    e.addFunction("=", "variable|double", assignNamed<TDoubleVar>);
    e.addFunction("=", mm, assignMatrix);
    e.addFunction("*", mm, matrixMatrix<Op::Mul>);
    e.addFunction("/", mm, matrixMatrix<Op::Div>);
    e.addFunction("{", "map[FloatMatrix]|double", elementByTime);
    e.addFunction("average", "map[FloatMatrix]|double|double", average);
    e.addFunction("*", md, matrixNumber<Op::Mul, false>);
    e.addFunction("*", dm, matrixNumber<Op::Mul, true>);
    e.addFunction("*", dd, numberNumber<Op::Mul>);
    e.addFunction("/", md, matrixNumber<Op::Div, false>);
    e.addFunction("/", dm, matrixNumber<Op::Div, true>);
    e.addFunction("-", md, matrixNumber<Op::Sub, false>);
    e.addFunction("-", dm, matrixNumber<Op::Sub, true>);
    e.addFunction("+", md, matrixNumber<Op::Add, false>);
    e.addFunction("+", dm, matrixNumber<Op::Add, true>);
    e.addFunction("gauss", md, gaussCall);
    e.addFunction("median", md, medianCall);
}

void registerUnits(TNumerix& e) {
    e.addFunction("[", "map[double]|double", numberByIndex);
    e.addFunction("/", "double|double", numberNumber<Op::Div>);
    e.addFunction("log", "double", numberFunction<ln>);
    e.addFunction("log10", "double", numberFunction<lg>);
    e.addFunction("log", "FloatMatrix", matrixLog<ln>);
    e.addFunction("log10", "FloatMatrix", matrixLog<lg>);
    e.addFunction("us", "double", numberFunction<us>);
    e.addFunction("ms", "double", numberFunction<ms>);
    e.addFunction("s", "double", numberFunction<sec>);
}

}  // namespace ko::fmtx
