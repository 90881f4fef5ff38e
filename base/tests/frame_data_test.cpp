/*
 * Checks the frame class that holds raw pixels with a size, a number of significant bits and a
 * pixel width in bytes. Frames are built from 16-bit values or read from stored fixtures, then
 * resized, saved, loaded, subtracted and searched, and the results are compared as values, bytes
 * or exact error texts. A rule that runs through many of the tests is that a refused operation
 * leaves the frame as it was.
 */
#include "base/frame_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/factory.h"
#include "base/matrix.h"
#include "test_util.h"

using namespace ko;

namespace {

std::string fixture(const std::string& name) { return vxtest::readFile(std::string(VX_TEST_DATA) + "/frame_data/" + name); }

// The values must fill the frame exactly: more would be copied past the buffer, fewer would leave
// the last pixels unwritten.
TFrameData words(int32_t width, int32_t height, int32_t bits, const std::vector<uint16_t>& values) {
    TFrameData f(width, height, bits, 2);
    std::memcpy(f.pixels(), values.data(), values.size() * 2);
    return f;
}

// Only for frames of 2 bytes per pixel, since it copies two bytes for each pixel whatever the
// frame's own pixel width is.
std::vector<uint16_t> wordsOf(const TFrameData& f) {
    std::vector<uint16_t> v(size_t(f.pixelCount()));
    std::memcpy(v.data(), f.pixels(), v.size() * 2);
    return v;
}

using vxtest::errorOf;

}  // namespace

TEST(FrameData, StoredObjectMatchesFixtureAndLoadsBack) {
    const std::string bytes = fixture("frame_2x1_12bit.stored");
    // 258 is 0x0102: its two bytes differ, so a swapped byte order would show against the fixture.
    const TFrameData f = words(2, 1, 12, {1, 258});
    TMStream out;
    TStream::saveObject(out, f);
    EXPECT_EQ(out.toBytes(), bytes);

    // createObject makes the object from the class name in the stream, so the frame classes must
    // be registered first; the registry is emptied again afterwards for the tests that follow.
    freeFactories();
    registerFrameClasses();
    TMStream in(bytes.data(), int32_t(bytes.size()), 0);
    std::unique_ptr<TBase> o(TStream::createObject(in));
    const auto* back = checkedCast<TFrameData>(o.get());
    EXPECT_EQ(back->width(), 2);
    EXPECT_EQ(back->height(), 1);
    EXPECT_EQ(back->bits(), 12);
    EXPECT_EQ(back->bytesPerPixel(), 2);
    EXPECT_EQ(wordsOf(*back), (std::vector<uint16_t>{1, 258}));
    EXPECT_TRUE(in.eof());
    freeFactories();

    vxtest::TempDir dir;
    f.saveTo(dir / "dark.frm");
    EXPECT_EQ(vxtest::readFile(dir / "dark.frm"), bytes);
    TFrameData fromFile;
    fromFile.loadFrom(dir / "dark.frm");
    EXPECT_EQ(wordsOf(fromFile), (std::vector<uint16_t>{1, 258}));
}

TEST(FrameData, ColourFrameIsKeptButRefusedByPixelOperations) {
    const std::string bytes = fixture("colour_2x2.stored");
    TMStream in(bytes.data(), int32_t(bytes.size()), 0);
    TFrameData colour;
    TStream::loadObject(in, colour);
    ASSERT_EQ(colour.bytesPerPixel(), 3);
    EXPECT_EQ(colour.byteCount(), 12);
    EXPECT_EQ(colour.getRow(1)[0], 7);

    TFrameData copy(colour);
    std::unique_ptr<TBase> cloned(colour.clone());
    for (const TFrameData* c : {&copy, checkedCast<TFrameData>(cloned.get())}) {
        TMStream out;
        TStream::saveObject(out, *c);
        EXPECT_EQ(out.toBytes(), bytes);
    }

    uint16_t lo = 0, hi = 0;
    TFloatMatrix m;
    // The copy has the same size and format, so the refusal can only come from the 3 bytes per
    // pixel.
    EXPECT_EQ(errorOf([&] { colour.subtract(copy); }), "TFrameData::subtract unsuported data format");
    EXPECT_EQ(errorOf([&] { colour.isSaturated(); }), "TFrameData::isSaturated unsuported data format");
    EXPECT_EQ(errorOf([&] { colour.getMinMax(lo, hi); }), "TFrameData::getMinMax unsuported data format");
    EXPECT_EQ(errorOf([&] { colour.createFrom(m); }), "Error in createFrom -> unsoported data format");
    EXPECT_EQ(m.width(), 2);  // the matrix is sized before the pixel size is tested
}

