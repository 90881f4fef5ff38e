#include <set>

#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"

namespace scm {

namespace {

using Compare = bool (ILogic::*)(TScmBase*);

void compare(TScmCore* core, TScmBase* args, Compare op) {
    TScmBase* a = popArg(args);
    TScmBase* b = popArg(args);
    core->pushResult(scmBool((asLogic(a)->*op)(b)));
}

void greaterPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::greater); }
void lessPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::less); }
void greaterEqualPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::greaterEqual); }
void lessEqualPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::lessEqual); }
void notEqualPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::notEqual); }

template <int32_t Type>
void isType(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(v && v->type == Type));
}

void procedurePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(dynamic_cast<TScmFunc*>(car(args)) != nullptr));
}

// The constant "()" is the empty list; a walk that meets a pair again (a
// cycle) never reaches the list end, so the answer is #f.
void listPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    if (v == scmNull) return core->pushResult(scmTrue);
    std::set<TScmBase*> seen;
    while (v && v->type == SCM_PAIR) {
        if (!seen.insert(v).second) return core->pushResult(scmFalse);
        v = static_cast<TScmPair*>(v)->cdr;
    }
    core->pushResult(scmBool(v == nullptr));
}

void eofPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(scmBool(car(args) == scmEof)); }

void nullPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(!v || v == scmNull));
}

void zeroPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(asNumber(car(args))->value == 0));
}

using LogicOp = void (ILogic::*)(TScmBase*);

void logicFold(TScmCore* core, TScmBase* args, LogicOp op, bool empty) {
    if (!args) return core->pushResult(new TScmBool(empty));
    TScmBase* acc = ko::checkedCast<TScmBase>(popArg(args)->clone());
    ILogic* l = asLogic(acc);
    while (args) (l->*op)(popArg(args));
    core->pushResult(acc);
}

void andPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { logicFold(core, args, &ILogic::logicAnd, true); }
void orPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { logicFold(core, args, &ILogic::logicOr, false); }

void notPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    asLogic(car(args));
    TScmBase* copy = ko::checkedCast<TScmBase>(car(args)->clone());
    asLogic(copy)->logicNot();
    core->pushResult(copy);
}

void charNumericPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    char c = ko::checkedCast<TScmChar>(car(args))->ch;
    core->pushResult(scmBool(c >= '0' && c <= '9'));
}

void eqPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(car(args) == cadr(args)));
}

void eqvPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { compare(core, args, &ILogic::equal); }

const TPrimitiveEntry kLogic[] = {
    {"boolean?", isType<SCM_BOOL>, 1, 1},
    {"symbol?", isType<SCM_SYMBOL>, 1, 1},
    {"char?", isType<SCM_CHAR>, 1, 1},
    {"procedure?", procedurePrim, 1, 1},
    {"pair?", isType<SCM_PAIR>, 1, 1},
    {"number?", isType<SCM_NUMBER>, 1, 1},
    {"port?", isType<SCM_PORT>, 1, 1},
    {"environment?", isType<SCM_ENV>, 1, 1},
    {"list?", listPrim, 1, 1},
    {"eof-object?", eofPrim, 1, 1},
    {"null?", nullPrim, 1, 1},
    {"zero?", zeroPrim, 1, 1},
    {"core?", isType<SCM_CORE>, 1, 1},
    {">", greaterPrim, 2, 2},
    {"<", lessPrim, 2, 2},
    {"=", equalPrim, 2, 2},
    {">=", greaterEqualPrim, 2, 2},
    {"<=", lessEqualPrim, 2, 2},
    {"!=", notEqualPrim, 2, 2},
    {"and", andPrim, 0, -1},
    {"or", orPrim, 0, -1},
    {"not", notPrim, 1, 1},
    {"char-numeric?", charNumericPrim, 1, 1},
    {"eq?", eqPrim, 2, 2},
    {"eqv?", eqvPrim, 2, 2},
    {"equal?", equalPrim, 2, 2},
};

}  // namespace

void equalPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* a = popArg(args);
    TScmBase* b = popArg(args);
    core->pushResult(scmBool(isEqual(a, b)));
}

void TLogicModule::install(TScmScript* script) { installTable(script, this, kLogic, std::size(kLogic)); }

}  // namespace scm
