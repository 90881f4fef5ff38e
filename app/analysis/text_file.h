// Whole small text files the Result page reads and writes at the operator's
// choice (check points, visible pictures).
#pragma once

#include <cstdint>
#include <string>

namespace verdilux {

// The file's bytes; raises Exception "<who> -> Cannot open file '<path>'
// mode=r: <reason>" when it cannot be opened, "<who> -> Cannot read file
// '<path>': <reason>" when a read fails, and "<who> -> File '<path>' is larger than <n>
// bytes" beyond maxBytes.
std::string readTextFile(const std::string& path, int64_t maxBytes, const char* who);
// Writes the bytes whole through `ko::writeFileSafely` (a new file beside
// the path, synced and renamed over it, then the folder synced), so a
// failed write or a kill leaves the old file as it was, and the next save
// removes what a killed one left. Raises Exception "<who> -> Cannot write
// file '<path>': <cause>" on any failure.
void writeTextFile(const std::string& path, const std::string& bytes, const char* who);

}  // namespace verdilux
