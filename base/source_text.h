// Source texts read whole: scripts and protocols, from a file, a remote
// client or a program. They are small texts, and a larger one would hold
// the window while it is read, coloured and compiled: every reader of one
// refuses it beyond the same size, with the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ko {

// The most a source text may hold.
constexpr int32_t kMaxSourceSize = 16 * 1024 * 1024;

// "<what> is larger than 16777216 bytes": the refusal of a larger text.
std::string sourceTooLarge(const std::string& what);
// Raises that refusal for a size beyond kMaxSourceSize.
void checkSourceSize(int64_t size, const std::string& what);
// How the log names a source text: "<size> bytes, first line: <line>",
// the line cut at kMaxSummaryLine bytes ("..." then). A text of up to the
// cap then costs the log one short line, where the whole text at every
// client's set and every compile filled it by megabytes.
constexpr size_t kMaxSummaryLine = 120;
std::string sourceSummary(const std::string& text);
// A source file's bytes (zero bytes included); for a larger file raises the
// refusal naming "<kind> file '<path>'", having read no more than the cap
// and one buffer. A file that cannot be opened raises as TFStream does.
std::string sourceFileToString(const std::string& path, const std::string& kind);

}  // namespace ko
