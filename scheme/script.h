// The interpreter as the rest of the program sees it: the global environment,
// the modules, registration of primitives and syntax forms, and the run loop
// that steps every evaluation core until all are done.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "scheme/func.h"

namespace scm {

class TScmScript;

// A group of procedures installed together.
class TBindList : public virtual ko::TBase {
public:
    virtual void install(TScmScript* script) = 0;
    ~TBindList() override = default;
};

// "load", "use" and "eval-file", with the folders they search.
class TLibModule : public TBindList {
public:
    void install(TScmScript* script) override;
    void addPath(const std::string& folder);

    std::vector<std::string> folders;
};

class TScmScript : public virtual ko::TBase {
public:
    TScmScript();
    ~TScmScript() override;

    // `fast`: the same procedure over an array of values (see TScmPrimitive).
    void addPrimitive(const std::string& name, TScmCallback callback, void* userData, int min, int max, bool sync,
                      TScmFastCallback fast = nullptr);
    void addSyntax(const std::string& name, TScmSyntaxCallback callback, TBindList* module, int min, int max);
    void addModule(TBindList* module, bool keep);
    // Runs the text to its end; the value of its last expression, or "void"
    // when stopped.
    TScmBase* eval(const std::string& text);
    void terminate() { stop = true; }

    TScmEnv* env;
    std::vector<TBindList*> modules;
    // Written by another thread while a run polls it once per pass.
    std::atomic<bool> stop{false};
    TLibModule* lib;

    // Least item growth since the last collection that makes the run loop
    // collect; after a costlier marking the growth allowed is that cost.
    static constexpr int64_t kCollectGrowth = 1000;

private:
    // Item count after the last collection: the growth is counted across
    // runs, so that many short runs do not heap up their garbage.
    int64_t m_collectedAt = 0;
};

}  // namespace scm
