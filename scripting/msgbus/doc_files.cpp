/*
 * Opens, lists, reads and writes files by relative name under one base folder and keeps names from
 * leading out of it. checkName() refuses bad names by their text; openBelow() then lets the kernel
 * resolve the path, so links are judged too, and openWalking() stands in where openat2 is lacking.
 * A name found to lead outside throws EOutsideArea. resolveForSave() hands back a real path
 * instead of a descriptor, for a save that opens the file by itself.
 */
#include "scripting/msgbus/doc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/file_failure.h"
#include "base/object.h"
#include "base/platform.h"
#include "base/text.h"
#include "config/folders.h"

namespace msgbus {

namespace {

// Closes the descriptor when it goes.
struct TFd {
    explicit TFd(int fd = -1) : fd(fd) {}
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
    int fd;
};

[[noreturn]] void refuse(const std::string& name) {
    throw EOutsideArea("File name leaves the documents folder: " + name);
}

// Drops empty parts and ".", so "a//./b/" gives a and b, and "." gives none. A ".." is kept;
// checkName() has to turn it away beforehand.
std::vector<std::string> partsOf(const std::string& name) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= name.size()) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// Windows-style wildcards: '*' any run, '?' one character.
bool matches(const char* pattern, const char* name) {
    // Remembers the last '*' and where its run ends in the name; on a mismatch the run grows by
    // one character and matching resumes after the '*'. With "*.scm" and "a.b.scm" the first point
    // matches but s meets b, so the run grows until it is "a.b" and the rest fits.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern != '*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// Opens part by part without following any link (kernels without openat2).
int openWalking(int base, const std::string& name, int flags, unsigned mode) {
    const std::vector<std::string> parts = partsOf(name);
    if (parts.empty()) return ::openat(base, ".", flags | O_CLOEXEC, mode);
    TFd dir(::dup(base));
    if (dir.fd < 0) return -1;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        const int next = ::openat(dir.fd, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP) refuse(name);
            return -1;
        }
        ::close(dir.fd);
        dir.fd = next;
    }
    // The last part may not be a link either, so here even a link to a file inside the area is not
    // followed, unlike under openat2.
    const int fd = ::openat(dir.fd, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == ELOOP) refuse(name);
    return fd;
}

}  // namespace

std::string TDocumentsArea::pathOf(const std::string& name) const {
    return name.empty() ? m_base : verdilux::joinPath(m_base, name);
}

void TDocumentsArea::checkName(const std::string& name, bool allowEmpty) {
    if (name.empty()) {
        if (allowEmpty) return;
        throw EOutsideArea("File name is empty");
    }
    // Looks at the text alone and touches no file. A backslash or a ':' as second character is
    // refused, so "c:x" fails along with "/x"; a NUL would cut the name short in the system calls.
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos || name.front() == '/' ||
        (name.size() >= 2 && name[1] == ':'))
        refuse(name);
    size_t at = 0;
    while (at <= name.size()) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        // Refuses only a part that is exactly "..": "a/../b" fails though it would end inside,
        // while "a/..b" passes.
        if (name.compare(at, slash - at, "..") == 0 && slash - at == 2) refuse(name);
        at = slash + 1;
    }
}

// Returns a descriptor the caller must close, or -1 with the reason in errno; a path that leaves
// the base throws.
int TDocumentsArea::openBelow(const std::string& name, int flags, unsigned mode) const {
    TFd base(::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (base.fd < 0) return -1;
    // openat2 finds nothing under an empty path, so a name without parts becomes ".", the base
    // itself.
    const std::string relative = partsOf(name).empty() ? std::string(".") : name;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    // Links are followed as long as each step stays under the base; a step out of it gives EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, base.fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EXDEV) refuse(name);
        if (errno == ENOSYS) return openWalking(base.fd, relative, flags, mode);
        if (errno != EAGAIN) return -1;  // EAGAIN: a rename meanwhile; resolve again
    }
    return -1;
}

std::vector<std::string> TDocumentsArea::list(const std::string& folder, const std::string& pattern) const {
    checkName(folder, true);
    checkName(pattern);
    std::string leaf = pattern;
    std::string relative = folder;
    if (const size_t slash = pattern.rfind('/'); slash != std::string::npos) {
        leaf = pattern.substr(slash + 1);
        const std::string head = pattern.substr(0, slash);
        relative = relative.empty() ? head : verdilux::joinPath(relative, head);
    }
    if (leaf == "*.*") leaf = "*";
    std::vector<std::string> files;
    if (leaf.empty()) return files;
    const int fd = openBelow(relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return files;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return files;
    }
    const std::string path = pathOf(relative);
    while (const dirent* e = ::readdir(dir)) {
        if (!matches(leaf.c_str(), e->d_name)) continue;
        struct stat st {};
        // Follows links, so a link to a folder is left out like a folder, while a link to nothing
        // fails here and is listed.
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        files.push_back(verdilux::joinPath(path, e->d_name));
    }
    ::closedir(dir);
    return files;
}

