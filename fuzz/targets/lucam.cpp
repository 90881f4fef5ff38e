// The LuCam camera's readers of outside input. The first byte picks one (its
// value modulo 6), the rest is the input:
//   0  "lucam.xml", the shutter value table, read from a file as the camera
//      reads it;
//   1-5  one SDK record from its bytes (version, frame format, snapshot,
//      still format, conversion): a record that decodes is encoded again and
//      must give the same bytes; a decoded format's frame size is checked.
#include <cstring>

#include "devices/other/lucam/lucam_sdk.h"
#include "devices/other/lucam/shutter_value.h"
#include "fuzz/fuzz_target.h"

namespace {

template <class R>
void record(const uint8_t* bytes, size_t size, size_t expected) {
    R r;
    if (!lucam::decode(bytes, size, r)) return;
    if (size != expected) vxfuzz::fail("a record decoded from another length");
    uint8_t again[lucam::SNAPSHOT_BYTES];
    lucam::encode(r, again);
    if (std::memcmp(again, bytes, expected) != 0) vxfuzz::fail("a record does not encode to its bytes");
}

void format(const uint8_t* bytes, size_t size) {
    lucam::LUCAM_SNAPSHOT s;
    if (!lucam::decode(bytes, size, s)) return;
    const int64_t n = lucam::frameBytes(s.format);
    if (n > int64_t(lucam::MAX_FRAME_SIDE) * lucam::MAX_FRAME_SIDE * 2) vxfuzz::fail("a frame beyond the largest");
}

}  // namespace

VX_FUZZ_TARGET(lucam) {
    if (size < 1) return;
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0: {
        verdilux::TShutterValue table;
        table.loadFile(vxfuzz::writeScratch("lucam.xml", bytes, n));
        for (int i = 0; i < table.rowCount(); ++i) (void)table.row(i).size();
        break;
    }
    case 1:
        record<lucam::LUCAM_VERSION>(bytes, n, lucam::VERSION_BYTES);
        break;
    case 2:
        record<lucam::LUCAM_FRAME_FORMAT>(bytes, n, lucam::FORMAT_BYTES);
        break;
    case 3:
        record<lucam::LUCAM_SNAPSHOT>(bytes, n, lucam::SNAPSHOT_BYTES);
        format(bytes, n);
        break;
    case 4:
        record<lucam::LUCAM_STILL_FORMAT>(bytes, n, lucam::STILL_FORMAT_BYTES);
        break;
    case 5:
        record<lucam::LUCAM_CONVERSION>(bytes, n, lucam::CONVERSION_BYTES);
        break;
    }
}
