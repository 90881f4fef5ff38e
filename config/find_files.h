// Files of one folder whose names match a wildcard pattern.
#pragma once

#include <string>
#include <vector>

namespace verdilux {

// The full paths (joinPath of the folder and each name) of the entries of
// the folder that are files (not folders; a link counts by what it is, not
// by what it points to) and whose names match the pattern ('*' and '?', as
// fnmatch), in the order the file system lists them. Subfolders are not
// searched; an empty list when nothing matches or the folder is missing.
std::vector<std::string> findFiles(const std::string& folder, const std::string& pattern);

}  // namespace verdilux
