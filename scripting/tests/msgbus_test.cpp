/*
 * Pins the exact bytes of the message encoders and the behaviour of the inactive server. Single
 * values are appended to a TMsgCreator, which grows as needed. The encode methods of TChannelData
 * put a header of five 32-bit words, 20 bytes in all, before such values and leave the request
 * marked as answered. The words are word1, serviceId, word3, command and result, in that order.
 * The server test checks instead that start() does not make the server active and that it accepts
 * its set of functions a single time.
 */
#include "scripting/msgbus/msgbus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "scripting/msgbus/msg_server.h"

namespace {

std::vector<int> bytesOf(const msgbus::TMsgCreator& buffer) {
    return std::vector<int>(buffer.data(), buffer.data() + buffer.count());
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// putInt writes the bare four bytes without a tag, which is why it also serves for header words.
// putDouble and putString start with their tags 2 and 3.
TEST(MsgbusEncoders, ItemBytes) {
    const struct {
        const char* what;
        void (*put)(msgbus::TMsgCreator&);
        std::vector<int> bytes;
    } cases[] = {
        {"int -98", [](msgbus::TMsgCreator& b) { msgbus::putInt(b, -98); }, {0x9E, 0xFF, 0xFF, 0xFF}},
        {"int 0x01020304", [](msgbus::TMsgCreator& b) { msgbus::putInt(b, 0x01020304); }, {4, 3, 2, 1}},
        {"real 1.0", [](msgbus::TMsgCreator& b) { msgbus::putDouble(b, 1.0); }, {2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"empty text", [](msgbus::TMsgCreator& b) { msgbus::putString(b, ""); }, {3, 0, 0, 0, 0}},
        {"text abc", [](msgbus::TMsgCreator& b) { msgbus::putString(b, "abc"); }, {3, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"text with a zero byte and a high byte",
         [](msgbus::TMsgCreator& b) { msgbus::putString(b, std::string("a\0\xB0", 3)); },
         {3, 3, 0, 0, 0, 'a', 0, 0xB0}},
    };
    for (const auto& c : cases) {
        msgbus::TMsgCreator buffer;
        c.put(buffer);
        EXPECT_EQ(bytesOf(buffer), c.bytes) << c.what;
    }
}

TEST(MsgbusEncoders, AFullBufferGrowsWhenTheNewLengthEqualsTheCapacity) {
    msgbus::TMsgCreator buffer;
    // The sizes below are all worked out from this starting capacity, so the test stops here if it
    // differs.
    ASSERT_EQ(buffer.capacity(), 16);
    for (int i = 0; i < 3; ++i) msgbus::putInt(buffer, i);  // 12 bytes
    msgbus::putInt(buffer, 0x11223344);                      // 16 = the capacity: grows to 16 + 16
    EXPECT_EQ(buffer.count(), 16);
    EXPECT_EQ(buffer.capacity(), 32);
    msgbus::putString(buffer, std::string(15, 'x'));  // the tag takes 17 of 32, the length 21, the text 36
    EXPECT_EQ(buffer.count(), 36);
    // Offset 12 is the low byte of the fourth int, 16 the text's tag and 35 its last character.
    // Together they show that growing keeps the earlier bytes in place.
    EXPECT_EQ(buffer.data()[12], 0x44);
    EXPECT_EQ(buffer.data()[16], 3);
    EXPECT_EQ(buffer.data()[35], 'x');
}

TEST(MsgbusEncoders, ResultAnswerRepeatsTheRequestsHeader) {
    msgbus::TChannelData request;
    request.bus = 5;
    request.word1 = 7;
    request.serviceId = 1;
    request.word3 = 42;
    request.commandId = 101;
    request.result = 33;  // a request's result is not echoed
    const auto msg = request.encodeResult(0, "abc");
    EXPECT_TRUE(request.answered);
    EXPECT_EQ(msg->bus, 5);
    // The words are 7, 1, 42 and 101 from the request, then the result 0 passed to encodeResult;
    // the request's 33 appears nowhere.
    const std::vector<int> header = {7, 0, 0, 0, 1, 0, 0, 0, 42, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(msg->payload), concat(header, {3, 3, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST(MsgbusEncoders, TheProgramsOwnResultGoesToEveryBus) {
    // the end of a measurement as the main window reports it: code -98
    msgbus::TChannelData request(msgbus::kVxServiceId, 0, -98);
    // A message built from service, word and code counts as answered before any encode call.
    EXPECT_TRUE(request.answered);
    const auto msg = request.encodeResult(-98, "Verdilux: Measuring user terminate");
    EXPECT_EQ(msg->bus, 0);
    const std::vector<int> bytes = bytesOf(msg->payload);
    // 20 header bytes, 5 for the text's tag and length, and 34 characters.
    ASSERT_EQ(bytes.size(), 20u + 5u + 34u);
    EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + 20),
              (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9E, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::string(bytes.begin() + 25, bytes.end()), "Verdilux: Measuring user terminate");
}

TEST(MsgbusEncoders, ValueMessage) {
    msgbus::TChannelData request;
    request.word1 = 9;
    request.serviceId = 1;
    request.word3 = 4;
    request.commandId = 104;
    const auto msg = request.encodeValue("Fv", 1.0);
    // A value message carries command 7 and result 1, so the request's 104 is not repeated; word1,
    // serviceId and word3 are.
    const std::vector<int> header = {9, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(bytesOf(msg->payload),
              concat(header, {3, 2, 0, 0, 0, 'F', 'v', 2, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_TRUE(request.answered);
}

TEST(InactiveMsgServer, NeverActiveAndTakesTheFunctionsOnce) {
    server::TInactiveMsgServer server;
    EXPECT_FALSE(server.isActive());
    server.start();
    EXPECT_FALSE(server.isActive());
    server.setDiskName("/data");
    EXPECT_EQ(server.diskName(), "/data");

    int stops = 0;
    msgbus::TVxFunctions f;
    f.stopHandler = [&] { ++stops; };
    f.getTable = [](const std::string&) { return std::make_unique<msgbus::TTable>(); };
    server.initVxFunctions(f);
    // The handler is called through the server's own accessor, which shows that the functions
    // handed over are the ones it gives out.
    server.functions().stopHandler();
    EXPECT_EQ(stops, 1);
    const std::unique_ptr<msgbus::TTable> table = server.functions().getTable("numeric");
    EXPECT_TRUE(table->header.cells.empty());
    EXPECT_TRUE(table->rows.empty());
    try {
        server.initVxFunctions(f);
        ADD_FAILURE() << "a second hand-over was taken";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Multiple call function initVxFunctions");
    }
    server.stop();
}
