#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"

namespace scm {

namespace {

[[noreturn]] void contractSymbol(TScmBase* value) {
    ko::raiseError("contract vioaltion, expected symbol? given: %s", value ? value->toString().c_str() : "null");
}

TScmBase* bindingName(TScmBase* binding) { return car(binding); }
TScmBase* bindingValue(TScmBase* binding) { return cadr(binding); }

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
    core->pushProgram(ifStep, env, cdr(args));
    core->pushProgram(evalStep, env, car(args));
}

void letForm(TBindList*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmBase* first = car(args);
    if (first && first->type == SCM_PAIR) {
        TScmLambda* lambda = new TScmLambda(nullptr, mapList(bindingName, first), cdr(args), env);
        core->pushProgram(finishRunStep, env, lambda);
        core->pushResult(nullptr);
        core->pushProgram(evalListStep, env, mapList(bindingValue, first));
    } else if (first && first->type == SCM_SYMBOL) {
        TScmBase* bindings = cadr(args);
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

const TSyntaxEntry kSyntax[] = {
    {"define", defineForm, 2, -1},
    {"lambda", lambdaForm, 2, -1},
    {"if", ifForm, 2, 3},
    {"let", letForm, 2, -1},
};

}  // namespace

void defineStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* value = core->popResult();
    core->pushResult(env->define(arg, value));
}

void ifStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmBase* test = core->popResult();
    if (asBool(test)->value) {
        core->pushProgram(evalStep, env, car(arg));
    } else if (TScmBase* rest = cdr(arg)) {
        core->pushProgram(evalStep, env, car(rest));
    } else {
        core->pushResult(scmVoid);
    }
}

void TSyntaxModule::install(TScmScript* script) { installTable(script, this, kSyntax, std::size(kSyntax)); }

}  // namespace scm
