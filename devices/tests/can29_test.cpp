// The CAN29 node on one end of a pseudo-terminal pair, the test on the other
// end reading and writing the raw line bytes.
#include "devices/other/can29.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "devices/other/com_line.h"
#include "devices/tests/device_env.h"
#include "devices/tests/instrument_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TPacket = can29::TCanNode::TPacket;

// Runs a node on the driver end of the pair while the test plays the instrument on the peer end.
// Decoded frames arrive on the receiver's side and are collected in seen without markers or
// escapes, so a test waits for them with waitUntil and reads them through frames().
class Can29 : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        pair = std::make_unique<vxtest::PtyPair>(dir.path(), "can");
        ASSERT_EQ(verdilux::com_open(port, pair->driverEnd, 57600, true), 0);
        // O_NONBLOCK keeps a read from hanging when nothing is there, and O_NOCTTY keeps the
        // terminal from becoming the controlling one of the test process.
        peer = ::open(pair->peerEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(peer, 0);
        // Set before start, so the receiver has its handler from the first frame on. The bytes are
        // copied under the lock because the test reads seen while frames may still come in.
        node.OnReceive = [this](TPacket& f) {
            std::lock_guard<std::mutex> hold(lock);
            seen.emplace_back(f.bytes(), f.bytes() + f.size());
        };
        node.start(port);
    }
    void TearDown() override {
        // The node stops before its port is closed, since its receiver reads from that port.
        // TearDown also runs after a failed assertion in SetUp, hence the check that peer was
        // opened.
        node.stop();
        verdilux::com_close(port);
        if (peer >= 0) ::close(peer);
        pair.reset();
        ProgramEnv::TearDown();
    }
    // What the node wrote, until nothing more comes for 200 ms.
    Bytes wire() {
        Bytes out;
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            // Both a time-out and a poll error end the collection, so the result may be empty, and
            // a call on a quiet line costs the full 200 ms.
            if (::poll(&p, 1, 200) <= 0) return out;
            uint8_t b[256];
            const ssize_t n = ::read(peer, b, sizeof b);
            if (n <= 0) return out;
            out.insert(out.end(), b, b + n);
        }
    }
    void put(const Bytes& b) { ASSERT_EQ(::write(peer, b.data(), b.size()), ssize_t(b.size())); }
    // Returns a copy, which stays valid while the receiver goes on adding frames.
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }

    std::unique_ptr<vxtest::PtyPair> pair;
    int port = -1, peer = -1;
    can29::TCanNode node;
    std::mutex lock;
    std::vector<Bytes> seen;
    vxtest::LogCapture capture;
};

TEST(Can29Pid, CountsThroughSeventeenToFortyEight) {
    can29::resetPid();
    std::vector<int> first;
    for (int i = 0; i < 5; ++i) first.push_back(can29::nextPid());
    // The first five are 16 + n for odd n and 32 + n for even n: 17 = 16 + 1, 34 = 32 + 2, 19 = 16
    // + 3.
    EXPECT_EQ(first, (std::vector<int>{17, 34, 19, 36, 21}));
    int last = first.back();
    // 200 numbers from a range of 32 values pass its end several times. Neighbours must differ, or
    // a late reply to one request could be taken for the reply to the next.
    for (int i = 0; i < 200; ++i) {
        const int p = can29::nextPid();
        EXPECT_TRUE(p >= 17 && p <= 48) << p;
        EXPECT_NE(p, last);
        last = p;
    }
}

TEST(Can29Packet, BuildsAndReadsBigEndianValues) {
    TPacket p;
    p.init(0x19, 0x18, 0xA3);
    p.push(0x21);
    p.push(0x01);
    p.push(0x26);
    p.push16(0x1234);
    p.push32(0xA1B2C3D4);
    // The third byte counts the pushed data only, not the five header bytes: 3 single bytes + 2 +
    // 4 = 9. init supplies the source node 0x10 by itself.
    EXPECT_EQ(Bytes(p.bytes(), p.bytes() + p.size()),
              (Bytes{0x19, 0x10, 9, 0x18, 0xA3, 0x21, 0x01, 0x26, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4}));
    // rewind puts the read position behind the first three data bytes, so the next value read is
    // 0x1234 and not 0x21.
    p.rewind();
    EXPECT_EQ(p.getU16(), 0x1234);
    EXPECT_EQ(p.getU32(), 0xA1B2C3D4u);
    EXPECT_EQ(p.getU8(), 0) << "beyond the data: the cleared buffer";
    for (int i = 0; i < 300; ++i) p.push(1);
    EXPECT_EQ(p.len(), 255) << "the len byte counts no further";
}

