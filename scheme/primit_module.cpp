#include <cstdio>

#include "base/logger.h"
#include "scheme/modules.h"

namespace scm {

namespace {

void printPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    std::string line;
    while (args) {
        line += popArg(args)->toString();
        line += ' ';
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    core->pushResult(scmVoid);
}

void callccPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmCallWCC* k = new TScmCallWCC(core);
    TScmFunc* f = ko::checkedCast<TScmFunc>(car(args));
    f->finishRun(core, env, cons(k, nullptr));
}

const TPrimitiveEntry kPrimit[] = {
    {"print", printPrim, 1, -1},
    {"call/cc", callccPrim, 1, 1},
};

}  // namespace

void TPrimitModule::install(TScmScript* script) { installTable(script, this, kPrimit, std::size(kPrimit)); }

}  // namespace scm
