// Element-wise arithmetic, assignment, selection by time and the mean over a
// time range for images; the time units, logarithms, division of numbers and
// selection by position of the image table; the filter calls.
//
// The arithmetic operators of images do not compute at once: each pushes a
// pending value that holds the chain of operators so far, and the next
// arithmetic operator extends it. The chain runs in one pass over the pixels
// (block by block; over a block, up to three operators in one loop, each
// working on the one before's result) when any other function or the end of
// the term needs the image, so (Fm - F0) / Fm * 2 + F0 reads F0 and Fm once
// and writes one new image in one loop. Every pixel gets the same bits as
// an operator-by-operator evaluation in single precision gives it.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>
#include <type_traits>

#include "base/logger.h"
#include "base/sanitizer.h"
#include "numerix/fmtx_internal.h"

namespace ko::fmtx {

namespace {

Logger g_averageLog("average");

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
    g_averageLog.debug("[%f]%d  - [%f]%d", double(t1->value), i1, double(t2->value), i2);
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

// ---- the block loop ---------------------------------------------------------------------
//
// A chain is planned as a few loops over each block. A loop is a spine of up
// to three operators, each working on the result of the one before: a head
// on two operands, then up to two followers that each take one more
// operand (an image, a scratch row, or a row that holds a number). A head
// that reads a number in double precision takes at most one follower.
//
// Besides the operators as written, two exact rewrites let longer formulas
// run in one loop:
// - "+" and "-" are one affine form, x * k1 + y * k2, with k1 and k2 of 1
//   or -1 (x - y is x + y * -1). A product with 1 or -1 is exact, and in
//   the SSE and AVX arithmetic a product or a sum with one NaN operand is
//   that NaN (quietened, its sign kept), so the form gives the bits of the
//   operator, NaNs included. (Which of two NaN operands comes out is the
//   compiler's choice, here as in a loop of one operator: it may swap the
//   operands of "+" and "*".)
// - An image times a number followed by "+" or "-" folds the factor into
//   the affine form: (x * k) - y is x * k + y * -1, and y - x * k is
//   y * 1 + x * -k (the product with -k is the negated product, bit for bit,
//   for a factor that is not NaN; a NaN factor is not folded).

// a / b in single precision, 0 where the division would fault: a zero
// divisor, 0 / 0, a quotient beyond single precision. (Division of two
// floats rounds exactly as the double quotient rounded to float does.) The
// test is a mask on the quotient's bits, so the loops vectorise wherever
// the quotient goes on into other operators.
inline float quotient(float a, float b) {
    const float q = a / b;
    const uint32_t keep = std::fabs(q) <= FLT_MAX ? ~0u : 0u;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(q) & keep);
}

enum class THead : uint8_t {
    Affine,  // a * k1 + b * k2
    Mul,     // a * b
    Div,     // a / b, 0 where the division faults
    AddD,    // a + number in double precision, rounded to float
    SubD,    // a - number, likewise
    DSub,    // number - a, likewise
};

enum class TFollow : uint8_t {
    None,
    AffineFirst,  // r * k1 + c * k2 (r: the result so far, c: the operand)
    AffineLast,   // c * k2 + r * k1
    MulFirst,     // r * c
    MulLast,      // c * r
    DivFirst,     // r / c, 0 where the division faults
    DivLast,      // c / r, likewise
};

inline bool readsNumberInDouble(THead h) { return h >= THead::AddD; }

// Where a loop finds an operand or puts its result: an image (its first
// pixel, moving on with the block), a scratch row, a row holding a number,
// or the output.
struct TSlot {
    enum Kind : uint8_t { Image, Row, Number, Out };
    Kind kind = Image;
    int32_t index = 0;  // Row and Number: which row
    const float* image = nullptr;
};

struct TFollower {
    TFollow kind = TFollow::None;
    float k1 = 1, k2 = 1;
    TSlot operand;
    bool numberFactor = false;  // MulFirst by a number row: may fold into a following "+" or "-"
};

struct TLoop {
    THead head = THead::Affine;
    float k1 = 1, k2 = 1;  // Affine
    double number = 0;     // AddD, SubD, DSub
    bool numberFactor = false;  // Mul of a by a number row: may fold like a follower
    TSlot a, b;
    TFollower then[2];
    int32_t followers = 0;
    TSlot dst;
};

// Plans the loops of a chain: every load becomes an operand, every operator
// the head of a new loop or a follower of the loop whose result it takes.
// A loop that cannot take the next operator gets a scratch row for its
// result that no waiting value and none of its own operands use; the last
// loop writes into the output. `rows` receives the number of scratch rows,
// `numbers` the factor of each number row.
class TPlanner {
public:
    std::vector<TLoop> plan(const std::vector<TPixelStep>& steps, int32_t& rows, std::vector<float>& numbers) {
        for (const TPixelStep& s : steps) {
            if (s.kind == TPixelStep::Load) {
                TSlot slot;
                slot.image = s.source;
                m_values.push_back(Value{slot, false});
            } else if (s.kind <= TPixelStep::Div) {
                binary(s);
            } else {
                number(s);
            }
        }
        // The last operator's loop is open and is the chain's value.
        m_loops.back().dst.kind = TSlot::Out;
        rows = m_rows;
        numbers = std::move(m_numbers);
        return std::move(m_loops);
    }

private:
    struct Value {
        TSlot slot;
        bool open = false;  // the result of the last loop, which can still take followers
    };

