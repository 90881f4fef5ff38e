// The evaluation core: an explicit machine with a program stack of steps and
// a result stack of values, the fixed vocabulary of steps, the global list of
// cores that the run loop steps, and the list operations every primitive
// reads its arguments with.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "base/containers.h"
#include "scheme/value.h"

namespace scm {

class TScmCore;
class TScmEnv;

// The cores that the run loop steps, in creation order.
extern types::array<TScmCore*>* g_coreList;

using TScmStepFn = void (*)(TScmCore* core, TScmEnv* env, TScmBase* arg);

struct SCM_PROG {
    TScmStepFn callback;
    TScmBase* arg;
    TScmEnv* env;
};

// A core's stack: the part of a vector the steps use, with the push that
// finds room inline (every step pushes and pops several times) and the
// growth out of line.
template <class T>
class TScmStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TScmStack() = default;
    TScmStack(const TScmStack& o) { *this = o; }
    TScmStack& operator=(const TScmStack& o) {
        if (this == &o) return *this;
        clear();
        reserve(o.size());
        if (!o.empty()) std::memcpy(m_begin, o.m_begin, o.size() * sizeof(T));
        m_end = m_begin + o.size();
        return *this;
    }
    ~TScmStack() { std::free(m_begin); }

    __attribute__((always_inline)) void push_back(const T& value) {
        if (m_end == m_cap) [[unlikely]] grow();
        *m_end++ = value;
    }
    void pop_back() { --m_end; }
    // Drops the top `count` items.
    void drop(size_t count) { m_end -= count; }
    T& back() { return m_end[-1]; }
    const T& back() const { return m_end[-1]; }
    bool empty() const { return m_end == m_begin; }
    size_t size() const { return size_t(m_end - m_begin); }
    void clear() { m_end = m_begin; }
    T* data() { return m_begin; }
    const T* data() const { return m_begin; }
    T* begin() { return m_begin; }
    T* end() { return m_end; }
    const T* begin() const { return m_begin; }
    const T* end() const { return m_end; }
    T& operator[](size_t i) { return m_begin[i]; }
    const T& operator[](size_t i) const { return m_begin[i]; }

private:
    __attribute__((noinline)) void grow() { reserve(m_cap == m_begin ? 64 : 2 * size_t(m_cap - m_begin)); }
    void reserve(size_t capacity) {
        if (capacity <= size_t(m_cap - m_begin)) return;
        const size_t count = size();
        T* items = static_cast<T*>(std::realloc(m_begin, capacity * sizeof(T)));
        if (!items) throw std::bad_alloc();
        m_begin = items;
        m_end = items + count;
        m_cap = items + capacity;
    }

    T* m_begin = nullptr;
    T* m_end = nullptr;
    T* m_cap = nullptr;
};

class TScmCore : public TScmBase, public ko::TPersist {
public:
    TScmCore();
    TScmCore(const TScmCore& other);  // saved state of a continuation
    ~TScmCore() override;

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    std::string toString() const override { return "<core>"; }
    void assign(const ko::TPersist& other) override;

    __attribute__((always_inline)) void pushProgram(TScmStepFn callback, TScmEnv* env, TScmBase* arg) { program.push_back({callback, arg, env}); }
    bool step();
    // Takes up to `limit` further steps while this core is the only one in
    // the list and its next step is no yield: the steps the run loop would
    // take one by one, without its checks between them.
    void stepAlone(int limit);
    __attribute__((always_inline)) void pushResult(TScmBase* value) { results.push_back(value); }
    TScmBase* popResult();
    TScmBase* peekResult();
    TScmBase* topResult() { return results.empty() ? nullptr : results.back(); }
    TScmBase* popList();
    // Takes the values down to the marker as `popList` would, into `values`
    // in list order, and gives their count; -1 (nothing taken) when there
    // is no marker or more than `most` values.
    int popValues(TScmBase** values, int most);
    bool isDone() const { return program.empty(); }
    // Runs the expression to completion on this core; the value stays on top.
    // A stop of the run on this thread (see TStopScope) ends it with an error.
    TScmBase* eval(TScmEnv* env, TScmBase* expr);
    // While one lives, a core's `eval` on this thread (such as the one that
    // evaluates an unquoted expression) watches the run's stop flag, so that
    // an expression that runs on ends with the run that was stopped.
    class TStopScope {
    public:
        explicit TStopScope(const std::atomic<bool>& stop);
        ~TStopScope();
        TStopScope(const TStopScope&) = delete;
        TStopScope& operator=(const TStopScope&) = delete;

