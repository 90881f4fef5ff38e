// A mode's filter list as the device set-up's filter page reads it (the
// text of the per-device file "filter<id>"): the names up to the first empty
// field into the grid. The grid's rows, joined as "Set Filter Name" stores
// them and read again, must give the same rows when none of them is empty.
#include <string>

#include "devices/device_pages.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(filter_names) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    verdilux::TFilterNames grid;
    grid.setNames(text);
    bool anyEmpty = false;
    for (const std::string& row : grid.rows()) {
        if (row.find(',') != std::string::npos) vxfuzz::fail("a row holds \",\"");
        anyEmpty = anyEmpty || row.empty();
    }
    verdilux::TFilterNames again;
    again.setNames(grid.joined());
    if (!anyEmpty && again.rows() != grid.rows()) vxfuzz::fail("the stored names read back differently");
}
