#pragma once
// A named check point of an experiment: a moment of the measurement that
// analyses refer to by name (fitting ranges, exports).
#include <string>
#include <utility>

#include "base/time.h"

namespace verdilux {

struct TFsCheck {
    ko::TIME time{0};
    std::string name;

    TFsCheck() = default;
    TFsCheck(ko::TIME t, std::string n) : time(t), name(std::move(n)) {}
    // The time from typed text; raises Exception when it is no time.
    void setTime(const std::string& text) { time = ko::TIME::fromUserText(text); }
};

}  // namespace verdilux