    private:
        const std::atomic<bool>* previous;
    };
    // True while this core is the only one in the list: then nothing runs
    // between two of its steps, and a step may take the steps that follow
    // it at once, leaving program, results and trace as they would.
    bool runsAlone() const {
        const types::array<TScmCore*>* cores = g_coreList;
        return cores && cores->count() == 1 && (*cores)[0] == this;
    }
    // Evaluates a pair whose head is not null, as its `eval` does.
    void evalPair(TScmEnv* env, TScmPair* pair);
    void unwind();
    bool isTailCall(TScmBase* lambda) const;

    // The trace holds the expressions themselves, marked with the core, and
    // prints them only when an error message asks for them.
    void addTrace(TScmBase* expr) {
        m_trace[m_traceTotal++ & (kTraceSlots - 1)] = expr;
    }
    std::string traceText() const;

    // Top of both stacks at the back.
    TScmStack<SCM_PROG> program;
    TScmStack<TScmBase*> results;

    static constexpr int kTraceSize = 10;

private:
    // The ring has a power of two of places, so that a step's entry is one
    // store; the last kTraceSize entries are the trace.
    static constexpr uint64_t kTraceSlots = 16;
    static_assert(kTraceSlots >= kTraceSize && (kTraceSlots & (kTraceSlots - 1)) == 0);
    int traceCount() const { return m_traceTotal < uint64_t(kTraceSize) ? int(m_traceTotal) : kTraceSize; }
    std::array<TScmBase*, kTraceSlots> m_trace{};
    uint64_t m_traceTotal = 0;  // expressions added so far
};

types::array<TScmCore*>& makeCoreList();
inline types::array<TScmCore*>& coreList() { return g_coreList ? *g_coreList : makeCoreList(); }
void initCores();

// Steps.
void evalStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void applyStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void finishRunStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void runSelfStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void evalListStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void sequenceStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void expandStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void letStarStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void letrecStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void bindTopStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
void frameMarkerStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
// Does nothing: every other core takes a step before this one goes on.
void yieldStep(TScmCore* core, TScmEnv* env, TScmBase* arg);
// Pushes the evaluation step of `expr` as the last thing a step does; while
// the core runs alone, that step is taken at once instead.
void pushEval(TScmCore* core, TScmEnv* env, TScmBase* expr);

// List operations.
[[noreturn]] void contractPair(TScmBase* value);
TScmBase* car(TScmBase* value);
TScmBase* cdr(TScmBase* value);
inline TScmBase* cadr(TScmBase* v) { return car(cdr(v)); }
inline TScmBase* cddr(TScmBase* v) { return cdr(cdr(v)); }
inline TScmBase* caar(TScmBase* v) { return car(car(v)); }
inline TScmBase* cdar(TScmBase* v) { return cdr(car(v)); }
inline TScmPair* cons(TScmBase* a, TScmBase* b) { return new TScmPair(a, b); }
TScmBase* popArg(TScmBase*& list);
int listLength(TScmBase* list);
inline bool isPair(TScmBase* value) { return value->type == SCM_PAIR; }
TScmPair* appendTail(TScmBase* last, TScmBase* value);
TScmPair* setTail(TScmBase* list, TScmBase* value);
TScmBase* mapList(TScmBase* (*fn)(TScmBase*), TScmBase* list);

}  // namespace scm
