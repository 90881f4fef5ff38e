/*
 * Runs the self-driving procedures in small turns: a finishRun with work left pushes itself again,
 * then the step that must run before its next turn.
 */
#include "scheme/program.h"

#include <chrono>

#include "base/datetime.h"
#include "base/logger.h"

namespace scm {

void TScmProgram::finishRun(TScmCore* core, TScmEnv* env, TScmBase*) {
    TScmBase* datum = parser.read(reader);
    if (datum == scmEof) return;
    if (!datum) ko::raiseError("Unexpected close bracket");
    // Drops the value of the previous datum, or the void pushed at the start, so that just the
    // last datum's value is left at the end of the text.
    core->popResult();
    core->pushProgram(runSelfStep, env, this);
    core->pushProgram(evalStep, env, datum);
}

double TScmSleep::now() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void TScmSleep::finishRun(TScmCore* core, TScmEnv* env, TScmBase*) {
    if (now() >= wakeTime) {
        core->pushResult(scmVoid);
        return;
    }
    // The yield lies on top, so other cores get their turn before the next poll.
    core->pushProgram(runSelfStep, env, this);
    core->pushProgram(yieldStep, env, nullptr);
}

void TScmWait::finishRun(TScmCore* core, TScmEnv* env, TScmBase*) {
    // Read before the notification, so time spent in the callback does not count until the next
    // poll.
    const bool due = ko::now() >= wakeTime;
    if (notification) notification(this);  // on every poll, the last one too
    if (due) {
        core->pushResult(scmVoid);
        return;
    }
    core->pushProgram(runSelfStep, env, this);
    core->pushProgram(yieldStep, env, nullptr);
}

}  // namespace scm
