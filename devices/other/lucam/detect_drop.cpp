#include "devices/other/lucam/detect_drop.h"

#include <time.h>

#include <algorithm>

#include "base/int_cast.h"
#include "base/logger.h"

namespace verdilux {

namespace {
ko::Logger& dropLog() {
    static ko::Logger log("TDetectDrop");
    return log;
}

int32_t millis(int64_t from, int64_t to, int64_t frequency) {
    const int32_t difference = int32_t(uint32_t(uint64_t(to)) - uint32_t(uint64_t(from)));
    return int32_t(double(difference) * 1000.0 / double(frequency));
}
}  // namespace

int64_t TDetectDrop::counter() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // microseconds: the low 32 bits wrap only after more than an hour
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void TDetectDrop::init(float frameTime, bool on) {
    // the frame time follows the SDK's rate: held within the integers, as is
    // the deviation the intervals add up to
    period = ko::truncToInt32(frameTime + 0.5f);
    lower = int32_t(period * -0.2 + 0.5);
    upper = int32_t(period * 0.2 - 0.5);
    lower = std::min(lower, -MIN_BOUND);
    upper = std::max(upper, MIN_BOUND);
    deviation = 0;
    late = 0;
    enabled = on;
    frequency = 1000000;
    dropLog().debug("Detector ... %s", on ? "Enabled" : "Disabled");
}

bool TDetectDrop::check(int32_t interval) {
    deviation = int32_t(std::clamp<int64_t>(int64_t(deviation) + interval - period, INT32_MIN, INT32_MAX));
    if (lower < deviation && deviation < upper) {
        deviation = 0;
        late = 0;
    }
    if (deviation > 0) ++late;
    if (late > 3) dropLog().error("drop frame detected");
    return late > 3 && enabled;
}

int32_t TDetectDrop::tick() {
    const int64_t now = counter();
    const int32_t ms = millis(last, now, frequency);
    last = now;
    return ms;
}

int32_t TDetectDrop::elapsed() const { return millis(last, counter(), frequency); }

}  // namespace verdilux
