// The protocol compiler's record stream as the program parses it into events,
// macros, variables, check points and sequences and samples onto its time
// grid. The first two bytes are the device's time step in milliseconds
// (16-bit little-endian), the rest is the record stream.
#include "fuzz/fuzz_target.h"
#include "protocol/opcode.h"

VX_FUZZ_TARGET(protocol_records) {
    if (size < 2) return;
    verdilux::TOpcode opcode;
    opcode.timeStep = int32_t(data[0]) | int32_t(data[1]) << 8;
    opcode.stream.assign(data + 2, data + size);
    if (opcode.parseOpcode() == 0 && opcode.lowWords.size() != size_t(opcode.stepCount))
        vxfuzz::fail("protocol_records: the step table does not hold the step count");
}
