#include "fuzz/member_reads.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace vxfuzz {

namespace {

struct TReadStep {
    int how;         // 0 on from the last read, 1 from the start, 2 from the position, 3 from the end
    int32_t offset;  // of the seek
    int32_t count;   // of the read
};

TReadStep readStep(const uint8_t* p) {
    TReadStep step;
    step.how = p[0] & 3;
    const uint16_t offset = uint16_t(p[1] | p[2] << 8);
    step.offset = step.how == 1 ? int32_t(uint32_t(p[0] >> 2) << 16 | offset) : int32_t(int16_t(offset));
    step.count = int32_t(p[3] | p[4] << 8);
    return step;
}

// Which read or seek of the check: built into a message only on a fault.
struct TWhere {
    const char* phase;
    int64_t index = -1;  // of the chunk or step
    std::string text() const { return index < 0 ? phase : phase + (" " + std::to_string(index)); }
};

class TChunkCheck {
public:
    TChunkCheck(ko::TStream& stream, const std::string& name) : m_stream(stream), m_name(name) {}

    void readWhole() {
        m_size = m_stream.size();
        m_whole.assign(size_t(std::max(m_size, 0)), '\0');
        if (m_stream.seek(0, 0) != 0) failHere({"the whole read"}, 0, "a seek to the start went elsewhere");
        const int32_t n = m_size > 0 ? m_stream.read(m_whole.data(), m_size) : 0;
        if (n != m_size)
            fail("archive: " + m_name + " gave " + std::to_string(n) + " of its " + std::to_string(m_size) +
                 " bytes in one read");
        m_at = m_size;
        checkPosition({"the whole read"});
        // a count up to the member's end and one byte more: a read may ask
        // for more than is left
        m_chunk.resize(size_t(m_size) + 1);
    }

    void seek(int32_t offset, int origin, const TWhere& where) {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? m_at : m_size;
        const int32_t to = int32_t(std::clamp<int64_t>(base + offset, 0, m_size));
        const int32_t got = m_stream.seek(offset, origin);
        if (got != to) failHere(where, to, "a seek answered " + std::to_string(got));
        m_at = to;
        checkPosition(where);
    }

    void read(int32_t count, const TWhere& where) {
        count = std::min(count, m_size + 1);
        const int32_t expected = std::min(count, m_size - m_at);
        const int32_t n = m_stream.read(m_chunk.data(), count);
        if (n != expected)
            failHere(where, m_at, "a read of " + std::to_string(count) + " gave " + std::to_string(n) + " bytes");
        if (n > 0 && std::memcmp(m_chunk.data(), m_whole.data() + m_at, size_t(n)) != 0)
            failHere(where, m_at, "the " + std::to_string(n) + " bytes read differ from the whole read's");
        m_at += n;
        checkPosition(where);
    }

    bool atEnd() const { return m_at >= m_size; }

private:
    void checkPosition(const TWhere& where) {
        if (m_stream.position() != m_at)
            failHere(where, m_at, "the position is " + std::to_string(m_stream.position()));
        if (m_stream.eof() != (m_at >= m_size)) failHere(where, m_at, "the end is told wrong");
    }

    // at: where the stream must be
    [[noreturn]] void failHere(const TWhere& where, int32_t at, const std::string& what) const {
        fail("archive: " + m_name + " (" + std::to_string(m_size) + " bytes) read in chunks, " + where.text() +
             " at byte " + std::to_string(at) + ": " + what);
    }

    ko::TStream& m_stream;
    const std::string& m_name;
    int32_t m_size = 0;
    int32_t m_at = 0;  // where the stream must be
    std::string m_whole;
    std::vector<char> m_chunk;
};

}  // namespace

void checkChunkedReads(ko::TStream& stream, const std::string& name, const uint8_t* plan, size_t planSize) {
    TChunkCheck check(stream, name);
    check.readWhole();
    const size_t steps = std::min(planSize / kReadStepSize, kMaxReadSteps);
    if (steps == 0) return;

    // from the start to the end, in chunks of the steps' counts
    check.seek(0, 0, {"back to the start"});
    for (int32_t chunk = 0; chunk < kMaxChunks && !check.atEnd(); ++chunk) {
        const TReadStep step = readStep(plan + size_t(chunk) % steps * kReadStepSize);
        check.read(std::max(step.count, 1), {"chunk", chunk});
    }

    // the steps in order, each a seek and a read
    for (size_t i = 0; i < steps; ++i) {
        const TReadStep step = readStep(plan + i * kReadStepSize);
        if (step.how != 0) check.seek(step.offset, step.how - 1, {"step", int64_t(i)});
        check.read(step.count, {"step", int64_t(i)});
    }
}

}  // namespace vxfuzz
