// The running instance's reader of what a second start sends over the
// socket beside the instance lock: only exactly "raise" raises the window.
#include <cstring>

#include "base/instance_lock.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(instance_raise) {
    const bool raise = ko::isInstanceRaise(reinterpret_cast<const char*>(data), size);
    if (raise != (size == 5 && std::memcmp(data, "raise", 5) == 0)) vxfuzz::fail("raise read from other bytes");
}
