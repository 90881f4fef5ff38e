#include "base/storage/storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/platform.h"
#include "base/text.h"

namespace ko {

std::string memberName(const std::string& name) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        const std::string part = name.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out;
}

std::string deleteFolder(const std::string& path) {
    if (path.empty()) return std::string();
    const std::string folder = path.back() == '/' ? path : path + "/";
    std::string result;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (result.empty()) {
            const dirent* e = ::readdir(dir);
            if (!e) break;
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = folder + name;
            struct stat st;
            if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result = deleteFolder(full + "/");
            else if (::unlink(full.c_str()) != 0) result = full;
        }
        ::closedir(dir);
    }
    if (result.empty() && ::rmdir(folder.c_str()) != 0) result = folder;
    return result;
}

// ---- folder storage ---------------------------------------------------------

std::string TDirStorage::pathOf(const std::string& name) const {
    const std::string member = memberName(name);
    if (member == "/") throw Exception(types::format("TDirStorage -> invalid member name '%s'", name.c_str()));
    return m_folder + member;
}

void TDirStorage::openRead(const std::string& path) { m_folder = path; }

void TDirStorage::openWrite(const std::string& path) {
    m_folder = path;
    if (!makeDirs(path)) throw PersistException("TDirStorage::openWrite -> Cannot create folder '%s'", path.c_str());
}

TStream* TDirStorage::open(const std::string& name, const std::string& mode) {
    const std::string path = pathOf(name);
    if (mode.find('r') != std::string::npos) {
        if (!fileExists(path)) throw Exception("File not found:" + name);
        return new TFStream(path, "r");
    }
    if (mode.find('w') != std::string::npos) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
        return new TFStream(path, "w");
    }
    throw Exception("Mismatch in mode");
}

bool TDirStorage::exists(const std::string& name) {
    const std::string member = memberName(name);
    return member != "/" && fileExists(m_folder + member);
}

void TDirStorage::createFolder(const std::string& name) {
    const std::string member = memberName(name);
    if (member != "/") makeDirs(m_folder + member);
}

}  // namespace ko
