// A member of an archive read again the way its readers read it: in chunks,
// with seeks back and forward, by a read plan the fuzz input gives, every
// chunk checked against one whole read of the member. The archive target
// reads each member of its archive so, which takes a member stream's block
// read ahead (TTarReadStream::kReadAhead bytes) through reads that start in
// it, end in it, straddle its end and seek away from it and back.
//
// The plan is a list of steps of kReadStepSize bytes:
//   byte 0, bits 0-1: where the step's read starts: 0 where the last one
//           ended, 1 a seek from the start, 2 from the position, 3 from the end;
//   bytes 1-2: the seek's offset, 16 bits little-endian; signed for a seek
//           from the position or the end, and for one from the start byte 0's
//           bits 2-7 are the offset's bits 16-21 (members up to 4 MiB);
//   bytes 3-4: the read's byte count, 16 bits little-endian.
// The member is first read from its start to its end in chunks of the steps'
// counts in turn (a count of 0 reads one byte), then the steps run once in
// order, each a seek and a read. The position stays within the member (a
// seek outside it stops at its start or end), as member streams keep it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/stream.h"

namespace vxfuzz {

constexpr size_t kReadStepSize = 5;
// Steps of a plan that are taken; a longer plan's rest is left, so that the
// reads of an input cost at most this many seeks per member.
constexpr size_t kMaxReadSteps = 256;
// Chunks of the read from start to end: a large member read by a plan of
// one-byte counts stops there (the whole read has already seen its rest).
constexpr int32_t kMaxChunks = 1 << 16;

// Reads the stream whole with one read, then again by the plan. The first
// read, seek, position or end that differs from what the whole read gives
// calls fail(), naming `name` and the step.
void checkChunkedReads(ko::TStream& stream, const std::string& name, const uint8_t* plan, size_t planSize);

}  // namespace vxfuzz
