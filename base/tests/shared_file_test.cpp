// The scratch file: pieces appended with and without a head, large ones
// past the page cache where the file system takes that, come back exactly as
// they were given, whatever buffer they are read into, and whichever way
// they were written.
#include "base/storage/shared_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/frame_data.h"
#include "base/tests/test_util.h"

namespace {

using ko::TSharedFile;

// A buffer whose byte `shift` sits at a block boundary, filled with a pattern
// of the seed.
struct TAlignedBytes {
    TAlignedBytes(int64_t bytes, int64_t shift, uint32_t seed) : shift(shift) {
        void* p = nullptr;
        if (::posix_memalign(&p, size_t(TSharedFile::kDirectBlock), size_t(bytes + shift + 1)) != 0) p = nullptr;
        block.reset(static_cast<unsigned char*>(p));
        for (int64_t k = 0; k < bytes; ++k) data()[k] = static_cast<unsigned char>((seed * 131 + k * 7 + (k >> 9)) & 0xff);
    }
    unsigned char* data() { return block.get() + shift; }
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> block;
    int64_t shift;
};

struct TScratchPiece {
    int64_t bytes;
    int64_t shift;  // of the data in memory from a block boundary
    int64_t head;   // bytes of head before it (0: none)
};

// Large pieces of whole blocks and of an odd size, at a block boundary in
// memory and off it, with and without a head; small ones between them.
const TScratchPiece kScratchPieces[] = {
    {TSharedFile::kDirectMinBytes, 0, 16},
    {100, 0, 16},
    {TSharedFile::kDirectMinBytes + 1, 0, 16},
    {3 * TSharedFile::kDirectMinBytes + 2 * 4096 + 321, 0, 0},
    {TSharedFile::kDirectMinBytes + 4096, 1, 16},
    {5, 3, 0},
    {TSharedFile::kDirectMinBytes - 1, 0, 16},
    {2 * TSharedFile::kDirectMinBytes + 7, 0, 16},
};

class SharedFileTest : public ::testing::TestWithParam<TSharedFile::TWrites> {
protected:
    vxtest::TempDir dir;
};

TEST_P(SharedFileTest, AppendedPiecesComeBackAsTheyWereGiven) {
    auto file = TSharedFile::scratch(dir / "scratch", GetParam());
    if (GetParam() == TSharedFile::TWrites::buffered) {
        EXPECT_FALSE(file->writesDirect());
    }
    struct TScratchWritten {
        int64_t offset;
        std::vector<unsigned char> bytes;  // head and data
    };
    std::vector<TScratchWritten> written;
    int64_t end = 0;
    for (size_t k = 0; k < std::size(kScratchPieces); ++k) {
        const TScratchPiece& piece = kScratchPieces[k];
        TAlignedBytes data(piece.bytes, piece.shift, uint32_t(k));
        TAlignedBytes head(piece.head, 0, uint32_t(100 + k));
        const int64_t before = file->size();
        const int64_t at = file->append(head.data(), piece.head, data.data(), piece.bytes);
        TScratchWritten w{at, std::vector<unsigned char>(head.data(), head.data() + piece.head)};
        w.bytes.insert(w.bytes.end(), data.data(), data.data() + piece.bytes);
        // never over an earlier piece, the file's end after it
        EXPECT_GE(at, end) << k;
        end = at + int64_t(w.bytes.size());
        EXPECT_GE(file->size(), end) << k;
        // still past the cache after this piece: it went that way too
        const bool direct = file->writesDirect();
        const bool large = piece.bytes >= TSharedFile::kDirectMinBytes && piece.shift == 0;
        // a piece that went past the cache starts its data at a block boundary
        if (direct && large) {
            EXPECT_EQ((at + piece.head) % TSharedFile::kDirectBlock, 0) << k;
        } else {
            // everything else packed at the end
            EXPECT_EQ(at, before) << k;
        }
        written.push_back(std::move(w));
    }
    // read back whole, the data alone into a buffer at a block boundary (as a
    // frame's load does after its head) and off it
    for (size_t k = 0; k < written.size(); ++k) {
        const TScratchWritten& w = written[k];
        const int64_t head = kScratchPieces[k].head, bytes = kScratchPieces[k].bytes;
        std::vector<unsigned char> whole(w.bytes.size());
        file->readAt(w.offset, whole.data(), int64_t(whole.size()));
        EXPECT_TRUE(whole == w.bytes) << k;
        for (int64_t shift : {int64_t(0), int64_t(2)}) {
            TAlignedBytes into(bytes, shift, 0);
            std::memset(into.data(), 0xA5, size_t(bytes));
            file->readAt(w.offset + head, into.data(), bytes);
            EXPECT_EQ(std::memcmp(into.data(), w.bytes.data() + head, size_t(bytes)), 0) << k << " " << shift;
        }
        ko::TSharedFileStream stream(file, w.offset, int32_t(w.bytes.size()));
        std::vector<unsigned char> streamed(w.bytes.size());
        EXPECT_EQ(stream.read(streamed.data(), int32_t(streamed.size())), int32_t(streamed.size()));
        EXPECT_TRUE(streamed == w.bytes) << k;
    }
}

// A frame's stored form written from its own buffer (the head, then the
// pixels) loads as the same frame.
TEST_P(SharedFileTest, AFrameWrittenFromItsBufferLoadsTheSame) {
    auto file = TSharedFile::scratch(dir / "scratch", GetParam());
    for (const auto& [w, h] : {std::pair{256, 128}, std::pair{1001, 67}, std::pair{16, 16}}) {
        ko::TFrameData frame(w, h, 12, 2);
        for (int64_t k = 0; k < frame.byteCount(); ++k) frame.pixels()[k] = uint8_t(k * 13 + w);
        uint8_t head[ko::TFrameData::kStoredHeadBytes];
        frame.storedHead(head);
        const int64_t at = file->append(head, sizeof head, frame.pixels(), frame.byteCount());
        ko::TSharedFileStream stream(file, at, int32_t(sizeof head + frame.byteCount()));
        ko::TFrameData back;
        back.load(stream);
        ASSERT_EQ(back.width(), w);
        ASSERT_EQ(back.height(), h);
        EXPECT_EQ(std::memcmp(back.pixels(), frame.pixels(), size_t(frame.byteCount())), 0) << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, SharedFileTest,
                         ::testing::Values(TSharedFile::TWrites::direct, TSharedFile::TWrites::buffered),
                         [](const auto& info) {
                             return info.param == TSharedFile::TWrites::direct ? "Direct" : "Buffered";
                         });

// Frame buffers of a size a scratch file writes past the page cache sit at a
// block boundary in memory, so their pixels go to the disc without a copy.
TEST(FrameBuffers, LargeFramesSitAtABlockBoundary) {
    for (const auto& [w, h] : {std::pair{1392, 1040}, std::pair{256, 128}, std::pair{333, 111}}) {
        ko::TFrameData a(w, h, 12, 2);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.pixels()) % TSharedFile::kDirectBlock, 0u) << w;
        ko::TFrameData copy(a);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.pixels()) % TSharedFile::kDirectBlock, 0u) << w;
    }
}

}  // namespace
