#include "scheme/program.h"

#include "base/logger.h"

namespace scm {

void TScmProgram::finishRun(TScmCore* core, TScmEnv* env, TScmBase*) {
    TScmBase* datum = parser.read(reader);
    if (datum == scmEof) return;
    if (!datum) ko::raiseError("Unexpected close bracket");
    core->popResult();
    core->pushProgram(runSelfStep, env, this);
    core->pushProgram(evalStep, env, datum);
}

}  // namespace scm