    TLoop& open() { return m_loops.back(); }

    bool canFollow() const {
        const TLoop& l = m_loops.back();
        return l.followers < (readsNumberInDouble(l.head) ? 1 : 2);
    }

    TSlot numberRow(float factor) {
        TSlot s;
        s.kind = TSlot::Number;
        s.index = int32_t(m_numbers.size());
        m_numbers.push_back(factor);
        return s;
    }

    // The open loop's value gets a scratch row of its own; it becomes an
    // operand like any other.
    void close() {
        for (Value& v : m_values) {
            if (!v.open) continue;
            TLoop& l = open();
            std::vector<bool> used(size_t(m_rows) + 1, false);
            auto mark = [&](const TSlot& s) {
                if (s.kind == TSlot::Row) used[size_t(s.index)] = true;
            };
            for (const Value& w : m_values) mark(w.slot);
            mark(l.a);
            mark(l.b);
            for (int32_t f = 0; f < l.followers; ++f) mark(l.then[f].operand);
            int32_t row = 0;
            while (used[size_t(row)]) ++row;
            m_rows = std::max(m_rows, row + 1);
            l.dst.kind = TSlot::Row;
            l.dst.index = row;
            v.slot = l.dst;
            v.open = false;
        }
    }

    void startLoop(TLoop l) {
        m_loops.push_back(l);
        m_values.push_back(Value{TSlot{}, true});
    }

    void follow(TFollower f) {
        TLoop& l = open();
        l.then[l.followers++] = f;
        m_values.push_back(Value{TSlot{}, true});
    }

