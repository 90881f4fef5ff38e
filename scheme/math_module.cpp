#include "base/logger.h"
#include "scheme/modules.h"

namespace scm {

namespace {

using ArithOp = void (IArithmetic::*)(TScmBase*);

// The accumulator is a copy of the first argument, so the arguments
// themselves never change.
void fold(TScmCore* core, TScmBase* args, ArithOp op, double empty, bool invertSingle) {
    if (!args) {
        core->pushResult(new TScmNumber(empty));
        return;
    }
    TScmBase* first = popArg(args);
    TScmBase* acc = first->type == SCM_NUMBER ? new TScmNumber(static_cast<TScmNumber*>(first)->value)
                                              : cloneValue(first);
    IArithmetic* a = asArithmetic(acc);
    if (!args && invertSingle) {
        (a->*op)(nullptr);
    } else {
        while (args) (a->*op)(popArg(args));
    }
    core->pushResult(acc);
}

void addPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { fold(core, args, &IArithmetic::add, 0, false); }
void subPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    if (args && !cdr(args)) return fold(core, args, &IArithmetic::mul, 0, true);
    fold(core, args, &IArithmetic::sub, 0, false);
}
void mulPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { fold(core, args, &IArithmetic::mul, 1, false); }
void divPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { fold(core, args, &IArithmetic::div, 0, true); }

const TPrimitiveEntry kMath[] = {
    {"+", addPrim, -1, -1},
    {"-", subPrim, 1, -1},
    {"*", mulPrim, -1, -1},
    {"/", divPrim, 1, -1},
};

}  // namespace

void TMathModule::install(TScmScript* script) { installTable(script, this, kMath, std::size(kMath)); }

}  // namespace scm
