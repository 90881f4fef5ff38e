#pragma once
// Recovery files: where work goes that nobody could save. A measurement's
// start that would clear a modified experiment nobody was asked about (a
// remote client's start, a script's), and an end by SIGINT or SIGTERM, write
// that work to new files in the documents folder instead of dropping it or
// waiting on a question nobody sees. Each file has a name of its own with the
// date and time; none ever replaces a file that is there.
#include <ctime>
#include <string>

namespace verdilux {

// Creates a new, empty file in the folder (made when missing) for the work
// named `name` (a path, or "Untitled"): "<its file name without extension>
// -recovered-<YYYYMMDD-HHMMSS>.<extension>" at the local time `when`, with
// "-2", "-3"... before the extension while that name is taken. The file is
// created exclusively, so no file is replaced, not even one that another
// process makes meanwhile. Returns its path; raises (without logging: the
// caller says what was lost) naming the folder and the cause when no file
// can be made.
std::string createRecoveryFile(const std::string& folder, const std::string& name, const std::string& extension,
                               std::time_t when);

// The text in a new recovery file made as above; its path. Raises when it
// cannot be written whole, and then leaves no file.
std::string writeRecoveryText(const std::string& folder, const std::string& name, const std::string& extension,
                              const std::string& text, std::time_t when);

}  // namespace verdilux
