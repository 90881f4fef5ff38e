// What the console programs check in what the user gave, alike for each:
// a number of an option, and where an experiment archive goes. Messages go
// to the error output after the program's name.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// The whole text is a decimal integer (blanks before it and a sign allowed,
// nothing after it) within minimum to maximum: "abc", "7x", "" and a number
// out of the bounds are no number.
bool wholeNumber(const char* text, int32_t minimum, int32_t maximum, int32_t& value);

// The archive can be created: its name is a file name, its folder exists
// (made when missing) and takes a new file with some room in it (1 MiB,
// less is no room for any measurement). Otherwise false, with a message
// that names the archive and the reason. `absolute` gets the archive's
// absolute path. The save itself still writes a temporary file and
// renames it over the archive.
bool archiveCanBeCreated(const char* program, const std::string& name, std::string& absolute);

}  // namespace tools
