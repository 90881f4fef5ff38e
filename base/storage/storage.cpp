/*
 * Keeps each member of a storage as a file of its own below one folder. Member names are first
 * reduced to a rooted form by `memberName`, then appended to `m_folder`, so `openRead` or
 * `openWrite` has to set that folder before a member is used. Reading and writing report failures
 * as exceptions, while `deleteFolder` stands apart and returns the path it stuck at.
 */
#include "base/storage/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/text.h"

namespace ko {

// Resolves "." and ".." on the text alone, without asking the disk. A ".." at the top is dropped,
// so the result can't climb above the root: "a//./b/../c" gives "/a/c" and "../x" gives "/x".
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

// Returns an empty string on success, else the first path that could not be removed; entries
// deleted before that stay deleted. An empty path does nothing and counts as success.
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
            // `lstat` does not follow symbolic links, so a link to a folder is unlinked itself and
            // the folder it points to keeps its contents.
            if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result = deleteFolder(full + "/");
            else if (::unlink(full.c_str()) != 0) result = full;
        }
        ::closedir(dir);
    }
    // Also reached when `opendir` failed, so a missing folder is reported as a failure here.
    if (result.empty() && ::rmdir(folder.c_str()) != 0) result = folder;
    return result;
}

// The size is checked before opening because the stream counts in `int32_t`; an oversized member
// leaves any existing one untouched.
void TStorage::writeMember(const std::string& name, const std::string& bytes) {
    if (bytes.size() > size_t(INT32_MAX)) throw Exception("the member " + name + " is too large");
    iptr<TStream> member(open(name, "w"));
    if (!member) throw Exception("cannot open the member " + name);
    if (!bytes.empty() && member->write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
        throw Exception("cannot write the member " + name);
    member->close();
}

// ---- folder storage ---------------------------------------------------------

std::string TDirStorage::pathOf(const std::string& name) const {
    const std::string member = memberName(name);
    // Names such as "", "." or "a/.." reduce to the root, which is the folder itself and can't be
    // a member.
    if (member == "/") throw Exception(types::format("TDirStorage -> invalid member name '%s'", name.c_str()));
    return m_folder + member;
}

void TDirStorage::openRead(const std::string& path) { m_folder = path; }

void TDirStorage::openWrite(const std::string& path) {
    m_folder = path;
    if (!makeDirs(path)) {
        // Copied at once, since building the message may change `errno`.
        const int err = errno;
        throw PersistException("TDirStorage::openWrite -> Cannot create folder '%s': %s", path.c_str(),
                               std::strerror(err));
    }
}

TStream* TDirStorage::open(const std::string& name, const std::string& mode) {
    const std::string path = pathOf(name);
    // Tested before 'w', so a mode holding both letters opens for reading.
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

void TDirStorage::writeMember(const std::string& name, const std::string& bytes) {
    const std::string path = pathOf(name);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
    // Without `O_TRUNC` the old bytes stay until overwritten; writing 4 bytes over 10 leaves a
    // tail that `ftruncate` then cuts at 4.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Exception(types::format("cannot open the member %s: %s", name.c_str(), std::strerror(errno)));
    int err = 0;
    const bool written = writeAll(fd, bytes.data(), bytes.size(), err);
    // the file ends where the new bytes end (after a failure: where they
    // stopped, the position the writes reached)
    const off_t end = written ? off_t(bytes.size()) : ::lseek(fd, 0, SEEK_CUR);
    // The `err == 0` tests keep the first error, so a failed write isn't masked by a later one.
    if (end >= 0 && ::ftruncate(fd, end) != 0 && err == 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0)
        throw Exception(types::format("cannot write the member %s: %s", name.c_str(), std::strerror(err)));
}

// Unlike `pathOf`, a name that reduces to the root gives false instead of raising.
bool TDirStorage::exists(const std::string& name) {
    const std::string member = memberName(name);
    return member != "/" && fileExists(m_folder + member);
}

void TDirStorage::createFolder(const std::string& name) {
    const std::string member = memberName(name);
    if (member != "/") makeDirs(m_folder + member);
}

}  // namespace ko
