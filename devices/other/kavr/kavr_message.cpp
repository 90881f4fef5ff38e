/*
 * Turns messages into frames and finds them again in received bytes, keeping nothing between
 * calls: the caller of `parseFrame` holds the buffer, drops the returned number of bytes from its
 * front and calls again until that number is 0.
 */
#include "devices/other/kavr/kavr_message.h"

#include <algorithm>
#include <cstring>

namespace kavr {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

}  // namespace

std::vector<uint8_t> buildFrame(const TKAVRMessage& m) {
    // A `length` beyond the payload vector is cut to its size, so the copy below stays inside it.
    const int32_t length = m.length < 0 ? 0 : std::min<int32_t>(m.length, int32_t(m.payload.size()));
    std::vector<uint8_t> out = {'K', 'A', 'V', 'R'};
    out.reserve(size_t(length) + FRAME_OVERHEAD);
    put16(out, m.sequence);
    put16(out, uint16_t(length + 2));  // the payload length's low 16 bits
    put16(out, m.command);
    out.insert(out.end(), m.payload.begin(), m.payload.begin() + length);
    uint8_t sum = 0;
    for (uint8_t b : out) sum ^= b;
    out.push_back(sum);
    return out;
}

int32_t parseFrame(const uint8_t* buffer, int32_t n, std::unique_ptr<TKAVRMessage>& message) {
    message.reset();
    if (n < FRAME_OVERHEAD) return 0;
    int32_t i = 0;
    while (i + 4 <= n && std::memcmp(buffer + i, "KAVR", 4) != 0) ++i;
    // no magic: the last three bytes may begin one
    if (i + 4 > n) return n - 3;
    if (n - i < FRAME_OVERHEAD) return i;
    const uint16_t field = le16(buffer + i + 6);
    const int32_t length = field == 0xF001 ? LARGEST_PAYLOAD + 2 : field;
    // a frame without room for its command code is damaged
    if (length < 2) return i + 4;
    // Eight bytes stand before the part L counts and the checksum follows it. A payload of 3 bytes
    // has L = 5 and a frame of 14, with the checksum at index 13.
    if (n - i < length + 9) return i;  // wait for the rest
    uint8_t sum = 0;
    for (int32_t k = 0; k < length + 8; ++k) sum ^= buffer[i + k];
    // Only the magic is skipped, because a damaged length may reach over the start of a good
    // frame.
    if (sum != buffer[i + length + 8]) return i + 4;
    message = std::make_unique<TKAVRMessage>();
    message->sequence = le16(buffer + i + 4);
    message->command = le16(buffer + i + 8);
    message->length = length - 2;
    message->payload.assign(buffer + i + 10, buffer + i + 10 + (length - 2));
    return i + length + 9;
}

}  // namespace kavr
