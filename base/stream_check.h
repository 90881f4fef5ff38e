// Checks shared by the readers of stored data forms: a count or size read
// from a stream is held against the bytes really left in it before anything
// is allocated, and a raw block must arrive whole.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/stream.h"

namespace ko {

// Bytes between the stream's position and its end.
inline int64_t storedBytesLeft(TStream& stream) { return int64_t(stream.size()) - stream.position(); }

// Throws PersistException "<who> -> <n> bytes expected, <left> left" when the
// stream holds fewer than `bytes` more bytes.
void requireStoredBytes(TStream& stream, int64_t bytes, const char* who);

// The product of the factors (sizes and counts read from a stream) when each
// is non-negative and the product is at most `limit`; -1 otherwise. The
// product is never formed beyond the limit, so no factors can make it wrap.
int64_t boundedProduct(std::initializer_list<int64_t> factors, int64_t limit);

// Reads exactly `bytes` bytes (over as many reads as the stream needs);
// a stream that ends first raises PersistException "<who> -> unexpected end of stream".
void readStoredBlock(TStream& stream, void* buffer, int64_t bytes, const char* who);

}  // namespace ko
