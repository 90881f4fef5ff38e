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

// Parameter tags. Any other tag ends a message's parameter list.
enum : int32_t { kIntTag = 1, kDoubleTag = 2, kStringTag = 3, kArrayTag = 4, kLongTag = 5, kBoolTag = 6 };

// What a client is told a parameter of that tag is ("an integer", "a
// string"...); "an unknown kind" for any other tag.
const char* paramKindText(int32_t tag);

// The five header words; a payload shorter than this is no message.
constexpr int32_t kHeaderSize = 20;

// Result codes of the bus and its services.
constexpr int32_t kResultOk = 1;
constexpr int32_t kResultFailed = 0;
constexpr int32_t kResultInvalidCommand = -11;
constexpr int32_t kResultInvalidService = -12;
constexpr int32_t kResultInvalidType = -14;
constexpr int32_t kResultInvalidName = -15;
constexpr int32_t kResultNotImplemented = -18;

// A payload under construction.
using TMsgCreator = types::array<unsigned char>;

// The 4 bytes of the value, low byte first, no tag (header words, lengths).
void putInt(TMsgCreator& buffer, int32_t value);
// Tag 3, the length as 4 bytes, the bytes of the text without a terminator.
void putString(TMsgCreator& buffer, const std::string& text);
// Tag 2, the 8 bytes of the IEEE-754 double, low byte first.
void putDouble(TMsgCreator& buffer, double value);
// Tag 1, then the 4 bytes of the value.
void putTaggedInt(TMsgCreator& buffer, int32_t value);
// Tag 4, the count as 4 bytes, then the bytes.
void putArray(TMsgCreator& buffer, const unsigned char* bytes, int32_t count);

// One typed parameter of a message; its kind is its tag.
class TParam : public virtual ko::TBase {
public:
    explicit TParam(int32_t kind) : kind(kind) {}
    const int32_t kind;
};

class TIntVar : public TParam {
public:
    static constexpr int32_t kTag = kIntTag;
    explicit TIntVar(int32_t v = 0) : TParam(kIntTag), value(v) {}
    int32_t value;
};

class TDoubleVar : public TParam {
public:
    static constexpr int32_t kTag = kDoubleTag;
    explicit TDoubleVar(double v = 0) : TParam(kDoubleTag), value(v) {}
    double value;
};

class TStringVar : public TParam {
public:
    static constexpr int32_t kTag = kStringTag;
    explicit TStringVar(std::string v = {}) : TParam(kStringTag), value(std::move(v)) {}
    std::string value;
};

class TArrayVar : public TParam {
public:
    static constexpr int32_t kTag = kArrayTag;
    TArrayVar() : TParam(kArrayTag) {}
    types::array<unsigned char> value;
};

class TLongVar : public TParam {
public:
    static constexpr int32_t kTag = kLongTag;
    explicit TLongVar(int64_t v = 0) : TParam(kLongTag), value(v) {}
    int64_t value;
};

class TBoolVar : public TParam {
public:
    static constexpr int32_t kTag = kBoolTag;
    explicit TBoolVar(bool v = false) : TParam(kBoolTag), value(v) {}
    bool value;
};

// Appends any parameter with its own tag. The program sends only tags 1 to
// 4; the others are written for clients and tests that speak to it.
void putParam(TMsgCreator& buffer, const TParam& param);

// A failure of a service operation that the client is answered with: the
// result code and the text.
class MsgbusException : public ko::PersistException {
public:
    MsgbusException(int32_t code, const std::string& text);
    const int32_t code;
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
    // Decodes a received payload: the five header words, then the
    // parameters up to the end. A payload shorter than the header raises
    // Exception.
    explicit TChannelData(const TMsgData& message);

    // Reads parameters from `position` up to `length` and appends them to
    // `params`. An unknown tag ends the list (logged); a value that would
    // run past the end, or a text of negative length, ends it too and
    // leaves the reason in `paramError`, which fails the command.
    void parseParam(const unsigned char* payload, int32_t position, int32_t length);

    // The answer to this request: word1, serviceId, word3 and commandId of
    // the request, then `code`, then the text as a string item. Marks the
    // request answered; the message goes to the request's bus.
    std::unique_ptr<TMsgData> encodeResult(int32_t code, const std::string& text);
    // A property-value message: word1, serviceId, word3 of the request,
    // command 7, result 1, the name as a string item, the value as a real.
    std::unique_ptr<TMsgData> encodeValue(const std::string& name, double value);
    // The same with an integer value (tag 1; booleans travel as 0 or 1) and
    // with a text value (tag 3).
    std::unique_ptr<TMsgData> encodeIntValue(const std::string& name, int32_t value);
    std::unique_ptr<TMsgData> encodeTextValue(const std::string& name, const std::string& value);
    // Result 1 without parameters.
    std::unique_ptr<TMsgData> encodeOk();
    // Result -11, "Invalid Command ID:%d": no service took the request.
    std::unique_ptr<TMsgData> encodeInvalidCommand();
    // Result 1, the opened service's id, "Open service successful".
    std::unique_ptr<TMsgData> encodeOpen(int32_t serviceId);
    // Result 1, "Close service successful".
    std::unique_ptr<TMsgData> encodeClose();
    // Result -12, "Invalid Service name:%s".
    std::unique_ptr<TMsgData> encodeNoService(const std::string& name);
    // Result -18, "In RemoteCall not implemented function with ID:<command>".
    std::unique_ptr<TMsgData> encodeNotImplemented();

    // Parameter `index` as a T: a missing one raises MsgbusException with
    // code 0, one of another kind too, naming the parameter (its position
    // from 1, and `name` when the command gives it one) and the kind it must
    // be ("Parameter 2 (value) of command 4 is missing: it must be an
    // integer"), and for one of another kind both kinds.
    template <class T>
    T& param(size_t index, const char* name = nullptr) {
        if (index >= params.size()) missingParam(index, T::kTag, name);
        if (params[index]->kind != T::kTag) wrongParam(index, T::kTag, name);
        return *ko::checkedCast<T>(static_cast<ko::TBase*>(params[index].get()));
    }

    int32_t bus = 0;  // the connection it came from; 0: every connection
    int32_t word1 = 0;
    int32_t serviceId = 0;
    int32_t word3 = 0;
    int32_t commandId = 0;
    int32_t result = 0;
    bool answered = false;
    std::vector<std::unique_ptr<TParam>> params;
    // Why the parameter list ended early (a value beyond the payload's end);
    // empty when it was read whole or ended at an unknown tag.
    std::string paramError;

private:
    std::unique_ptr<TMsgData> answer(int32_t commandId, int32_t code);
    [[noreturn]] void missingParam(size_t index, int32_t wanted, const char* name) const;
    [[noreturn]] void wrongParam(size_t index, int32_t wanted, const char* name) const;
};

}  // namespace msgbus
