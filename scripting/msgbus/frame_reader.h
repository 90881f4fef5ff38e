// Cuts the byte stream of one message-bus connection into payloads. Each
// frame is a signed 32-bit little-endian length N, then N payload bytes. A
// length below 1 carries nothing and is skipped; a length above the
// connection's maximum ends the connection, as nothing sensible can follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "scripting/msgbus/msgbus.h"

namespace msgbus {

// The largest payload a connection takes unless the settings say otherwise:
// big enough for a 2048 x 2048 frame of 16-bit pixels with room to spare,
// small enough that a stray length cannot make the program reserve gigabytes.
constexpr int32_t kDefaultMaxFrame = 64 << 20;
// No setting can raise the maximum beyond this (the buffer arithmetic stays
// inside 32 bits).
constexpr int32_t kLargestMaxFrame = 1 << 30;

class TFrameReader {
public:
    using TPayloadHandler = std::function<void(TMsgCreator& payload)>;

    explicit TFrameReader(int32_t maxFrame = kDefaultMaxFrame)
        : m_maxFrame(maxFrame < 1 ? 1 : maxFrame > kLargestMaxFrame ? kLargestMaxFrame : maxFrame) {}

    // Takes the next received bytes and calls `handler` with every payload
    // they complete, in order (the handler may take the payload's bytes).
    // A length above the maximum raises Exception; the reader is then spent.
    // The buffer grows with the bytes that really arrive, not with the
    // length announced.
    void feed(const unsigned char* bytes, size_t count, const TPayloadHandler& handler);

    // Bytes of an unfinished frame held (its length word included).
    size_t pending() const { return m_lengthHave + static_cast<size_t>(m_payload.count()); }

private:
    int32_t m_maxFrame;
    unsigned char m_lengthBytes[4] = {0, 0, 0, 0};
    int m_lengthHave = 0;
    int32_t m_expected = 0;  // payload bytes of the current frame; 0: a length is next
    TMsgCreator m_payload;
};

}  // namespace msgbus
