// The RFID reader's receiver, fed the bytes one at a time as they come from
// the line: every frame it completes starts with 02 02, ends with 03 and is
// as long as its length field says.
#include "devices/other/cobalt_hf.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(rfid) {
    rfid::TCobaltHF::TPacket packet;
    for (size_t i = 0; i < size; ++i) {
        if (!packet.feed(data[i])) continue;
        if (packet.size() < 5 || packet[0] != 0x02 || packet[1] != 0x02 || packet.back() != 0x03)
            vxfuzz::fail("a completed frame without its start or end bytes");
        if (packet.size() != size_t(packet[2] * 256 + packet[3]) + 5) vxfuzz::fail("a frame of another length");
    }
}