TEST(FrameData, SetSizeKeepsBytesAndBuffer) {
    TFrameData f = words(2, 1, 12, {1, 258});
    f.setSize(2, 1, 12, 2);
    EXPECT_EQ(wordsOf(f), (std::vector<uint16_t>{1, 258}));

    const uint8_t* buffer = f.pixels();
    f.setSize(0, 0, 0, 0);
    EXPECT_EQ(f.width(), 0);
    EXPECT_EQ(f.bits(), 0);
    EXPECT_EQ(f.bytesPerPixel(), 0);
    EXPECT_EQ(f.pixels(), buffer);  // a zero size keeps the old buffer

    TFrameData g = words(2, 1, 12, {7, 9});
    // Growing from 2 to 16 pixels keeps the old bytes at the start; row 3 then begins at byte 3 *
    // 4 * 2 = 24.
    g.setSize(4, 4, 12, 2);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(g.pixels())[0], 7);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(g.pixels())[1], 9);
    EXPECT_EQ(g.getRow(3), g.pixels() + 24);
    g.clear();
    EXPECT_EQ(wordsOf(g), std::vector<uint16_t>(16, 0));

    TFrameData h;
    g.swap(h);
    EXPECT_EQ(g.pixels(), nullptr);
    EXPECT_EQ(h.width(), 4);
}

TEST(FrameData, FailedSetSizeKeepsTheOldFrame) {
    TFrameData f = words(2, 1, 12, {1, 258});
    EXPECT_EQ(errorOf([&] { f.setSize(100000, 100000, 16, 2); }), "TFrameData::setSize -> realloc .. failure");
    // The product of -1, -1 and 2 is a positive 2, so a test of the byte count alone would let
    // this size through.
    EXPECT_EQ(errorOf([&] { f.setSize(-1, -1, 16, 2); }), "TFrameData::setSize -> invalid size -1 x -1 x 2");
    EXPECT_EQ(errorOf([&] { f.setSize(2147483647, 2147483647, 16, 4); }), "TFrameData::setSize -> realloc .. failure");
    EXPECT_EQ(errorOf([&] { f.setSize(3, 3, 16, 0); }), "TFrameData::setSize -> invalid size 3 x 3 x 0");
    EXPECT_EQ(errorOf([&] { f.setSize(3, 3, 16, 8); }), "TFrameData::setSize -> invalid size 3 x 3 x 8");
    // After five refusals the size, bits and pixels are still the old ones, so setSize may change
    // the fields only once the new buffer is there.
    EXPECT_EQ(f.width(), 2);
    EXPECT_EQ(f.height(), 1);
    EXPECT_EQ(f.bits(), 12);
    EXPECT_EQ(wordsOf(f), (std::vector<uint16_t>{1, 258}));
}

TEST(FrameData, SaturationIsFullScaleInThePixelWidth) {
    // Full scale is 2^bits - 1 cut to the pixel width: 12 bits give 4095, and 16 bits in a 1-byte
    // pixel give 65535 cut to 255. Only the exact value counts, so 65535 in a 12-bit frame is not
    // saturated.
    struct Case {
        int32_t bytes, bits;
        uint32_t value;
        bool saturated;
    } cases[] = {
        {2, 12, 4095, true}, {2, 12, 4094, false}, {2, 16, 65535, true}, {2, 12, 65535, false},
        {1, 8, 255, true},   {1, 8, 254, false},   {1, 16, 255, true},   {4, 20, 0xFFFFF, true},
        {4, 31, 0x7FFFFFFF, true}, {4, 20, 0x100000, false},
    };
    for (const Case& c : cases) {
        TFrameData f(3, 1, c.bits, c.bytes);
        f.clear();
        std::memcpy(f.pixels() + c.bytes, &c.value, size_t(c.bytes));
        EXPECT_EQ(f.isSaturated(), c.saturated) << c.bytes << " bytes, " << c.bits << " bits, " << c.value;
    }
}

