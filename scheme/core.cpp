/*
 * Evaluates Scheme expressions in small steps over two stacks: `program` holds the callbacks still
 * to run, each with its environment and argument, and `results` holds the values they pass on. A
 * step is popped before it runs and pushes what must follow in reverse, because the last one
 * pushed runs first. The values of a call's arguments lie above a null marker in `results`. While
 * a core runs alone, `pushEval`, `evalPair` and `evalListStep` do simple work at once, and they
 * must leave both stacks as the single steps would, even when an evaluation fails.
 */
#include "scheme/core.h"

#include <typeinfo>

#include "base/logger.h"
#include "base/text.h"
#include "scheme/env.h"
#include "scheme/func.h"

namespace scm {

namespace {

ko::Logger& coreLog() {
    // Made on first use and never deleted, so it can still be used while static objects are being
    // destroyed.
    static ko::Logger* log = new ko::Logger("TScmCore");
    return *log;
}


// The type tag settles the common case cheaply; anything else, null included, goes through the
// checked cast.
inline TScmPair* asPair(TScmBase* value) {
    if (value && value->type == SCM_PAIR) return static_cast<TScmPair*>(value);
    return ko::checkedCast<TScmPair>(value);
}

// A value whose evaluation pushes its value (a symbol's binding) and nothing
// else, or fails.
inline bool isPlainAtom(const TScmBase* value) {
    // Reads the type straight away, so callers must rule out null first.
    switch (value->type) {
        case SCM_NUMBER:
        case SCM_SYMBOL:
        case SCM_STRING:
        case SCM_BOOL:
        case SCM_CHAR: return true;
        default: return false;
    }
}

// What evaluating a plain atom does: a symbol's binding, a constant symbol
// or any other value itself (their `eval`, without the virtual call).
inline void evalAtom(TScmCore* core, TScmEnv* env, TScmBase* atom) {
    if (atom->type == SCM_SYMBOL && !static_cast<TScmSymbol*>(atom)->selfEvaluating)
        core->pushResult(env->valueOf(static_cast<TScmSymbol*>(atom)));
    else
        core->pushResult(atom);
}

// Steps taken at once inside steps taken at once: a script can make an
// evaluation that evaluates itself again, which must go on as steps.
thread_local int t_nestedTakes = 0;
// Beyond this depth work goes back onto the program, which keeps a script that evaluates itself
// from using up the native stack.
constexpr int kMostNestedTakes = 4;

// Counts one level for as long as it lives; the destructor also takes the level back when an
// evaluation throws.
class NestedTake {
public:
    NestedTake() { ++t_nestedTakes; }
    ~NestedTake() { --t_nestedTakes; }
    NestedTake(const NestedTake&) = delete;
    NestedTake& operator=(const NestedTake&) = delete;
};

// True when the value's dynamic type is T itself, not a class made from
// it. The same type_info object means the same type; a program whose
// libraries hold copies of one type_info only misses the short way.
template <class T>
inline bool isExactly(const TScmBase* value) {
    return &typeid(*value) == &typeid(T);
}

inline TScmFunc* asFunc(TScmBase* value) {
    switch (value->type) {
        case SCM_SYNTAX:
        case SCM_PRIMITIVE:
        case SCM_CALLCC:
        case SCM_LAMBDA:
        case SCM_MACRO: return static_cast<TScmFunc*>(value);
        default: return ko::checkedCast<TScmFunc>(value);
    }
}

// Keeps a value that contains line breaks on a single line of the log.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// Pushes the evaluation step of `expr`, the last thing the calling step
// does; while the core runs alone, that step is taken at once instead.
void pushEval(TScmCore* core, TScmEnv* env, TScmBase* expr) {
    // A null expression is not handled here but pushed, so that `evalStep` raises its error.
    if (expr && t_nestedTakes < kMostNestedTakes && core->runsAlone()) {
        if (expr->type == SCM_PAIR) {
            core->addTrace(expr);
            auto* pair = static_cast<TScmPair*>(expr);
            // A pair without a head is its own value.
            if (pair->car) core->evalPair(env, pair);
            else core->pushResult(pair);
            return;
        }
        if (isPlainAtom(expr)) {
            core->addTrace(expr);
            evalAtom(core, env, expr);
            return;
        }
    }
    // The ordinary way, for nested work that is too deep, for a core that does not run alone and
    // for values that are neither pairs nor plain atoms.
    core->pushProgram(evalStep, env, expr);
}

void initCores() {
    coreLog();
    coreList();
}

types::array<TScmCore*>* g_coreList = nullptr;

types::array<TScmCore*>& makeCoreList() {
    if (!g_coreList) g_coreList = new types::array<TScmCore*>();
    return *g_coreList;
}

// ---- the core ---------------------------------------------------------------

TScmCore::TScmCore() : TScmBase(SCM_CORE) { coreList().add(this); }

// A copy takes over the waiting steps and the results but not the trace. It does not enter the
// core list, where the destructor then simply finds nothing to remove.
TScmCore::TScmCore(const TScmCore& other)
    : ko::TBase(), TScmBase(other), ko::TPersist(), program(other.program), results(other.results) {}

TScmCore::~TScmCore() {
    types::array<TScmCore*>& list = coreList();
    for (int32_t i = 0; i < list.count(); ++i) {
        if (list[i] == this) {
            list.remove(i);
            break;
        }
    }
}

void TScmCore::mark() {
    // A core already marked in this collection is left alone, which also ends the walk when values
    // refer back to the core.
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    for (const SCM_PROG& p : program) {
        markRef(p.arg);
        markRef(p.env);
    }
    for (TScmBase* v : results) markRef(v);
    // The trace is a ring in which the mask turns a running number into a slot, so `kTraceSlots`
    // must be a power of two. With 5 entries out of a total of 5, the loop visits numbers 0 to 4,
    // oldest first.
    for (int i = traceCount(); i > 0; --i) markRef(m_trace[(m_traceTotal - uint64_t(i)) & (kTraceSlots - 1)]);
}

void TScmCore::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

void TScmCore::assign(const ko::TPersist& other) {
    const TScmCore* src = ko::checkedCast<TScmCore>(static_cast<const ko::TBase*>(&other));
    if (src == this) return;
    program = src->program;
    results = src->results;
}

bool TScmCore::step() {
    if (program.empty()) return false;
    // Copied out and popped before the call, because the callback pushes steps of its own onto the
    // same stack.
    SCM_PROG p = program.back();
    program.pop_back();
    p.callback(this, p.env, p.arg);
    return !program.empty();
}

void TScmCore::stepAlone(int limit) {
    const types::array<TScmCore*>& cores = coreList();
    for (; limit > 0 && !program.empty(); --limit) {
        // Checked before every step, since the step before may have created another core. A
        // `yieldStep` on top is left there for the caller to take.
        if (cores.count() != 1 || program.back().callback == yieldStep) return;
        SCM_PROG p = program.back();
        program.pop_back();
        p.callback(this, p.env, p.arg);
    }
}

TScmBase* TScmCore::popResult() {
    if (results.empty()) ko::raiseError("TScmCore::popResult -> stack empty");
    TScmBase* v = results.back();
    results.pop_back();
    return v;
}

TScmBase* TScmCore::peekResult() {
    if (results.empty()) ko::raiseError("TScmCore::popResult -> stack empty");
    return results.back();
}

// Takes values down to the null marker and removes the marker too. Putting each one in front
// restores the order: from null, a, b it takes b, then a, and returns (a b).
TScmBase* TScmCore::popList() {
    TScmBase* list = nullptr;
    for (;;) {
        TScmBase* v = popResult();
        if (!v) return list;
        list = cons(v, list);
    }
}

// Copies the values above the nearest null in their order and removes them together with that
// null. For null, a, b it returns 2 and drops three entries. Without a marker, or with more than
// `most` values, it returns -1 and leaves the stack untouched, so the caller can still use
// `popList`.
int TScmCore::popValues(TScmBase** values, int most) {
    TScmBase* const* begin = results.data();
    TScmBase* const* top = begin + results.size();
    TScmBase* const* first = top;
    while (first != begin && first[-1]) --first;
    const int n = int(top - first);
    if (first == begin || n > most) return -1;
    for (int i = 0; i < n; ++i) values[i] = first[i];
    results.drop(size_t(n) + 1);
    return n;
}

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}

// The stop flag belongs to the thread. Scopes may be nested: each one remembers the flag before it
// and puts it back at its end.
TScmCore::TStopScope::TStopScope(const std::atomic<bool>& stop) : previous(t_stop) { t_stop = &stop; }

TScmCore::TStopScope::~TStopScope() { t_stop = previous; }

TScmBase* TScmCore::eval(TScmEnv* env, TScmBase* expr) {
    pushProgram(evalStep, env, expr);
    // The flag is looked at after every 1024th step, so a stop takes effect between steps and not
    // inside one. The steps still waiting then stay on the program.
    for (uint32_t n = 1; step(); ++n)
        if ((n & 1023) == 0 && t_stop && t_stop->load(std::memory_order_relaxed)) ko::raiseError("stopped");
    return topResult();
}

// Evaluates a call whose head must not be null, which `pushEval` checks first. Where the shortcut
// does not apply, the call waits on the program and the head is evaluated above it.
void TScmCore::evalPair(TScmEnv* env, TScmPair* pair) {
    TScmBase* head = pair->car;
    TScmBase* args = pair->cdr;
    if (!isPlainAtom(head) || t_nestedTakes >= kMostNestedTakes || !runsAlone()) {
        pushProgram(applyStep, env, args);
        pushEval(this, env, head);
        return;
    }
    const NestedTake nested;
    // the evaluation step of the head, the call waiting below it
    addTrace(head);
    try {
        evalAtom(this, env, head);
    } catch (...) {
        // Puts the waiting call back before the error goes on, so that the program holds what it
        // would hold had the head failed as a step of its own.
        pushProgram(applyStep, env, args);
        throw;
    }
    // The call. A primitive or lambda evaluates its arguments while they
    // are atoms and ends within this step, as its steps would; the steps
    // of any other argument wait on the program as they would.
    TScmBase* f = results.back();
    // Only the exact classes may take the short way, because a class derived from them may
    // override the methods that are called directly below.
    const bool primitive = f && f->type == SCM_PRIMITIVE && isExactly<TScmPrimitive>(f);
    if (!primitive && !(f && f->type == SCM_LAMBDA && isExactly<TScmLambda>(f))) {
        if (f && f->type == SCM_SYNTAX && isExactly<TScmSyntax>(f)) {
            // a syntax form (if, define, ...): the call step's work, at once
            results.pop_back();
            static_cast<TScmSyntax*>(f)->TScmSyntax::apply(this, env, args);
            return;
        }
        // The function is still on the results here, since `applyStep` pops it itself and raises
        // the error for a head without a value.
        applyStep(this, env, args);
        return;
    }
    auto* func = static_cast<TScmFunc*>(f);
    results.pop_back();
    func->eval(args);
    // The marker below the argument values, by which the end of the call finds where they begin.
    pushResult(nullptr);
    int pushed = 0;
    for (TScmBase* list = args; list; ++pushed) {
        TScmPair* p = asPair(list);
        TScmBase* rest = p->cdr;
        TScmBase* x = p->car;
        // The first argument that is no atom ends the short way. In (f 1 (g) 2) the value 1 is
        // already on the results, ((g) 2) is left to `evalListStep`, and the call's end waits
        // below that.
        if (!x || !isPlainAtom(x)) {
            pushProgram(finishRunStep, env, func);
            pushProgram(evalListStep, env, list);
            return;
        }
        addTrace(x);
        try {
            evalAtom(this, env, x);
        } catch (...) {
            pushProgram(finishRunStep, env, func);
            // The failed atom counts as taken, so only the arguments after it are put back.
            if (rest) pushProgram(evalListStep, env, rest);
            throw;
        }
        list = rest;
    }
    // The call's end, as its step would take it. The values lie above the
    // marker pushed here: taken as `popValues` would take them, unless one
    // is null (which that takes for the marker).
    constexpr int kMost = 8;
    TScmBase* values[kMost];
    bool taken = false;
    if (pushed <= kMost) {
        // For (f 1 2) the results end in null, 1, 2: with `pushed` at 2 this points to the 1, and
        // dropping `pushed` + 1 entries later removes the marker as well.
        TScmBase* const* first = results.end() - pushed;
        bool anyNull = false;
        for (int i = 0; i < pushed; ++i) anyNull |= !(values[i] = first[i]);
        taken = !anyNull;
    }
    if (primitive) {
        auto* prim = static_cast<TScmPrimitive*>(func);
        // The array form is passed over for a primitive with `sync` set, which gets its arguments
        // as a list further down.
        if (prim->fast && !prim->sync) {
            if (taken) {
                results.drop(size_t(pushed) + 1);
                prim->fast(prim->userData, this, env, values, pushed);
                return;
            }
            const int n = popValues(values, kMost);
            if (n >= 0) {
                prim->fast(prim->userData, this, env, values, n);
                return;
            }
        }
        prim->TScmPrimitive::finishRun(this, env, popList());
    } else {
        auto* lambda = static_cast<TScmLambda*>(func);
        if (taken) {
            results.drop(size_t(pushed) + 1);
            lambda->finishRunFromValues(this, env, values, pushed);
        } else if (!lambda->finishRunFromResults(this, env)) {
            lambda->TScmLambda::finishRun(this, env, popList());
        }
    }
}

// Empties the program after a failure and logs the argument of each waiting step, the innermost
// first. The results are not touched.
void TScmCore::unwind() {
    while (!program.empty()) {
        SCM_PROG p = program.back();
        program.pop_back();
        if (!p.arg) continue;
        std::string text;
        try {
            text = p.arg->toString();
        } catch (const Exception& e) {
            // A value that cannot be turned into text is logged as its error message, so the rest
            // of the program is still emptied.
            text = e.Message;
        }
        coreLog().debug("SCM: %s", escape(text).c_str());
    }
}

// When the marker of the same lambda is on top, nothing else is left to do in its running call, so
// the new call is its last act.
bool TScmCore::isTailCall(TScmBase* lambda) const {
    return !program.empty() && program.back().callback == frameMarkerStep && program.back().arg == lambda;
}

std::string TScmCore::traceText() const {
    std::string out;
    const int count = traceCount();
    const uint64_t first = m_traceTotal - uint64_t(count);
    for (int i = 0; i < count; ++i) {
        TScmBase* expr = m_trace[(first + uint64_t(i)) & (kTraceSlots - 1)];
        try {
            out += expr->toString();
        } catch (const Exception& e) {
            out += e.Message;
        }
        out += "\r\n";
    }
    return out;
}

void contractPair(TScmBase* value) {
    // "vioaltion": scripts and remote clients match the words as they have always been written
    ko::raiseError("contract vioaltion, expected pair? given: %s", value ? value->toString().c_str() : "null");
}

// ---- steps ------------------------------------------------------------------

void yieldStep(TScmCore*, TScmEnv*, TScmBase*) {}

void evalStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    if (!arg) ko::raiseError("Unexpected close bracket");
    core->addTrace(arg);
    arg->eval(core, env);
}

