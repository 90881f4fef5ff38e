// The Zeiss microscope's readers of its units' reply lines. The first byte
// picks one (its value modulo 4), the rest is the line:
//   0  an AXN reply with a decimal number (turrets, switches, lamp);
//   1  the AXN focus reply, a hexadecimal number;
//   2  the MCX "_pos" reply, both axes as thousandths of the stage's unit;
//   3  the MCX "_status" reply.
// A position that is read must be the thousandths of the line's number,
// and one within 32 bits must be read.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "devices/other/zeiss.h"
#include "fuzz/fuzz_target.h"

namespace {

void position(const std::string& line) {
    float x = 0, y = 0;
    verdilux::TZeiss::stageNumbers(line, x, y);
    for (const float number : {x, y}) {
        const std::optional<int32_t> t = verdilux::TZeiss::thousandths(number);
        if (t && double(*t) != std::trunc(double(number) * 1000.0)) vxfuzz::fail("thousandths not of the number");
        if (!t && std::isfinite(number) && std::fabs(double(number)) * 1000.0 < 2147483647.0)
            vxfuzz::fail("a position within 32 bits refused");
    }
}

}  // namespace

VX_FUZZ_TARGET(zeiss) {
    if (size < 1) return;
    // one reply line: the line reader takes at most 255 bytes up to the end
    const std::string line(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 255));
    switch (data[0] % 4) {
    case 0:
        (void)verdilux::TZeiss::axnNumber(line);
        break;
    case 1:
        (void)verdilux::TZeiss::axnNumber(line, true);
        break;
    case 2:
        position(line);
        break;
    default:
        (void)verdilux::TZeiss::mcxStatus(line);
        break;
    }
}
