// Element-wise arithmetic, assignment, selection by time and the mean over a
// time range for images; the time units, logarithms, division of numbers and
// selection by position of the image table; the filter calls.
//
// The arithmetic operators of images do not compute at once: each pushes a
// pending value that holds the chain of operators so far, and the next
// arithmetic operator extends it. The chain runs in one pass over the pixels
// (block by block; over a block, each operator in turn, two at a time in one
// loop where the second works on the first one's result) when any other
// function or the end of the term needs the image, so (Fm - F0) / Fm reads
// F0 and Fm once and writes one new image. Every pixel goes through the
// same single-precision operations in the same order as an operator-by-
// operator evaluation would take it.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>

#include "base/logger.h"
#include "base/sanitizer.h"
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

std::atomic<int64_t> g_chains{0};

// The pixels a block of a chain works on at a time: small enough that the
// blocks of a chain stay in the first-level cache.
constexpr int64_t kBlock = 512;

// The width and height of an operand, waiting or not; raises for a value
// that holds no image.
void shapeOf(TFloatMtxVar* value, const char* operation, int32_t& width, int32_t& height) {
    if (const TPixelExpr* p = value->pending()) {
        width = p->width;
        height = p->height;
        return;
    }
    const TFloatMatrix& m = matrixOf(value, operation);
    width = m.width();
    height = m.height();
}

// Appends the steps that compute an operand. A pending operand that only
// the stack holds hands its chain over; any other is read where it lies,
// with a reference until the chain has run.
void appendOperand(TPixelExpr& e, TFloatMtxVar* value, const char* operation) {
    if (value->pending() && value->refCount() == 1) {
        std::unique_ptr<TPixelExpr> p = value->takePending();
        e.steps.insert(e.steps.end(), p->steps.begin(), p->steps.end());
        e.held.insert(e.held.end(), p->held.begin(), p->held.end());
        p->held.clear();  // the references now belong to e
        return;
    }
    const TFloatMatrix& m = matrixOf(value, operation);  // runs a chain held elsewhere
    e.steps.reserve(e.steps.size() + 1);
    e.held.reserve(e.held.size() + 1);
    TPixelStep load;
    load.source = m.elements();
    e.steps.push_back(load);
    e.held.push_back(value);
    value->addRef();
}