// A saturated pixel is found wherever it lies in a large frame: in the first
// and the last pixel, and on either side of every block the search steps by.
TEST(FrameData, SaturationIsFoundAnywhereInALargeFrame) {
    TFrameData f(1000, 13, 12, 2);
    const int64_t n = f.pixelCount();
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t at : {int64_t(0), int64_t(4095), int64_t(4096), int64_t(8191), int64_t(8192), n - 1}) {
        // The refill wipes the 4095 of the round before, so each round can only find the pixel it
        // set itself; the last of the 13000 pixels is 12999.
        std::fill(p, p + n, uint16_t(4094));
        EXPECT_FALSE(f.isSaturated());
        p[at] = 4095;
        EXPECT_TRUE(f.isSaturated()) << "pixel " << at;
    }
}

// A frame that goes leaves its buffer to the next frame of the same size (the
// frames of a measurement or of an archive read one after the other), and a
// buffer so given holds nothing of the old frame once the new one is written.
TEST(FrameData, AFrameThatGoesLeavesItsBufferToTheNextFrameOfItsSize) {
    const uint8_t* first = nullptr;
    {
        TFrameData a(512, 256, 12, 2);
        first = a.pixels();
    }
    TFrameData b(512, 256, 12, 2);
    EXPECT_EQ(b.pixels(), first);

    TFrameData other(256, 256, 12, 2);  // another size: another buffer
    EXPECT_NE(other.pixels(), first);

    // a frame read over one whose buffer came back keeps the bytes it read
    TFrameData c = words(2, 1, 12, {1, 258});
    for (int k = 0; k < 3; ++k) {
        TMStream stored;
        TFrameData big(512, 256, 12, 2);
        big.clear();
        // Each round marks another pixel with another value (100, 101, 102) on a cleared frame, so
        // bytes left from an earlier round cannot pass for the ones just read.
        reinterpret_cast<uint16_t*>(big.pixels())[k] = uint16_t(100 + k);
        big.save(stored);
        stored.seek(0, 0);
        c.load(stored);
        EXPECT_EQ(reinterpret_cast<uint16_t*>(c.pixels())[k], 100 + k);
        EXPECT_EQ(c.width(), 512);
    }
}

// Frames made and dropped on several threads at once share the kept buffers
// safely (run under ThreadSanitizer too).
TEST(FrameData, FramesOnSeveralThreadsShareTheKeptBuffers) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int k = 0; k < 200; ++k) {
                TFrameData f(256 + 64 * (k % 3), 256, 12, 2);
                auto* p = reinterpret_cast<uint16_t*>(f.pixels());
                std::fill(p, p + f.pixelCount(), uint16_t(t));
                // Each thread fills with its own number; were one buffer given to two live frames,
                // another thread's number could turn up and lower the count.
                if (std::count(p, p + f.pixelCount(), uint16_t(t)) != f.pixelCount()) ++wrong;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FrameData, SubtractClampsAtZeroForEveryPixelWidth) {
    TFrameData a = words(3, 1, 12, {100, 5, 4095});
    a.subtract(words(3, 1, 12, {40, 6, 4095}));
    EXPECT_EQ(wordsOf(a), (std::vector<uint16_t>{60, 0, 0}));

    TFrameData b(2, 1, 8, 1), c(2, 1, 8, 1);
    b.pixels()[0] = 10, b.pixels()[1] = 200;
    c.pixels()[0] = 20, c.pixels()[1] = 1;
    b.subtract(c);
    EXPECT_EQ(b.pixels()[0], 0);
    EXPECT_EQ(b.pixels()[1], 199);

    TFrameData d(2, 1, 32, 4), e(2, 1, 32, 4);
    // Signed arithmetic would read 0xFFFFFFFF as -1, and a plain unsigned 3 - 0xFFFFFFFF would
    // wrap to 4 instead of stopping at 0.
    const uint32_t dv[2] = {0xFFFFFFFFu, 3}, ev[2] = {1, 0xFFFFFFFFu};
    std::memcpy(d.pixels(), dv, 8);
    std::memcpy(e.pixels(), ev, 8);
    d.subtract(e);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(d.pixels())[0], 0xFFFFFFFEu);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(d.pixels())[1], 0u);
}

