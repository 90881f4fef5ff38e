/*
 * Implements the syntax forms, which receive their operands unevaluated along with the environment
 * of the call. Most forms compute little themselves: they push steps on the core's program and
 * values on its results, and the run loop carries on from there. The step pushed last runs first,
 * so a form pushes the step that uses a value before the one that produces it. Quasiquote differs
 * in that it evaluates the unquoted parts at once, inside the call.
 */
#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"

namespace scm {

namespace {

[[noreturn]] void contractSymbol(TScmBase* value) {
    // "vioaltion": scripts and remote clients match the words as they have always been written
    ko::raiseError("contract vioaltion, expected symbol? given: %s", value ? value->toString().c_str() : "null");
}

TScmBase* bindingName(TScmBase* binding) { return car(binding); }
TScmBase* bindingValue(TScmBase* binding) { return cadr(binding); }

// Accepts (define (f x) body) and (define x expr). Both end in defineStep, which expects the value
// on top of the results: the lambda is ready and is pushed directly, while expr needs an evalStep
// above defineStep.
void defineForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* head = car(args);
    if (head && head->type == SCM_PAIR) {
        TScmBase* name = car(head);
        core->pushProgram(defineStep, env, name);
        core->pushResult(new TScmLambda(name, cdr(head), cdr(args), env));
    } else if (head && head->type == SCM_SYMBOL) {
        core->pushProgram(defineStep, env, head);
        core->pushProgram(evalStep, env, cadr(args));
    } else {
        contractSymbol(head);
    }
}

void lambdaForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    core->pushResult(new TScmLambda(nullptr, car(args), cdr(args), env));
}

void ifForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    // ifStep keeps both branches unevaluated until the test has left its result, so only the
    // chosen one runs.
    core->pushProgram(ifStep, env, cdr(args));
    pushEval(core, env, car(args));
}

void letForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* first = car(args);
    if (first && first->type == SCM_PAIR) {
        // A let is run as a call of an unnamed lambda: (let ((a 1) (b 2)) (+ a b)) has the
        // parameters (a b) and the values (1 2). The values are evaluated in env, so none of them
        // sees the new names.
        TScmLambda* lambda = new TScmLambda(nullptr, mapList(bindingName, first), cdr(args), env);
        core->pushProgram(finishRunStep, env, lambda);
        core->pushResult(nullptr);
        core->pushProgram(evalListStep, env, mapList(bindingValue, first));
    } else if (first && first->type == SCM_SYMBOL) {
        TScmBase* bindings = cadr(args);
        // In a named let the loop name lives in a frame of its own. The lambda closes over that
        // frame and can call itself, while env gains no binding and the starting values, evaluated
        // in env, do not see the name.
        TScmEnv* frame = new TScmEnv(env);
        TScmLambda* lambda = new TScmLambda(first, mapList(bindingName, bindings), cddr(args), frame);
        frame->define(first, lambda);
        TScmBase* values = mapList(bindingValue, bindings);
        core->pushProgram(finishRunStep, env, lambda);
        core->pushResult(nullptr);
        core->pushProgram(evalListStep, env, values);
    } else {
        throw Exception("bad syntax in let");
    }
}

void quoteForm(TBindList*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(car(args)); }

void beginForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    core->pushResult(scmVoid);
    core->pushProgram(sequenceStep, env, args);
}

void setForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* name = car(args);
    // Checked before the value is evaluated, so a bad name fails without the expression's side
    // effects.
    if (!name || name->type != SCM_SYMBOL) contractSymbol(name);
    core->pushProgram(setStep, env, name);
    core->pushProgram(evalStep, env, cadr(args));
}

void letStarForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* bindings = car(args);
    if (!bindings || bindings->type != SCM_PAIR) ko::raiseError("bad syntax int let*");
    TScmLambda* lambda = new TScmLambda(nullptr, mapList(bindingName, bindings), cdr(args), env);
    core->pushProgram(finishRunStep, env, lambda);
    core->pushResult(nullptr);
    // Takes the whole bindings, not just the values as in letForm, since a value may use the names
    // before it: in ((a 1) (b (+ a 1))) b becomes 2.
    core->pushProgram(letStarStep, env, bindings);
}

void letrecForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* bindings = car(args);
    if (!bindings || bindings->type != SCM_PAIR) ko::raiseError("bad syntax int letrec");
    TScmLambda* lambda = new TScmLambda(nullptr, mapList(bindingName, bindings), cdr(args), env);
    core->pushProgram(finishRunStep, env, lambda);
    core->pushResult(nullptr);
    core->pushProgram(letrecStep, new TScmEnv(env), bindings);
}

// Compares addresses, so only the shared symbol objects count as marks, not another symbol with
// the same text.
bool isUnquote(TScmBase* value) { return value == scmUnquote || value == scmUnquoteSplicing; }

