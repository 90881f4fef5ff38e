// The evaluation core: an explicit machine with a program stack of steps and
// a result stack of values, the fixed vocabulary of steps, the global list of
// cores that the run loop steps, and the list operations every primitive
// reads its arguments with.
#pragma once

#include <array>
#include <atomic>
#include <string>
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

class TScmCore : public TScmBase, public ko::TPersist {
public:
    TScmCore();
    TScmCore(const TScmCore& other);  // saved state of a continuation
    ~TScmCore() override;

    void mark() override;
    void eval(TScmCore* core, TScmEnv* env) override;
    std::string toString() const override { return "<core>"; }
    void assign(const ko::TPersist& other) override;

    void pushProgram(TScmStepFn callback, TScmEnv* env, TScmBase* arg) { program.push_back({callback, arg, env}); }
    bool step();
    // Takes up to `limit` further steps while this core is the only one in
    // the list and its next step is no yield: the steps the run loop would
    // take one by one, without its checks between them.
    void stepAlone(int limit);
    void pushResult(TScmBase* value) { results.push_back(value); }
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
        m_trace[m_traceNext] = expr;
        if (++m_traceNext == kTraceSize) m_traceNext = 0;
        if (m_traceCount < kTraceSize) ++m_traceCount;
    }
    std::string traceText() const;

    // Top of both stacks at the back.
    std::vector<SCM_PROG> program;
    std::vector<TScmBase*> results;

    static constexpr int kTraceSize = 10;

private:
    std::array<TScmBase*, kTraceSize> m_trace{};
    int m_traceNext = 0;  // where the next expression goes
    int m_traceCount = 0;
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
