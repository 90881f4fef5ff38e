// The archive target's reads of a member by a plan: a member stream of the
// tar storage passes them with any plan, across its block read ahead, and a
// stream with a block of its own that gets one thing wrong is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "fuzz/archive_members.h"
#include "fuzz/member_reads.h"

namespace {

using TPlan = std::vector<uint8_t>;

enum TFrom { kOn = 0, kStart = 1, kHere = 2, kEnd = 3 };

// One step of a plan: a seek (none for kOn) and a read of `count` bytes.
void step(TPlan& plan, TFrom from, int32_t offset, int32_t count) {
    plan.push_back(uint8_t(from | (from == kStart ? (offset >> 16) << 2 : 0)));
    plan.push_back(uint8_t(offset & 0xFF));
    plan.push_back(uint8_t((offset >> 8) & 0xFF));
    plan.push_back(uint8_t(count & 0xFF));
    plan.push_back(uint8_t((count >> 8) & 0xFF));
}

struct TStep {
    TFrom from;
    int32_t offset;
    int32_t count;
};

TPlan planOf(std::initializer_list<TStep> steps) {
    TPlan plan;
    for (const TStep& s : steps) step(plan, s.from, s.offset, s.count);
    return plan;
}

constexpr int32_t kBlock = ko::TTarReadStream::kReadAhead;

// Plans that start, end and straddle the block read ahead and seek away
// from it and back into it.
const struct {
    const char* name;
    TPlan plan;
} kPlans[] = {
    {"fields a few bytes each", planOf({{kOn, 0, 4}, {kOn, 0, 1}, {kOn, 0, 8}, {kOn, 0, 2}, {kOn, 0, 3}})},
    {"over the end of a block",
     planOf({{kStart, kBlock - 6, 10},
             {kStart, kBlock - 1, 1},
             {kOn, 0, 1},
             {kHere, -3, 4},
             {kStart, 0, kBlock},
             {kOn, 0, kBlock + 1},
             {kStart, 2 * kBlock - 2, 4},
             {kHere, -kBlock, 5}})},
    {"back before the block and into it again",
     planOf({{kStart, 100, 1},
             {kStart, 2, 5},
             {kStart, kBlock + 50, 3},
             {kHere, -60, 20},
             {kHere, 4000, 200},
             {kStart, kBlock - 1, 2}})},
    {"more than a block after bytes read ahead",
     planOf({{kStart, 0, 1}, {kOn, 0, 2 * kBlock}, {kHere, -kBlock - 7, 3}, {kOn, 0, kBlock + 9}})},
    {"from the end and beyond both ends",
     planOf({{kEnd, -5, 100},
             {kEnd, -kBlock - 100, 10},
             {kHere, 30000, 1},
             {kStart, 63 << 16, 3},
             {kHere, -32768, 2},
             {kEnd, 32767, 1},
             {kOn, 0, 0}})},
    {"counts of nothing", planOf({{kOn, 0, 0}, {kStart, kBlock, 0}, {kOn, 0, 0}})},
    {"no whole step", TPlan{1, 2, 3, 4}},
    {"nothing", TPlan{}},
};

std::string bytesOf(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(i * 7 % 251 + i / 251);
    return s;
}

// The fault the reads by the plan report (vxfuzz::fail), empty for none.
std::string faultOf(ko::TStream& s, const std::string& name, const TPlan& plan) {
    try {
        vxfuzz::checkChunkedReads(s, name, plan.data(), plan.size());
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace

TEST(ChunkedMemberReads, TarMembersPassEveryPlan) {
    vxtest::TempDir dir;
    const std::string path = dir / "m.tar";
    const std::vector<std::pair<std::string, std::string>> members = {
        {"/three_blocks_and_more", bytesOf(size_t(3 * kBlock + 77))},
        {"/one_block", bytesOf(size_t(kBlock))},
        {"/one_byte_more", bytesOf(size_t(kBlock + 1))},
        {"/small", bytesOf(20)},
        {"/empty", ""},
    };
    vxfuzz::writeArchiveMembers(path, members);
    ko::TTarStorage tar;
    tar.openRead(path);
    for (const auto& p : kPlans) {
        for (const auto& [name, bytes] : members) {
            ko::iptr<ko::TStream> s = tar.open(name, "r");
            EXPECT_EQ(faultOf(*s, name, p.plan), "") << p.name;
        }
    }
    // one stream through every plan in turn
    ko::iptr<ko::TStream> s = tar.open("/three_blocks_and_more", "r");
    for (const auto& p : kPlans) EXPECT_EQ(faultOf(*s, "again", p.plan), "") << p.name;
    tar.close();
}

namespace {

enum class TFault { none, seekKeepsTheBlock, readStopsAtTheBlockEnd, seekFromTheEndOneShort, blockFromItsBoundary };

// A stream with a small block read ahead of its own, as a member stream has,
// and one fault made on purpose.
class TBlockStream : public ko::TStream {
public:
    static constexpr int32_t kSmallBlock = 16;

    TBlockStream(std::string bytes, TFault fault) : m_bytes(std::move(bytes)), m_fault(fault) {}
    int32_t write(const void*, int32_t) override { return 0; }
    int32_t read(void* buffer, int32_t count) override {
        count = std::min(count, size() - m_position);
        if (count <= 0) return 0;
        char* out = static_cast<char*>(buffer);
        int32_t done = 0;
        while (done < count) {
            if (m_used == int32_t(m_block.size())) {
                if (count - done >= kSmallBlock) {
                    std::memcpy(out + done, m_bytes.data() + m_position, size_t(count - done));
                    m_position += count - done;
                    return count;
                }
                if (m_fault == TFault::readStopsAtTheBlockEnd && done > 0) return done;
                const int32_t from = m_fault == TFault::blockFromItsBoundary ? m_position / kSmallBlock * kSmallBlock
                                                                                 : m_position;
                m_block = m_bytes.substr(size_t(from), size_t(kSmallBlock));
                m_used = 0;  // right for a block taken at the position only
            }
            const int32_t n = std::min(count - done, int32_t(m_block.size()) - m_used);
            std::memcpy(out + done, m_block.data() + m_used, size_t(n));
            m_used += n;
            done += n;
            m_position += n;
        }
        return done;
    }
    int32_t seek(int32_t offset, int32_t origin) override {
        const int64_t end = size() - (m_fault == TFault::seekFromTheEndOneShort ? 1 : 0);
        const int64_t p = (origin == 0 ? 0 : origin == 1 ? m_position : end) + int64_t(offset);
        m_position = int32_t(std::clamp<int64_t>(p, 0, size()));
        if (m_fault != TFault::seekKeepsTheBlock) {
            m_block.clear();
            m_used = 0;
        }
        return m_position;
    }
    int32_t size() override { return int32_t(m_bytes.size()); }
    int32_t position() override { return m_position; }
    bool eof() override { return m_position >= size(); }
    int32_t close() override { return 0; }

private:
    std::string m_bytes;
    TFault m_fault;
    int32_t m_position = 0;
    std::string m_block;
    int32_t m_used = 0;  // of the block
};

}  // namespace

TEST(ChunkedMemberReads, AStreamThatGetsItsBlockWrongIsCaught) {
    const std::string bytes = bytesOf(200);
    // a field, back to an earlier one, over a block's end, from the end
    const TPlan plan = planOf({{kOn, 0, 5}, {kStart, 2, 3}, {kOn, 0, 20}, {kEnd, -7, 4}, {kHere, 3, 1}});
    const struct {
        const char* name;
        TFault fault;
        bool caught;
    } cases[] = {
        {"without a fault", TFault::none, false},
        {"a seek that keeps the block", TFault::seekKeepsTheBlock, true},
        {"a read that stops at the block's end", TFault::readStopsAtTheBlockEnd, true},
        {"a seek from the end one byte short", TFault::seekFromTheEndOneShort, true},
        {"a block taken from a boundary before the position", TFault::blockFromItsBoundary, true},
    };
    for (const auto& c : cases) {
        TBlockStream s(bytes, c.fault);
        EXPECT_EQ(faultOf(s, "/m", plan).empty(), !c.caught) << c.name;
    }
    // the stream without a fault passes every plan
    for (const auto& p : kPlans) {
        TBlockStream s(bytesOf(size_t(3 * kBlock + 77)), TFault::none);
        EXPECT_EQ(faultOf(s, "/m", p.plan), "") << p.name;
    }
}
