// Little-endian fields of the binary wire formats, read from a byte buffer at
// a moving position and turned into bytes for appending to a message buffer.
// Every reader is given the buffer's length and fails with Exception, without
// moving the position, when the field does not lie wholly inside it.
#pragma once

#include <cstdint>
#include <string>

#include "base/containers.h"

namespace ko {

int16_t readInt16(const unsigned char* buffer, int32_t length, int32_t& position);
int32_t readInt32(const unsigned char* buffer, int32_t length, int32_t& position);
int64_t readInt64(const unsigned char* buffer, int32_t length, int32_t& position);
double readDouble(const unsigned char* buffer, int32_t length, int32_t& position);
bool readBool(const unsigned char* buffer, int32_t length, int32_t& position);  // any byte but 0 is true
// A 32-bit length n, then n bytes of text (no zero byte, no padding). A
// negative length fails.
std::string readString(const unsigned char* buffer, int32_t length, int32_t& position);

types::array<unsigned char> toBytes(int32_t value);
types::array<unsigned char> toBytes(uint32_t lengthOrCount);
types::array<unsigned char> toBytes(double value);

// Nearest integer, ties to even. NaN and values outside the 64-bit range
// give INT64_MIN (the processor's "integer indefinite" of the original).
int64_t roundToInt64(long double value);
// value = value * factor / 10000 in extended precision, rounded to nearest.
void scaleBy10000(int64_t& value, int64_t factor);

}  // namespace ko
