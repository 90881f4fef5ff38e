/*
 * Builds length-prefixed macro blocks, and writes and reads the named numbers, check points and
 * number lists, each reader taking its fields in the order the writer put them.
 */
#include "protocol/entries.h"

#include <cstring>

namespace verdilux {

TVxMacro::TVxMacro(double time, const uint16_t* block) : time(time) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(block);
    // Joined byte by byte, so the host's byte order does not matter: bytes 05 01 give 261.
    const uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8;
    build(bytes + 2, n);
}

TVxMacro::TVxMacro(double time, const uint8_t* bytes, uint16_t count) : time(time) { build(bytes, count); }

void TVxMacro::build(const uint8_t* bytes, uint32_t count) {
    // Summed in 32 bits so the check sees the true total: 65533 bytes make 65535 and pass, 65534
    // make 65536 and throw.
    const uint32_t total = count + 2;
    if (total > 0xFFFF)
        throw Exception("TVxMacro: a macro of " + std::to_string(count) + " bytes does not fit its 16-bit length");
    size = uint16_t(total);
    data.resize(total);
    data[0] = uint8_t(total & 0xFF);
    data[1] = uint8_t(total >> 8);
    // With a count of 0, `bytes` is never read and the block is just 02 00.
    if (count) std::memcpy(data.data() + 2, bytes, count);
}

ko::TStream& operator<<(ko::TStream& s, const TVxVar& v) { return s << v.name << v.value; }
ko::TStream& operator>>(ko::TStream& s, TVxVar& v) {
    v.name.clear();
    return s >> v.name >> v.value;
}
ko::TStream& operator<<(ko::TStream& s, const TVxString& v) { return s << v.name << v.value; }
ko::TStream& operator>>(ko::TStream& s, TVxString& v) {
    v.name.clear();
    return s >> v.name >> v.value;
}

ko::TStream& operator<<(ko::TStream& s, const TVxSeq& v) {
    s << v.name << int32_t(v.values.size());
    for (double d : v.values) s << d;
    return s;
}

ko::TStream& operator>>(ko::TStream& s, TVxSeq& v) {
    v.name.clear();
    v.values.clear();
    int32_t n = 0;
    s >> v.name >> n;
    const int64_t left = int64_t(s.size()) - s.position();
    // Checked before the resize, so a damaged count cannot force a huge allocation; the 64-bit
    // product cannot overflow.
    if (n < 0 || int64_t(n) * 8 > left)
        throw ko::PersistException("TVxSeq: %d values announced, %lld bytes left", n, (long long)left);
    v.values.resize(size_t(n));
    for (double& d : v.values) s >> d;
    return s;
}

}  // namespace verdilux
