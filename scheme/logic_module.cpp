#include "base/logger.h"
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

const TPrimitiveEntry kLogic[] = {
    {">", greaterPrim, 2, 2},
    {"<", lessPrim, 2, 2},
    {"=", equalPrim, 2, 2},
    {">=", greaterEqualPrim, 2, 2},
    {"<=", lessEqualPrim, 2, 2},
    {"!=", notEqualPrim, 2, 2},
};

}  // namespace

void equalPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* a = popArg(args);
    TScmBase* b = popArg(args);
    core->pushResult(scmBool(isEqual(a, b)));
}

void TLogicModule::install(TScmScript* script) { installTable(script, this, kLogic, std::size(kLogic)); }

}  // namespace scm
