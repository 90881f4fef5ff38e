/*
 * Walks the entries of one folder, drops subfolders and whatever cannot be examined, and tests the
 * remaining names against the wildcard.
 */
#include "config/find_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "config/folders.h"

namespace verdilux {

std::vector<std::string> findFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        // FNM_PERIOD keeps a leading wildcard off hidden names: "*.ini" skips ".old.ini".
        if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) == 0) out.push_back(joinPath(folder, e->d_name));
    }
    ::closedir(dir);
    return out;
}

}  // namespace verdilux
