/*
 * Turns typed values into message bytes and back. The put functions append items to a payload;
 * TChannelData splits a received payload into header words and a parameter list. Its encode
 * methods all go through answer(), which writes the header and marks the request answered, and
 * then append their own items. Reading and writing must agree on the tags and on the order of the
 * header words, so a change on one side needs the same change on the other.
 */
#include "scripting/msgbus/msgbus.h"

#include "base/le_fields.h"
#include "base/logger.h"
#include "base/text.h"

namespace msgbus {

namespace {

void append(TMsgCreator& buffer, const types::array<unsigned char>& bytes) { buffer.add(bytes.data(), bytes.count()); }

// The logger is built at the first message and then shared by all requests.
ko::Logger& channelLog() {
    static ko::Logger log("TChannelData");
    return log;
}

void putLong(TMsgCreator& buffer, int64_t value) {
    buffer.add(static_cast<unsigned char>(kLongTag));
    // Shifting the unsigned copy keeps negative values well defined: -1 gives eight FF bytes, and
    // 258 gives 02 01 and six zeros.
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) buffer.add(static_cast<unsigned char>(bits >> (8 * i)));
}

}  // namespace

void putInt(TMsgCreator& buffer, int32_t value) { append(buffer, ko::toBytes(value)); }

void putTaggedInt(TMsgCreator& buffer, int32_t value) {
    buffer.add(static_cast<unsigned char>(kIntTag));
    putInt(buffer, value);
}

// The length counts bytes, not characters: "OK" becomes 03 02 00 00 00 4F 4B.
void putString(TMsgCreator& buffer, const std::string& text) {
    buffer.add(static_cast<unsigned char>(kStringTag));
    append(buffer, ko::toBytes(static_cast<int32_t>(text.size())));
    buffer.add(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()));
}

void putDouble(TMsgCreator& buffer, double value) {
    buffer.add(static_cast<unsigned char>(kDoubleTag));
    append(buffer, ko::toBytes(value));
}

void putArray(TMsgCreator& buffer, const unsigned char* bytes, int32_t count) {
    buffer.add(static_cast<unsigned char>(kArrayTag));
    putInt(buffer, count < 0 ? 0 : count);
    buffer.add(bytes, count);
}

// The kind is constant and set by each parameter class's constructor, which is what makes the
// static casts below valid. A new parameter class needs its own case here, since a kind without
// one appends nothing, not even a tag.
void putParam(TMsgCreator& buffer, const TParam& param) {
    switch (param.kind) {
        case kIntTag: putTaggedInt(buffer, static_cast<const TIntVar&>(param).value); break;
        case kDoubleTag: putDouble(buffer, static_cast<const TDoubleVar&>(param).value); break;
        case kStringTag: putString(buffer, static_cast<const TStringVar&>(param).value); break;
        case kArrayTag: {
            const auto& a = static_cast<const TArrayVar&>(param).value;
            putArray(buffer, a.data(), a.count());
            break;
        }
        case kLongTag: putLong(buffer, static_cast<const TLongVar&>(param).value); break;
        case kBoolTag:
            buffer.add(static_cast<unsigned char>(kBoolTag));
            buffer.add(static_cast<unsigned char>(static_cast<const TBoolVar&>(param).value ? 1 : 0));
            break;
        default: break;
    }
}

const char* paramKindText(int32_t tag) {
    switch (tag) {
        case kIntTag: return "an integer";
        case kDoubleTag: return "a real number";
        case kStringTag: return "a string";
        case kArrayTag: return "a byte array";
        case kLongTag: return "a 64-bit integer";
        case kBoolTag: return "a boolean";
        default: return "an unknown kind";
    }
}

// The text is passed as an argument to "%s", so a percent sign in it, perhaps from a name a client
// sent, is not taken for a format.
MsgbusException::MsgbusException(int32_t code, const std::string& text)
    : ko::PersistException("%s", text.c_str()), code(code) {}

TChannelData::TChannelData(int32_t serviceId, int32_t commandId, int32_t result)
    : serviceId(serviceId), commandId(commandId), result(result), answered(true) {}

TChannelData::TChannelData(const TMsgData& message) : bus(message.bus) {
    const unsigned char* p = message.payload.data();
    const int32_t length = message.payload.count();
    // A payload of exactly 20 bytes passes: it has a header and an empty parameter list.
    if (length < kHeaderSize)
        throw Exception(types::format("TChannelData::TChannelData -> message of %d bytes is shorter than its header",
                                      length));
    int32_t at = 0;
    // Each read moves `at` on by four, so the order of these statements is the wire layout; after
    // the fifth, `at` is 20, where the first tag stands.
    word1 = ko::readInt32(p, length, at);
    serviceId = ko::readInt32(p, length, at);
    word3 = ko::readInt32(p, length, at);
    commandId = ko::readInt32(p, length, at);
    result = ko::readInt32(p, length, at);
    parseParam(p, at, length);
}

