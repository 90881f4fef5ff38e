// The check-point file both analysis pages save and load: the header line
// "Verdilux6 Checkpoints File", then one line per check point, the time
// text, TAB and the name, every line ended by CR LF. No count, no escaping.
//
// Reading splits the bytes into tokens: a token is a run of bytes from 32
// up (bytes above 127 belong to the token, so names in Windows-1252 keep
// their letters); every byte below 32 separates tokens, and runs of them
// (blank lines, LF alone, CR CR LF) count as one. The first token is the
// header, then tokens pair up as time text and name; a last time without a
// name is dropped. The whole file is read and checked before the list is
// touched: a wrong header or a time that is no time leaves the list as it
// was and says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "experiment/check_point.h"

namespace verdilux {

class TExpCheckpoints;

// The header as files have always carried it; other programs look for it.
inline constexpr const char* kCheckpointFileHeader = "Verdilux6 Checkpoints File";
inline constexpr const char* kNotCheckpointFile = "This file not contain Checkpoints";
// A check-point file is a few lines per mark; anything beyond this is no
// such file and is not read into memory.
inline constexpr int64_t kMaxCheckpointFileBytes = 16 << 20;

// The list text of a check point: time text, a blank, the name.
std::string checkpointLabel(const TFsCheck& check);

// The file's bytes for the check points in list order.
std::string formatCheckpointFile(const std::vector<TFsCheck>& checks);

struct TCheckpointRead {
    bool ok = false;
    // why the file was refused (shown to the operator)
    std::string message;
    // the pairs in file order (repeated names are left for the list to drop)
    std::vector<TFsCheck> checks;
};
// With the file's path the messages name it: "This file not contain
// Checkpoints: '<path>' begins with "<its first token>", not "Verdilux6
// Checkpoints File"" (or "holds no text"), "The check point '<name>' in
// '<path>' has the time ...".
TCheckpointRead parseCheckpointFile(const std::string& bytes, const std::string& path = {});

// Writes the section's check points to the path (a new file renamed over an
// old one); raises Exception on failure, the old file then unchanged.
void saveCheckpointsTo(const std::string& path, const TExpCheckpoints& list);
// Reads the file and, when it is a check-point file, replaces the section's
// list with its check points. Raises Exception when the file cannot be
// read; otherwise the result says whether the list was replaced.
TCheckpointRead loadCheckpointsFrom(const std::string& path, TExpCheckpoints& list);

}  // namespace verdilux
