/*
 * Lets scripts run evaluations side by side: a task is a further core with its own program,
 * stepped by the run loop, and the other procedures only ask whether it is done and read its
 * result.
 */
#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"

namespace scm {

namespace {

TScmCore* asCore(TScmBase* v) { return ko::checkedCast<TScmCore>(v); }

void taskRunPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmCore* task = new TScmCore();
    // The argument list itself is the expression, so (task-run f) evaluates (f), in a new frame
    // under env.
    task->pushProgram(evalStep, new TScmEnv(env), args);
    core->pushResult(task);
}

void joinStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmCore* task = asCore(car(arg));
    if (task->isDone()) {
        core->pushResult(task->peekResult());
        return;
    }
    // Puts itself back and returns; looping here would keep the run loop from stepping the task.
    core->pushProgram(joinStep, env, arg);
}

void taskJoinPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) { joinStep(core, env, args); }

void taskResultPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmCore* task = asCore(car(args));
    // An unfinished task gives scmVoid, which may also be a finished task's value.
    core->pushResult(task->isDone() ? task->peekResult() : scmVoid);
}

void isTaskPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* v = car(args);
    core->pushResult(scmBool(v && v->type == SCM_CORE));
}

void taskCompletedPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(scmBool(asCore(car(args))->isDone()));
}

const TPrimitiveEntry kTask[] = {
    {"task-run", taskRunPrim, 1, 1},
    {"task-join", taskJoinPrim, 1, 1},
    {"task-result", taskResultPrim, 1, 1},
    {"task?", isTaskPrim, 1, 1},
    {"task-completed?", taskCompletedPrim, 1, 1},
};

}  // namespace

void TTaskModule::install(TScmScript* script) { installTable(script, this, kTask, std::size(kTask)); }

}  // namespace scm
