// The PLC client's reader of FINS replies. The first byte is the request's
// SID, the rest one reply datagram, checked as a read reply and as a write
// reply; an accepted reply must have its length and SID.
#include <vector>

#include "devices/other/plc.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(fins) {
    if (size < 1) return;
    const uint8_t sid = data[0];
    const std::vector<uint8_t> reply(data + 1, data + size);
    uint16_t value = 0;
    if (plc::readReply(reply, sid, value)) {
        if (reply.size() != 16 || reply[9] != sid) vxfuzz::fail("a read reply accepted with another length or SID");
        if (value != reply[14] * 256 + reply[15]) vxfuzz::fail("a read value not from bytes 14 and 15");
    }
    if (plc::writeReply(reply, sid) && (reply.size() != 14 || reply[12] != 0 || reply[13] != 0))
        vxfuzz::fail("a write reply accepted with another length or an end code");
}
