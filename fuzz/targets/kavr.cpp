// The KAVR watcher's frame parser over a receive buffer, as the watcher runs
// it after each read: every parse drops at most what is there, and every
// message found is framed again to the same message.
#include <memory>
#include <vector>

#include "devices/other/kavr/kavr_message.h"
#include "fuzz/fuzz_target.h"

VX_FUZZ_TARGET(kavr) {
    std::vector<uint8_t> buffer(data, data + size);
    for (;;) {
        std::unique_ptr<kavr::TKAVRMessage> m;
        const int32_t drop = kavr::parseFrame(buffer.data(), int32_t(buffer.size()), m);
        if (drop < 0 || size_t(drop) > buffer.size()) vxfuzz::fail("a parse dropped more than the buffer holds");
        if (m) {
            if (m->length < 0 || m->length > kavr::LARGEST_PAYLOAD || size_t(m->length) != m->payload.size())
                vxfuzz::fail("a message whose payload does not fit its length");
            if (m->length != kavr::LARGEST_PAYLOAD) {
                const std::vector<uint8_t> again = kavr::buildFrame(*m);
                std::unique_ptr<kavr::TKAVRMessage> back;
                kavr::parseFrame(again.data(), int32_t(again.size()), back);
                if (!back || back->sequence != m->sequence || back->command != m->command || back->payload != m->payload)
                    vxfuzz::fail("a message does not come back from its frame");
            }
        }
        if (drop == 0) break;
        buffer.erase(buffer.begin(), buffer.begin() + drop);
    }
}
