// The compiled protocol as an experiment stores it: loaded, saved, loaded
// again from what was saved and saved again; both saved forms must be equal.
#include <string>

#include "base/stream.h"
#include "fuzz/fuzz_target.h"
#include "protocol/protocol_data.h"

namespace {

std::string saved(const verdilux::TProtocolData& protocol) {
    ko::TMStream s;
    protocol.save(s);
    return s.toBytes();
}

}  // namespace

VX_FUZZ_TARGET(protocol_stored) {
    ko::TMStream in(data, int32_t(size), 0);
    verdilux::TProtocolData protocol;
    protocol.load(in);
    const std::string first = saved(protocol);
    ko::TMStream back(first.data(), int32_t(first.size()), 0);
    verdilux::TProtocolData again;
    try {
        again.load(back);
    } catch (const Exception& e) {
        vxfuzz::fail("protocol_stored: a saved protocol does not load: " + e.Message);
    }
    if (saved(again) != first) vxfuzz::fail("protocol_stored: the protocol saves differently after a round trip");
}
