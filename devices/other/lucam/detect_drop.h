// Watches the intervals between the LuCam stream's callbacks and reports
// frames that keep arriving late for several callbacks in a row: a frame the
// camera or the bus dropped. Used only from the streaming callback.
#pragma once

#include <cstdint>

namespace verdilux {

class TDetectDrop {
public:
    // The narrowest tolerance window (ms either side, both excluded): short
    // frame times would otherwise leave an empty window, and jitter alone
    // would report a drop.
    static constexpr int32_t MIN_BOUND = 2;

    void init(float frameTime, bool enabled);
    // Adds the interval's deviation; true when a drop is seen and reporting
    // is enabled.
    bool check(int32_t interval);
    // ms since the previous tick; remembers the current counter.
    int32_t tick();
    // ms since the last tick.
    int32_t elapsed() const;

    int32_t getPeriod() const { return period; }
    int32_t getLower() const { return lower; }
    int32_t getUpper() const { return upper; }
    int32_t getDeviation() const { return deviation; }
    int32_t getLateCount() const { return late; }

private:
    static int64_t counter();

    bool enabled = false;
    int32_t period = 0;
    int32_t lower = 0;
    int32_t upper = 0;
    int32_t deviation = 0;
    int32_t late = 0;
    int64_t frequency = 1000000000;
    int64_t last = 0;
};

}  // namespace verdilux