TEST(FrameData, SubtractRefusesOtherFormatsAndSizes) {
    // Format means bits and bytes per pixel together: 14 bits against 12 is refused, and so is 1
    // byte against 2 with equal bits. The size is compared as well, and a larger frame is refused
    // like a smaller one.
    TFrameData a = words(2, 1, 12, {100, 200});
    EXPECT_EQ(errorOf([&] { a.subtract(words(2, 1, 14, {1, 1})); }), "TFrameData::subtract invalid data format");
    TFrameData bytes(2, 1, 12, 1);
    EXPECT_EQ(errorOf([&] { a.subtract(bytes); }), "TFrameData::subtract invalid data format");
    // a smaller frame would be read past its end
    EXPECT_EQ(errorOf([&] { a.subtract(words(1, 1, 12, {1})); }),
              "TFrameData::subtract invalid frame size 1 x 1, expected 2 x 1");
    EXPECT_EQ(errorOf([&] { a.subtract(words(2, 2, 12, {1, 1, 1, 1})); }),
              "TFrameData::subtract invalid frame size 2 x 2, expected 2 x 1");
    EXPECT_EQ(wordsOf(a), (std::vector<uint16_t>{100, 200}));
}

TEST(FrameData, MinMaxWithAFullResolutionCountTable) {
    const TFrameData f = words(3, 2, 12, {7, 4095, 7, 300, 12, 7});
    // Both start at 1, below every pixel, so a minimum that began from the caller's value would
    // stay at 1 instead of 7.
    uint16_t lo = 1, hi = 1;
    f.getMinMax(lo, hi);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 4095);

    types::array<int32_t> counts;
    // The leftover entry must go: the table ends with 2^12 = 4096 entries that add up to the 6
    // pixels.
    counts.add(99);
    f.getMinMax(lo, hi, &counts);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 4095);
    ASSERT_EQ(counts.count(), 4096);
    int64_t sum = 0;
    for (int32_t i = 0; i < counts.count(); ++i) sum += counts[i];
    EXPECT_EQ(sum, 6);
    EXPECT_EQ(counts[7], 3);
    EXPECT_EQ(counts[300], 1);
    EXPECT_EQ(counts[4095], 1);
}

TEST(FrameData, MinMaxCountsOutOfRangePixelsInTheLastEntry) {
    // 8 significant bits claimed, but the pixels carry more
    const TFrameData f = words(4, 1, 8, {3, 256, 65535, 255});
    uint16_t lo = 0, hi = 0;
    types::array<int32_t> counts;
    f.getMinMax(lo, hi, &counts);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 65535);
    ASSERT_EQ(counts.count(), 256);
    // 256 and 65535 have no entry of their own in a table of 256, so they are counted together
    // with 255; lo and hi still give the real values.
    EXPECT_EQ(counts[255], 3);
    EXPECT_EQ(counts[3], 1);

    for (int32_t bits : {0, -3, 17, 40}) {
        const TFrameData g = words(1, 1, bits, {1});
        EXPECT_EQ(errorOf([&] { g.getMinMax(lo, hi, &counts); }),
                  "TFrameData::getMinMax invalid bits value " + std::to_string(bits));
        g.getMinMax(lo, hi);  // without a table the bits do not matter
        EXPECT_EQ(hi, 1);
    }

    // Without pixels both results become 0 instead of keeping the caller's 5, and the table still
    // gets its 4096 entries.
    const TFrameData empty(0, 0, 12, 2);
    lo = hi = 5;
    empty.getMinMax(lo, hi, &counts);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(counts.count(), 4096);
}

