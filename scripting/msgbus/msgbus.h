// The remote-control message bus's outgoing side: the typed items appended
// to a message payload, the request record an answer is built for, and the
// answers the main window sends (a result, a property value). Every caller
// in the program builds its messages here, so they all have the same bytes.
//
// A payload starts with five little-endian 32-bit header words (`word1`,
// `serviceId`, `word3`, `commandId`, `result`) and goes on with typed
// parameters: a tag byte, then the value. The frame around the payload
// (its length) is the server's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/object.h"

namespace msgbus {

// Service numbers: "main" and the product's own service "VerdiLux".
constexpr int32_t kMainServiceId = 0;
constexpr int32_t kVxServiceId = 1;
// Command of a property-value message.
constexpr int32_t kValueCommand = 7;

// Parameter tags.
enum : int32_t { kIntTag = 1, kDoubleTag = 2, kStringTag = 3, kArrayTag = 4, kLongTag = 5, kBoolTag = 6 };

// A payload under construction.
using TMsgCreator = types::array<unsigned char>;

// The 4 bytes of the value, low byte first, no tag (header words, lengths).
void putInt(TMsgCreator& buffer, int32_t value);
// Tag 3, the length as 4 bytes, the bytes of the text without a terminator.
void putString(TMsgCreator& buffer, const std::string& text);
// Tag 2, the 8 bytes of the IEEE-754 double, low byte first.
void putDouble(TMsgCreator& buffer, double value);

// One typed parameter of a message; its kind is its tag.
class TParam : public virtual ko::TBase {
public:
    explicit TParam(int32_t kind) : kind(kind) {}
    const int32_t kind;
};

class TIntVar : public TParam {
public:
    explicit TIntVar(int32_t v = 0) : TParam(kIntTag), value(v) {}
    int32_t value;
};

class TDoubleVar : public TParam {
public:
    explicit TDoubleVar(double v = 0) : TParam(kDoubleTag), value(v) {}
    double value;
};

class TStringVar : public TParam {
public:
    explicit TStringVar(std::string v = {}) : TParam(kStringTag), value(std::move(v)) {}
    std::string value;
};

// A message to send: the connection it goes to (0: every connection) and
// its payload.
struct TMsgData {
    int32_t bus = 0;
    TMsgCreator payload;
};

// A request, received or built by the program; answers repeat its header.
class TChannelData : public virtual ko::TBase {
public:
    TChannelData() = default;
    // A record for a message of the program's own to every connection: no
    // bus, word1 and word3 0, already answered.
    TChannelData(int32_t serviceId, int32_t commandId, int32_t result);

    // The answer to this request: word1, serviceId, word3 and commandId of
    // the request, then `code`, then the text as a string item. Marks the
    // request answered; the message goes to the request's bus.
    std::unique_ptr<TMsgData> encodeResult(int32_t code, const std::string& text);
    // A property-value message: word1, serviceId, word3 of the request,
    // command 7, result 1, the name as a string item, the value as a real.
    std::unique_ptr<TMsgData> encodeValue(const std::string& name, double value);

    int32_t bus = 0;  // the connection it came from; 0: every connection
    int32_t word1 = 0;
    int32_t serviceId = 0;
    int32_t word3 = 0;
    int32_t commandId = 0;
    int32_t result = 0;
    bool answered = false;
    std::vector<std::unique_ptr<TParam>> params;
};

}  // namespace msgbus
