// Decoding of received payloads and frames, and the standard answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tests/test_util.h"
#include "scripting/msgbus/frame_reader.h"
#include "scripting/msgbus/msgbus.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Wraps a payload as a received message. The frame's length word is not part of it, and the bus
// travels beside the payload, not inside it.
msgbus::TMsgData messageOf(const Bytes& payload, int32_t bus = 3) {
    msgbus::TMsgData m;
    m.bus = bus;
    m.payload.add(payload.data(), static_cast<int32_t>(payload.size()));
    return m;
}

// Writes the five header words in wire order, untagged, which makes 20 bytes.
Bytes header(int32_t w1, int32_t service, int32_t w3, int32_t command, int32_t result) {
    msgbus::TMsgCreator b;
    for (int32_t w : {w1, service, w3, command, result}) msgbus::putInt(b, w);
    return Bytes(b.data(), b.data() + b.count());
}

// Appends to a copy of the left side, so header(...) + Bytes{...} reads in the order of the wire.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes wireBytes(const msgbus::TMsgCreator& b) { return Bytes(b.data(), b.data() + b.count()); }

// The cast is unchecked: the caller must know that parameter i is a text. An index past the end
// throws from at().
std::string textOf(const msgbus::TChannelData& d, size_t i) {
    return static_cast<const msgbus::TStringVar&>(*d.params.at(i)).value;
}

}  // namespace

TEST(MsgbusDecode, HeaderAndTypedParameters) {
    // the example payload: header 0 1 5 4 0, then the text "ab" and true
    const Bytes payload = Bytes{0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0} +
                          Bytes{3, 2, 0, 0, 0, 'a', 'b', 6, 1};
    msgbus::TChannelData d(messageOf(payload, 9));
    // The bus is the one given to messageOf, since the payload has no word for it.
    EXPECT_EQ(d.bus, 9);
    EXPECT_EQ(d.word1, 0);
    EXPECT_EQ(d.serviceId, 1);
    EXPECT_EQ(d.word3, 5);
    EXPECT_EQ(d.commandId, 4);
    EXPECT_EQ(d.result, 0);
    // Decoding leaves a request unanswered; the encode methods set the flag.
    EXPECT_FALSE(d.answered);
    ASSERT_EQ(d.params.size(), 2u);
    EXPECT_EQ(d.param<msgbus::TStringVar>(0).value, "ab");
    EXPECT_TRUE(d.param<msgbus::TBoolVar>(1).value);
    EXPECT_TRUE(d.paramError.empty());
}

