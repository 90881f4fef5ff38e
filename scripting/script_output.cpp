// The script manager's output builtins, the wait with a countdown, and the
// hand-over of error and progress texts to the main thread.
#include <cmath>
#include <cstdio>

#include "base/sync.h"
#include "base/error_show.h"
#include "scheme/env.h"
#include "scheme/program.h"
#include "scripting/script_manager.h"

namespace verdilux {

namespace {

ko::Logger& outputLog() {
    static ko::Logger logger("TScriptManager");
    return logger;
}

// Fewest milliseconds between two progress texts, so that the main thread
// is not flooded while the script's thread polls the wait.
constexpr double kProgressGapMs = 250;
constexpr double kMsPerDay = 86400000.0;

// The wait of "system:wait-with-progress" on the manager's clock. Every
// poll reads the clock once: the tick sees the same time that decides
// whether the wait is over.
class TProgressWait : public scm::TScmWait {
public:
    TProgressWait(const std::string& text, double wake, TNotify notify, TScriptManager::TClock clock)
        : TScmWait(text, wake, std::move(notify)), m_clock(std::move(clock)) {}

    void finishRun(scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase*) override {
        polled = m_clock();
        const bool due = polled >= wakeTime;
        if (notification) notification(this);  // on every poll, the last one too
        if (due) {
            core->pushResult(scm::scmVoid);
            return;
        }
        // behind an empty step, so the run loop serves the other cores and
        // the stop flag meanwhile
        core->pushProgram(scm::runSelfStep, env, this);
        core->pushProgram(scm::yieldStep, env, nullptr);
    }

    // The time of the current poll.
    ko::TDateTime polled = 0;

private:
    TScriptManager::TClock m_clock;
};

// Each argument's text form followed by a blank.
std::string argumentText(scm::TScmBase* args) {
    std::string text;
    for (scm::TScmBase* list = args; list; list = scm::cdr(list)) {
        scm::TScmBase* value = scm::car(list);
        text += value ? value->toString() : std::string();
        text += ' ';
    }
    return text;
}

}  // namespace

// A span of days as the time of day " h:nn:ss" (hours without a leading
// zero): only the part below a day shows. Formatted here, not through a
// process-wide time format, as the script's thread formats it.
std::string formatRemaining(ko::TDateTime days) {
    double ms = std::round((days - std::floor(days)) * kMsPerDay);
    // a script may wait an infinite time or none that is a number: no part
    // below a day then
    if (!(ms >= 0 && ms < kMsPerDay)) ms = 0;
    const auto whole = static_cast<long long>(ms) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, " %lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

void TScriptManager::builtinDisplay(void* self, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    static_cast<TScriptManager*>(self)->writeConsole(argumentText(args) + "\r\n");
    core->pushResult(scm::scmVoid);
}

void TScriptManager::builtinPrint(void* self, scm::TScmCore* core, scm::TScmEnv*, scm::TScmBase* args) {
    static_cast<TScriptManager*>(self)->writeConsole(argumentText(args));
    core->pushResult(scm::scmVoid);
}

void TScriptManager::builtinWaitWithProgress(void* self, scm::TScmCore* core, scm::TScmEnv* env, scm::TScmBase* args) {
    auto* manager = static_cast<TScriptManager*>(self);
    const std::string& text = ko::checkedCast<scm::TScmString>(scm::car(args))->text;
    const double seconds = ko::checkedCast<scm::TScmNumber>(scm::cadr(args))->value;
    TClock clock = manager->m_clock ? manager->m_clock : TClock([] { return ko::now(); });
    const ko::TDateTime end = clock() + seconds / 86400.0;
    // the wait pushes the void value once it is over: the value of the call
    core->pushProgram(scm::runSelfStep, env,
                      new TProgressWait(text, end, [manager](ko::TBase* wait) { manager->waitProgress(wait); },
                                        std::move(clock)));
}

void TScriptManager::waitProgress(ko::TBase* sender) {
    const TProgressWait* wait = ko::checkedCast<TProgressWait>(sender);
    const ko::TDateTime now = wait->polled;
    if (m_lastTick < 0) m_lastTick = now;
    // the poll that ends the wait clears the countdown
    if (now >= wait->wakeTime) {
        sendProgress(std::string());
        return;
    }
    if (std::floor((now - m_lastTick) * kMsPerDay + 1e-6) < kProgressGapMs) return;
    m_lastTick = now;
    sendProgress(wait->message + formatRemaining(wait->wakeTime - now));
}

void TScriptManager::sendProgress(const std::string& text) {
    TProgress progress(text);
    try {
        ko::syncExecute(&progress, [this](ko::TBase* sender) { raiseProgress(sender); });
    } catch (const Exception& e) {
        outputLog().error("%s", e.Message.c_str());
    }
}

void TScriptManager::raiseProgress(ko::TBase* sender) {
    const std::string text = ko::checkedCast<TProgress>(sender)->text;
    const TPass pass(*this);
    for (size_t i = 0; i < callbacks.size(); ++i) {
        TScriptCallback* c = callbacks[i];
        if (!c || !c->onProgress) continue;
        try {
            c->onProgress(text);
        } catch (...) {
            outputLog().error("raiseProgress() -> exception");
        }
    }
}

void TScriptManager::showError(const std::string& text) {
    TError error(text);
    try {
        ko::syncExecute(&error, [this](ko::TBase* sender) { doShowError(sender); });
    } catch (const Exception& e) {
        outputLog().error("%s", e.Message.c_str());
    }
}

void TScriptManager::doShowError(ko::TBase* sender) {
    if (!sender) return;
    const std::string text = ko::checkedCast<TError>(sender)->toString();
    writeConsole(text);
    ErrorShow(text);
}

}  // namespace verdilux