// Expects the value of the call's head on top of the results; `arg` is the list of arguments, not
// yet evaluated.
void applyStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* f = core->popResult();
    if (!f) ko::raiseError("Operator has no value");
    asFunc(f)->apply(core, env, arg);
}

void finishRunStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmFunc* f = asFunc(arg);
    // A primitive with the array form and a lambda or macro take their
    // arguments straight from the result stack.
    if (f->type == SCM_PRIMITIVE && isExactly<TScmPrimitive>(f)) {
        auto* prim = static_cast<TScmPrimitive*>(f);
        if (prim->fast && !prim->sync) {
            constexpr int kMost = 8;
            TScmBase* values[kMost];
            const int n = core->popValues(values, kMost);
            if (n >= 0) {
                prim->fast(prim->userData, core, env, values, n);
                return;
            }
        }
    } else if ((f->type == SCM_LAMBDA && isExactly<TScmLambda>(f)) ||
        (f->type == SCM_MACRO && isExactly<TScmMacro>(f))) {
        if (static_cast<TScmLambda*>(f)->finishRunFromResults(core, env)) return;
    }
    // Reached with the values still on the results, since `popValues` removes nothing when it
    // gives up.
    f->finishRun(core, env, core->popList());
}

void runSelfStep(TScmCore* core, TScmEnv* env, TScmBase* arg) { asFunc(arg)->finishRun(core, env, arg); }