    void binary(const TPixelStep& s) {
        // A loop of two other values ends first, its row chosen while the
        // operands are still waiting.
        if (!m_values.back().open && !m_values[m_values.size() - 2].open) close();
        const Value right = m_values.back();
        m_values.pop_back();
        const Value left = m_values.back();
        m_values.pop_back();
        const bool sum = s.kind == TPixelStep::Add || s.kind == TPixelStep::Sub;
        const float sign = s.kind == TPixelStep::Sub ? -1.0f : 1.0f;
        if (left.open || right.open) {
            const bool first = left.open;  // the result so far is the left operand
            const TSlot other = first ? right.slot : left.slot;
            TLoop& l = open();
            // A factor just applied folds into "+" and "-".
            if (sum) {
                TFollower* last = l.followers ? &l.then[l.followers - 1] : nullptr;
                const bool foldFollower = last && last->numberFactor;
                const bool foldHead = !last && l.numberFactor;
                if (foldFollower || foldHead) {
                    const float k = m_numbers[size_t(foldFollower ? last->operand.index : l.b.index)];
                    if (!std::isnan(k)) {
                        // first: (x * k) + other * sign; else: other + (x * k) * sign
                        const float kx = first ? k : k * sign, ko = first ? sign : 1.0f;
                        if (foldFollower) {
                            *last = TFollower{first ? TFollow::AffineFirst : TFollow::AffineLast, kx, ko, other, false};
                        } else {
                            const TSlot x = l.a;
                            l.head = THead::Affine;
                            l.numberFactor = false;
                            l.a = first ? x : other;
                            l.b = first ? other : x;
                            l.k1 = first ? kx : ko;
                            l.k2 = first ? ko : kx;
                        }
                        m_values.push_back(Value{TSlot{}, true});
                        return;
                    }
                }
            }
            if (canFollow()) {
                TFollower f;
                f.operand = other;
                switch (s.kind) {
                    case TPixelStep::Add:
                    case TPixelStep::Sub:
                        f.kind = first ? TFollow::AffineFirst : TFollow::AffineLast;
                        f.k1 = first ? 1.0f : sign;
                        f.k2 = first ? sign : 1.0f;
                        break;
                    case TPixelStep::Mul: f.kind = first ? TFollow::MulFirst : TFollow::MulLast; break;
                    default: f.kind = first ? TFollow::DivFirst : TFollow::DivLast; break;
                }
                follow(f);
                return;
            }
            // A full loop: its result goes to a row and is read from there.
            m_values.push_back(left);
            m_values.push_back(right);
            close();
            binary(s);
            return;
        }
        TLoop l;
        l.a = left.slot;
        l.b = right.slot;
        switch (s.kind) {
            case TPixelStep::Add:
            case TPixelStep::Sub:
                l.head = THead::Affine;
                l.k2 = sign;
                break;
            case TPixelStep::Mul: l.head = THead::Mul; break;
            default: l.head = THead::Div; break;
        }
        startLoop(l);
    }

    void number(const TPixelStep& s) {
        const Value x = m_values.back();
        const bool doubleNumber =
            s.kind == TPixelStep::AddNumber || s.kind == TPixelStep::SubNumber || s.kind == TPixelStep::NumberSub;
        if (x.open && !doubleNumber && canFollow()) {
            m_values.pop_back();
            TFollower f;
            f.operand = numberRow(s.factor);
            switch (s.kind) {
                case TPixelStep::MulNumber:
                    f.kind = TFollow::MulFirst;
                    f.numberFactor = true;
                    break;
                case TPixelStep::DivNumber: f.kind = TFollow::DivFirst; break;
                default: f.kind = TFollow::DivLast; break;  // NumberDiv
            }
            follow(f);
            return;
        }
        close();
        const TSlot a = m_values.back().slot;
        m_values.pop_back();
        TLoop l;
        l.a = a;
        l.b = a;
        switch (s.kind) {
            case TPixelStep::AddNumber: l.head = THead::AddD; l.number = s.number; break;
            case TPixelStep::SubNumber: l.head = THead::SubD; l.number = s.number; break;
            case TPixelStep::NumberSub: l.head = THead::DSub; l.number = s.number; break;
            case TPixelStep::MulNumber:
                l.head = THead::Mul;
                l.b = numberRow(s.factor);
                l.numberFactor = true;
                break;
            case TPixelStep::DivNumber:
                l.head = THead::Div;
                l.b = numberRow(s.factor);
                break;
            default:  // NumberDiv
                l.head = THead::Div;
                l.a = numberRow(s.factor);
                break;
        }
        startLoop(l);
    }