void pushPending(TVarStack& stack, std::unique_ptr<TPixelExpr> e) {
    stack.reserve(stack.size() + 1);
    pushValue(stack, new TFloatMtxVar(std::move(e)));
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
    static constexpr TPixelStep::Kind kinds[] = {TPixelStep::Add, TPixelStep::Sub, TPixelStep::Mul, TPixelStep::Div};
    const char* name = names[int(op)];
    TArg<TFloatMtxVar> r, l;
    if (!r.pop(stack) || !l.pop(stack)) return false;
    int32_t rw = 0, rh = 0, lw = 0, lh = 0;
    shapeOf(r.p, name, rw, rh);
    shapeOf(l.p, name, lw, lh);
    if (lw != rw || lh != rh) raiseSizeMismatch(name, lw, lh, rw, rh);
    auto e = std::make_unique<TPixelExpr>(lw, lh);
    appendOperand(*e, l.p, name);
    appendOperand(*e, r.p, name);
    TPixelStep step;
    step.kind = kinds[int(op)];
    e->steps.push_back(step);
    pushPending(stack, std::move(e));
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
    int32_t w = 0, h = 0;
    shapeOf(mv.p, name, w, h);
    auto e = std::make_unique<TPixelExpr>(w, h);
    appendOperand(*e, mv.p, name);
    TPixelStep step;
    switch (op) {
        case Op::Add:
            step.kind = TPixelStep::AddNumber;
            step.number = n;
            break;
        case Op::Sub:
            step.kind = numberLeft ? TPixelStep::NumberSub : TPixelStep::SubNumber;
            step.number = n;
            break;
        case Op::Mul:
            step.kind = TPixelStep::MulNumber;
            step.factor = float(n);
            break;
        case Op::Div:
            // The number divided by each element: 0 where the element is 0
            // or the quotient faults.
            step.kind = numberLeft ? TPixelStep::NumberDiv : TPixelStep::DivNumber;
            step.factor = float(n);
            break;
    }
    e->steps.push_back(step);
    pushPending(stack, std::move(e));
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
    // Other chains on the stack run first: they may read the image that
    // changes here (the assignment joins chains only for its own right side).
    for (TNumerixVar* v : stack)
        if (auto* m = dynamic_cast<TFloatMtxVar*>(v); m && m->pending()) m->settle();
    if (const TPixelExpr* p = r->pending()) {
        // A chain that does not read the left image runs straight into its
        // pixels when the sizes agree: the image ends as the swap below
        // would leave it, without a new image.
        TFloatMatrix& lm = matrixOf(l.p, "=");
        bool reads = false;
        for (const TFloatMtxVar* v : p->held) reads = reads || v == l.p;
        if (!reads && lm.width() == p->width && lm.height() == p->height) {
            r->takePending()->run(lm.elements());
            return true;
        }
    }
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

// ---- chains ------------------------------------------------------------------------

TPixelExpr::TPixelExpr(int32_t w, int32_t h) : width(w), height(h) { g_chains.fetch_add(1, std::memory_order_relaxed); }

TPixelExpr::~TPixelExpr() {
    for (TFloatMtxVar* v : held) v->release();
    g_chains.fetch_sub(1, std::memory_order_relaxed);
}

int64_t pendingChains() { return g_chains.load(std::memory_order_relaxed); }

namespace {

// Every operator as a function of two floats (a number operator ignores the
// second), handed to `use`. Each computes exactly the float its own pass
// over an image computed.
template <class Use>
inline void withBinary(const TPixelStep& s, Use use) {
    switch (s.kind) {
        case TPixelStep::Add: use([](float x, float y) { return x + y; }); break;
        case TPixelStep::Sub: use([](float x, float y) { return x - y; }); break;
        case TPixelStep::Mul: use([](float x, float y) { return x * y; }); break;
        case TPixelStep::Div: use([](float x, float y) { return quotient(x, y); }); break;
        default: break;
    }
}

template <class Use>
inline void withNumber(const TPixelStep& s, Use use) {
    const double v = s.number;
    const float k = s.factor;
    switch (s.kind) {
        case TPixelStep::AddNumber: use([v](float x, float) { return float(double(x) + v); }); break;
        case TPixelStep::SubNumber: use([v](float x, float) { return float(double(x) - v); }); break;
        case TPixelStep::NumberSub: use([v](float x, float) { return float(v - double(x)); }); break;
        case TPixelStep::MulNumber: use([k](float x, float) { return x * k; }); break;
        case TPixelStep::DivNumber: use([k](float x, float) { return quotient(x, k); }); break;
        case TPixelStep::NumberDiv: use([k](float x, float) { return quotient(k, x); }); break;
        default: break;
    }
}

template <class Use>
inline void withOperator(const TPixelStep& s, Use use) {
    if (s.kind != TPixelStep::Load && s.kind <= TPixelStep::Div)
        withBinary(s, use);
    else
        withNumber(s, use);
}

inline bool isBinary(const TPixelStep& s) { return s.kind != TPixelStep::Load && s.kind <= TPixelStep::Div; }

// Two operators in one loop over a block: the first on a and b (a number
// operator reads only a), the second on its result and c. The result of
// the first is the float its own loop would have stored.
template <class F1, class F2>
inline void fusedLoop(float* __restrict dst, const float* __restrict a, const float* __restrict b,
                      const float* __restrict c, int64_t n, F1 f1, F2 f2) {
    for (int64_t i = 0; i < n; ++i) dst[i] = f2(f1(a[i], b[i]), c[i]);
}

// Where a loop of the block finds an operand or puts its result: a place in
// an image or the output (moving on with the block) or a scratch row.
struct TPlace {
    const float* base = nullptr;
    bool moves = false;
    const float* at(int64_t start) const { return moves ? base + start : base; }
};

// One loop over a block: an operator, and the operator after it where one
// follows on its result (with a loaded image between them, or a value
// already on the stack as its left side).
struct TLoop {
    const TPixelStep* first = nullptr;
    const TPixelStep* then = nullptr;
    bool resultRight = false;  // the first result is the right side of `then`
    TPlace a, b, c, dst;
};

// The loops of a chain, worked out once for every block: a load points into
// its image, an operator's result into a scratch row that no value on the
// stack uses (one row more than the deepest stack, so there always is one);
// the last operator writes into the output.
std::vector<TLoop> planLoops(const std::vector<TPixelStep>& steps, float* scratch, size_t rows, float* out) {
    std::vector<TLoop> loops;
    std::vector<TPlace> values;
    for (size_t k = 0; k < steps.size(); ++k) {
        const TPixelStep& s = steps[k];
        if (s.kind == TPixelStep::Load) {
            values.push_back(TPlace{s.source, true});
            continue;
        }
        TLoop loop;
        loop.first = &s;
        const size_t operands = isBinary(s) ? 2 : 1;
        loop.a = values[values.size() - operands];
        loop.b = operands == 2 ? values.back() : loop.a;
        loop.c = loop.a;
        // A free row for the result, chosen while every value is still on the stack.
        loop.dst = TPlace{out, true};
        for (size_t r = 0; r < rows; ++r) {
            const float* row = scratch + r * size_t(kBlock);
            bool used = false;
            for (const TPlace& v : values) used = used || (!v.moves && v.base == row);
            if (!used) {
                loop.dst = TPlace{row, false};
                break;
            }
        }
        values.resize(values.size() - operands);
        if (k + 1 < steps.size() && steps[k + 1].kind != TPixelStep::Load) {
            loop.then = &steps[++k];
            if (isBinary(*loop.then)) {
                loop.resultRight = true;
                loop.c = values.back();
                values.pop_back();
            }
        } else if (k + 2 < steps.size() && isBinary(steps[k + 2])) {
            loop.c = TPlace{steps[k + 1].source, true};
            loop.then = &steps[k + 2];
            k += 2;
        }
        if (k + 1 == steps.size()) loop.dst = TPlace{out, true};
        values.push_back(loop.dst);
        loops.push_back(loop);
    }
    return loops;
}

// The block loop, built twice: for processors with AVX2 (eight pixels per
// instruction) and for any x86-64, picked when the program loads (an
// AVX-512 build measured no faster). Neither build fuses a multiply and an
// add (the file is compiled with -ffp-contract=off), and every operator
// computes the float it computed in a loop of its own, so both give the
// same bits. The AddressSanitizer build has both too, so the tests run the
// loop a processor with AVX2 takes; ThreadSanitizer's has the plain one.
#if defined(__x86_64__) && !VX_TSAN
__attribute__((target_clones("avx2", "default")))
#endif
void runBlocks(const std::vector<TPixelStep>& steps, int64_t count, float* out) {
    size_t depth = 0, most = 0;
    for (const TPixelStep& s : steps) {
        if (s.kind == TPixelStep::Load) most = std::max(most, ++depth);
        else if (isBinary(s)) --depth;
    }
    const size_t rows = most + 1;
    std::vector<float> scratch(rows * size_t(kBlock));
    const std::vector<TLoop> loops = planLoops(steps, scratch.data(), rows, out);
    for (int64_t start = 0; start < count; start += kBlock) {
        const int64_t n = std::min(kBlock, count - start);
        for (const TLoop& l : loops) {
            float* dst = const_cast<float*>(l.dst.at(start));
            const float* a = l.a.at(start);
            const float* b = l.b.at(start);
            const float* c = l.c.at(start);
            withOperator(*l.first, [&](auto f1) {
                if (!l.then) {
                    fusedLoop(dst, a, b, c, n, f1, [](float x, float) { return x; });
                    return;
                }
                if (!isBinary(*l.then))
                    withNumber(*l.then, [&](auto f2) { fusedLoop(dst, a, b, c, n, f1, f2); });
                else if (l.resultRight)
                    withBinary(*l.then, [&](auto f2) {
                        fusedLoop(dst, a, b, c, n, f1, [f2](float x, float y) { return f2(y, x); });
                    });
                else
                    withBinary(*l.then, [&](auto f2) { fusedLoop(dst, a, b, c, n, f1, f2); });
            });
        }
    }
}

}  // namespace

void TPixelExpr::run(float* out) const {
    const int64_t count = int64_t(width) * height;
    if (count <= 0 || steps.empty()) return;
    runBlocks(steps, count, out);
}

bool joinsChain(TNumerix::TFunction f) {
    static const TNumerix::TFunction chain[] = {
        matrixMatrix<Op::Add>,           matrixMatrix<Op::Sub>,           matrixMatrix<Op::Mul>,
        matrixMatrix<Op::Div>,           matrixNumber<Op::Add, false>,    matrixNumber<Op::Add, true>,
        matrixNumber<Op::Sub, false>,    matrixNumber<Op::Sub, true>,     matrixNumber<Op::Mul, false>,
        matrixNumber<Op::Mul, true>,     matrixNumber<Op::Div, false>,    matrixNumber<Op::Div, true>,
        // Runs its own right side (and the other chains first).
        assignMatrix,
        // Arithmetic of plain numbers touches no image.
        numberNumber<Op::Add>,           numberNumber<Op::Sub>,           numberNumber<Op::Mul>,
        numberNumber<Op::Div>,
    };
    for (TNumerix::TFunction c : chain)
        if (c == f) return true;
    return false;
}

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
