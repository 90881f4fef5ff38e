// Reductions of a frame series to one image: the per-pixel maximum of the
// filtered frames and the time at which it first occurs, the same over
// moving means of neighbouring frames, and the trapezoid integral up to a
// per-pixel end time. Frames are loaded one at a time (a few for the moving
// means) and dropped after use, so a long series costs no more memory than a
// short one.
#include <algorithm>
#include <deque>

#include "base/logger.h"
#include "numerix/fmtx_internal.h"

namespace ko {

void TFMtxNumerix::windowAverage(const std::vector<TFloatMatrix*>& frames, int32_t centre, int32_t window,
                                 TFloatMatrix& out) {
    const int32_t n = int32_t(frames.size());
    const int32_t half = window / 2;
    const int32_t lo = std::max(0, centre - half);
    const int32_t hi = std::min(n - 1, centre + half);
    if (lo > hi) raiseError("TFMtxNumerix::windowAverage -> no frame around %d", centre);
    out = *frames[size_t(lo)];
    for (int32_t j = lo + 1; j <= hi; ++j) {
        fmtx::requireSameSize("windowAverage", out, *frames[size_t(j)]);
        out += *frames[size_t(j)];
    }
    out /= float(hi - lo + 1);
}

int32_t TFMtxNumerix::frameIndices(TIntMatrix& indices, const TFloatMatrix& endTimes, const TMapVar& series) {
    indices.resize(endTimes.width(), endTimes.height());
    int32_t largest = -1;
    const float* e = endTimes.elements();
    int32_t* out = indices.elements();
    for (int64_t p = 0, n = endTimes.count(); p < n; ++p) {
        TIME t;
        // An end time that is no number, or beyond the 64-bit range, lies
        // before every frame or after every frame.
        if (!toTime(double(e[p]), t)) t = TIME(std::isnan(e[p]) || e[p] < 0 ? INT64_MIN : INT64_MAX);
        out[p] = series.indexByTime(t);
        largest = std::max(largest, out[p]);
    }
    return largest;
}

namespace fmtx {

namespace {

using Filter = void (*)(const TFloatMatrix& source, TFloatMatrix& destination, double parameter);

void gaussFilter(const TFloatMatrix& s, TFloatMatrix& d, double sigma) { TFMtxNumerix::gauss(s, d, sigma); }
void medianFilter(const TFloatMatrix& s, TFloatMatrix& d, double window) {
    TFMtxNumerix::median(s, d, int32_t(window));
}

// Window of the median and moving-mean forms: rounded, made odd, bounded.
int32_t oddWindow(double x, int32_t largest) {
    int32_t w = toInt32(x + 0.5);
    if (w % 2 == 0) w += 1;
    if (w < 3) w = 3;
    if (w > largest) w = largest;
    return w;
}

struct Range {
    int32_t i1, i2;
};

// Positions of the frames nearest to the two times, in ascending order.
bool selectRange(const TMapVar& m, double t1, double t2, Range& r) {
    TIME a, b;
    if (!toTime(t1, a) || !toTime(t2, b)) return false;
    r.i1 = m.indexByTime(a);
    r.i2 = m.indexByTime(b);
    if (r.i2 < r.i1) std::swap(r.i1, r.i2);
    return r.i1 >= 0 && r.i2 >= 0;
}

// Filters the frame at a position into the work matrix, then drops the frame.
void filterFrame(const TMapVar& m, int32_t i, Filter filter, double parameter, TFloatMatrix& work,
                 const TFloatMatrix& reference, const char* name) {
    TArg<TFloatMtxVar> f(frameAt(m, i));
    const TFloatMatrix& fm = matrixOf(f.p, name);
    requireSameSize(name, reference, fm);
    filter(fm, work, parameter);
    f->unload();
}

// The greatest filtered value of every pixel ("max", "max_gauss", "max_median").
bool maxOf(TVarStack& stack, const TMapVar& m, const Range& r, Filter filter, double parameter, const char* name) {
    auto* best = new TFloatMatrix;
    TArg<TFloatMtxVar> result(new TFloatMtxVar(best));
    result->addRef();
    TFloatMatrix work;
    {
        TArg<TFloatMtxVar> f(frameAt(m, r.i1));
        filter(matrixOf(f.p, name), *best, parameter);
        f->unload();
    }
    float* b = best->elements();
    const int64_t n = best->count();
    for (int32_t i = r.i1 + 1; i <= r.i2; ++i) {
        filterFrame(m, i, filter, parameter, work, *best, name);
        const float* w = work.elements();
        // A NaN on either side takes the new value.
        for (int64_t p = 0; p < n; ++p)
            if (!(b[p] > w[p])) b[p] = w[p];
    }
    stack.push_back(result.take());
    return true;
}

// The time (microseconds) of the first greatest filtered value of every pixel.
bool maxTimeOf(TVarStack& stack, const TMapVar& m, const Range& r, Filter filter, double parameter,
               const char* name) {
    TFloatMatrix running, work;
    {
        TArg<TFloatMtxVar> f(frameAt(m, r.i1));
        filter(matrixOf(f.p, name), running, parameter);
        f->unload();
    }
    auto* times = new TFloatMatrix(running.width(), running.height());
    TArg<TFloatMtxVar> result(new TFloatMtxVar(times));
    result->addRef();
    times->fill(float(m.timeByIndex(r.i1).value));
    float* run = running.elements();
    float* t = times->elements();
    const int64_t n = running.count();
    for (int32_t i = r.i1 + 1; i <= r.i2; ++i) {
        const float ti = float(m.timeByIndex(i).value);
        filterFrame(m, i, filter, parameter, work, running, name);
        const float* w = work.elements();
        // Unless the kept value is at least as great (a NaN on either side is
        // not): the earliest of equal greatest values keeps its time.
        for (int64_t p = 0; p < n; ++p)
            if (!(run[p] >= w[p])) {
                run[p] = w[p];
                t[p] = ti;
            }
    }
    stack.push_back(result.take());
    return true;
}

// The greatest moving mean of every pixel, or the time of it in
// milliseconds. Only the frames of the current window are held: the mean of
// position k needs the frames k - w/2 .. k + w/2 of the range and no others.
bool maxAverageOf(TVarStack& stack, const TMapVar& m, const Range& r, int32_t w, bool wantTime) {
    const char* name = wantTime ? "maxt_average" : "max_average";
    const int32_t count = r.i2 - r.i1 + 1;
    const int32_t half = w / 2;

    // Held frames, positions lo .. lo + held.size() - 1 (relative to i1).
    struct Held {
        std::deque<TFloatMtxVar*> values;
        ~Held() {
            for (TFloatMtxVar* v : values) {
                v->unload();
                v->release();
            }
        }
    } held;
    int32_t lo = 0;
    std::vector<TFloatMatrix*> window;

    auto slide = [&](int32_t centre) {
        const int32_t wantLo = std::max(0, centre - half);
        const int32_t wantHi = std::min(count - 1, centre + half);
        while (lo < wantLo && !held.values.empty()) {
            TFloatMtxVar* v = held.values.front();
            held.values.pop_front();
            v->unload();
            v->release();
            ++lo;
        }
        if (held.values.empty()) lo = wantLo;
        while (lo + int32_t(held.values.size()) <= wantHi) {
            TFloatMtxVar* v = frameAt(m, r.i1 + lo + int32_t(held.values.size()));
            held.values.push_back(v);
            const TFloatMatrix& fm = matrixOf(v, name);
            if (held.values.size() > 1) requireSameSize(name, *held.values.front()->getMatrix(), fm);
        }
        window.clear();
        for (TFloatMtxVar* v : held.values) window.push_back(v->getMatrix());
        return centre - lo;
    };

    TFloatMatrix running, a;
    int32_t c = slide(0);
    TFMtxNumerix::windowAverage(window, c, w, running);
    TFloatMatrix times(running.width(), running.height());
    times.fill(float(double(m.timeByIndex(r.i1).value) * 0.001));
    float* run = running.elements();
    float* t = times.elements();
    const int64_t n = running.count();
    for (int32_t k = 1; k < count; ++k) {
        c = slide(k);
        TFMtxNumerix::windowAverage(window, c, w, a);
        requireSameSize(name, running, a);
        const float tk = float(double(m.timeByIndex(r.i1 + k).value) * 0.001);
        const float* av = a.elements();
        // A NaN on either side changes nothing.
        for (int64_t p = 0; p < n; ++p)
            if (av[p] > run[p]) {
                run[p] = av[p];
                t[p] = tk;
            }
    }
    pushMatrix(stack, new TFloatMatrix(wantTime ? times : running));
    return true;
}

enum class Kind { Max, MaxTime };

template <Kind kind>
bool registryGauss(TVarStack& stack) {
    TArg<TDoubleVar> t2, t1;
    TArg<TMapVar> m;
    if (!t2.pop(stack) || !t1.pop(stack) || !m.pop(stack)) return false;
    Range r;
    if (!selectRange(*m.p, t1->value, t2->value, r)) return false;
    const double sigma = TFMtxNumerix::sigmaSetting();
    return kind == Kind::Max ? maxOf(stack, *m.p, r, gaussFilter, sigma, "max")
                             : maxTimeOf(stack, *m.p, r, gaussFilter, sigma, "maxt");
}

enum class Filtered { Gauss, Median, Average };

template <Kind kind, Filtered filter>
bool filteredMax(TVarStack& stack) {
    TArg<TDoubleVar> x, t2, t1;
    TArg<TMapVar> m;
    if (!x.pop(stack) || !t2.pop(stack) || !t1.pop(stack) || !m.pop(stack)) return false;
    Range r;
    if (!selectRange(*m.p, t1->value, t2->value, r)) return false;
    const bool isMax = kind == Kind::Max;
    switch (filter) {
        case Filtered::Gauss: {
            const double sigma = x->value >= 0.01 ? double(x->value) : 0.01;  // NaN too
            return isMax ? maxOf(stack, *m.p, r, gaussFilter, sigma, "max_gauss")
                         : maxTimeOf(stack, *m.p, r, gaussFilter, sigma, "maxt_gauss");
        }
        case Filtered::Median: {
            const double w = oddWindow(x->value, 9);
            return isMax ? maxOf(stack, *m.p, r, medianFilter, w, "max_median")
                         : maxTimeOf(stack, *m.p, r, medianFilter, w, "maxt_median");
        }
        case Filtered::Average:
            return maxAverageOf(stack, *m.p, r, oddWindow(x->value, 19), !isMax);
    }
    return false;
}

// Each pixel integrated by the trapezoid rule (value x microseconds) from the
// frame nearest t0 to the frame nearest its own end time.
bool integral(TVarStack& stack) {
    TArg<TFloatMtxVar> ends;
    TArg<TDoubleVar> t0;
    TArg<TMapVar> m;
    if (!ends.pop(stack) || !t0.pop(stack) || !m.pop(stack)) return false;
    TIME start;
    if (!toTime(t0->value, start)) return false;
    int32_t a = m->indexByTime(start);
    if (a < 0) return false;
    const TFloatMatrix& e = matrixOf(ends.p, "integral");
    TIntMatrix last;
    int32_t b = TFMtxNumerix::frameIndices(last, e, *m.p);

    auto* sum = new TFloatMatrix(e.width(), e.height());
    TArg<TFloatMtxVar> result(new TFloatMtxVar(sum));
    result->addRef();
    sum->fill(0.0f);
    if (b < 0 || e.count() == 0) {
        stack.push_back(result.take());
        return true;
    }
    if (b < a) std::swap(a, b);

    TFloatMatrix prev;
    {
        TArg<TFloatMtxVar> f(frameAt(*m.p, a));
        prev = matrixOf(f.p, "integral");
        f->unload();
    }
    requireSameSize("integral", e, prev);
    float* s = sum->elements();
    const int32_t* lastIndex = last.elements();
    const int64_t n = e.count();
    for (int32_t i = a + 1; i <= b; ++i) {
        TArg<TFloatMtxVar> f(frameAt(*m.p, i));
        const TFloatMatrix& cur = matrixOf(f.p, "integral");
        requireSameSize("integral", e, cur);
        // frames of an archive may lie the whole microsecond count apart: the
        // step is taken in extended precision, where it is exact
        const long double dt = (long double)m->timeByIndex(i).value - (long double)m->timeByIndex(i - 1).value;
        const float* pv = prev.elements();
        const float* cv = cur.elements();
        for (int64_t p = 0; p < n; ++p)
            if (i <= lastIndex[p]) s[p] = float((long double)s[p] + ((long double)pv[p] + cv[p]) * dt * 0.5L);
        prev = cur;
        f->unload();
    }
    stack.push_back(result.take());
    return true;
}

}  // namespace

void registerReductions(TNumerix& e) {
    const char* range = "map[FloatMatrix]|double|double";
    const char* filtered = "map[FloatMatrix]|double|double|double";
    e.addFunction("max", range, registryGauss<Kind::Max>);
    e.addFunction("maxt", range, registryGauss<Kind::MaxTime>);
    e.addFunction("integral", "map[FloatMatrix]|double|FloatMatrix", integral);
    e.addFunction("max_gauss", filtered, filteredMax<Kind::Max, Filtered::Gauss>);
    e.addFunction("maxt_gauss", filtered, filteredMax<Kind::MaxTime, Filtered::Gauss>);
    e.addFunction("max_median", filtered, filteredMax<Kind::Max, Filtered::Median>);
    e.addFunction("maxt_median", filtered, filteredMax<Kind::MaxTime, Filtered::Median>);
    e.addFunction("max_average", filtered, filteredMax<Kind::Max, Filtered::Average>);
    e.addFunction("maxt_average", filtered, filteredMax<Kind::MaxTime, Filtered::Average>);
}

}  // namespace fmtx

}  // namespace ko
