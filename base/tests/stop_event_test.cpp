#include "base/stop_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// A control as the settings pages have them: its change handler writes the
// control's value into its store unless events are stopped.
struct StopEventControl {
    int value = 0;
    int store = 0;
    int writes = 0;
    void onChange() {
        if (ko::eventsStopped()) return;
        store = value;
        ++writes;
    }
    void set(int v) {
        value = v;
        onChange();
    }
};

}  // namespace

TEST(StopEvent, AnInnerGuardDoesNotReleaseTheOuterOne) {
    StopEventControl c;
    EXPECT_FALSE(ko::eventsStopped());
    {
        ko::STOP_EVENT outer;
        c.set(1);
        {
            ko::STOP_EVENT inner;
            c.set(2);
        }
        // the inner fill has ended; the outer one still fills
        EXPECT_TRUE(ko::eventsStopped());
        c.set(3);
        EXPECT_EQ(c.writes, 0);
        EXPECT_EQ(c.store, 0);
    }
    EXPECT_FALSE(ko::eventsStopped());
    c.set(4);
    EXPECT_EQ(c.writes, 1);
    EXPECT_EQ(c.store, 4);
}

TEST(StopEvent, AGuardLeftByAnExceptionFreesTheHandlers) {
    StopEventControl c;
    auto fill = [&] {
        ko::STOP_EVENT guard;
        c.set(7);
        throw std::runtime_error("fill failed");
    };
    EXPECT_THROW(fill(), std::runtime_error);
    EXPECT_FALSE(ko::eventsStopped());
    c.set(8);
    EXPECT_EQ(c.store, 8);
}