// Evaluates a list from left to right, leaving the values in that order on the results. The rest
// of the list is pushed before the first element so that it runs after it.
void evalListStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    if (!arg) return;
    TScmPair* p = asPair(arg);
    if (core->runsAlone()) {
        // Atoms at the head of the list are evaluated at once, each as its
        // evaluation step would, the rest of the list waiting below it.
        while (p->car && isPlainAtom(p->car)) {
            TScmBase* rest = p->cdr;
            core->addTrace(p->car);
            try {
                evalAtom(core, env, p->car);
            } catch (...) {
                if (rest) core->pushProgram(evalListStep, env, rest);
                throw;
            }
            if (!rest) return;
            p = asPair(rest);
        }
    }
    if (p->cdr) core->pushProgram(evalListStep, env, p->cdr);
    pushEval(core, env, p->car);
}

void sequenceStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    if (!arg) return;
    TScmPair* p = asPair(arg);
    // Drops the value of the expression before, so one must already be on the results when this
    // runs. The value of the last expression stays as that of the whole sequence.
    core->popResult();
    // Nothing is pushed after the last expression, which lets `isTailCall` see the frame marker
    // directly below it.
    if (p->cdr) core->pushProgram(sequenceStep, env, p->cdr);
    pushEval(core, env, p->car);
}

void expandStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    // Called only for its check that the step belongs to a macro. The expansion on the results is
    // then evaluated as an ordinary expression in the caller's environment.
    ko::checkedCast<TScmMacro>(arg);
    TScmBase* expansion = core->popResult();
    core->pushProgram(evalStep, env, expansion);
}

void letStarStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    if (!arg) return;
    TScmPair* p = asPair(arg);
    // Each binding gets a frame made from the one before. In ((a 1) (b a)) the expression for b is
    // therefore evaluated where a is already defined.
    TScmEnv* frame = new TScmEnv(env);
    core->pushProgram(letStarStep, frame, p->cdr);
    core->pushProgram(bindTopStep, frame, car(p->car));
    core->pushProgram(evalStep, frame, cadr(p->car));
}

// Every binding shares the one environment, so a lambda bound early can refer to names that are
// bound later.
void letrecStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    if (!arg) return;
    TScmPair* p = asPair(arg);
    core->pushProgram(letrecStep, env, p->cdr);
    core->pushProgram(bindTopStep, env, car(p->car));
    core->pushProgram(evalStep, env, cadr(p->car));
}

// Reads the value without popping it, so it is still on the results for the step that follows.
void bindTopStep(TScmCore* core, TScmEnv* env, TScmBase* arg) { env->define(arg, core->peekResult()); }

