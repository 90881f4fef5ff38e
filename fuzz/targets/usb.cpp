// The own USB controller's inputs. The first byte picks one (its value
// modulo 3), the rest is the input:
//   0  the router's serial byte stream: commands read one after another into
//      a variable node with the names the reader sets and drivers that do
//      nothing, until the bytes run out;
//   1  the 32-byte device information block;
//   2  a pipe's frame stream: a 16-bit little-endian transfer size and a
//      read size (one byte, 0 for all at once), then the stream, read as
//      transfers of that size one after another.
#include <algorithm>
#include <memory>
#include <vector>

#include "config/typed_vars.h"
#include "devices/own/microscopes.h"
#include "devices/own/router.h"
#include "devices/own/usb_camera.h"
#include "devices/own/usb_pipe.h"
#include "devices/tests/router_vars.h"
#include "fuzz/fuzz_target.h"

namespace {

void routerStream(const uint8_t* data, size_t size) {
    vxtest::RouterVars vars;
    verdilux::TAxio axio;
    verdilux::TZeiss zeiss;
    verdilux::TRouterReader reader(&vars.root, &axio, &zeiss);
    size_t at = 0;
    auto readByte = [&](uint8_t& b) {
        if (at >= size) return false;
        b = data[at++];
        return true;
    };
    while (at < size) {
        const uint8_t lead = data[at++];
        reader.dispatch(lead, readByte);
    }
}

void infoBlock(const uint8_t* data, size_t size) {
    ko::TUsbInfo info;
    if (info.decode(data, int(size)) && (info.name.size() != 16 || info.xilinxUser.size() != 4))
        vxfuzz::fail("usb: the information block's texts have the wrong length");
}

void frameStream(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const int count = data[0] | data[1] << 8;
    const size_t chunk = data[2];
    ko::readUsbFrames(data + 3, size - 3, count, chunk, [count](const uint8_t* buffer, int moved) {
        if (moved < 0 || moved > count + 1) vxfuzz::fail("usb: a transfer's byte count is out of range");
        // the stored bytes are read, as the driver reads them
        volatile uint8_t sum = 0;
        for (int i = 0; i < std::min(moved, count); ++i) sum = uint8_t(sum + buffer[i]);
    });
}

}  // namespace

VX_FUZZ_TARGET(usb) {
    if (size == 0 || size > 1024 * 1024) return;
    switch (data[0] % 3) {
    case 0: routerStream(data + 1, size - 1); break;
    case 1: infoBlock(data + 1, size - 1); break;
    default: frameStream(data + 1, size - 1); break;
    }
}
