// Everything that can stand in operator position: primitives, syntax forms,
// continuations, lambdas and macros.
#pragma once

#include <string>

#include "scheme/core.h"

namespace scm {

class TBindList;

// (user data, core, environment, evaluated argument list; null when none).
using TScmCallback = void (*)(void* userData, TScmCore* core, TScmEnv* env, TScmBase* args);
// (user data, core, environment, the evaluated arguments in order, their
// count): a primitive's second form, called with the values as they lie on
// the result stack, so that no argument list is made.
using TScmFastCallback = void (*)(void* userData, TScmCore* core, TScmEnv* env, TScmBase* const* args, int count);
// (module, core, environment, unevaluated argument list).
using TScmSyntaxCallback = void (*)(TBindList* module, TScmCore* core, TScmEnv* env, TScmBase* args);

class TScmFunc : public TScmBase {
public:
    TScmFunc(int32_t type, int32_t mn, int32_t mx) : TScmBase(type), min(mn), max(mx) {}
    TScmFunc(const TScmFunc& o) : ko::TBase(), TScmBase(o), min(o.min), max(o.max) {}

    // Procedures evaluate to themselves.
    void eval(TScmCore* core, TScmEnv* env) override;
    // The argument-count check.
    void eval(TScmBase* args) {
        // counted here while the list is proper; any other takes the
        // checked count and its error
        int count = 0;
        for (TScmBase* l = args; l; ++count) {
            if (l->type != SCM_PAIR) {
                count = listLength(args);
                break;
            }
            l = static_cast<TScmPair*>(l)->cdr;
        }
        if (count < min || (max >= 0 && count > max)) wrongCount(count);
    }
    [[noreturn]] __attribute__((noinline, cold)) void wrongCount(int count) const;

    virtual void apply(TScmCore* core, TScmEnv* env, TScmBase* args) = 0;
    virtual void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) = 0;

    int32_t min;
    int32_t max;
};

// The three arguments of one primitive call run on the main thread.
class TScmSync : public virtual ko::TBase {
public:
    TScmSync(TScmCore* c, TScmEnv* e, TScmBase* a) : core(c), env(e), args(a) {}
    TScmCore* core;
    TScmEnv* env;
    TScmBase* args;
};

class TScmPrimitive : public TScmFunc {
public:
    TScmPrimitive(const std::string& n, TScmCallback cb, void* data, int32_t mn, int32_t mx, bool s)
        : TScmFunc(SCM_PRIMITIVE, mn, mx), name(n), callback(cb), userData(data), sync(s) {}

    void apply(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    void syncFinish(ko::TBase* arg);
    ko::TBase* clone() const override {
        auto* copy = new TScmPrimitive(name, callback, userData, min, max, sync);
        copy->fast = fast;
        return copy;
    }
    std::string toString() const override { return "<primitive: " + name + ">"; }

    std::string name;
    TScmCallback callback;
    void* userData;
    bool sync;
    // The same procedure over an array of values, or null; never used for
    // a primitive run on the main thread.
    TScmFastCallback fast = nullptr;
};

class TScmSyntax : public TScmFunc {
public:
    TScmSyntax(const std::string& n, TScmSyntaxCallback cb, TBindList* m, int32_t mn, int32_t mx)
        : TScmFunc(SCM_SYNTAX, mn, mx), name(n), callback(cb), module(m) {}

    void apply(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    void finishRun(TScmCore*, TScmEnv*, TScmBase*) override {}
    ko::TBase* clone() const override { return new TScmSyntax(name, callback, module, min, max); }
    std::string toString() const override { return "<syntax: " + name + ">"; }

    std::string name;
    TScmSyntaxCallback callback;
    TBindList* module;
};

class TScmCallWCC : public TScmFunc {
public:
    explicit TScmCallWCC(TScmCore* core);

    void mark() override;
    void apply(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    ko::TBase* clone() const override { return new TScmCallWCC(saved); }
    std::string toString() const override { return "<call/cc>"; }

    TScmCore* saved;
};

class TScmLambda : public TScmFunc {
public:
    TScmLambda(TScmBase* name, TScmBase* params, TScmBase* body, TScmEnv* env);

    void mark() override;
    void apply(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    // `finishRun` with the argument values taken from the result stack down
    // to their marker, as the list of them would give them, without making
    // that list; false (nothing taken) when the values do not fit it.
    bool finishRunFromResults(TScmCore* core, TScmEnv* env);
    // The same with the values taken already, in order.
    void finishRunFromValues(TScmCore* core, TScmEnv* env, TScmBase* const* values, int count);
    ko::TBase* clone() const override { return new TScmLambda(name, params, body, env); }
    std::string toString() const override;

    TScmBase* name;
    TScmEnv* env;
    TScmBase* params;
    TScmBase* body;

protected:
    TScmLambda(int32_t type, TScmBase* name, TScmBase* params, TScmBase* body, TScmEnv* env);
};

class TScmMacro : public TScmLambda {
public:
    TScmMacro(TScmBase* name, TScmBase* params, TScmBase* body, TScmEnv* env)
        : TScmLambda(SCM_MACRO, name, params, body, env) {}

    void apply(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    ko::TBase* clone() const override { return new TScmMacro(name, params, body, env); }
    std::string toString() const override;
};

}  // namespace scm