void TDocumentsArea::write(const std::string& name, const unsigned char* bytes, int32_t count) const {
    checkName(name);
    // Only the base is created; a missing folder within `name` makes the open fail.
    ko::makeDirs(m_base);
    // non-blocking: a pipe put in the area must not hold the client's reader
    TFd file(openBelow(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0644));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        const int err = errno;
        ko::raiseCannotOpen("TFStream::open", pathOf(name), "w", err);
    }
    if (!S_ISREG(st.st_mode))
        throw ko::PersistException("%s: not a regular file",
                                   ko::cannotOpenText("TFStream::open", pathOf(name), "w", 0).c_str());
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(file.fd, bytes + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw ko::PersistException("TFStream::write -> %s: %s", pathOf(name).c_str(), std::strerror(errno));
        done += n;
    }
    // Some file systems report a failed write only at close, so its result counts. release() keeps
    // the destructor from closing the same number a second time.
    if (::close(file.release()) != 0)
        throw ko::PersistException("TFStream::write -> %s: %s", pathOf(name).c_str(), std::strerror(errno));
}

std::vector<unsigned char> TDocumentsArea::read(const std::string& name, int64_t maxBytes) const {
    checkName(name);
    TFd file(openBelow(name, O_RDONLY | O_NONBLOCK));
    if (file.fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw Exception("File not exists");
        ko::raiseCannotOpen("TFStream::open", pathOf(name), "r", err);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Exception("File not exists");
    if (st.st_size > maxBytes)
        throw Exception(types::format("File too large to send: %lld bytes", static_cast<long long>(st.st_size)));
    std::vector<unsigned char> bytes(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ko::PersistException("TFStream::read -> %s: %s", pathOf(name).c_str(), std::strerror(errno));
        if (n == 0) break;  // it shrank meanwhile
        done += size_t(n);
    }
    // The buffer was sized by fstat(); if 100 bytes were expected and 60 came, 60 remain.
    bytes.resize(done);
    return bytes;
}

std::string TDocumentsArea::resolveForSave(const std::string& name) const {
    checkName(name);
    std::string folder;
    std::string leaf = name;
    // "a/b.scm" splits into "a" and "b.scm"; without a slash the folder stays empty and means the
    // base. "a/" leaves no leaf and fails below.
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
        folder = name.substr(0, slash);
        leaf = name.substr(slash + 1);
    }
    if (leaf.empty() || leaf == ".") throw Exception("No file name: " + name);
    TFd dir(openBelow(folder, O_RDONLY | O_DIRECTORY));
    if (dir.fd < 0) {
        const int err = errno;
        throw ko::PersistException("Cannot open folder '%s': %s", pathOf(folder).c_str(), std::strerror(err));
    }
    // The save follows a link in the last part to the file it names: that
    // file must lie inside the area too. It is resolved here the same way
    // and its real path taken, so the save follows no link itself.
    struct stat st {};
    if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // O_PATH only locates the target: it needs no right to read it and does not block on a
        // pipe.
        TFd target(openBelow(name, O_PATH));
        if (target.fd >= 0) {
            // without openat2 the link itself is what opened: no link is followed then
            if (::fstat(target.fd, &st) != 0 || S_ISLNK(st.st_mode)) refuse(name);
            return realPathOf(target.fd, name);
        }
        // a link to nothing yet, inside the area: the save replaces the link
        if (const int err = errno; err != ENOENT)
            throw ko::PersistException("Cannot open file '%s': %s", pathOf(name).c_str(), std::strerror(err));
    }
    // Reached for a plain file, a new name or a link to nothing: the folder is resolved and the
    // leaf added as it is.
    return verdilux::joinPath(realPathOf(dir.fd, folder), leaf);
}

std::string TDocumentsArea::realPathOf(int fd, const std::string& name) const {
    char real[PATH_MAX + 1];
    // The kernel shows each open descriptor as a link to its real path. readlink() adds no end
    // mark, hence the length n below.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, PATH_MAX);
    if (n <= 0) throw ko::PersistException("Cannot resolve '%s'", pathOf(name).c_str());
    return std::string(real, size_t(n));
}

}  // namespace msgbus
