// Interpreter speed on small classic programs written in the script
// dialect, and collector pauses against the number of live values.
#include <benchmark/benchmark.h>

#include "scheme/core.h"
#include "scheme/env.h"
#include "scheme/script.h"
#include "scheme/vector.h"

namespace {

// The vector procedures the sieve needs, registered by the benchmark itself.
void makeVector(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    auto* v = new scm::TScmVector();
    // The arguments arrive as a list, length first and fill value second, and every slot starts
    // out holding the same fill object.
    v->items.assign(size_t(scm::asNumber(scm::car(args))->value), scm::cadr(args));
    core->pushResult(v);
}

void vectorRef(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    auto* v = ko::checkedCast<scm::TScmVector>(scm::car(args));
    core->pushResult(v->get(int32_t(scm::asNumber(scm::cadr(args))->value)));
}

void vectorSet(void*, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    auto* v = ko::checkedCast<scm::TScmVector>(scm::car(args));
    // The new value is the third argument, so it is the head of what remains after two cells are
    // skipped.
    v->set(int32_t(scm::asNumber(scm::cadr(args))->value), scm::car(scm::cddr(args)));
    core->pushResult(scm::scmVoid);
}

// One interpreter is built on the first call, shared by the benchmarks here and never deleted.
scm::TScmScript& script() {
    static scm::TScmScript* s = [] {
        auto* s = new scm::TScmScript();
        s->addPrimitive("make-vector", makeVector, nullptr, 2, 2, false);
        s->addPrimitive("vector-ref", vectorRef, nullptr, 2, 2, false);
        s->addPrimitive("vector-set!", vectorSet, nullptr, 3, 3, false);
        return s;
    }();
    return *s;
}

void run(benchmark::State& state, const char* text, const char* expected) {
    for (auto _ : state) {
        // The whole text is evaluated in each iteration, so the time includes its definitions and
        // the conversion of the result to a string.
        std::string v = script().eval(text)->toString();
        if (v != expected) state.SkipWithError(("unexpected result " + v).c_str());
    }
}

void BM_Fib25(benchmark::State& state) {
    // Without memoization, fib 25 makes 242785 calls, each with a comparison.
    run(state, "(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 25)", "75025");
}

void BM_Tak18_12_6(benchmark::State& state) {
    run(state,
        "(define (tak x y z) (if (< y x) (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y)) z))"
        "(tak 18 12 6)",
        "7");
}

void BM_Sieve30000(benchmark::State& state) {
    // Marking starts at twice i, so 2 clears 4, 6 and on to 30000, while from 15001 up nothing is
    // marked. The nested if in primes serves as an "and": at i = 30001 it yields #f before
    // vector-ref can index past the last slot, 30000.
    run(state,
        "(define (mark v j step n)"
        "  (vector-set! v j #f)"
        "  (if (> (+ j step) n) #t (mark v (+ j step) step n)))"
        "(define (mark-from v i n) (if (> (+ i i) n) #t (mark v (+ i i) i n)))"
        "(define (primes v i n count)"
        "  (if (if (> i n) #f (vector-ref v i)) (mark-from v i n) #f)"
        "  (if (> i n) count (primes v (+ i 1) n (if (vector-ref v i) (+ count 1) count))))"
        "(primes (make-vector 30001 #t) 2 30000 0)",
        "3245");
}

void BM_TailLoop1M(benchmark::State& state) {
    // The inner call is in tail position, so nothing is left to do after it returns.
    run(state, "(define (loop i) (if (< i 1000000) (loop (+ i 1)) i)) (loop 0)", "1000000");
}

// One collection with `range` live pairs reachable from a root.
void BM_CollectLive(benchmark::State& state) {
    scm::TGC* gc = scm::TGC::getInstance();
    script();
    auto* root = new scm::TScmEnv();
    gc->addRoot(root);
    scm::TScmBase* list = nullptr;
    // The pairs share one head value, so each step adds a single object.
    for (int64_t i = 0; i < state.range(0); ++i) list = scm::cons(scm::scmNull, list);
    root->define("list", list);
    // Garbage from building the list and from earlier runs is collected here, outside the timing.
    gc->collect();
    for (auto _ : state) gc->collect();
    state.counters["live"] = double(gc->itemCount());
    // The pairs must lose their root before the last collection, or they would burden the next
    // run.
    delete root;
    gc->collect();
}

}  // namespace

BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tak18_12_6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sieve30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TailLoop1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectLive)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
