// Parts of the standard table kept in their own unit (used by numerix_std.cpp).
#pragma once

namespace ko {

class TNumerix;

// Registers the implementations over time series of numbers: "{", "[",
// "max", "integral" and "average".
void registerSeriesFunctions(TNumerix& engine);

}  // namespace ko
