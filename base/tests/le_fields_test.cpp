#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/le_fields.h"

using namespace ko;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes asVector(const types::array<unsigned char>& a) { return Bytes(a.data(), a.data() + a.count()); }

}  // namespace

TEST(LeFields, ReadersDecodeAndAdvance) {
    int32_t pos = 0;
    const Bytes i32 = {0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(readInt32(i32.data(), 4, pos), -2147483647);
    EXPECT_EQ(pos, 4);

    pos = 0;
    const Bytes i16 = {0xFF, 0xFF};
    EXPECT_EQ(readInt16(i16.data(), 2, pos), -1);
    EXPECT_EQ(pos, 2);

    pos = 0;
    const Bytes i64 = {0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(readInt64(i64.data(), 16, pos), 4294967296);
    EXPECT_EQ(readInt64(i64.data(), 16, pos), 4294967295);
    EXPECT_EQ(pos, 16);

    pos = 0;
    const Bytes flags = {0x02, 0x00};
    EXPECT_TRUE(readBool(flags.data(), 2, pos));
    EXPECT_FALSE(readBool(flags.data(), 2, pos));

    pos = 0;
    const Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(readDouble(one.data(), 8, pos), 1.0);

    pos = 0;
    const Bytes strings = {3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
    EXPECT_EQ(readString(strings.data(), 11, pos), "abc");
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(readString(strings.data(), 11, pos), "");
    EXPECT_EQ(pos, 11);
}

TEST(LeFields, WritersRoundTrip) {
    EXPECT_EQ(asVector(toBytes(int32_t(1))), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(asVector(toBytes(-2)), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(asVector(toBytes(uint32_t(0x80000001))), (Bytes{1, 0, 0, 0x80}));
    EXPECT_EQ(asVector(toBytes(1.0)), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    types::array<unsigned char> msg;
    const std::string text = "hello";
    msg.add(toBytes(uint32_t(text.size())).data(), 4);
    msg.add(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()));
    msg.add(toBytes(-0.125).data(), 8);
    int32_t pos = 0;
    EXPECT_EQ(readString(msg.data(), msg.count(), pos), "hello");
    EXPECT_EQ(readDouble(msg.data(), msg.count(), pos), -0.125);
    EXPECT_EQ(pos, msg.count());
}

// A field that would pass the end of its buffer fails and leaves the
// position where it was.
TEST(LeFields, ReadsPastTheEndFail) {
    const Bytes b = {5, 0, 0, 0, 'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* name;
        int32_t length, position;
        void (*read)(const unsigned char*, int32_t, int32_t&);
    } cases[] = {
        {"int16 at the end", 10, 9, [](const unsigned char* p, int32_t n, int32_t& at) { readInt16(p, n, at); }},
        {"int32 short", 3, 0, [](const unsigned char* p, int32_t n, int32_t& at) { readInt32(p, n, at); }},
        {"int64 short", 10, 4, [](const unsigned char* p, int32_t n, int32_t& at) { readInt64(p, n, at); }},
        {"double short", 7, 0, [](const unsigned char* p, int32_t n, int32_t& at) { readDouble(p, n, at); }},
        {"bool at the end", 10, 10, [](const unsigned char* p, int32_t n, int32_t& at) { readBool(p, n, at); }},
        {"negative position", 10, -1, [](const unsigned char* p, int32_t n, int32_t& at) { readBool(p, n, at); }},
        {"text longer than the data", 8, 0,
         [](const unsigned char* p, int32_t n, int32_t& at) { readString(p, n, at); }},
        {"negative string length", 10, 6,
         [](const unsigned char* p, int32_t n, int32_t& at) { readString(p, n, at); }},
    };
    for (const auto& c : cases) {
        int32_t pos = c.position;
        EXPECT_THROW(c.read(b.data(), c.length, pos), Exception) << c.name;
        EXPECT_EQ(pos, c.position) << c.name;
    }
    int32_t pos = 9;
    try {
        readInt16(b.data(), 10, pos);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "readInt16 -> 2 bytes at position 9 pass the end of the 10-byte buffer");
    }
}

TEST(LeFields, Rounding) {
    const struct {
        long double in;
        int64_t out;
    } cases[] = {
        {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-2.5L, -2}, {-1.4L, -1}, {1e18L, 1000000000000000000},
        {9223372036854775807.0L, INT64_MAX}, {9223372036854775808.0L, INT64_MIN}, {-9223372036854775808.0L, INT64_MIN},
        {NAN, INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(roundToInt64(c.in), c.out) << double(c.in);

    int64_t v = 12345;
    scaleBy10000(v, 5000);  // 6172.5, a tie: to even
    EXPECT_EQ(v, 6172);
    v = 4000000000000000000;  // the product needs more than 64 bits
    scaleBy10000(v, 30000);
    EXPECT_EQ(v, INT64_MIN);
    v = 3000000000000000;
    scaleBy10000(v, 30000);
    EXPECT_EQ(v, 9000000000000000);
}
