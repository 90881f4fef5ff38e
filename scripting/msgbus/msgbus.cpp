#include "scripting/msgbus/msgbus.h"

#include "base/le_fields.h"

namespace msgbus {

namespace {
void append(TMsgCreator& buffer, const types::array<unsigned char>& bytes) { buffer.add(bytes.data(), bytes.count()); }
}  // namespace

void putInt(TMsgCreator& buffer, int32_t value) { append(buffer, ko::toBytes(value)); }

void putString(TMsgCreator& buffer, const std::string& text) {
    buffer.add(static_cast<unsigned char>(kStringTag));
    append(buffer, ko::toBytes(static_cast<int32_t>(text.size())));
    buffer.add(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()));
}

void putDouble(TMsgCreator& buffer, double value) {
    buffer.add(static_cast<unsigned char>(kDoubleTag));
    append(buffer, ko::toBytes(value));
}

TChannelData::TChannelData(int32_t serviceId, int32_t commandId, int32_t result)
    : serviceId(serviceId), commandId(commandId), result(result), answered(true) {}

std::unique_ptr<TMsgData> TChannelData::encodeResult(int32_t code, const std::string& text) {
    answered = true;
    auto msg = std::make_unique<TMsgData>();
    msg->bus = bus;
    for (int32_t word : {word1, serviceId, word3, commandId, code}) putInt(msg->payload, word);
    putString(msg->payload, text);
    return msg;
}

std::unique_ptr<TMsgData> TChannelData::encodeValue(const std::string& name, double value) {
    answered = true;
    auto msg = std::make_unique<TMsgData>();
    msg->bus = bus;
    for (int32_t word : {word1, serviceId, word3, kValueCommand, 1}) putInt(msg->payload, word);
    putString(msg->payload, name);
    putDouble(msg->payload, value);
    return msg;
}

}  // namespace msgbus
