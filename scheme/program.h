// The self-driving procedure objects: the program runner, which reads and
// evaluates the top-level data of a text one by one, and the sleep, which
// re-pushes itself until its wake time. They are made by code, never by a
// script expression, and evaluate, clone and mark as themselves alone.
#pragma once

#include <string>

#include "scheme/func.h"
#include "scheme/reader.h"

namespace scm {

class TScmSelfDriven : public TScmFunc {
public:
    TScmSelfDriven() : TScmFunc(SCM_PRIMITIVE, 0, -1) {}
    void apply(TScmCore*, TScmEnv*, TScmBase*) override {}
    ko::TBase* clone() const override { return const_cast<TScmSelfDriven*>(this); }
};

class TScmProgram : public TScmSelfDriven {
public:
    explicit TScmProgram(const std::string& text) : reader(text) {}

    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    std::string toString() const override { return "<program>"; }

    TStringReader reader;
    TScmParser parser;
};

// Waits on the monotonic clock, so a change of the wall clock neither cuts a
// sleep short nor stretches it.
class TScmSleep : public TScmSelfDriven {
public:
    explicit TScmSleep(double wake) : wakeTime(wake) {}

    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    std::string toString() const override { return "<sleep>"; }

    // Milliseconds of the monotonic clock.
    static double now();

    double wakeTime;
};

}  // namespace scm
