// One KAVR message and its frame on the wire (every field little-endian):
//
//   "KAVR", sequence number (16 bits), L (16 bits: 2 + payload length; 0xF001
//   stands for 230402), command code (16 bits), payload (L - 2 bytes), then
//   the XOR of every byte before it.
//
// Command codes below 10000 are requests and replies; 10000 is BUSY (its
// payload a 16-bit busy time in ms), 10001 READY, from 10002 on events.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kavr {

enum : uint16_t { CMD_BUSY = 10000, CMD_READY = 10001 };
enum : uint16_t { NO_SEQUENCE = 0xFFFF };

// Room of a message's payload, and the largest payload a frame announces.
constexpr int32_t PAYLOAD_ROOM = 320000;
constexpr int32_t LARGEST_PAYLOAD = 230400;
constexpr int32_t FRAME_OVERHEAD = 11;

struct TKAVRMessage {
    uint16_t sequence = NO_SEQUENCE;
    uint16_t command = 0;
    int32_t length = 0;            // payload bytes
    std::vector<uint8_t> payload;  // `length` bytes
};

// The frame of a message (its payload length as the frame's L - 2).
std::vector<uint8_t> buildFrame(const TKAVRMessage& message);

// One parse over the first `count` bytes of a receive buffer: the number of
// bytes to drop from its front (0: wait for more), and the message of a
// whole frame with a right checksum when one was found. A frame whose L is
// below 2 or whose checksum is wrong loses its four magic bytes.
int32_t parseFrame(const uint8_t* buffer, int32_t count, std::unique_ptr<TKAVRMessage>& message);

}  // namespace kavr