void TChannelData::parseParam(const unsigned char* payload, int32_t position, int32_t length) {
    while (position < length) {
        const int tag = payload[position];
        // Remembers where the tag stood, because the reads below move `position`. An integer with
        // its tag at byte 20 has its value in bytes 21 to 24, and the next tag is at 25.
        const int32_t start = position++;
        std::unique_ptr<TParam> param;
        try {
            switch (tag) {
                case kIntTag: param = std::make_unique<TIntVar>(ko::readInt32(payload, length, position)); break;
                case kDoubleTag:
                    param = std::make_unique<TDoubleVar>(ko::readDouble(payload, length, position));
                    break;
                case kStringTag:
                    param = std::make_unique<TStringVar>(ko::readString(payload, length, position));
                    break;
                case kArrayTag: {
                    const int32_t n = ko::readInt32(payload, length, position);
                    auto a = std::make_unique<TArrayVar>();
                    // A count of zero or below gives an empty array, and parsing goes on right
                    // after the count.
                    if (n > 0) {
                        // Comparing with the bytes left, rather than adding n to the position,
                        // cannot overflow for a huge n. The exception goes no further than the
                        // catch below, which turns it into paramError.
                        if (n > length - position) throw Exception("array runs past the end");
                        a->value.add(payload + position, n);
                        position += n;
                    }
                    param = std::move(a);
                    break;
                }
                case kLongTag: param = std::make_unique<TLongVar>(ko::readInt64(payload, length, position)); break;
                case kBoolTag: param = std::make_unique<TBoolVar>(ko::readBool(payload, length, position)); break;
                default:
                    channelLog().error("parseParam -> error: unknown id:%d", tag);
                    // The size of an unknown value cannot be told, so no later tag can be found
                    // either. The parameters read so far stay, and paramError is left as it was.
                    return;
            }
        } catch (const Exception& e) {
            // The failing parameter has not been added yet, so the list's size is its index,
            // counted from 0; the messages of wrongParam and missingParam count from 1.
            paramError = types::format(
                "TChannelData::parseParam -> parameter %d (tag %d at byte %d) does not fit in the message: %s",
                static_cast<int>(params.size()), tag, start, e.Message.c_str());
            channelLog().warn("%s", paramError.c_str());
            return;
        }
        // Reached only after a value was read whole, so the list never holds a partial parameter.
        params.push_back(std::move(param));
    }
}

// Common start of every message built from a request. It sets `answered` when the message is
// built, not when it is sent, and copies the bus, so the reply goes to the asking connection, or
// to every connection when the bus is 0.
std::unique_ptr<TMsgData> TChannelData::answer(int32_t command, int32_t code) {
    answered = true;
    auto msg = std::make_unique<TMsgData>();
    msg->bus = bus;
    // The command is the caller's choice: results repeat the request's own, while property values
    // put 7 there. These words carry no tag, unlike the items that follow them.
    for (int32_t word : {word1, serviceId, word3, command, code}) putInt(msg->payload, word);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeResult(int32_t code, const std::string& text) {
    auto msg = answer(commandId, code);
    putString(msg->payload, text);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeValue(const std::string& name, double value) {
    // Passing through answer() means that a property value also counts as the answer to the
    // request.
    auto msg = answer(kValueCommand, kResultOk);
    putString(msg->payload, name);
    putDouble(msg->payload, value);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeIntValue(const std::string& name, int32_t value) {
    auto msg = answer(kValueCommand, kResultOk);
    putString(msg->payload, name);
    putTaggedInt(msg->payload, value);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeTextValue(const std::string& name, const std::string& value) {
    auto msg = answer(kValueCommand, kResultOk);
    putString(msg->payload, name);
    putString(msg->payload, value);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeOk() { return answer(commandId, kResultOk); }

std::unique_ptr<TMsgData> TChannelData::encodeInvalidCommand() {
    return encodeResult(kResultInvalidCommand, types::format("Invalid Command ID:%d", commandId));
}

std::unique_ptr<TMsgData> TChannelData::encodeOpen(int32_t id) {
    auto msg = answer(commandId, kResultOk);
    // The id travels as a parameter; the header still carries the service id the request came
    // with.
    putTaggedInt(msg->payload, id);
    putString(msg->payload, "Open service successful");
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeClose() { return encodeResult(kResultOk, "Close service successful"); }

std::unique_ptr<TMsgData> TChannelData::encodeNoService(const std::string& name) {
    return encodeResult(kResultInvalidService, "Invalid Service name:" + name);
}

std::unique_ptr<TMsgData> TChannelData::encodeNotImplemented() {
    return encodeResult(kResultNotImplemented,
                        "In RemoteCall not implemented function with ID:" + std::to_string(commandId));
}

namespace {
// " (value)" after a parameter's place when the command names it
std::string paramName(const char* name) { return name ? std::string(" (") + name + ")" : std::string(); }
}  // namespace

// Needs an existing index, as it reads that parameter's kind; param() therefore tests for a
// missing one first. A string at index 1 where command 4 wants an integer called "value" gives
// "Parameter 2 (value) of command 4 must be an integer, not a string".
void TChannelData::wrongParam(size_t index, int32_t wanted, const char* name) const {
    throw MsgbusException(kResultFailed,
                          types::format("Parameter %d%s of command %d must be %s, not %s", static_cast<int>(index) + 1,
                                        paramName(name).c_str(), commandId, paramKindText(wanted),
                                        paramKindText(params[index]->kind)));
}

// Works from the index and the wanted tag alone, since there is no parameter to look at.
void TChannelData::missingParam(size_t index, int32_t wanted, const char* name) const {
    throw MsgbusException(kResultFailed,
                          types::format("Parameter %d%s of command %d is missing: it must be %s",
                                        static_cast<int>(index) + 1, paramName(name).c_str(), commandId,
                                        paramKindText(wanted)));
}

}  // namespace msgbus
