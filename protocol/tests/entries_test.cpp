/*
 * Checks how macros carry their own length and how variables, sequences and strings survive a
 * round trip through a stream, including counts that must raise an exception.
 */
#include "protocol/entries.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace verdilux;

namespace {

std::string bytesOf(const TVxMacro& m) { return std::string(m.data.begin(), m.data.end()); }

TEST(TVxMacro, CountIncludesItsOwnTwoBytes) {
    const uint8_t three[] = {3, 0, 0x41, 0x42, 0x43};
    const uint8_t none[] = {0, 0};
    // The constructor takes a uint16_t pointer, so the bytes need two-byte alignment.
    alignas(2) uint8_t a[sizeof three];
    std::memcpy(a, three, sizeof three);
    TVxMacro m(1.5, reinterpret_cast<const uint16_t*>(a));
    EXPECT_EQ(m.size, 5);
    EXPECT_EQ(bytesOf(m), std::string("\x05\x00\x41\x42\x43", 5));
    EXPECT_EQ(m.time, 1.5);
    TVxMacro empty(0, none, 0);
    EXPECT_EQ(empty.size, 2);
    EXPECT_EQ(bytesOf(empty), std::string("\x02\x00", 2));
}

// The stored size is the count plus 2 in 16 bits: 65533 gives 65535, while 65534 would wrap to 0.
TEST(TVxMacro, CountsThatWouldWrapAreRefused) {
    std::vector<uint8_t> big(65535 + 2, 0x55);
    for (uint16_t n : {uint16_t(65534), uint16_t(65535)}) {
        EXPECT_THROW(TVxMacro(0, big.data(), n), Exception) << n;
    }
    TVxMacro largest(0, big.data(), 65533);
    EXPECT_EQ(largest.size, 65535);
    EXPECT_EQ(largest.data.size(), 65535u);
}

TEST(ProtocolEntries, StreamForms) {
    ko::TMStream s;
    s << TVxVar("Shutter", 10.0) << TVxSeq("", {}) << TVxSeq("L", {1.0, 2.0}) << TVxString("Fm", 0.5);
    // "Shutter" and its terminator fill 8 bytes, then 10.0 follows as a little-endian double; the
    // empty sequence is a terminator plus a four-byte zero count.
    const std::string expect = std::string("Shutter\0\0\0\0\0\0\0\x24\x40", 16) + std::string(5, '\0') +
                               std::string("L\0\x02\0\0\0", 6);
    EXPECT_EQ(s.toBytes().substr(0, expect.size()), expect);

    s.seek(0, 0);
    TVxVar v;
    TVxSeq empty, l;
    TVxString c;
    s >> v >> empty >> l >> c;
    EXPECT_EQ(v, TVxVar("Shutter", 10.0));
    EXPECT_EQ(empty, TVxSeq("", {}));
    EXPECT_EQ(l, TVxSeq("L", {1.0, 2.0}));
    EXPECT_EQ(c, TVxString("Fm", 0.5));
}

TEST(ProtocolEntries, SequenceCountBeyondTheStreamIsRefused) {
    // Two doubles follow the count, so 3 is the smallest count that overruns the stream.
    for (int32_t count : {-1, 3, 0x7FFFFFFF}) {
        ko::TMStream s;
        s << std::string("S") << count << 1.0 << 2.0;
        s.seek(0, 0);
        TVxSeq q;
        EXPECT_THROW(s >> q, ko::PersistException) << count;
    }
}

}  // namespace