    std::vector<Value> m_values;
    std::vector<TLoop> m_loops;
    std::vector<float> m_numbers;
    int32_t m_rows = 0;
};

// One loop over a block: dst = f3(f2(head(a, b), c), d). The pointers may
// share pixels among themselves but never with dst (the planner gives a
// result a row that nothing it reads uses).
// The spines and their dispatch are built into the block loop (always
// inline), so each of its builds has them with its own instructions.
#define VX_SPINE_INLINE inline __attribute__((always_inline))
#define VX_SPINE_INLINE_LAMBDA __attribute__((always_inline))

template <class H, class F2, class F3>
VX_SPINE_INLINE void spineLoop(float* __restrict dst, const float* __restrict a, const float* __restrict b,
                      const float* __restrict c, const float* __restrict d, int64_t n, H h, F2 f2, F3 f3) {
    for (int64_t i = 0; i < n; ++i) dst[i] = f3(f2(h(a[i], b[i]), c[i]), d[i]);
}

struct TKeep {
    float operator()(float r, float) const { return r; }
};

// A follower in place (the planner counts them, so None is never handed).
template <class Use>
VX_SPINE_INLINE void withFollower(const TFollower& f, Use use) {
    const float k1 = f.k1, k2 = f.k2;
    switch (f.kind) {
        case TFollow::None: break;
        case TFollow::AffineFirst: use([k1, k2](float r, float c) { return r * k1 + c * k2; }); break;
        case TFollow::AffineLast: use([k1, k2](float r, float c) { return c * k2 + r * k1; }); break;
        case TFollow::MulFirst: use([](float r, float c) { return r * c; }); break;
        case TFollow::MulLast: use([](float r, float c) { return c * r; }); break;
        case TFollow::DivFirst: use([](float r, float c) { return quotient(r, c); }); break;
        case TFollow::DivLast: use([](float r, float c) { return quotient(c, r); }); break;
    }
}

// Hands the head to `use` with a flag: heads that read a number in double
// precision take one follower at most, and no more are built for them.
template <class Use>
VX_SPINE_INLINE void withHead(const TLoop& l, Use use) {
    const float k1 = l.k1, k2 = l.k2;
    const double v = l.number;
    std::true_type two;
    std::false_type one;
    switch (l.head) {
        case THead::Affine: use([k1, k2](float x, float y) { return x * k1 + y * k2; }, two); break;
        case THead::Mul: use([](float x, float y) { return x * y; }, two); break;
        case THead::Div: use([](float x, float y) { return quotient(x, y); }, two); break;
        case THead::AddD: use([v](float x, float) { return float(double(x) + v); }, one); break;
        case THead::SubD: use([v](float x, float) { return float(double(x) - v); }, one); break;
        case THead::DSub: use([v](float x, float) { return float(v - double(x)); }, one); break;
    }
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
    int32_t rows = 0;
    std::vector<float> numbers;
    const std::vector<TLoop> loops = TPlanner().plan(steps, rows, numbers);
    std::vector<float> scratch((size_t(rows) + numbers.size()) * size_t(kBlock));
    for (size_t i = 0; i < numbers.size(); ++i)
        std::fill_n(scratch.begin() + ptrdiff_t((size_t(rows) + i) * size_t(kBlock)), kBlock, numbers[i]);
    auto place = [&](const TSlot& s, int64_t start) -> float* {
        switch (s.kind) {
            case TSlot::Image: return const_cast<float*>(s.image) + start;
            case TSlot::Row: return scratch.data() + size_t(s.index) * size_t(kBlock);
            case TSlot::Number: return scratch.data() + (size_t(rows) + size_t(s.index)) * size_t(kBlock);
            case TSlot::Out: break;
        }
        return out + start;
    };
    for (int64_t start = 0; start < count; start += kBlock) {
        const int64_t n = std::min(kBlock, count - start);
        for (const TLoop& l : loops) {
            float* dst = place(l.dst, start);
            const float* a = place(l.a, start);
            const float* b = place(l.b, start);
            const float* c = l.followers > 0 ? place(l.then[0].operand, start) : a;
            const float* d = l.followers > 1 ? place(l.then[1].operand, start) : a;
            withHead(l, [&](auto h, auto more) VX_SPINE_INLINE_LAMBDA {
                if (l.followers == 0) {
                    spineLoop(dst, a, b, c, d, n, h, TKeep{}, TKeep{});
                    return;
                }
                withFollower(l.then[0], [&](auto f2) VX_SPINE_INLINE_LAMBDA {
                    if constexpr (decltype(more)::value) {
                        if (l.followers > 1) {
                            withFollower(l.then[1], [&](auto f3) VX_SPINE_INLINE_LAMBDA { spineLoop(dst, a, b, c, d, n, h, f2, f3); });
                            return;
                        }
                    }
                    spineLoop(dst, a, b, c, d, n, h, f2, TKeep{});
                });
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
