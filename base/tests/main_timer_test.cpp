/*
 * Drives timers by a clock that the fixture owns and moves by hand, so intervals pass without real
 * waiting, except in the last test. Most steps advance that clock and then call settleTimers,
 * which runs the due ticks on the test's own thread, where the callbacks count them. The
 * synchronisation layer is started before the clock is installed and shut down after it is
 * removed.
 */
#include "base/main_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/sync.h"

namespace {

class MainTimer : public ::testing::Test {
protected:
    void SetUp() override {
        ko::initSync();
        ko::setTimerClock(&clock);
    }
    void TearDown() override {
        ko::setTimerClock(nullptr);
        ko::doneSync();
    }
    void pass(int ms) {
        clock.advance(ms);
        EXPECT_TRUE(ko::settleTimers(10000));
    }
    ko::TManualClock clock;
};

TEST_F(MainTimer, TicksOnTheMainThreadEveryInterval) {
    std::vector<std::thread::id> ticks;
    ko::TMainTimer t(100, [&] { ticks.push_back(std::this_thread::get_id()); });
    pass(99);
    EXPECT_TRUE(ticks.empty());
    pass(1);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0], std::this_thread::get_id());
    pass(100);
    EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(MainTimer, SwitchingOffStopsAndOnStartsAFullInterval) {
    int ticks = 0;
    ko::TMainTimer t(100, [&] { ++ticks; }, false);
    pass(500);
    EXPECT_EQ(ticks, 0);
    t.setEnabled(true);
    pass(50);
    t.setEnabled(true);  // again: the interval starts anew
    // This is 110 ms after the first switch-on but only 60 ms after the second, so a tick here
    // would mean that the old interval was still running.
    pass(60);
    EXPECT_EQ(ticks, 0);
    pass(40);
    EXPECT_EQ(ticks, 1);
    t.setEnabled(false);
    EXPECT_FALSE(t.isEnabled());
    pass(300);
    EXPECT_EQ(ticks, 1);
}

TEST_F(MainTimer, SettlingRunsEveryTickThatIsDue) {
    std::vector<int> ticks;
    ko::TMainTimer a(100, [&] { ticks.push_back(1); });
    ko::TMainTimer b(150, [&] { ticks.push_back(2); });
    ko::TMainTimer off(10, [&] { ticks.push_back(3); }, false);
    // Two intervals of a and one of b have passed, yet a ticks once: a jump over several intervals
    // is not made up for.
    clock.advance(200);
    ASSERT_TRUE(ko::settleTimers(10000));
    std::sort(ticks.begin(), ticks.end());
    EXPECT_EQ(ticks, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ko::settleTimers(0)) << "nothing is due";
}

TEST_F(MainTimer, ATickHandedOverAfterTheTimerWentDoesNothing) {
    int ticks = 0;
    auto* t = new ko::TMainTimer(10, [&] { ++ticks; });
    clock.advance(10);  // the tick waits in the queue
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    delete t;
    ko::pumpSyncRequests(100);
    EXPECT_EQ(ticks, 0);
}

TEST_F(MainTimer, RealClock) {
    ko::setTimerClock(nullptr);
    int ticks = 0;
    ko::TMainTimer t(20, [&] { ++ticks; });
    // Ends at the second tick or after 100 rounds, so a timer that stays silent fails the test
    // instead of hanging it.
    for (int i = 0; i < 100 && ticks < 2; ++i) ko::pumpSyncRequests(50);
    EXPECT_GE(ticks, 2);
}

}  // namespace
