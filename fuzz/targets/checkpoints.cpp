// The analysis pages' check-point file reader. A file it takes is written
// again and must read back to the same check points.
#include <string>

#include "app/analysis/checkpoint_file.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(checkpoints) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const verdilux::TCheckpointRead first = verdilux::parseCheckpointFile(bytes);
    if (!first.ok) {
        if (!first.checks.empty()) vxfuzz::fail("a refused file handed check points");
        return;
    }
    const verdilux::TCheckpointRead again = verdilux::parseCheckpointFile(verdilux::formatCheckpointFile(first.checks));
    if (!again.ok || again.checks.size() != first.checks.size()) vxfuzz::fail("a written file did not read back");
    for (size_t i = 0; i < first.checks.size(); ++i)
        if (again.checks[i].time != first.checks[i].time || again.checks[i].name != first.checks[i].name)
            vxfuzz::fail("a check point changed on the way back");
}