// Separates three ways a parameter list can end: at the end of the payload, at an unknown tag,
// which is no failure, and at a value that runs past the end, which sets paramError. Parameters
// read before the stop are kept. A negative count means an empty array, whereas a negative text
// length is a failure.
TEST(MsgbusDecode, ParameterTable) {
    const struct {
        const char* what;
        Bytes params;
        std::vector<int> kinds;   // tags of the parameters read
        bool failed;              // the list was cut by a value beyond the end
    } cases[] = {
        {"header only", {}, {}, false},
        {"empty text, then an integer", {3, 0, 0, 0, 0, 1, 7, 0, 0, 0}, {3, 1}, false},
        {"a long holding 2^32", {5, 0, 0, 0, 0, 1, 0, 0, 0}, {5}, false},
        {"tag 9 ends the list", {9, 1, 7, 0, 0, 0}, {}, false},
        {"tag 0 after an int ends it", {1, 1, 0, 0, 0, 0, 3, 0}, {1}, false},
        {"array of 2", {4, 2, 0, 0, 0, 0xAA, 0xBB}, {4}, false},
        {"array with a negative count is empty", {4, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0}, {4, 6}, false},
        {"double", {2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {2}, false},
        {"int cut short", {6, 1, 1, 7, 0}, {6}, true},
        {"double cut short", {2, 0, 0, 0}, {}, true},
        {"long cut short", {5, 1, 2, 3, 4, 5, 6, 7}, {}, true},
        {"bool without its byte", {1, 2, 0, 0, 0, 6}, {1}, true},
        {"text length beyond the end", {3, 5, 0, 0, 0, 'a', 'b'}, {}, true},
        {"text of negative length", {3, 0xFE, 0xFF, 0xFF, 0xFF, 'a'}, {}, true},
        {"text length word cut", {3, 1, 0}, {}, true},
        {"array count beyond the end", {4, 0xFF, 0xFF, 0xFF, 0x7F, 1}, {}, true},
    };
    for (const auto& c : cases) {
        // Each case puts its bytes behind the same valid header, so only the parameters differ.
        // For "int cut short", 6 1 is read as a bool, then tag 1 needs four bytes and finds two:
        // the kinds are {6} and the error is set.
        msgbus::TChannelData d(messageOf(header(1, 2, 3, 4, 5) + c.params));
        std::vector<int> kinds;
        for (const auto& p : d.params) kinds.push_back(p->kind);
        EXPECT_EQ(kinds, c.kinds) << c.what;
        EXPECT_EQ(!d.paramError.empty(), c.failed) << c.what << ": " << d.paramError;
    }
}

TEST(MsgbusDecode, ValuesOfEachKind) {
    msgbus::TChannelData d(messageOf(header(0, 0, 0, 0, 0) + Bytes{5, 0, 0, 0, 0, 1, 0, 0, 0} +
                                     Bytes{1, 0xFE, 0xFF, 0xFF, 0xFF} + Bytes{4, 2, 0, 0, 0, 0xAA, 0xBB} +
                                     Bytes{6, 0x80} + Bytes{3, 0, 0, 0, 0}));
    ASSERT_EQ(d.params.size(), 5u);
    // The fifth value byte has the weight 2^32, so 0, 0, 0, 0, 1, 0, 0, 0 is 4294967296, a value
    // that 32 bits could not hold.
    EXPECT_EQ(d.param<msgbus::TLongVar>(0).value, 4294967296LL);
    EXPECT_EQ(d.param<msgbus::TIntVar>(1).value, -2);
    const auto& a = d.param<msgbus::TArrayVar>(2).value;
    ASSERT_EQ(a.count(), 2);
    EXPECT_EQ(a[0], 0xAA);
    EXPECT_EQ(a[1], 0xBB);
    EXPECT_TRUE(d.param<msgbus::TBoolVar>(3).value);  // any byte but 0
    EXPECT_EQ(d.param<msgbus::TStringVar>(4).value, "");
    // a missing parameter fails with code 0, and so does one of another kind
    try {
        // Five parameters were read, so index 5 is one past the last.
        d.param<msgbus::TIntVar>(5);
        ADD_FAILURE() << "parameter 5 was read";
    } catch (const msgbus::MsgbusException& e) {
        EXPECT_EQ(e.code, 0);
    }
    try {
        d.param<msgbus::TStringVar>(1);
        ADD_FAILURE() << "an integer was read as a string";
    } catch (const msgbus::MsgbusException& e) {
        EXPECT_EQ(e.code, 0);
        // The message counts parameters from 1, so index 1 is reported as 2; the command number is
        // the 0 from the header.
        EXPECT_EQ(e.Message, "Parameter 2 of command 0 must be a string, not an integer");
    }
}

TEST(MsgbusDecode, UnknownTagIsLoggedAndEndsTheList) {
    // The constructor does the parsing, so the log capture has to exist before the message is
    // decoded.
    vxtest::LogCapture log;
    msgbus::TChannelData d(messageOf(header(0, 1, 0, 7, 0) + Bytes{9, 3, 0, 0, 0, 0}));
    EXPECT_TRUE(d.params.empty());
    // An unknown tag is reported only through the log. The bytes after the 9 are not tried as
    // further parameters, and paramError stays empty.
    EXPECT_TRUE(d.paramError.empty());
    EXPECT_EQ(log.count("TChannelData", "parseParam -> error: unknown id:9", ko::LOG_ERROR), 1);
}

TEST(MsgbusDecode, PayloadShorterThanTheHeaderIsRefused) {
    // 19 bytes are one short of the five header words, while 20 are enough and simply give no
    // parameters.
    for (size_t n : {0u, 1u, 19u}) EXPECT_THROW(msgbus::TChannelData(messageOf(Bytes(n, 0))), Exception) << n;
    EXPECT_NO_THROW(msgbus::TChannelData(messageOf(Bytes(20, 0))));
}

// Sends one parameter of each tag from 1 to 6, decodes them and encodes the result again.
// Comparing the two byte strings checks all kinds without a comparison written for each.
TEST(MsgbusDecode, EveryParameterRoundTrips) {
    std::vector<std::unique_ptr<msgbus::TParam>> sent;
    sent.push_back(std::make_unique<msgbus::TIntVar>(-7));
    sent.push_back(std::make_unique<msgbus::TDoubleVar>(2.5));
    // The explicit length 3 keeps the zero byte and what follows it; without it the text would end
    // after 'a'.
    sent.push_back(std::make_unique<msgbus::TStringVar>(std::string("a\0\xB0", 3)));
    auto array = std::make_unique<msgbus::TArrayVar>();
    for (unsigned char c : {1, 0, 255}) array->value.add(c);
    sent.push_back(std::move(array));
    sent.push_back(std::make_unique<msgbus::TLongVar>(INT64_MIN));
    sent.push_back(std::make_unique<msgbus::TBoolVar>(true));
    msgbus::TMsgCreator b;
    for (int32_t w : {1, 2, 3, 4, 5}) msgbus::putInt(b, w);
    for (const auto& p : sent) msgbus::putParam(b, *p);
    msgbus::TChannelData d(messageOf(wireBytes(b)));
    ASSERT_EQ(d.params.size(), sent.size());
    msgbus::TMsgCreator again;
    // The header words must match those of the first buffer, so that a difference can only come
    // from the parameters.
    for (int32_t w : {1, 2, 3, 4, 5}) msgbus::putInt(again, w);
    for (const auto& p : d.params) msgbus::putParam(again, *p);
    EXPECT_EQ(wireBytes(again), wireBytes(b));
    EXPECT_EQ(d.param<msgbus::TLongVar>(4).value, INT64_MIN);
}

TEST(MsgbusAnswers, StandardAnswersRepeatTheRequest) {
    // The result word 99 belongs to the request and must not turn up in an answer.
    const Bytes request = header(7, 0, 42, 12, 99);
    struct Case {
        const char* what;
        std::unique_ptr<msgbus::TMsgData> (*build)(msgbus::TChannelData&);
        // Expected command and result words. Plain answers repeat the request's 12, while value
        // answers carry 7 instead.
        int32_t command, result;
        Bytes params;
    };
    const Case cases[] = {
        {"ok", [](msgbus::TChannelData& d) { return d.encodeOk(); }, 12, 1, {}},
        {"invalid command",
         [](msgbus::TChannelData& d) { return d.encodeInvalidCommand(); },
         12, -11,
         Bytes{3, 20, 0, 0, 0} + Bytes{'I', 'n', 'v', 'a', 'l', 'i', 'd', ' ', 'C', 'o',
                                       'm', 'm', 'a', 'n', 'd', ' ', 'I', 'D', ':', '\x0c'}},
        {"open", [](msgbus::TChannelData& d) { return d.encodeOpen(1); }, 12, 1, {}},
        {"int value", [](msgbus::TChannelData& d) { return d.encodeIntValue("Busy", 1); }, 7, 1,
         Bytes{3, 4, 0, 0, 0, 'B', 'u', 's', 'y', 1, 1, 0, 0, 0}},
        {"text value", [](msgbus::TChannelData& d) { return d.encodeTextValue("T", "x"); }, 7, 1,
         Bytes{3, 1, 0, 0, 0, 'T', 3, 1, 0, 0, 0, 'x'}},
    };
    for (const Case& c : cases) {
        // A fresh request for each case, so the answered flag seen below was set by this case's
        // own encode call.
        msgbus::TChannelData d(messageOf(request, 4));
        const auto msg = c.build(d);
        EXPECT_TRUE(d.answered) << c.what;
        EXPECT_EQ(msg->bus, 4) << c.what;
        const Bytes got = wireBytes(msg->payload);
        ASSERT_GE(got.size(), 20u) << c.what;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), header(7, 0, 42, c.command, c.result)) << c.what;
        // This case is picked by its label, which must stay equal to the one in the table, and is
        // checked through its decoded text, where the command appears as the decimal digits 12.
        if (std::string(c.what) == "invalid command") {
            msgbus::TChannelData back(messageOf(got));
            EXPECT_EQ(textOf(back, 0), "Invalid Command ID:12");
        } else if (!c.params.empty()) {
            // Cases with an empty parameter list get only their header checked here; the id and
            // text of encodeOpen are read back in the Texts test.
            EXPECT_EQ(Bytes(got.begin() + 20, got.end()), c.params) << c.what;
        }
    }
}

