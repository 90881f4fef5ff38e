#include "base/le_fields.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace ko {

namespace {

// The field's first byte, after checking that `size` bytes from the position
// lie inside the buffer; the position then moves past the field.
const unsigned char* take(const unsigned char* buffer, int32_t length, int32_t& position, int64_t size,
                          const char* what) {
    if (!buffer || position < 0 || length < 0 || int64_t(position) + size > length)
        throw Exception(types::format("%s -> %lld bytes at position %d pass the end of the %d-byte buffer", what,
                                      static_cast<long long>(size), position, length));
    const unsigned char* p = buffer + position;
    position += int32_t(size);
    return p;
}

template <class T>
T fromLittleEndian(const unsigned char* p) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= U(p[i]) << (8 * i);
    return static_cast<T>(v);
}

types::array<unsigned char> bytesOf(uint64_t v, int n) {
    types::array<unsigned char> out;
    for (int i = 0; i < n; ++i) out.add(static_cast<unsigned char>(v >> (8 * i)));
    return out;
}

}  // namespace

int16_t readInt16(const unsigned char* buffer, int32_t length, int32_t& position) {
    return fromLittleEndian<int16_t>(take(buffer, length, position, 2, "readInt16"));
}

int32_t readInt32(const unsigned char* buffer, int32_t length, int32_t& position) {
    return fromLittleEndian<int32_t>(take(buffer, length, position, 4, "readInt32"));
}

int64_t readInt64(const unsigned char* buffer, int32_t length, int32_t& position) {
    return fromLittleEndian<int64_t>(take(buffer, length, position, 8, "readInt64"));
}

double readDouble(const unsigned char* buffer, int32_t length, int32_t& position) {
    return std::bit_cast<double>(fromLittleEndian<uint64_t>(take(buffer, length, position, 8, "readDouble")));
}

bool readBool(const unsigned char* buffer, int32_t length, int32_t& position) {
    return *take(buffer, length, position, 1, "readBool") != 0;
}

std::string readString(const unsigned char* buffer, int32_t length, int32_t& position) {
    int32_t at = position;
    const int32_t n = readInt32(buffer, length, at);
    if (n < 0) throw Exception(types::format("readString -> negative length %d at position %d", n, position));
    const unsigned char* text = take(buffer, length, at, n, "readString");
    position = at;
    return std::string(reinterpret_cast<const char*>(text), size_t(n));
}

types::array<unsigned char> toBytes(int32_t value) { return bytesOf(uint32_t(value), 4); }

types::array<unsigned char> toBytes(uint32_t lengthOrCount) { return bytesOf(lengthOrCount, 4); }

types::array<unsigned char> toBytes(double value) { return bytesOf(std::bit_cast<uint64_t>(value), 8); }

int64_t roundToInt64(long double value) {
    // 2^63 is exact in long double; anything at or beyond it (or NaN) has no
    // 64-bit value.
    const long double limit = 9223372036854775808.0L;
    if (!(value > -limit - 0.5L && value < limit)) return INT64_MIN;
    const long double r = std::nearbyintl(value);  // the default mode rounds ties to even
    if (r >= limit || r < -limit) return INT64_MIN;
    return static_cast<int64_t>(r);
}

void scaleBy10000(int64_t& value, int64_t factor) {
    value = roundToInt64(static_cast<long double>(value) * static_cast<long double>(factor) / 10000.0L);
}

}  // namespace ko