// DLE and CR in the body go out as pairs; the frame read back is the same.
TEST_F(Can29, EscapesDleAndCrAndReadsThemBack) {
    TPacket p;
    p.init(0x19, 0x1B, 0x10);
    p.push(0x0D);
    p.push(0x02);
    p.push(0x03);
    p.push(0x10);
    ASSERT_TRUE(node.send(p));
    const Bytes sent = wire();
    // The length 04 counts the data before escaping, although three of the four data bytes and
    // header bytes around them double on the line. 0x02 and 0x03 go out single, because they act
    // as markers only after a DLE.
    EXPECT_EQ(sent, (Bytes{0x10, 0x02, 0x19, 0x10, 0x10, 0x04, 0x1B, 0x10, 0x10, 0x10, 0x0D, 0x02, 0x03, 0x10, 0x10,
                           0x10, 0x03}));
    // The handler gets this frame although it is addressed to 0x19 and not to the node's own 0x10.
    put(sent);
    ASSERT_TRUE(vxtest::waitUntil([&] { return frames().size() == 1; }));
    EXPECT_EQ(frames()[0], Bytes(p.bytes(), p.bytes() + p.size()));
}

TEST_F(Can29, EmptyFrameHasOnlyTheHeaderBetweenTheMarkers) {
    TPacket p;
    p.init(0x19, 0x1B, 0x02);
    ASSERT_TRUE(node.send(p));
    EXPECT_EQ(wire(), (Bytes{0x10, 0x02, 0x19, 0x10, 0x10, 0x00, 0x1B, 0x02, 0x10, 0x03})) << "the source node 0x10 goes escaped";
}

// A setting, and a class the node does not know, are sent without a wait.
TEST_F(Can29, RequestsWithoutReplyReturnOnceWritten) {
    for (uint8_t cls : {uint8_t(0x1B), uint8_t(0x30)}) {
        TPacket q, r;
        q.init(0x19, cls, 0xA3);
        q.push(can29::nextPid());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(node.transaction(q, r, 20000));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        // Two bytes for the start, six for the header with 0x10 doubled, one for the packet id and
        // two for the end make 11. The id lies in 17 to 48, so it needs no escape and the size is
        // fixed.
        EXPECT_EQ(wire().size(), 11u);
    }
    EXPECT_EQ(capture.count("TCanNode", "transaction: Unhandled class 0x30, assuming no reply!", ko::LOG_ERROR), 1);
}