// Does nothing when run; its presence on the program is what `isTailCall` looks for.
void frameMarkerStep(TScmCore*, TScmEnv*, TScmBase*) {}

// ---- list operations --------------------------------------------------------

TScmBase* car(TScmBase* value) {
    // Null stands for the empty list, so chained calls on a list that is too short end in null and
    // not in an error.
    if (!value) return nullptr;
    if (value->type != SCM_PAIR) contractPair(value);
    return static_cast<TScmPair*>(value)->car;
}

TScmBase* cdr(TScmBase* value) {
    if (!value) return nullptr;
    if (value->type != SCM_PAIR) contractPair(value);
    return static_cast<TScmPair*>(value)->cdr;
}

// Returns the first element and moves `list` on to the rest. Null can mean an empty list or a null
// element, so a caller that must tell them apart has to test `list` beforehand.
TScmBase* popArg(TScmBase*& list) {
    if (!list) return nullptr;
    TScmPair* p = asPair(list);
    list = p->cdr;
    return p->car;
}

int listLength(TScmBase* list) {
    int n = 0;
    while (list) {
        if (list->type == SCM_PAIR) list = static_cast<TScmPair*>(list)->cdr;
        else popArg(list);  // the checked way, with its error
        ++n;
    }
    return n;
}

// Returns the new last pair, so a caller who passes it in again builds a list without walking it
// each time.
TScmPair* appendTail(TScmBase* last, TScmBase* value) {
    TScmPair* p = cons(value, nullptr);
    asPair(last)->cdr = p;
    return p;
}

// Replaces whatever ends the list: 3 set as the tail of (1 2) gives (1 2 . 3), and the pair
// holding 2 is returned.
TScmPair* setTail(TScmBase* list, TScmBase* value) {
    TScmPair* p = asPair(list);
    while (p->cdr && p->cdr->type == SCM_PAIR) p = static_cast<TScmPair*>(p->cdr);
    p->cdr = value;
    return p;
}

TScmBase* mapList(TScmBase* (*fn)(TScmBase*), TScmBase* list) {
    // An empty list is refused here with the contract error, unlike in `listLength`, where it
    // counts as 0.
    if (!list || list->type != SCM_PAIR) contractPair(list);
    TScmPair* head = nullptr;
    TScmPair* tail = nullptr;
    while (list) {
        TScmBase* v = fn(popArg(list));
        if (!head) head = tail = cons(v, nullptr);
        else tail = appendTail(tail, v);
    }
    return head;
}

}  // namespace scm