// A spliced list is copied before the rest is joined to it, so the list the
// unquoted expression returned (perhaps a quoted constant) stays as it was.
TScmBase* copySpine(TScmBase* list) {
    if (!list || list->type != SCM_PAIR) return list;
    TScmPair* head = cons(static_cast<TScmPair*>(list)->car, nullptr);
    TScmPair* tail = head;
    TScmBase* rest = static_cast<TScmPair*>(list)->cdr;
    // The limit turns a circular list into an error; otherwise the copy would grow until memory
    // ran out.
    int count = 0;
    while (rest && rest->type == SCM_PAIR) {
        if (++count > 10000000) ko::raiseError("contract violation expected: list given: %s", "cycle");
        tail = appendTail(tail, static_cast<TScmPair*>(rest)->car);
        rest = static_cast<TScmPair*>(rest)->cdr;
    }
    tail->cdr = rest;
    return head;
}

// Rebuilds the template by recursion on car and cdr, so depth grows along a list as well as into
// it, and a long template can reach kMaxNesting too. In `(1 ,@(list 3 4) 5) the splice yields a =
// (3 4) and b = (5), joined to (3 4 5).
TScmBase* expand(TScmEnv* env, TScmBase* datum, int depth) {
    if (!datum) return nullptr;
    if (depth > kMaxNesting) raiseTooDeep();
    ko::Logger log("syntax");
    log.info("%s", datum->toString().c_str());
    if (datum->type != SCM_PAIR) return datum;
    TScmPair* p = static_cast<TScmPair*>(datum);
    // Tested on tails as well, because `(1 . ,x) is the same structure as (1 unquote x).
    if (isUnquote(p->car)) {
        TScmBase* expr = cadr(datum);
        log.info("%s", expr ? expr->toString().c_str() : "null");
        // A core of its own runs the expression to its end here, leaving the stacks of the calling
        // core alone.
        TScmCore temp;
        return temp.eval(env, expr);
    }
    TScmBase* a = expand(env, p->car, depth + 1);
    TScmBase* b = expand(env, p->cdr, depth + 1);
    bool spliced = p->car && p->car->type == SCM_PAIR && static_cast<TScmPair*>(p->car)->car == scmUnquoteSplicing;
    if (spliced) {
        if (b && (!a || a->type != SCM_PAIR))
            throw ko::PersistException("contract violation expected: list given: %s",
                                       a ? a->toString().c_str() : "null");
        // With nothing after it the spliced value becomes the tail uncopied, so the result shares
        // its pairs, and a value that is no list gives a dotted pair.
        if (!b) return a;
        a = copySpine(a);
        setTail(a, b);
        return a;
    }
    return cons(a, b);
}

void quasiquoteForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    core->pushResult(expand(env, car(args), 0));
}

void boundForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmSymbol* name = ko::checkedCast<TScmSymbol>(car(args));
    core->pushResult(scmBool(env->isBound(name->name)));
}

const TSyntaxEntry kSyntax[] = {
    {"quote", quoteForm, 1, 1},
    {"define", defineForm, 2, -1},
    {"lambda", lambdaForm, 2, -1},
    {"if", ifForm, 2, 3},
    {"begin", beginForm, 1, -1},
    {"set!", setForm, 2, 2},
    {"let", letForm, 2, -1},
    {"let*", letStarForm, 2, -1},
    {"letrec", letrecForm, 2, -1},
    {"quasiquote", quasiquoteForm, 1, 1},
    {"bound?", boundForm, 1, 1},
};

void macroForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    core->pushResult(new TScmMacro(nullptr, car(args), cdr(args), env));
}

void defineMacroForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* head = car(args);
    if (!head || head->type != SCM_PAIR) contractSymbol(head);
    TScmBase* name = car(head);
    core->pushProgram(defineStep, env, name);
    core->pushResult(new TScmMacro(name, cdr(head), cdr(args), env));
}

const TSyntaxEntry kMacro[] = {
    {"macro", macroForm, 2, -1},
    {"define-macro", defineMacroForm, 2, -1},
};

}  // namespace

void TMacroModule::install(TScmScript* script) { installTable(script, this, kMacro, std::size(kMacro)); }

void defineStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* value = core->popResult();
    core->pushResult(env->define(arg, value));
}

// The result is what env->set returns, the value held before: after (define x 1), (set! x 2) gives
// 1.
void setStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* value = core->popResult();
    core->pushResult(env->set(arg, value));
}

void ifStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* test = core->popResult();
    // The test must be a boolean; a number such as 0 is an error, not a truth value. Without an
    // else branch cdr(arg) is null, so (if #f 1) gives scmVoid.
    if (asBool(test)->value) {
        pushEval(core, env, car(arg));
    } else if (TScmBase* rest = cdr(arg)) {
        pushEval(core, env, car(rest));
    } else {
        core->pushResult(scmVoid);
    }
}

void TSyntaxModule::install(TScmScript* script) { installTable(script, this, kSyntax, std::size(kSyntax)); }

}  // namespace scm
