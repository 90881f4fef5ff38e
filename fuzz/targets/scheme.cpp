// Scheme: read and evaluate a script under a time budget, so that a loop
// that runs on is stopped (a loop is not a find; a single step that hangs
// is). Primitives that reach files outside the run are replaced by one
// that raises, so the fuzzer cannot write over the machine's files.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "base/object.h"
#include "fuzz/fuzz_target.h"
#include "scheme/gc.h"
#include "scheme/script.h"

namespace {

constexpr auto kBudget = std::chrono::milliseconds(25);

void refused(void*, scm::TScmCore*, scm::TScmEnv*, scm::TScmBase*) {
    ko::raiseError("not available while fuzzing");
}

scm::TScmScript& script() {
    static scm::TScmScript* s = [] {
        auto* made = new scm::TScmScript();
        for (const char* name : {"open-input-file", "open-output-file", "open-file", "load", "use", "eval-file",
                                 "task-run"})
            made->addPrimitive(name, refused, nullptr, 0, 8, false);
        return made;
    }();
    return *s;
}

// Stops the script when a run outlasts its budget.
class TWatchdog {
public:
    TWatchdog() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const int64_t d = m_deadline.load();
                if (d != 0 && now() > d) script().terminate();
            }
        }).detach();
    }
    void start() { m_deadline = now() + std::chrono::duration_cast<std::chrono::nanoseconds>(kBudget).count(); }
    void stop() { m_deadline = 0; }

private:
    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::atomic<int64_t> m_deadline{0};
};

}  // namespace

VX_FUZZ_TARGET(scheme) {
    scm::TScmScript& s = script();
    static TWatchdog* watchdog = new TWatchdog;
    // The collector runs after each input, so that what an input leaves
    // behind is freed before the next one: memory that stays is a leak, and
    // libFuzzer's leak check after each input can tell.
    struct Guard {
        ~Guard() {
            watchdog->stop();
            scm::TGC::getInstance()->collect();
        }
    } guard;
    watchdog->start();
    s.eval(std::string(reinterpret_cast<const char*>(data), size));
}
