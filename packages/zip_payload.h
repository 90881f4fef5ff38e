// Reading a zip payload safely: every item name is checked before anything
// is written, symbolic links are refused, each item is written by us below
// the target folder without following a link and its bytes are checked
// against the size the archive gives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace packages {

// Raises unless the item name is a relative path that stays below the
// folder it is unpacked into: parts split at '/' or '\\', none empty (a
// single trailing separator marks a folder), ".", "..", and no ':' (no
// absolute or drive name) and no control character.
void checkItemName(const std::string& name);
// Whether the name is a folder entry (ends with a separator).
bool isFolderItem(const std::string& name);

// The checked item names of the archive file, in archive order. Raises
// "Function UnzipOpenFile failed" for a file that is no zip archive and on
// the first name refused or symbolic link.
std::vector<std::string> listZip(const std::string& archive);

// Lists and checks as listZip, then unpacks every item below the folder
// (which must exist), calling progress(i * 100 / count) before item i.
void extractZip(const std::string& archive, const std::string& folder, const std::function<void(int)>& progress);

// The checks of listZip on archive bytes in memory (the fuzz target's entry).
std::vector<std::string> listZipBytes(const std::string& bytes);

}  // namespace packages
