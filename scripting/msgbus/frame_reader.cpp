/*
 * Reassembles length-prefixed frames from chunks that may split or join them at any byte. The loop
 * switches between two states told apart by m_expected: at 0 it gathers the four length bytes,
 * otherwise it copies payload until the announced count is reached, then hands the buffer on and
 * waits for a length again. Half-read lengths and payloads stay in the members between calls, so
 * one reader must get the chunks of one stream in order.
 */
#include "scripting/msgbus/frame_reader.h"

#include <algorithm>

#include "base/text.h"

namespace msgbus {

void TFrameReader::feed(const unsigned char* bytes, size_t count, const TPayloadHandler& handler) {
    size_t at = 0;
    while (at < count) {
        if (m_expected == 0) {
            m_lengthBytes[m_lengthHave++] = bytes[at++];
            if (m_lengthHave < 4) continue;
            m_lengthHave = 0;
            // Bytes 00 01 00 00 give 256; FF FF FF FF become -1 once signed and are skipped below.
            const uint32_t raw = uint32_t(m_lengthBytes[0]) | uint32_t(m_lengthBytes[1]) << 8 |
                                 uint32_t(m_lengthBytes[2]) << 16 | uint32_t(m_lengthBytes[3]) << 24;
            const auto length = static_cast<int32_t>(raw);
            if (length < 1) continue;  // no payload: the next length follows
            if (length > m_maxFrame)
                throw Exception(types::format("TFrameReader::feed -> frame of %d bytes exceeds the maximum of %d",
                                              length, m_maxFrame));
            m_expected = length;
            m_payload.setCount(0);
            continue;
        }
        const int32_t missing = m_expected - m_payload.count();
        const auto take = static_cast<int32_t>(std::min<size_t>(size_t(missing), count - at));
        // The array's add grows to the exact size it needs each time; grow it
        // geometrically here instead (16 spare bytes, as add wants them).
        const int64_t need = int64_t(m_payload.count()) + take + 16;
        if (need > m_payload.capacity())
            m_payload.reserve(static_cast<int32_t>(
                std::min<int64_t>(int64_t(m_expected) + 16, std::max<int64_t>(int64_t(m_payload.capacity()) * 2, need))));
        m_payload.add(bytes + at, take);
        at += size_t(take);
        if (m_payload.count() == m_expected) {
            // State and buffer are reset before the handler runs, so the handler gets a buffer the
            // reader no longer uses.
            m_expected = 0;
            TMsgCreator payload;
            payload.swap(m_payload);
            handler(payload);
        }
    }
}

}  // namespace msgbus
