/*
 * Runs timers from one background thread that sleeps until the earliest deadline and passes a due
 * tick to the main thread. Each timer shares one state object with the scheduler, so either can
 * let go of it first. The setters and getters go through TScheduler::change, which locks the
 * scheduler's mutex, passes in the clock reading and wakes the thread for another scan. The mutex
 * is released while a callback runs, so a callback may itself switch, retime or destroy timers.
 */
#include "base/main_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/sync.h"

namespace ko {

// What the scheduler and the timer share. `enabled`, `interval` and
// `deadline` are guarded by the scheduler's mutex; `alive` is written on
// the main thread only and read there by the tick.
struct TMainTimer::State {
    std::function<void()> onTimer;
    int interval = 0;
    bool enabled = false;
    int64_t deadline = 0;
    bool alive = true;
};

namespace {

class TSteadyClock : public TTimerClock {
public:
    int64_t now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// One thread for every timer of the process; it runs while timers exist.
class TScheduler {
public:
    static TScheduler& instance() {
        // Never deleted, because the detached thread may still use the mutex and the condition
        // variable while static objects are destroyed at exit.
        static TScheduler* s = new TScheduler;  // lives to the end of the process
        return *s;
    }

    int64_t now() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return clock()->now();
    }

    void setClock(TTimerClock* clock) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_clock = clock;
        }
        m_wake.notify_all();
    }

    void add(const std::shared_ptr<TMainTimer::State>& state) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_timers.push_back(state);
            // Both flags change under the mutex: a thread still in its loop sees the cleared flag
            // and stays, and one that has left it has already reset m_running, so a new one is
            // started.
            m_stopping = false;  // a thread about to end goes on
            if (!m_running) {
                m_running = true;
                // it ends by itself once no timer is left; nobody waits for it
                std::thread(&TScheduler::run, this).detach();
            }
        }
        m_wake.notify_all();
    }

    void remove(const std::shared_ptr<TMainTimer::State>& state) {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (*it == state) {
                m_timers.erase(it);
                break;
            }
        if (m_timers.empty()) m_stopping = true;
        m_wake.notify_all();
    }

    // f runs with the mutex held and must not call back into the scheduler, since std::mutex is
    // not recursive.
    template <class F>
    void change(F f) {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            f(clock()->now());
        }
        m_wake.notify_all();
    }

    void wake() { m_wake.notify_all(); }

    // No switched-on timer is due and no tick is on its way.
    bool settled() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // run() moves the deadline on before it hands the tick over, so the deadlines alone would
        // look settled while a callback is still pending.
        if (m_handing > 0) return false;
        const int64_t now = clock()->now();
        for (auto& t : m_timers)
            if (t->enabled && t->deadline <= now) return false;
        return true;
    }

private:
    TTimerClock* clock() { return m_clock ? m_clock : &m_steady; }

    // Never joined: the main thread may be waiting in a tick's hand-over.
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const int64_t now = clock()->now();
            std::shared_ptr<TMainTimer::State> due;
            int64_t next = INT64_MAX;
            for (auto& t : m_timers) {
                if (!t->enabled) continue;
                if (t->deadline <= now) {
                    due = t;
                    break;
                }
                next = std::min(next, t->deadline);
            }
            if (due) {
                // Counted from now, not from the old deadline, so a late thread gives one tick
                // rather than a burst: with interval 100, a deadline of 1000 seen at 1350 moves to
                // 1450. The minimum of 1 keeps a timer of interval 0 from being due again at the
                // same clock reading.
                due->deadline = now + std::max(due->interval, 1);
                ++m_handing;
                // A callback that calls setEnabled needs this mutex on the main thread, so holding
                // it across the hand-over would deadlock. The shared pointer in due keeps the
                // state alive meanwhile.
                lock.unlock();
                tick(due);
                lock.lock();
                --m_handing;
                continue;
            }
            // With no timer switched on, the wait has no time limit. Otherwise it is capped at
            // 1000 ms: with 3800 ms to go, the thread waits 1000 and scans again.
            if (next == INT64_MAX)
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(next - now, 1000)));
        }
        m_running = false;
    }

    static void tick(const std::shared_ptr<TMainTimer::State>& state) {
        try {
            syncExecute(nullptr, [state](TBase*) {
                if (state->alive && state->onTimer) state->onTimer();
            });
        } catch (const std::exception& e) {
            static Logger log("TMainTimer");
            log.error("tick -> %s", e.what());
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<TMainTimer::State>> m_timers;
    TTimerClock* m_clock = nullptr;
    TSteadyClock m_steady;
    bool m_running = false;
    bool m_stopping = false;
    int m_handing = 0;  // ticks handed to the main thread and not yet back
};

}  // namespace

void setTimerClock(TTimerClock* clock) { TScheduler::instance().setClock(clock); }

void wakeTimers() { TScheduler::instance().wake(); }

bool settleTimers(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!TScheduler::instance().settled()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pumpSyncRequests(5);
    }
    return true;
}

int64_t TManualClock::now() const { return m_now.load(); }

void TManualClock::advance(int64_t milliseconds) {
    m_now += milliseconds;
    wakeTimers();
}

TMainTimer::TMainTimer(int intervalMs, std::function<void()> onTimer, bool enabled)
    : m_state(std::make_shared<State>()) {
    m_state->onTimer = std::move(onTimer);
    m_state->interval = intervalMs;
    // The deadline is set before add() shows the state to the thread, which would otherwise find
    // deadline 0 and could tick at once.
    TScheduler::instance().change([&](int64_t now) {
        m_state->enabled = enabled;
        m_state->deadline = now + intervalMs;
    });
    TScheduler::instance().add(m_state);
}

TMainTimer::~TMainTimer() {
    m_state->alive = false;
    TScheduler::instance().remove(m_state);
}

void TMainTimer::setEnabled(bool enabled) {
    TScheduler::instance().change([&](int64_t now) {
        m_state->enabled = enabled;
        if (enabled) m_state->deadline = now + m_state->interval;
    });
}

bool TMainTimer::isEnabled() const {
    bool on = false;
    TScheduler::instance().change([&](int64_t) { on = m_state->enabled; });
    return on;
}

void TMainTimer::setInterval(int intervalMs) {
    TScheduler::instance().change([&](int64_t now) {
        m_state->interval = intervalMs;
        // The running interval is dropped: a timer due at 1500 that gets interval 100 at 1200 is
        // next due at 1300.
        m_state->deadline = now + intervalMs;
    });
}

int TMainTimer::getInterval() const {
    int interval = 0;
    TScheduler::instance().change([&](int64_t) { interval = m_state->interval; });
    return interval;
}

}  // namespace ko
