/*
 * Guards for reading stored data: one holds a byte count against what the stream has left, one
 * multiplies sizes without overflow, one fills a buffer across short reads.
 */
#include "base/stream_check.h"

#include <algorithm>

namespace ko {

void requireStoredBytes(TStream& stream, int64_t bytes, const char* who) {
    const int64_t left = storedBytesLeft(stream);
    if (bytes < 0 || bytes > left)
        throw PersistException("%s -> %lld bytes expected, %lld left", who, static_cast<long long>(bytes),
                               static_cast<long long>(std::max<int64_t>(left, 0)));
}

int64_t boundedProduct(std::initializer_list<int64_t> factors, int64_t limit) {
    for (int64_t f : factors)
        if (f < 0) return -1;
    // Leaving here on a zero keeps the division below defined; negatives went first, so 0 and -1
    // give -1.
    for (int64_t f : factors)
        if (f == 0) return 0;
    int64_t product = 1;
    for (int64_t f : factors) {
        // With limit 100 and factors 20 and 6, 20 > 100 / 6 = 16 gives -1 before multiplying.
        if (product > limit / f) return -1;
        product *= f;
    }
    return product;
}

void readStoredBlock(TStream& stream, void* buffer, int64_t bytes, const char* who) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        const int32_t chunk = int32_t(std::min<int64_t>(bytes, INT32_MAX));
        const int32_t got = stream.read(p, chunk);
        // Without this throw, a read returning 0 would loop forever.
        if (got <= 0) throw PersistException("%s -> unexpected end of stream", who);
        p += got;
        bytes -= got;
    }
}

}  // namespace ko
