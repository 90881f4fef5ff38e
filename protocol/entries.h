// What the protocol compiler reports about a protocol, one small record per
// item: timed output changes and controller byte blocks (consumed by the
// timeline), and the named numbers, check points and number lists that the
// compiled protocol keeps and stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

namespace verdilux {

// Bits 0-15 of `code` are output lines, bit 16 captures a frame, bit 28 makes
// the event switch the other bits off instead of on.
struct TVxEvent {
    TVxEvent(double time, int32_t code) : time(time), code(code) {}
    double time;
    int32_t code;
};

// `data` starts with its own 16-bit little-endian length (counting those two
// bytes), then the controller bytes as the compiler gave them.
class TVxMacro {
public:
    // `block` holds a 16-bit little-endian count n and n bytes. The count is
    // stored as n + 2; a count that would not fit in 16 bits then is refused
    // with an Exception rather than wrapped into a shorter block.
    TVxMacro(double time, const uint16_t* block);
    TVxMacro(double time, const uint8_t* bytes, uint16_t count);

    double time;
    uint16_t size = 0;
    std::vector<uint8_t> data;

private:
    void build(const uint8_t* bytes, uint32_t count);
};

struct TVxVar {
    TVxVar() = default;
    TVxVar(std::string name, double value) : name(std::move(name)), value(value) {}
    bool operator==(const TVxVar&) const = default;
    std::string name;
    double value = 0;
};

// A named check point: `value` is its time in seconds.
struct TVxString {
    TVxString() = default;
    TVxString(std::string name, double value) : name(std::move(name)), value(value) {}
    bool operator==(const TVxString&) const = default;
    std::string name;
    double value = 0;
};

struct TVxSeq {
    TVxSeq() = default;
    TVxSeq(std::string name, const std::vector<double>& values) : name(std::move(name)), values(values) {}
    bool operator==(const TVxSeq&) const = default;
    std::string name;
    std::vector<double> values;
};

ko::TStream& operator<<(ko::TStream& s, const TVxVar& v);
ko::TStream& operator>>(ko::TStream& s, TVxVar& v);
ko::TStream& operator<<(ko::TStream& s, const TVxString& v);
ko::TStream& operator>>(ko::TStream& s, TVxString& v);
ko::TStream& operator<<(ko::TStream& s, const TVxSeq& v);
// Refuses a value count that is negative or larger than the bytes left.
ko::TStream& operator>>(ko::TStream& s, TVxSeq& v);

}  // namespace verdilux