TEST(MsgbusAnswers, Texts) {
    // One request serves all the answers below, so encoding must work more than once on the same
    // object.
    msgbus::TChannelData d(messageOf(header(0, 0, 0, 12, 0)));
    const struct {
        std::unique_ptr<msgbus::TMsgData> msg;
        int32_t result;
        std::vector<std::string> texts;
    } cases[] = {
        {d.encodeInvalidCommand(), -11, {"Invalid Command ID:12"}},
        {d.encodeNotImplemented(), -18, {"In RemoteCall not implemented function with ID:12"}},
        {d.encodeNoService("Nope"), -12, {"Invalid Service name:Nope"}},
        {d.encodeClose(), 1, {"Close service successful"}},
        {d.encodeOpen(1), 1, {"Open service successful"}},
    };
    for (const auto& c : cases) {
        // The answers go back through the decoder, which reads them by the same layout as a
        // request.
        msgbus::TChannelData back(*c.msg);
        EXPECT_EQ(back.result, c.result);
        std::vector<std::string> texts;
        for (const auto& p : back.params)
            if (p->kind == msgbus::kStringTag) texts.push_back(static_cast<const msgbus::TStringVar&>(*p).value);
        // Only text parameters were collected, so the integer id in the open answer is passed over
        // and checked separately below.
        EXPECT_EQ(texts, c.texts);
        if (back.params.size() == 2) {
            EXPECT_EQ(back.param<msgbus::TIntVar>(0).value, 1);  // the open answer's id
        }
    }
}

