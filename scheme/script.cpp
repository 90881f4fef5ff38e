#include "scheme/script.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "base/logger.h"
#include "base/platform.h"
#include "base/stream.h"
#include "scheme/env.h"
#include "scheme/modules.h"
#include "scheme/program.h"

namespace scm {

void installTable(TScmScript* script, TBindList* module, const TPrimitiveEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i)
        script->addPrimitive(entries[i].name, entries[i].callback, module, entries[i].min, entries[i].max, false,
                             entries[i].fast);
}

void installTable(TScmScript* script, TBindList* module, const TSyntaxEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i)
        script->addSyntax(entries[i].name, entries[i].callback, module, entries[i].min, entries[i].max);
}

// ---- facade -----------------------------------------------------------------

TScmScript::TScmScript() {
    initialize();
    TGC* gc = TGC::getInstance();
    env = new TScmEnv();
    SCM* scm = new SCM();
    gc->addRoot(scm);
    gc->addRoot(env);
    env->define("null", scmNull);
    env->define("eof", scmEof);
    env->define("void", scmVoid);
    // Built-in modules in their order of installation (pair, math, logic,
    // primitives, syntax, macro, string, buffer, port, time, thermoregulator,
    // task, vector, float matrix); a later module's name replaces the same
    // name of an earlier one.
    addModule(new TPairModule(), true);
    addModule(new TMathModule(), true);
    addModule(new TLogicModule(), true);
    addModule(new TPrimitModule(), true);
    addModule(new TSyntaxModule(), true);
    addModule(new TMacroModule(), true);
    addModule(new TStringModule(), true);
    addModule(new TBufferModule(), true);
    addModule(new TPortModule(), true);
    addModule(new TTimeModule(), true);
    addModule(new TThermoModule(), true);
    addModule(new TTaskModule(), true);
    addModule(new TVectorModule(), true);
    addModule(new TFMatrixModule(), true);
    lib = new TLibModule();
    lib->addPath(ko::joinPath(ko::programDir(), "Scripts"));
    lib->addPath(ko::joinPath(ko::programDir(), "scripts"));
    addModule(lib, true);
    m_collectedAt = gc->count();
}

TScmScript::~TScmScript() {
    for (TBindList* m : modules) delete m;
    modules.clear();
}

void TScmScript::addPrimitive(const std::string& name, TScmCallback callback, void* userData, int min, int max,
                              bool sync, TScmFastCallback fast) {
    auto* primitive = new TScmPrimitive(name, callback, userData, min, max, sync);
    primitive->fast = fast;
    env->define(name, primitive);
}

void TScmScript::addSyntax(const std::string& name, TScmSyntaxCallback callback, TBindList* module, int min,
                           int max) {
    env->define(name, new TScmSyntax(name, callback, module, min, max));
}

void TScmScript::addModule(TBindList* module, bool keep) {
    module->install(this);
    if (keep) modules.push_back(module);
}

namespace {

class RootGuard {
public:
    explicit RootGuard(TGCItem* item) : m_item(item) { TGC::getInstance()->addRoot(item); }
    ~RootGuard() { TGC::getInstance()->removeRoot(m_item); }
    RootGuard(const RootGuard&) = delete;
    RootGuard& operator=(const RootGuard&) = delete;

private:
    TGCItem* m_item;
};

// Unfinished cores are roots while the collector runs: a task that nothing
// refers to any more still has work to do. A core that is a root already (a
// run's own core) stays one afterwards.
void collectKeepingTasks(TGC* gc) {
    std::vector<TScmCore*> running;
    types::array<TScmCore*>& cores = coreList();
    for (int32_t i = 0; i < cores.count(); ++i)
        if (!cores[i]->isDone() && !gc->isRoot(cores[i])) running.push_back(cores[i]);
    for (TScmCore* c : running) gc->addRoot(c);
    try {
        gc->collect();
    } catch (...) {
        for (TScmCore* c : running) gc->removeRoot(c);
        throw;
    }
    for (TScmCore* c : running) gc->removeRoot(c);
}

// The milliseconds of the monotonic clock at which the earliest sleeping
// core wakes when every core with work only sleeps, else a negative value.
// The clock is not read here: most passes have a core with other work, and
// only a pass where all sleep needs the time.
double earliestWake() {
    double earliest = -1;
    types::array<TScmCore*>& cores = coreList();
    for (int32_t i = 0; i < cores.count(); ++i) {
        const TScmStack<SCM_PROG>& prog = cores[i]->program;
        if (prog.empty()) continue;
        if (prog.size() < 2 || prog.back().callback != yieldStep) return -1;
        const SCM_PROG& below = prog[prog.size() - 2];
        auto* sleep = below.callback == runSelfStep ? dynamic_cast<TScmSleep*>(below.arg) : nullptr;
        if (!sleep) return -1;
        if (earliest < 0 || sleep->wakeTime < earliest) earliest = sleep->wakeTime;
    }
    return earliest;
}

// Tasks still running when a run ends (by its end, a stop or an error) end
// with it, so that the next run does not step them.
class TaskEnd {
public:
    TaskEnd() {
        types::array<TScmCore*>& cores = coreList();
        for (int32_t i = 0; i < cores.count(); ++i) m_before.insert(cores[i]);
    }
    // The run's cores leave the list (ended, they are never stepped again;
    // the collector frees them once nothing refers to them), so that the
    // list does not grow with every run and a later run's core stays alone.
    ~TaskEnd() {
        types::array<TScmCore*>& cores = coreList();
        for (int32_t i = cores.count() - 1; i >= 0; --i) {
            if (m_before.count(cores[i])) continue;
            cores[i]->program.clear();
            cores.remove(i);
        }
    }
    TaskEnd(const TaskEnd&) = delete;
    TaskEnd& operator=(const TaskEnd&) = delete;

private:
    std::set<TScmCore*> m_before;
};

// Longest idle wait, so that a stop is seen soon while every core sleeps.
constexpr double kIdleSliceMs = 20;

// Most steps a core alone takes in one pass of the run loop.
constexpr int kStepsAlone = 256;

}  // namespace

