// The network camera's readers of what a camera sends, and of the networks
// its settings name. The first byte picks one (its value modulo 3), the rest
// is the input:
//   0  the TCP stream: cut into packets (4-byte length, then the body), each
//      body matched to a command of its sequence number and checked the way
//      a command checks its answer (status, error text);
//   1  one discovery answer datagram; a kept answer's row text is built;
//   2  the "NetCam"/"Networks" setting: ADDRESS/MASK entries.
#include <string>
#include <vector>

#include "devices/own/netcam_camera.h"
#include "devices/own/netcam_discovery.h"
#include "fuzz/fuzz_target.h"

namespace {

void stream(const unsigned char* bytes, int32_t size) {
    netcam::readPackets(bytes, size, [](const netcam::TPacket& packet) {
        if (packet.size() < 4) return;
        netcam::TCommand command(packet.sequence());
        command.match(packet);
        try {
            command.check("fuzz");
        } catch (const Exception&) {
            // a refused answer: the next packet is read on
        }
    });
}

void datagram(const unsigned char* bytes, int size) {
    netcam::TNetInfo info;
    if (info.parse(bytes, size)) (void)info.rowText();
}

void networks(const unsigned char* bytes, size_t size) {
    std::vector<std::string> bad;
    const std::vector<netcam::TAdapter> list =
        netcam::parseNetworks(std::string(reinterpret_cast<const char*>(bytes), size), &bad);
    size_t letters = 0;
    for (const netcam::TAdapter& a : list) letters += a.address.size() + a.mask.size();
    for (const std::string& b : bad) letters += b.size();
    if (letters > size) __builtin_trap();  // entries come from the text, never from beyond it
}

}  // namespace

VX_FUZZ_TARGET(netcam) {
    if (size == 0) return;
    const unsigned char* rest = data + 1;
    const size_t n = size - 1;
    if (n > 64u * 1024 * 1024) return;
    switch (data[0] % 3) {
        case 0:
            stream(rest, static_cast<int32_t>(n));
            break;
        case 1:
            datagram(rest, static_cast<int>(n));
            break;
        default:
            networks(rest, n);
    }
}