// A reply needs the request's nodes (swapped), the reply class and the
// packet id; the others are only seen by the receive handler.
TEST_F(Can29, OnlyTheMatchingReplyCompletesTheTransaction) {
    // init enters the node's own 0x10 as the source, so src is overwritten with the answering
    // node. The data are the id, two bytes that rewind skips, and a four-byte value.
    auto reply = [&](uint8_t src, uint8_t cls, uint8_t pid) {
        TPacket r;
        r.init(0x10, cls, 0xA3);
        r.src() = src;
        r.push(pid);
        r.push(0x01);
        r.push(0x26);
        r.push32(1234567);
        return r;
    };
    // Escapes by hand instead of using the node's writer, so an error there cannot cancel itself
    // out in the reader.
    auto encode = [](TPacket& f) {
        Bytes out{0x10, 0x02};
        for (int i = 0; i < f.size(); ++i) {
            if (f.bytes()[i] == 0x10 || f.bytes()[i] == 0x0D) out.push_back(0x10);
            out.push_back(f.bytes()[i]);
        }
        out.insert(out.end(), {0x10, 0x03});
        return out;
    };
    // A request of class 0x18 is answered by class 0x08. The first case is the full match; each of
    // the others changes one field of it.
    struct Case {
        uint8_t src, cls, pidDelta;
        bool completes;
    } cases[] = {{0x19, 0x08, 0, true}, {0x19, 0x08, 1, false}, {0x18, 0x08, 0, false}, {0x19, 0x09, 0, false}};
    for (const Case& c : cases) {
        TPacket q, r;
        q.init(0x19, 0x18, 0xA3);
        const uint8_t pid = can29::nextPid();
        q.push(pid);
        q.push(0x01);
        q.push(0x26);
        // transaction blocks the test's thread until the reply or the time-out, so the answer has
        // to come from another thread.
        std::thread answer([&] {
            // the reply right after the request is on the line
            Bytes got;
            // The request is 13 bytes on the line: 2 + 6 + 3 data bytes + 2. wire() adds at least
            // 200 ms of silence, which still leaves room within the 1500 ms.
            while (got.size() < 13) {
                const Bytes more = wire();
                got.insert(got.end(), more.begin(), more.end());
            }
            TPacket a = reply(c.src, c.cls, uint8_t(pid + c.pidDelta));
            put(encode(a));
        });
        // Counted before the request goes out. The answering thread waits for that request, so its
        // reply cannot be in this count yet.
        const size_t before = frames().size();
        EXPECT_EQ(node.transaction(q, r, 1500), c.completes) << int(c.src) << " " << int(c.cls) << " " << int(c.pidDelta);
        answer.join();
        // A matching reply reaches the handler too, so the count grows by one in every case.
        ASSERT_TRUE(vxtest::waitUntil([&] { return frames().size() == before + 1; }));
        if (c.completes) {
            r.rewind();
            EXPECT_EQ(r.getU32(), 1234567u);
            EXPECT_EQ(r.len(), 7);
        }
    }
    EXPECT_EQ(capture.count("TCanNode:TIO", "Completion Message"), 1);
}

TEST_F(Can29, UnknownEscapeIsTakenAsTheDataByte) {
    // The length 02 covers the two data bytes 0x05 and 0x01; the DLE before 0x05 is dropped and
    // not counted.
    put({0x10, 0x02, 0x10, 0x10, 0x19, 0x02, 0x07, 0xA0, 0x10, 0x05, 0x01, 0x10, 0x03});
    ASSERT_TRUE(vxtest::waitUntil([&] { return frames().size() == 1; }));
    EXPECT_EQ(frames()[0], (Bytes{0x10, 0x19, 0x02, 0x07, 0xA0, 0x05, 0x01}));
    EXPECT_EQ(capture.count("TCanNode", "getByte: unknown escape 05", ko::LOG_ERROR), 1);
}

// Garbage before a frame costs the garbage; a receive handler that throws
// is logged and the receiver goes on.
TEST_F(Can29, GarbageAndAThrowingHandlerDoNotStopTheReceiver) {
    // SetUp has already started the node, so it is stopped before the handler is replaced under
    // it.
    node.stop();
    int calls = 0;
    node.OnReceive = [&](TPacket& f) {
        ++calls;
        std::lock_guard<std::mutex> hold(lock);
        seen.emplace_back(f.bytes(), f.bytes() + f.size());
        if (calls == 1) throw Exception("handler fails");
    };
    node.start(port);
    put({0x41, 0x42, 0x10, 0x02, 0x10, 0x10, 0x19, 0x00, 0x07, 0xA0, 0x10, 0x03});
    put({0x10, 0x02, 0x10, 0x10, 0x19, 0x00, 0x07, 0xA1, 0x10, 0x03});
    // The handler stores the frame before it throws, so the first one counts as well; the second
    // proves that the receiver survived.
    ASSERT_TRUE(vxtest::waitUntil([&] { return frames().size() == 2; }));
    EXPECT_EQ(frames()[1][4], 0xA1);
    EXPECT_GE(capture.count("TCanNode", "recv: no DLE"), 1);
    EXPECT_EQ(capture.count("TCanNode", "doReceive -> Error OnReceive\n"), 1);
}

// A frame cut short: the receiver waits for its bytes, and a stop ends that
// wait at once rather than after the read time-outs.
TEST_F(Can29, StopEndsAReceiverWaitingForACutFrame) {
    // The header announces nine data bytes but the line ends after the length, which leaves the
    // receiver in the middle of a frame. The pause below gives it time to get there.
    put({0x10, 0x02, 0x10, 0x10, 0x19, 0x09});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    node.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_TRUE(frames().empty());
}

}  // namespace