TScmBase* TScmScript::eval(const std::string& text) {
    TaskEnd taskEnd;
    TScmCore* core = new TScmCore();
    TScmProgram* program = new TScmProgram(text);
    TScmEnv* runEnv = new TScmEnv(env);
    core->pushResult(scmVoid);
    core->pushProgram(runSelfStep, runEnv, program);

    TGC* gc = TGC::getInstance();
    RootGuard root(core);
    stop = false;
    const TScmCore::TStopScope watched(stop);
    // another script's collection may have freed items since
    m_collectedAt = std::min(m_collectedAt, gc->count());
    bool progress = true;
    while (!stop && progress) {
        // The allowed growth follows the cost of the last marking, so that a
        // large live heap is not marked again after every thousand values.
        if (gc->count() - m_collectedAt > std::max(kCollectGrowth, gc->lastMarkWork())) {
            collectKeepingTasks(gc);
            m_collectedAt = gc->count();
        }
        progress = false;
        types::array<TScmCore*>& cores = coreList();
        for (int32_t i = 0; i < cores.count(); ++i) {
            TScmCore* c = cores[i];
            try {
                if (c->step()) {
                    progress = true;
                    // A core alone in the list takes a run of steps in one
                    // pass: the same steps in the same order as one per pass,
                    // without the checks between passes after every step.
                    // A yield (a sleep's wait) or a new core ends the run.
                    c->stepAlone(kStepsAlone - 1);
                }
            } catch (const Exception& e) {
                c->unwind();
                // a stop that reached a nested evaluation ends the run as a stop
                if (stop) break;
                throw Exception(c->traceText() + " " + e.Message);
            }
        }
        // While every core only waits for its wake time, the thread rests.
        if (progress && !stop) {
            const double wake = earliestWake();
            if (wake >= 0) {
                const double now = TScmSleep::now();
                if (wake > now)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double, std::milli>(std::min(wake - now, kIdleSliceMs)));
            }
        }
    }
    if (stop) return scmVoid;
    return core->popResult();
}

// ---- library module ---------------------------------------------------------

namespace {

void evalFile(TScmCore* core, TScmEnv* env, const std::string& path) {
    if (!ko::fileExists(path)) ko::raiseError("File %s not exist!", path.c_str());
    TScmProgram* program = new TScmProgram(ko::fileToString(path));
    core->pushResult(scmVoid);
    core->pushProgram(runSelfStep, env, program);
}

void evalFilePrim(void*, TScmCore* core, TScmEnv* env, TScmBase* args) {
    evalFile(core, env, ko::checkedCast<TScmString>(car(args))->text);
}

void loadPrim(void* data, TScmCore* core, TScmEnv* env, TScmBase* args) {
    auto* lib = static_cast<TLibModule*>(data);
    const std::string& name = ko::checkedCast<TScmString>(car(args))->text;
    for (auto it = lib->folders.rbegin(); it != lib->folders.rend(); ++it) {
        std::string path = ko::joinPath(*it, name);
        if (ko::fileExists(path)) return evalFile(core, env, path);
    }
    ko::raiseError("File %s not exist!", name.c_str());
}

void usePrim(void* data, TScmCore* core, TScmEnv* env, TScmBase* args) {
    auto* lib = static_cast<TLibModule*>(data);
    const std::string name = ko::checkedCast<TScmString>(car(args))->text + ".scm";
    for (const std::string& folder : lib->folders) {
        std::string path = ko::joinPath(folder, name);
        if (ko::fileExists(path)) return evalFile(core, env, path);
    }
    ko::raiseError("File %s not exist!", name.c_str());
}

}  // namespace

void TLibModule::install(TScmScript* script) {
    script->addPrimitive("load", loadPrim, this, 1, 1, false);
    script->addPrimitive("use", usePrim, this, 1, 1, false);
    script->addPrimitive("eval-file", evalFilePrim, this, 1, 1, false);
}

void TLibModule::addPath(const std::string& folder) {
    for (const std::string& f : folders)
        if (f == folder) return;
    folders.push_back(folder);
}

}  // namespace scm
