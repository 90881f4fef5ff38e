/*
 * Carries out calls of the callable values as steps on the core's two stacks. For primitives and
 * lambdas, apply gets the unevaluated arguments, puts a null marker on the results and schedules
 * the argument evaluation above finishRunStep; finishRun then gets the values collected down to
 * the marker. A lambda's finishRun binds them in a frame and schedules the body. Syntax forms skip
 * this and get their arguments raw, macros bind them raw, and a continuation replaces the core's
 * state with its saved copy.
 */
#include "scheme/func.h"

#include "scheme/env.h"
#include "base/sync.h"

namespace scm {

void TScmFunc::eval(TScmCore* core, TScmEnv*) { core->pushResult(this); }

void TScmFunc::wrongCount(int count) const {
    ko::raiseError("TScmFunc::eval wrong count args min:%d max:%d count:%d", min, max, count);
}

// ---- primitives -------------------------------------------------------------

void TScmPrimitive::apply(TScmCore* core, TScmEnv* env, TScmBase* args) {
    eval(args);
    // The null marks where this call's values begin on the result stack. The step pushed last runs
    // first, so the arguments are evaluated before finishRunStep; with no arguments, it runs at
    // once and finds only the marker.
    core->pushResult(nullptr);
    core->pushProgram(finishRunStep, env, this);
    if (args) core->pushProgram(evalListStep, env, args);
}

void TScmPrimitive::finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) {
    if (!sync) {
        callback(userData, core, env, args);
        return;
    }
    // The depth is taken before the call to tell afterwards whether the callback left a value. The
    // call object lives on this function's stack, so the callback has to be finished when
    // syncExecute returns.
    const size_t depth = core->results.size();
    TScmSync call(core, env, args);
    // The callback's error comes back from the main thread as it was thrown
    // and ends the script as any other primitive's error does: a script that
    // went on after a refused command would work on what it never got.
    ko::syncExecute(&call, [this](ko::TBase* arg) { syncFinish(arg); });
    // A callback that pushed nothing still leaves the one value its caller
    // expects.
    if (core->results.size() == depth) core->pushResult(scmVoid);
}

void TScmPrimitive::syncFinish(ko::TBase* arg) {
    TScmSync* call = ko::checkedCast<TScmSync>(arg);
    callback(userData, call->core, call->env, call->args);
}

// ---- syntax forms -----------------------------------------------------------

void TScmSyntax::apply(TScmCore* core, TScmEnv* env, TScmBase* args) {
    eval(args);
    // No marker and no evaluation step are pushed: the form itself decides which of its arguments
    // are evaluated, and when.
    callback(module, core, env, args);
}

// ---- continuations ----------------------------------------------------------

TScmCallWCC::TScmCallWCC(TScmCore* core) : TScmFunc(SCM_CALLCC, 1, 1), saved(new TScmCore(*core)) {}

void TScmCallWCC::mark() {
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    markRef(saved);
}

void TScmCallWCC::apply(TScmCore* core, TScmEnv* env, TScmBase* args) {
    eval(args);
    // Exactly one argument is allowed, so a single evalStep does instead of a list evaluation.
    core->pushProgram(finishRunStep, env, this);
    core->pushResult(nullptr);
    core->pushProgram(evalStep, env, car(args));
}

void TScmCallWCC::finishRun(TScmCore* core, TScmEnv*, TScmBase* args) {
    // The value is fetched before assign replaces both stacks with the saved ones. Pushed
    // afterwards, it becomes the result of the expression that captured the continuation, and the
    // steps that were still waiting are dropped.
    TScmBase* value = car(args);
    core->assign(*saved);
    core->pushResult(value);
}

// ---- lambdas and macros -----------------------------------------------------

TScmLambda::TScmLambda(TScmBase* n, TScmBase* p, TScmBase* b, TScmEnv* e)
    : TScmLambda(SCM_LAMBDA, n, p, b, e) {}

TScmLambda::TScmLambda(int32_t type, TScmBase* n, TScmBase* p, TScmBase* b, TScmEnv* e)
    : TScmFunc(type, 0, 0), name(n), env(e), params(p), body(b) {
    // A list whose head is null stands for no parameters. Otherwise each pair counts as one
    // required argument, and a max of -1 means no upper limit: (a b) gives 2 and 2, (a b . c)
    // gives 2 and -1, and a lone symbol gives 0 and -1.
    if (params && params->type == SCM_PAIR && !static_cast<TScmPair*>(params)->car) params = nullptr;
    for (TScmBase* q = params; q;) {
        if (q->type == SCM_PAIR) {
            ++min;
            ++max;
            q = static_cast<TScmPair*>(q)->cdr;
        } else {
            // A rest parameter; any other value fails when the lambda is called.
            if (q->type == SCM_SYMBOL) max = -1;
            break;
        }
    }
}

