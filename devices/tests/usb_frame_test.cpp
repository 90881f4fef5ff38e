// The USB pipe's frame reader, fed bytes the way the socket pipe reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/exception.h"
#include "devices/own/usb_pipe.h"
#include "devices/own/usb_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

void addFrame(Bytes& stream, const std::string& body) {
    uint8_t h[4];
    ko::usbwire::putLength(h, uint32_t(body.size()));
    stream.insert(stream.end(), h, h + 4);
    stream.insert(stream.end(), body.begin(), body.end());
}

struct TGot {
    std::vector<std::string> stored;
    std::vector<int> moved;
};

TGot read(const Bytes& stream, size_t n, int count, size_t chunk) {
    TGot got;
    const int frames = ko::readUsbFrames(stream.data(), n, count, chunk, [&](const uint8_t* b, int moved) {
        got.stored.emplace_back(reinterpret_cast<const char*>(b), size_t(std::min(moved, count)));
        got.moved.push_back(moved);
    });
    EXPECT_EQ(size_t(frames), got.moved.size());
    return got;
}

std::string errorOf(const Bytes& stream, int count) {
    try {
        read(stream, stream.size(), count, 0);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// A transfer stores at most its count and drops the rest of the frame; the
// byte count then shows one byte beyond the buffer. Every cut of the stream
// gives the frames that ended before the cut, whatever the read sizes.
TEST(UsbFrameReader, TruncatedStreamsGiveTheWholeFramesOnly) {
    const std::string big(5000, 'x');  // longer than the reader's drop buffer
    const std::vector<std::string> bodies = {"abc", "", "exactly8", "longer than eight", big};
    Bytes stream;
    std::vector<size_t> ends;
    for (const std::string& b : bodies) {
        addFrame(stream, b);
        ends.push_back(stream.size());
    }
    const int count = 8;
    for (size_t chunk : {size_t(0), size_t(1), size_t(3), size_t(4096)}) {
        for (size_t n = 0; n <= stream.size(); ++n) {
            const TGot got = read(stream, n, count, chunk);
            size_t whole = 0;
            while (whole < ends.size() && ends[whole] <= n) ++whole;
            ASSERT_EQ(got.moved.size(), whole) << "cut " << n << " chunk " << chunk;
            for (size_t i = 0; i < whole; ++i) {
                const std::string& b = bodies[i];
                EXPECT_EQ(got.stored[i], b.substr(0, count));
                EXPECT_EQ(got.moved[i], int(b.size()) > count ? count + 1 : int(b.size()));
            }
        }
    }
}

// A length beyond the largest transfer breaks the stream before any of the
// frame is read; the largest length itself is taken (and its bytes dropped
// beyond the buffer, nothing allocated for them).
TEST(UsbFrameReader, LengthsBeyondTheLargestTransferBreakTheStream) {
    for (uint32_t length : {ko::usbwire::MAX_TRANSFER + 1, 0xFFFFFFFFu, 0x80000000u}) {
        Bytes stream(4);
        ko::usbwire::putLength(stream.data(), length);
        stream.resize(64, 1);
        EXPECT_EQ(errorOf(stream, 16), "USB frame longer than the largest transfer") << length;
    }
    Bytes stream(4);
    ko::usbwire::putLength(stream.data(), ko::usbwire::MAX_TRANSFER);
    stream.resize(4 + 100, 7);
    EXPECT_EQ(read(stream, stream.size(), 16, 0).moved.size(), 0u);  // the frame has not ended

    EXPECT_EQ(errorOf(Bytes{}, -1), "Invalid USB transfer size -1");
    EXPECT_EQ(errorOf(Bytes{}, int(ko::usbwire::MAX_TRANSFER) + 1), "Invalid USB transfer size 67108865");
}
