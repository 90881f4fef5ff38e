// The self-driving procedure objects: the program runner, which reads and
// evaluates the top-level data of a text one by one, and the sleep and the
// wait, which re-push themselves until their wake time. They are made by code, never by a
// script expression, and evaluate, clone and mark as themselves alone.
#pragma once

#include <functional>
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

// A wait with a notification on every poll: the script manager's
// "system:wait-with-progress" makes one with its progress callback. The wake
// time is a date-time value (days); the notification may be empty.
class TScmWait : public TScmSelfDriven {
public:
    using TNotify = std::function<void(ko::TBase* wait)>;
    TScmWait(const std::string& text, double wake, TNotify notify)
        : message(text), wakeTime(wake), notification(std::move(notify)) {}

    void finishRun(TScmCore* core, TScmEnv* env, TScmBase* args) override;
    std::string toString() const override { return "<wait>"; }

    std::string message;
    double wakeTime;
    TNotify notification;
};

}  // namespace scm
