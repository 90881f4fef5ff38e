/*
 * The primitives that steer evaluation: eval, apply, map, call/cc and sleep, with a few simple
 * ones such as list and print. The simple ones push their result at once. The others may push
 * steps on the core's program stack and return, and the value appears when those steps have run.
 * The stack runs the last pushed step first, so what must happen later is pushed earlier.
 */
#include <chrono>
#include <cstdio>

#include "base/logger.h"
#include "scheme/env.h"
#include "scheme/modules.h"
#include "scheme/program.h"

namespace scm {

namespace {

void environmentPrim(void*, TScmCore* core, TScmEnv* env, TScmBase*) { core->pushResult(env); }

// Inside the core an empty argument list is a null pointer, while scripts see the empty list as
// scmNull, so null is turned into it here.
void listPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) { core->pushResult(args ? args : scmNull); }

void printPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    std::string line;
    while (args) {
        line += popArg(args)->toString();
        line += ' ';
    }
    line += '\n';
    // Written by length in one call, so a zero byte inside a text does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    core->pushResult(scmVoid);
}

void sleepPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    double ms = asNumber(car(args))->value;
    // The wake time is absolute: 50 at clock 1000 gives 1050. No result is pushed here; the sleep
    // pushes void once it is due, and other cores can step meanwhile.
    core->pushProgram(runSelfStep, env, new TScmSleep(TScmSleep::now() + ms));
}

// The environment is checked: any other value would be used as a frame.
void evalPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    TScmBase* datum = car(args);
    TScmEnv* target = ko::checkedCast<TScmEnv>(cadr(args));
    if (!datum) ko::raiseError("Unexpected close bracket");
    datum->eval(core, target);
}

// A special form or a self-driving object would leave no value, and a
// procedure called with the wrong number of arguments would read past them:
// both are refused before the call.
void applyPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    TScmFunc* f = ko::checkedCast<TScmFunc>(car(args));
    if (f->type == SCM_SYNTAX || dynamic_cast<TScmSelfDriven*>(f))
        ko::raiseError("apply: %s is no procedure", f->toString().c_str());
    TScmBase* list = cadr(args);
    // Argument lists end in a null pointer, so the script's empty list becomes one before the
    // call.
    if (list == scmNull) list = nullptr;
    if (list && list->type != SCM_PAIR) contractPair(list);
    // This overload only checks the argument count; finishRun makes the call.
    f->eval(list);
    f->finishRun(core, env, list);
}

void collectStep(TScmCore* core, TScmEnv*, TScmBase*) {
    // Takes the results down to the null marker that mapPrim pushed, which keeps values of an
    // enclosing call out of the list.
    TScmBase* list = core->popList();
    core->pushResult(list ? list : scmNull);
}

// One round of map. The argument is the procedure followed by the remaining lists; the round takes
// the first element of each and builds the same form from the rests. With lists (1 2) and (10 20),
// f gets 1 10, then 2 20, and no further round is pushed.
void mapStep(TScmCore* core, TScmEnv* env, TScmBase* arg) {
    TScmFunc* f = ko::checkedCast<TScmFunc>(car(arg));
    TScmBase* lists = cdr(arg);
    if (!lists) return;
    // A second marker, above the results so far, bounds the arguments of this one call; popList
    // below takes them off again.
    core->pushResult(nullptr);
    TScmPair* next = cons(f, nullptr);
    TScmPair* tail = next;
    while (lists) {
        TScmBase* list = popArg(lists);
        core->pushResult(car(list));
        if (TScmBase* rest = cdr(list)) tail = appendTail(tail, rest);
    }
    // Must be pushed before the call: the steps of f then lie on top and finish first, so the
    // results stack up in element order.
    if (next->cdr) core->pushProgram(mapStep, env, next);
    f->finishRun(core, env, core->popList());
}

void mapPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    // The table lets a lone procedure through with its minimum of 1, so the need for a list is
    // enforced here.
    if (!cdr(args)) ko::raiseError("TScmFunc::eval wrong count args min:%d max:%d count:%d", 2, -1, 1);
    // The cast is made for its check alone, before anything is pushed.
    ko::checkedCast<TScmFunc>(car(args));
    core->pushResult(nullptr);
    // Pushed below the first round, so it runs after all rounds are done.
    core->pushProgram(collectStep, env, nullptr);
    core->pushProgram(mapStep, env, args);
}

void callccPrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    // Made before any step of f is pushed, then handed to f as its single argument.
    TScmCallWCC* k = new TScmCallWCC(core);
    TScmFunc* f = ko::checkedCast<TScmFunc>(car(args));
    f->finishRun(core, env, cons(k, nullptr));
}

void tickCountPrim(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Kept to 32 bits, so the count starts again at 0 after 4294967296 ms, about 49.7 days; a
    // difference taken across that point comes out negative.
    core->pushResult(new TScmNumber(double(uint32_t(ms.count()))));
}

// Name, callback, least and greatest argument count, where -1 sets no upper limit.
const TPrimitiveEntry kPrimit[] = {
    {"the-environment", environmentPrim, 0, 0},
    {"list", listPrim, 0, -1},
    {"print", printPrim, 1, -1},
    {"sleep", sleepPrim, 1, 1},
    {"eval", evalPrim, 2, 2},
    {"apply", applyPrim, 2, 2},
    {"map", mapPrim, 1, -1},
    {"call/cc", callccPrim, 1, 1},
    {"tick-count", tickCountPrim, 0, 0},
};

}  // namespace

void TPrimitModule::install(TScmScript* script) { installTable(script, this, kPrimit, std::size(kPrimit)); }

}  // namespace scm
