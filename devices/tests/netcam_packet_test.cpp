// The network camera's packet layer without a peer: byte arrays, the
// buffer reads, the stream cutter, requests, reply checks, IPv4 helpers.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tests/test_util.h"
#include "devices/own/netcam_camera.h"

namespace {

using vxtest::errorOf;

using Bytes = std::vector<unsigned char>;

// Copies the contents only, not the spare capacity, into a type the test macros can compare and
// print.
Bytes bytesOf(const netcam::TBytes& a) { return Bytes(a.data(), a.data() + a.count()); }

// Appends the number low byte first. The cast to unsigned keeps the shifts well defined for
// negative values: -2 becomes FE FF FF FF.
void put32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * i)));
}

// Frames a body as it travels in the stream: the length counts the body alone, not its own four
// bytes, so "abcd" makes eight bytes starting with 4.
Bytes packet(const std::string& body) {
    Bytes b;
    put32(b, int32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(NetcamBytes, PutInt32IsLittleEndianAndGrowsByAQuarterPlus16) {
    netcam::TBytes a;
    a.putInt32(0x04030201).putInt32(-2);
    EXPECT_EQ(bytesOf(a), (Bytes{1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(a.capacity(), 16);
    a.putInt32(0).putInt32(0);  // byte 16 would leave no free byte: 16 + 4 + 16
    EXPECT_EQ(a.count(), 16);
    EXPECT_EQ(a.capacity(), 36);
}

TEST(NetcamBytes, BufferReadsCheckWhatRemains) {
    netcam::TBuffer b;
    // Two numbers, a text closed by a NUL and a text that simply ends, 13 bytes in all.
    const unsigned char raw[] = {7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k', 0, 'x', 'y'};
    b.assign(raw, sizeof raw);
    int first = 0, second = 0;
    b >> first >> second;
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(b.readString(), "ok");
    // The NUL is consumed with its text: 8 bytes of numbers and 3 for "ok" leave 2 of the 13.
    EXPECT_EQ(b.remaining(), 2);
    EXPECT_EQ(b.readString(), "xy");  // no NUL: up to the end
    EXPECT_EQ(b.remaining(), 0);
    // A read past the end throws and leaves the target as it was, so first still holds 7.
    EXPECT_NE(errorOf([&] { b >> first; }), "no error");
    EXPECT_EQ(first, 7);
    b.clear();
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(b.count(), 0);
}

TEST(NetcamPacket, SequenceNeedsFourBytes) {
    const unsigned char raw[] = {5, 0, 0, 0};
    // The sequence number is the first four bytes of the body, low byte first.
    EXPECT_EQ(netcam::TPacket(raw, 4).sequence(), 5);
    EXPECT_EQ(errorOf([&] { netcam::TPacket(raw, 3).sequence(); }), "TPacket size is less than 4 byte");
}

TEST(NetcamPacket, ReaderDeliversWholePacketsInOrderHoweverTheBytesCome) {
    Bytes stream = packet("abcd");
    const Bytes second = packet("0123456789");
    stream.insert(stream.end(), second.begin(), second.end());
    // The steps cut the stream inside lengths, inside bodies and on their borders; the last one is
    // limited only by what the reader asks for.
    for (int32_t step : {1, 2, 3, 5, 7, int32_t(stream.size())}) {
        netcam::TPacketReader reader;
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size();) {
            // Never offers more than the reader still wants, and moves on by what feed says it
            // used, so no byte is skipped or given twice.
            const int32_t n = std::min<int32_t>(step, reader.wanted());
            const int32_t used = reader.feed(stream.data() + at, std::min<int32_t>(n, int32_t(stream.size() - at)),
                                             [&](const netcam::TPacket& p) {
                                                 got.emplace_back(reinterpret_cast<const char*>(p.bytes()),
                                                                  size_t(p.size()));
                                             });
            at += size_t(used);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"abcd", "0123456789"})) << "step " << step;
    }
}

TEST(NetcamPacket, ReaderRefusesBadLengths) {
    // Lengths below 4 have no room for a sequence number, and 0x80000000 is the most negative
    // value. Together with the accepted lengths in the tests here, the range is 4 to MAX_PACKET.
    for (int32_t length : {0, 1, 3, -1, -5, int32_t(0x80000000), 0x7FFFFFFF, netcam::MAX_PACKET + 1}) {
        Bytes b;
        put32(b, length);
        // Some bytes follow the length, so the refusal comes from the length itself and not from a
        // stream that ends early.
        b.resize(b.size() + 8, 0);
        EXPECT_EQ(errorOf([&] { netcam::readPackets(b.data(), int32_t(b.size()), [](const netcam::TPacket&) {}); }),
                  "Invalid packet size")
            << length;
    }
    // The largest accepted length is read.
    Bytes b;
    put32(b, 4);
    // A body of exactly four bytes, a sequence number and nothing more, counts as a packet.
    put32(b, 9);
    EXPECT_EQ(netcam::readPackets(b.data(), int32_t(b.size()), [](const netcam::TPacket&) {}), 1);
}

// An announced length alone does not make the reader hold that much: the
// buffer grows with the body's bytes, and a large body still arrives whole.
TEST(NetcamPacket, ReaderGrowsWithTheBodyNotWithTheAnnouncedLength) {
    netcam::TPacketReader reader;
    Bytes head;
    put32(head, netcam::MAX_PACKET);
    head.resize(head.size() + 8, 0);
    // All 12 bytes are used: the length and the first 8 of the body. No packet is delivered yet.
    EXPECT_EQ(reader.feed(head.data(), int32_t(head.size()), [](const netcam::TPacket&) {}), int32_t(head.size()));
    EXPECT_LT(reader.capacity(), 128 * 1024);  // 64 KiB and a little slack

    std::string body(200000, '\0');
    // The pattern repeats only after 256 bytes, so bytes lost or shifted while the buffer grows
    // would show.
    for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
    const Bytes stream = packet(body);
    std::string got;
    EXPECT_EQ(netcam::readPackets(stream.data(), int32_t(stream.size()),
                                  [&](const netcam::TPacket& p) { got.assign(reinterpret_cast<const char*>(p.bytes()), size_t(p.size())); }),
              1);
    EXPECT_EQ(got, body);
}

// A large body goes to the command that takes it without a copy: the reply
// holds the very bytes the reader put together. A small one is copied, and
// the reader keeps its grown buffer for the next large one.
TEST(NetcamPacket, ALargeBodyIsHandedOverAndASmallOneCopied) {
    netcam::TPacketReader reader;
    // a large packet nobody takes: the reader's buffer has grown
    const Bytes unclaimed = packet(std::string(200000, 'u'));
    reader.feed(unclaimed.data(), int32_t(unclaimed.size()), [](const netcam::TPacket&) {});
    ASSERT_GT(reader.capacity(), 200000);
    // The small body must come first: it leaves the grown buffer with the reader, while the large
    // one gives it away to the command.
    for (const int32_t size : {12, 200000}) {
        Bytes body;
        // The body starts with sequence number 3, the one the command below waits for.
        put32(body, 3);
        for (int32_t i = 4; i < size; ++i) body.push_back(static_cast<unsigned char>(i * 7));
        Bytes stream;
        put32(stream, size);
        stream.insert(stream.end(), body.begin(), body.end());
        const int32_t grown = reader.capacity();
        netcam::TCommand command(3);
        const unsigned char* received = nullptr;
        int32_t left = -1;
        for (size_t at = 0; at < stream.size();) {
            const int32_t n = std::min<int32_t>(std::min<int32_t>(4096, reader.wanted()), int32_t(stream.size() - at));
            at += size_t(reader.feed(stream.data() + at, n, [&](const netcam::TPacket& p) {
                // The address is noted before match, which may take the bytes away from the
                // packet. The size is read afterwards and is 0 once the command has taken them,
                // whether by copy or by handover.
                received = p.bytes();
                command.match(p);
                left = p.size();
            }));
        }
        ASSERT_NE(received, nullptr) << size;
        EXPECT_EQ(bytesOf(command.reply()), body) << size;
        // Matching leaves the reply at its start, so a later read begins with the sequence number.
        EXPECT_EQ(command.reply().position(), 0);
        EXPECT_EQ(left, 0) << size;  // taken: nothing left for the receivers after it
        // The two sizes lie on either side of 64 KiB. An equal address proves that the large body
        // was not copied; for the small one the address differs and the reader's capacity is
        // unchanged.
        if (size > 64 * 1024) {
            EXPECT_EQ(command.reply().data(), received);
        } else {
            EXPECT_NE(command.reply().data(), received);
            EXPECT_EQ(reader.capacity(), grown);
        }
    }
}

// Bytes read straight into the reader's buffer (as the camera's socket
// reader does) make the same packets as fed ones, however they come; the
// buffer grows by doubling with what came, never to the announced length
// at once, and takes a larger spare between packets only.
TEST(NetcamPacket, BodiesWrittenIntoTheReaderArriveWhole) {
    Bytes stream = packet(std::string(150000, 'x'));
    const Bytes second = packet("0123456789");
    stream.insert(stream.end(), second.begin(), second.end());
    for (int32_t step : {1, 7, 4096, 65536, int32_t(stream.size())}) {
        netcam::TPacketReader reader;
        std::vector<std::string> got;
        const auto receive = [&](const netcam::TPacket& p) {
            got.emplace_back(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
        };
        int32_t room = -1;
        // Before a length has been read there is no body to write into, so the pointer is null and
        // the room is set to 0.
        EXPECT_EQ(reader.bodySpace(10, room), nullptr);
        EXPECT_EQ(room, 0);
        for (size_t at = 0; at < stream.size();) {
            // Staying within wanted() keeps a write from running over the end of one body into the
            // next packet's length.
            const int32_t n = std::min<int32_t>(std::min(step, reader.wanted()), int32_t(stream.size() - at));
            // The length bytes still go through feed; only body bytes can be written in place.
            if (!reader.inBody()) {
                at += size_t(reader.feed(stream.data() + at, n, receive));
                continue;
            }
            unsigned char* space = reader.bodySpace(n, room);
            ASSERT_NE(space, nullptr);
            // The room may be larger than asked for, but never beyond what the body still lacks.
            ASSERT_GE(room, n);
            ASSERT_LE(room, reader.wanted());
            std::memcpy(space, stream.data() + at, size_t(n));
            // Tells the reader how many bytes were really placed. The call that completes the body
            // also delivers the packet, so it has to follow the copy.
            reader.bodyWritten(n, receive);
            at += size_t(n);
        }
        ASSERT_EQ(got.size(), 2u) << step;
        EXPECT_EQ(got[0], std::string(150000, 'x')) << step;
        EXPECT_EQ(got[1], "0123456789") << step;
        // Growth is capped by the body: the longest one plus a single spare byte, even where
        // doubling would go further.
        EXPECT_LE(reader.capacity(), 150000 + 1) << step;
    }

    netcam::TPacketReader reader;
    Bytes head;
    put32(head, netcam::MAX_PACKET);
    // Four bytes are the length alone, so the reader now stands at the start of a body.
    reader.feed(head.data(), 4, [](const netcam::TPacket&) {});
    const Bytes chunk(100000, 1);
    int32_t room = 0;
    std::memcpy(reader.bodySpace(int32_t(chunk.size()), room), chunk.data(), chunk.size());
    reader.bodyWritten(int32_t(chunk.size()), [](const netcam::TPacket&) {});
    EXPECT_GE(reader.capacity(), 100000);
    // One chunk of 100000 bytes allows at most double that plus the spare byte, although a far
    // larger length may have been announced.
    EXPECT_LE(reader.capacity(), 2 * 100000 + 1);
    netcam::TBytes spare;
    spare.reserve(1 << 20);
    // Changing buffers here would lose the 100000 bytes already received, so the offer is declined
    // and the spare keeps its megabyte.
    reader.offer(spare);  // in a body: kept
    EXPECT_EQ(spare.capacity(), 1 << 20);
    netcam::TPacketReader idle;
    idle.offer(spare);  // between packets: the larger one is taken
    EXPECT_EQ(idle.capacity(), 1 << 20);
    // The offer is an exchange: the caller's spare loses its large buffer and is left with a small
    // one of 16 bytes.
    EXPECT_EQ(spare.capacity(), 16);
}

TEST(NetcamPacket, TruncatedStreamsGiveTheWholePacketsOnly) {
    Bytes stream = packet("first");
    const Bytes second = packet("second packet");
    stream.insert(stream.end(), second.begin(), second.end());
    // Four length bytes and the five letters of "first" make 9. The second packet takes 4 + 13, so
    // the stream has 26 bytes: cuts at 0 to 8 give no packet, 9 to 25 give one, and 26 gives both.
    const size_t firstEnd = 4 + 5;
    for (size_t n = 0; n <= stream.size(); ++n) {
        const int32_t got = netcam::readPackets(stream.data(), int32_t(n), [](const netcam::TPacket&) {});
        EXPECT_EQ(got, n == stream.size() ? 2 : n >= firstEnd ? 1 : 0) << n;
    }
}

TEST(NetcamCommand, RequestBytes) {
    netcam::TCommand c(1);
    c.setName("DI");
    // A request is the sequence number in four bytes, then the name with neither length nor NUL.
    EXPECT_EQ(bytesOf(c.request()), (Bytes{1, 0, 0, 0, 'D', 'I'}));

    netcam::TCommand e(0x0102);
    e.setName("EC");
    netcam::TBytes block;
    block.add('W');
    block.add(5);
    block.add(0x80);
    // A block carries its own length in front: three bytes are sent as 3, 0, 0, 0 and then the
    // bytes. A single byte and a number are added without one.
    e.addBlock(block);
    e.addByte(0x1FF & 0xFF);
    e.addInt(-1);
    // The last five FF are the single byte and then the four bytes of -1.
    EXPECT_EQ(bytesOf(e.request()),
              (Bytes{2, 1, 0, 0, 'E', 'C', 3, 0, 0, 0, 'W', 5, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(NetcamCommand, ReplyCheck) {
    struct Case {
        Bytes body;
        std::string error;
    };
    // A reply body is the sequence number, a status number and then the data. Status 0 is success,
    // here with 42 as data.
    Bytes ok{3, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0};
    Bytes busy{3, 0, 0, 0, 1, 0, 0, 0};
    // With a status other than 0 and 1, the four bytes after it are skipped and the reason is the
    // text up to the NUL, so the z does not appear in the message.
    Bytes failed{3, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9, 'n', 'o', ' ', 'l', 'i', 'g', 'h', 't', 0, 'z'};
    Bytes shortFail{3, 0, 0, 0, 7, 0, 0, 0};
    // Long enough to be matched by its sequence number, but the status has only one of its four
    // bytes, so check throws instead of match.
    Bytes truncated{3, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {ok, "no error"},
        {busy, "Wait"},
        {failed, "DI -> no light"},
        // a failure without its text still gives a reason
        {shortFail, "DI -> the camera's error reply gave no reason"},
    };
    for (const Case& k : cases) {
        netcam::TCommand c(3);
        c.match(netcam::TPacket(k.body.data(), int32_t(k.body.size())));
        // The name given to check is put in front of the camera's reason; status 1 gives "Wait"
        // without it.
        EXPECT_EQ(errorOf([&] { c.check("DI"); }), k.error);
    }
    netcam::TCommand c(3);
    c.match(netcam::TPacket(ok.data(), int32_t(ok.size())));
    c.check("GP");
    int v = 0;
    // A passed check has moved past the sequence number and the status, so the next read gets the
    // data.
    c.reply() >> v;
    EXPECT_EQ(v, 42);
    EXPECT_THROW(
        {
            netcam::TCommand t(3);
            t.match(netcam::TPacket(truncated.data(), int32_t(truncated.size())));
            t.check("GP");
        },
        ko::PersistException);
    // Another sequence number is not this command's answer.
    netcam::TCommand other(4);
    other.match(netcam::TPacket(ok.data(), int32_t(ok.size())));
    EXPECT_EQ(other.reply().count(), 0);
    // A body too short for a sequence number answers nobody.
    netcam::TCommand tiny(3);
    // Two bytes are ignored quietly, although asking such a packet for its sequence number would
    // throw.
    tiny.match(netcam::TPacket(busy.data(), 2));
    EXPECT_EQ(tiny.reply().count(), 0);
}

TEST(NetcamAddress, Ipv4Helpers) {
    const unsigned char a[] = {192, 168, 1, 20};
    EXPECT_EQ(netcam::ipv4ToString(a), "192.168.1.20");
    // The parsed value keeps network byte order, so reading its bytes in memory gives the parts
    // back in written order on any machine.
    const uint32_t parsed = netcam::parseIpv4("127.0.0.2");
    const auto* p = reinterpret_cast<const unsigned char*>(&parsed);
    EXPECT_EQ(netcam::ipv4ToString(p), "127.0.0.2");
    // Text that is no address is reported by the value INADDR_NONE, not by an exception.
    EXPECT_EQ(netcam::parseIpv4("no address"), INADDR_NONE);
    struct Case {
        const char *address, *mask, *broadcast;
    };
    // Each mask leaves a different number of host bits: one byte, three bytes and none. In the
    // last case the broadcast is the address itself, which the discovery tests use to reach a
    // single loopback address.
    for (const Case& k : {Case{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                          Case{"10.1.2.3", "255.0.0.0", "10.255.255.255"},
                          Case{"127.0.0.2", "255.255.255.255", "127.0.0.2"}}) {
        const uint32_t b = netcam::broadcastAddress(k.address, k.mask);
        EXPECT_EQ(netcam::ipv4ToString(reinterpret_cast<const unsigned char*>(&b)), k.broadcast);
    }
    // Separate arrays, so equality has to come from the four bytes and not from the pointers; the
    // other address differs only in its last byte.
    const unsigned char same[] = {192, 168, 1, 20}, other[] = {192, 168, 1, 21};
    EXPECT_TRUE(netcam::sameAddress(a, same));
    EXPECT_FALSE(netcam::sameAddress(a, other));
}

}  // namespace
