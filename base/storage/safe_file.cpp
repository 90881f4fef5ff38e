#include "base/storage/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/file_failure.h"
#include "base/object.h"
#include "base/text.h"

namespace ko {

namespace {

// Every temporary file starts with this, then "<pid>.<name>." and six
// characters of mkstemp.
constexpr char kTempPrefix[] = ".vxtmp.";
constexpr size_t kTempSuffix = 7;  // ".XXXXXX"

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
    const std::string who = std::string("TSafeFile::") + what;
    if (std::strcmp(what, "readAt") == 0) raiseCannotRead(who.c_str(), path, err);
    raiseCannotWrite(who.c_str(), path, err);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int linkFile(const char* from, const char* to) {
    auto* seam = safeFileSeams().link;
    return seam ? seam(from, to) : ::link(from, to);
}

int renameNoReplace(const char* from, const char* to) {
    auto* seam = safeFileSeams().renameNoReplace;
    return seam ? seam(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The process's file creation mask, read without changing it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Copies the open file `in` to `out`; false with errno set on failure.
bool copyAll(int in, int out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        int err = 0;
        if (!writeAll(out, buf, size_t(n), err)) {
            errno = err;
            return false;
        }
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

TSafeFileSeams& safeFileSeams() {
    static TSafeFileSeams seams;
    return seams;
}

int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    auto* seam = safeFileSeams().syncFolder;
    const int rc = seam ? seam(fd) : ::fsync(fd);
    // a file system that cannot sync a folder at all has nothing more to do
    const int err = rc == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return err;
}

int createTempFor(const std::string& path, std::string& temp) {
    temp = folderOf(path) + "/" + kTempPrefix + std::to_string(::getpid()) + "." + baseName(path) + ".XXXXXX";
    return ::mkostemp(temp.data(), O_CLOEXEC);
}

std::string newTempNameFor(const std::string& path) {
    static std::atomic<unsigned> next{0};
    const std::string stem = folderOf(path) + "/" + kTempPrefix + std::to_string(::getpid()) + "." + baseName(path) + ".";
    for (;;) {
        // six characters, as mkstemp's
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", ++next & 0xffffffu);
        const std::string name = stem + suffix;
        struct stat st;
        // one there is a killed process's that had this process's id; a
        // folder that cannot be looked into fails the writer, not here
        if (::lstat(name.c_str(), &st) != 0) return name;
    }
}

bool isStaleTempName(const std::string& entry) {
    const size_t prefix = sizeof kTempPrefix - 1;
    if (entry.compare(0, prefix, kTempPrefix) != 0) return false;
    // ".vxtmp." digits "." name ".XXXXXX", of any target in the folder:
    // a killed save of one file is found by the next save of another
    size_t end = prefix;
    while (end < entry.size() && entry[end] >= '0' && entry[end] <= '9') ++end;
    if (end == prefix || end - prefix > 9 || end >= entry.size() || entry[end] != '.') return false;
    if (entry.size() < end + 2 + kTempSuffix || entry[entry.size() - kTempSuffix] != '.') return false;
    const pid_t pid = pid_t(std::strtol(entry.c_str() + prefix, nullptr, 10));
    // a pid of this process may be another save running now; a live
    // process may still be writing its file
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

int removeStaleTemps(const std::string& path) {
    DIR* dir = ::opendir(folderOf(path).c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir))
        if (isStaleTempName(e->d_name) && ::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
    ::closedir(dir);
    return removed;
}

void TSafeFile::create(const std::string& given, int mode) {
    discard();
    // A link is followed, so the file it names is replaced and the link
    // stays; a target that is no regular file (a device, a pipe) is never
    // replaced by one.
    std::string path = given;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw PersistException("%s: not a regular file", cannotOpenText("TSafeFile::create", given, "w", 0).c_str());
    removeStaleTemps(path);
    std::string temp;
    const int fd = createTempFor(path, temp);
    if (fd < 0) raiseCannotOpen("TSafeFile::create", path, "w", errno);
    // The new file gets the old one's permissions, or those of a file made
    // the usual way.
    if (mode < 0) mode = ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : int(0666 & ~currentUmask());
    ::fchmod(fd, mode_t(mode));
    m_fd = fd;
    m_size = 0;
    m_committed = false;
    m_path = path;
    m_temp = temp;
}

bool writeAll(int fd, const void* bytes, size_t count, int& err) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) {
            err = ENOSPC;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

void writeFileSafely(const std::string& path, const std::string& text, int mode) {
    TSafeFile f(path, mode);
    f.write(text.data(), text.size());
    f.commit();
}

namespace {

// Whether the regular file at the path holds exactly these bytes and, with
// a mode, these permissions; false on any doubt.
bool holdsExactly(const std::string& path, const std::string& text, int mode) {
    // never waits for a pipe's writer: anything but a regular file is no match
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(text.size()) &&
                (mode < 0 || int(st.st_mode & 07777) == mode);
    char buffer[65536];
    size_t at = 0;
    while (same && at < text.size()) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, text.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(buffer, text.data() + at, size_t(n)) != 0) same = false;
        else at += size_t(n);
    }
    ::close(fd);
    return same;
}

}  // namespace

bool writeFileIfChanged(const std::string& path, const std::string& text, int mode) {
    if (holdsExactly(path, text, mode)) return false;
    writeFileSafely(path, text, mode);
    return true;
}

void TSafeFile::write(const void* bytes, size_t count) {
    if (m_fd < 0) throw PersistException("TSafeFile::write -> %s: file is not open", m_path.c_str());
    int err = 0;
    if (!writeAll(m_fd, bytes, count, err)) fail("write", m_path, err);
    m_size += int64_t(count);
}

void TSafeFile::writeAt(int64_t offset, const void* bytes, size_t count) {
    if (m_fd < 0) throw Exception(types::format("TSafeFile::writeAt -> %s: file is not open", m_path.c_str()));
    if (offset < 0 || offset > m_size || int64_t(count) > m_size - offset)
        throw Exception(types::format("TSafeFile::writeAt -> %s: range outside the written bytes", m_path.c_str()));
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(m_fd, p, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("writeAt", m_path, errno);
        }
        if (n == 0) fail("writeAt", m_path, ENOSPC);
        p += n;
        offset += n;
        count -= size_t(n);
    }
}

void TSafeFile::readAt(int64_t offset, void* bytes, size_t count) {
    if (m_fd < 0) throw Exception(types::format("TSafeFile::readAt -> %s: file is not open", m_path.c_str()));
    if (offset < 0 || offset > m_size || int64_t(count) > m_size - offset)
        throw Exception(types::format("TSafeFile::readAt -> %s: range outside the written bytes", m_path.c_str()));
    char* p = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pread(m_fd, p, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("readAt", m_path, errno);
        }
        if (n == 0) fail("readAt", m_path, EIO);
        p += n;
        offset += n;
        count -= size_t(n);
    }
}

void TSafeFile::writeZeros(size_t count) {
    static const char zeros[4096] = {};
    while (count > 0) {
        const size_t n = count < sizeof zeros ? count : sizeof zeros;
        write(zeros, n);
        count -= n;
    }
}

void TSafeFile::commit() {
    if (m_fd < 0) throw PersistException("TSafeFile::commit -> %s: file is not open", m_path.c_str());
    int err = 0;
    if (::fsync(m_fd) != 0) err = errno;
    if (::close(m_fd) != 0 && err == 0) err = errno;
    m_fd = -1;
    if (err == 0 && ::rename(m_temp.c_str(), m_path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
        fail("commit", m_path, err);
    }
    m_temp.clear();
    m_committed = true;
    // The rename is only durable once the folder is on disk too.
    const std::string folder = folderOf(m_path);
    if (const int syncErr = syncFolder(folder))
        throw PersistException(
            "TSafeFile::commit -> %s is in place, but its durability is unknown: cannot sync the folder '%s': %s",
            m_path.c_str(), folder.c_str(), std::strerror(syncErr));
}

void TSafeFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
    m_size = 0;
}

bool keepBackup(const std::string& path, const std::string& backup, std::string* failure) {
    if (failure) failure->clear();
    // Says why a backup that should be there is not; false for the caller.
    const auto failed = [&](const char* step, int err) {
        if (failure) *failure = std::string(step) + ": " + std::strerror(err);
        return false;
    };
    removeStaleTemps(backup);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const mode_t mode = st.st_mode & 07777;
    if (linkFile(path.c_str(), backup.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    // No hard links here: copy under a temporary name, then rename, so a
    // crash half-way never leaves a partial copy under the backup's name
    // (which would then be kept for good).
    if (::lstat(backup.c_str(), &st) == 0) return false;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failed("cannot read the archive", errno);
    std::string temp;
    const int out = createTempFor(backup, temp);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return failed("cannot create the copy", err);
    }
    int err = 0;
    const char* step = "cannot copy";
    if (!copyAll(in, out)) err = errno;
    ::fchmod(out, mode);
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err == 0) {
        // never replace a backup that appeared meanwhile; a file system
        // without that rename gets the plain check-then-rename
        if (renameNoReplace(temp.c_str(), backup.c_str()) != 0) {
            err = errno;
            if (err == EINVAL || err == ENOSYS) {
                if (::lstat(backup.c_str(), &st) == 0) err = EEXIST;
                else err = ::rename(temp.c_str(), backup.c_str()) == 0 ? 0 : errno;
            }
            if (err == EEXIST) {
                ::unlink(temp.c_str());
                return false;  // another save kept the first backup meanwhile
            }
            step = "cannot rename the copy";
        }
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        return failed(step, err);
    }
    syncFolder(folderOf(backup));
    return true;
}

int moveToNewName(const std::string& from, const std::string& to) {
    if (linkFile(from.c_str(), to.c_str()) == 0) {
        // a temporary that stays is a second name of the same file, which
        // the next save in the folder removes
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return -1;
    // no hard links here: a rename that replaces nothing
    if (renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // Neither: refused. A check and then a plain rename would replace a
    // file made between the two, and a copy into a name made with O_EXCL,
    // while it replaces nothing, shows a partial file under the new name
    // until it ends, and a kill during it leaves that partial file there
    // (and the next save in the folder removes the whole temporary beside
    // it): the callers' promise is a name that appears only for a whole
    // file and never in place of one. They fail with this cause instead,
    // and keep the work they could not name.
    errno = EOPNOTSUPP;
    return -1;
}

}  // namespace ko