// ---- frames ----------------------------------------------------------------

namespace {

// The length word is given separately from the payload, so a test can announce a negative, empty
// or oversized frame that does not match the bytes behind it.
Bytes frame(int32_t length, const Bytes& payload) {
    msgbus::TMsgCreator b;
    msgbus::putInt(b, length);
    return wireBytes(b) + payload;
}

// Feeds the stream in pieces and collects the payloads delivered. The cuts are offsets from the
// start of the stream and must ascend: {30, 70} feeds bytes 0 to 29, then 30 to 69, then the rest.
std::vector<Bytes> feedAll(msgbus::TFrameReader& reader, const Bytes& stream, const std::vector<size_t>& cuts) {
    std::vector<Bytes> out;
    size_t at = 0;
    // The callback receives a reference to a buffer, so the bytes are copied out at once.
    auto take = [&](msgbus::TMsgCreator& p) { out.push_back(wireBytes(p)); };
    for (size_t cut : cuts) {
        reader.feed(stream.data() + at, cut - at, take);
        at = cut;
    }
    reader.feed(stream.data() + at, stream.size() - at, take);
    return out;
}

}  // namespace

TEST(MsgbusFrames, SkipsEmptyAndNegativeLengthsAndJoinsPieces) {
    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<unsigned char>(i);
    // The stream has 4 + 4 + 104 + 7 = 119 bytes. Its first two frames are bare length words, 0
    // and -5, and must deliver nothing.
    const Bytes stream = frame(0, {}) + frame(-5, {}) + frame(100, hundred) + frame(3, {'x', 'y', 'z'});
    // whole, in three pieces inside the 100 bytes, and byte by byte
    std::vector<size_t> bytewise;
    // Stops before the stream's size because the last feed in feedAll hands over the final byte.
    for (size_t i = 1; i < stream.size(); ++i) bytewise.push_back(i);
    // The 100 bytes lie at offsets 12 to 111, so 30 and 70 split the payload. The cuts 2 and 9
    // fall inside the first and third length words, which the reader must join across feeds too.
    for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{30, 70}, std::vector<size_t>{2, 9}, bytewise}) {
        msgbus::TFrameReader reader;
        const std::vector<Bytes> got = feedAll(reader, stream, cuts);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], hundred);
        EXPECT_EQ(got[1], (Bytes{'x', 'y', 'z'}));
        // Nothing may be left waiting once the last frame is complete.
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(MsgbusFrames, LengthAboveTheMaximumEndsTheStream) {
    // 1001 is one above the reader's maximum; INT32_MAX is the largest length the word can
    // announce.
    for (int32_t length : {1001, INT32_MAX}) {
        msgbus::TFrameReader reader(1000);
        int delivered = 0;
        const Bytes stream = frame(1000, Bytes(1000, 1)) + frame(length, {1, 2, 3});
        EXPECT_THROW(reader.feed(stream.data(), stream.size(), [&](msgbus::TMsgCreator&) { ++delivered; }), Exception)
            << length;
        // A frame of exactly 1000 bytes is allowed, and it is delivered before the bad length
        // behind it in the same feed throws.
        EXPECT_EQ(delivered, 1);
    }
}

TEST(MsgbusFrames, AnnouncedLengthReservesNothingUntilBytesArrive) {
    msgbus::TFrameReader reader;  // 64 MiB maximum
    const Bytes stream = frame(msgbus::kDefaultMaxFrame, {1, 2, 3});
    reader.feed(stream.data(), stream.size(), [](msgbus::TMsgCreator&) { FAIL() << "incomplete payload delivered"; });
    // Pending counts the payload bytes that have arrived, without the four of the length word and
    // whatever length was announced.
    EXPECT_EQ(reader.pending(), 3u);
}