TEST(FrameData, TruncatedOrOversizedStreamsFailAndKeepTheFrame) {
    const std::string stored = fixture("frame_2x1_12bit.stored");
    // The first 11 bytes are the class name TFrameData and its closing zero byte; load reads what
    // follows, four 32-bit numbers (width, height, bits, bytes per pixel) and then the pixels.
    const std::string body = stored.substr(11);
    // Every shorter length is tried, so the cut falls inside the header as well as inside the
    // pixels. The old 1 x 1 frame must survive each time, so load may replace it only when nothing
    // can fail any more.
    for (size_t n = 0; n < body.size(); ++n) {
        TFrameData f = words(1, 1, 8, {42});
        TMStream in;
        in.write(body.data(), int32_t(n));
        in.seek(0, 0);
        EXPECT_THROW(f.load(in), PersistException) << n << " bytes";
        EXPECT_EQ(f.width(), 1);
        EXPECT_EQ(wordsOf(f), std::vector<uint16_t>{42});
    }

    // Each stream holds the four numbers and 4 more bytes. -2 x -1 x 2 gives 4, just what is left,
    // so the signs must be tested apart from the product. The largest sides with 2 bytes per pixel
    // still fit a signed 64-bit count and fail on the length; with 4 bytes they do not fit and are
    // refused as too large.
    struct Header {
        int32_t width, height, bits, bytes;
        const char* error;
    } headers[] = {
        {100000, 100000, 16, 2, "TFrameData::load -> 20000000000 bytes expected, 4 left"},
        {-2, -1, 16, 2, "TFrameData::load -> invalid size -2 x -1 x 2"},
        {1, 1, 16, -2, "TFrameData::load -> invalid size 1 x 1 x -2"},
        // found by fuzzing: the byte count wrapped in 64 bits and a frame of
        // 1650553455 x 1816487276 loaded with a 32-byte buffer
        {1650553455, 1816487276, 16908389, 16908800, "TFrameData::load -> invalid size 1650553455 x 1816487276 x 16908800"},
        {2147483647, 2147483647, 16, 4, "TFrameData::load -> a frame of 2147483647 x 2147483647 x 4 is too large"},
        {2147483647, 2147483647, 16, 2, "TFrameData::load -> 9223372028264841218 bytes expected, 4 left"},
        // pixels of no size loaded with any size, and buffers of nothing
        {1 << 30, 1 << 30, 12, 0, "TFrameData::load -> invalid size 1073741824 x 1073741824 x 0"},
        {1, 1, 8, 5, "TFrameData::load -> invalid size 1 x 1 x 5"},
    };
    for (const Header& h : headers) {
        TMStream in;
        in << h.width << h.height << h.bits << h.bytes << int32_t(0);
        in.seek(0, 0);
        TFrameData f;
        EXPECT_EQ(errorOf([&] { f.load(in); }), h.error);
    }
}

TEST(FrameData, AssignCopiesFramesAndRefusesOtherObjects) {
    const TFrameData src = words(2, 1, 12, {1, 258});
    TFrameData dst(5, 5, 8, 1);
    dst = src;
    EXPECT_EQ(dst.bits(), 12);
    EXPECT_EQ(wordsOf(dst), (std::vector<uint16_t>{1, 258}));
    // An assignment that dropped the target's buffer before copying would lose the pixels here.
    dst = dst;
    EXPECT_EQ(wordsOf(dst), (std::vector<uint16_t>{1, 258}));

    TFloatMatrix m;
    // assign accepts other classes at compile time, so the class is checked at run time and the
    // error names both.
    EXPECT_EQ(errorOf([&] { dst.assign(m); }), "Can not cast from: TFloatMatrix to: ko::TFrameData");
}
