// A timer whose ticks run on the main thread, through the main-thread call
// queue (base/sync.h): a scheduler thread sleeps until the next deadline and
// hands the tick over with `ko::syncExecute`. A tick of a timer that was
// switched off or destroyed in the meantime does nothing.
//
// The clock is injectable: tests install a `ko::TManualClock`, whose time
// moves only when they advance it, and pump the main-thread queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace ko {

class TTimerClock {
public:
    virtual ~TTimerClock() = default;
    // Milliseconds on a monotonic scale.
    virtual int64_t now() const = 0;
};

// Installs the clock every timer reads (null: the steady system clock).
// The clock must outlive its installation.
void setTimerClock(TTimerClock* clock);
// Makes the scheduler look at the clock again (a test clock calls it after
// it moved).
void wakeTimers();
// Main thread, for tests on a manual clock: pumps the main-thread queue
// until no switched-on timer is due and no tick is being handed over.
// False when `timeoutMs` ran out first.
bool settleTimers(int timeoutMs);

class TManualClock : public TTimerClock {
public:
    int64_t now() const override;
    void advance(int64_t milliseconds);

private:
    std::atomic<int64_t> m_now{0};
};

class TMainTimer {
public:
    // Created enabled, like the class library's timer: the first tick comes
    // one interval after construction.
    TMainTimer(int intervalMs, std::function<void()> onTimer, bool enabled = true);
    // Main thread. A tick already handed over does nothing afterwards.
    ~TMainTimer();
    TMainTimer(const TMainTimer&) = delete;
    TMainTimer& operator=(const TMainTimer&) = delete;

    // Switching on (also when already on) starts a full interval.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setInterval(int intervalMs);
    int getInterval() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace ko