void TScmLambda::mark() {
    if (marked == TGC::getInstance()->markValue) return;
    TGCItem::mark();
    markRef(name);
    markRef(env);
    markRef(params);
    markRef(body);
}

void TScmLambda::apply(TScmCore* core, TScmEnv* e, TScmBase* args) {
    eval(args);
    core->pushProgram(finishRunStep, e, this);
    core->pushResult(nullptr);
    if (args) core->pushProgram(evalListStep, e, args);
}

void TScmLambda::finishRun(TScmCore* core, TScmEnv* e, TScmBase* args) {
    eval(args);
    TScmEnv* frame;
    // A tail call reuses the caller's frame and pushes no second marker. Overwriting the
    // parameters there is possible because the arguments have all been evaluated already. Any
    // other call gets a frame whose parent is the defining environment, not the caller's, and a
    // marker that is reached once the body pushed above it is done.
    if (core->isTailCall(this)) {
        frame = e;
    } else {
        frame = new TScmEnv(env);
        core->pushProgram(frameMarkerStep, nullptr, this);
    }
    TScmBase* p = params;
    while (p && p != scmNull) {
        if (p->type == SCM_PAIR) {
            auto* pair = static_cast<TScmPair*>(p);
            frame->define(pair->car, car(args));
            p = pair->cdr;
            args = cdr(args);
        } else if (p->type == SCM_SYMBOL) {
            // For (a . b), the arguments 1 2 3 bind b to (2 3), and a single argument binds it to
            // the empty list.
            frame->define(p, args ? args : scmNull);
            break;
        } else {
            ko::raiseError("TScmLambda::finishRun -> wrong type(%s) as variable", p->toString().c_str());
        }
    }
    core->pushResult(scmVoid);
    core->pushProgram(sequenceStep, frame, body);
}

// Spares building an argument list for up to eight values. On false nothing has been taken from
// the stack, so the caller can still go through finishRun.
bool TScmLambda::finishRunFromResults(TScmCore* core, TScmEnv* e) {
    constexpr int kMost = 8;
    TScmBase* values[kMost];
    const int count = core->popValues(values, kMost);
    // no marker (the stack runs empty) or many values: the list path
    if (count < 0) return false;
    finishRunFromValues(core, e, values, count);
    return true;
}

void TScmLambda::finishRunFromValues(TScmCore* core, TScmEnv* e, TScmBase* const* values, int count) {
    const size_t n = size_t(count);

    // Does the count check here because there is no argument list to check; the binding below has
    // to match finishRun.
    if (int32_t(n) < min || (max >= 0 && int32_t(n) > max))
        ko::raiseError("TScmFunc::eval wrong count args min:%d max:%d count:%d", min, max, int(n));
    TScmEnv* frame;
    if (core->isTailCall(this)) {
        frame = e;
    } else {
        frame = new TScmEnv(env);
        core->pushProgram(frameMarkerStep, nullptr, this);
    }
    size_t next = 0;
    TScmBase* p = params;
    while (p && p != scmNull) {
        if (p->type == SCM_PAIR) {
            auto* pair = static_cast<TScmPair*>(p);
            frame->define(pair->car, next < n ? values[next] : nullptr);
            if (next < n) ++next;
            p = pair->cdr;
        } else if (p->type == SCM_SYMBOL) {
            TScmBase* rest = nullptr;
            // Built from the back, as cons adds at the front: with values 1 2 3 and next at 1, it
            // makes (3), then (2 3).
            for (size_t i = n; i > next; --i) rest = cons(values[i - 1], rest);
            frame->define(p, rest ? rest : scmNull);
            break;
        } else {
            ko::raiseError("TScmLambda::finishRun -> wrong type(%s) as variable", p->toString().c_str());
        }
    }
    core->pushResult(scmVoid);
    core->pushProgram(sequenceStep, frame, body);
}

// A lambda named f prints as <procedure:f>, one without a name as <procedure>.
static std::string procText(const char* kind, const TScmBase* name) {
    std::string out = kind;
    if (name) {
        out += ':';
        out += name->toString();
    }
    out += '>';
    return out;
}

std::string TScmLambda::toString() const { return procText("<procedure", name); }

void TScmMacro::apply(TScmCore* core, TScmEnv* e, TScmBase* args) {
    eval(args);
    // The arguments are pushed above the marker unevaluated, so the parameters are bound to source
    // expressions. expandStep lies beneath finishRunStep and is reached with the body's value, in
    // the environment of the macro's caller.
    core->pushProgram(expandStep, e, this);
    core->pushResult(nullptr);
    for (TScmBase* a = args; a;) core->pushResult(popArg(a));
    core->pushProgram(finishRunStep, e, this);
}

std::string TScmMacro::toString() const { return procText("<macro", name); }

}  // namespace scm
