/*
 * Carries out the disk changes of an installation with direct POSIX calls. A failed call mostly
 * becomes an exception through raiseErrno, which takes the saved errno, while deleteTree hands
 * back the path it got stuck on. makeFolders is the one step here that talks to the transaction:
 * it journals a folder before making it and registers it afterwards. moveFile flushes the bytes it
 * copies across file systems but not the folder entry its rename changes, which is what syncFolder
 * is for. The shared fileStepHook runs ahead of the individual changes.
 */
#include "packages/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/exception.h"
#include "base/platform.h"
#include "packages/transaction.h"

namespace packages {

void (*fileStepHook)() = nullptr;

// The error comes in as a parameter because a close or unlink made before raising may overwrite
// errno.
void raiseErrno(const std::string& what, const std::string& path, int error) {
    throw Exception(what + " -> " + path + ": " + std::strerror(error));
}

// "/a/b.txt" gives "/a", but both "/a" and "a" give an empty text, so the result alone doesn't
// tell the root from a relative name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Any lstat failure gives false, so a path below a folder that may not be searched also reads as
// absent.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void makeFolders(const std::string& folder) {
    if (folder.empty()) return;
    // the chain from the top, made part by part
    std::vector<std::string> chain;
    // Walks upwards until a part exists. For "/a/b/c" with only "/a" present, the chain becomes
    // "/a/b/c", "/a/b", and the loop below runs it backwards so that each parent is there before
    // its child.
    for (std::string f = folder; !f.empty() && f != "/"; f = folderOf(f)) {
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        struct stat st;  // a link the user made to a folder counts as one
        if (::stat(f.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throw Exception("makeFolders -> " + f + " exists and is no folder");
            break;
        }
        chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Noted before the mkdir, so a run killed between the two leaves a journal that already
        // names the folder.
        Transaction::note('D', *it);
        fileStep();
        if (::mkdir(it->c_str(), 0755) != 0) {
            // Someone else made the folder since the stat above. It is skipped without being
            // registered, so a rollback doesn't treat it as ours.
            if (errno == EEXIST && isFolder(*it)) continue;
            raiseErrno("makeFolders -> Cannot create folder", *it, errno);
        }
        if (Transaction::isOpen()) Transaction::add(new TFolderCreate(*it));
    }
}

namespace {

// Copies the open source into the open destination; false with errno set.
bool copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked for, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

void moveFile(const std::string& source, const std::string& destination) {
    fileStep();
    if (::rename(source.c_str(), destination.c_str()) == 0) return;
    if (errno != EXDEV) raiseErrno("moveFile -> Cannot move " + source + " to", destination, errno);
    // another file system: copy beside the destination, then rename onto it
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) raiseErrno("moveFile -> Cannot open", source, errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(in);
        throw Exception("moveFile -> " + source + " is no file" + (e ? std::string(": ") + std::strerror(e) : ""));
    }
    // The temporary file shares the destination's folder, which keeps the final rename within one
    // file system and lets it replace the old file in one step.
    std::string temp = folderOf(destination) + "/.vx-move-XXXXXX";
    fileStep();
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        const int e = errno;
        ::close(in);
        raiseErrno("moveFile -> Cannot create a file beside", destination, e);
    }
    bool ok = copyBytes(in, out);
    int e = errno;
    // mkstemp creates the file with mode 0600, so the source's permission bits are set here; the
    // mask drops setuid, setgid and sticky.
    ok = ok && ::fchmod(out, st.st_mode & 0777) == 0;
    if (ok) e = errno;
    // Flushed before the rename, so that the destination's name isn't given to bytes that are not
    // yet on disk.
    ok = ok && ::fsync(out) == 0;
    if (!ok) e = errno;
    ::close(in);
    // close can be the first call to report a failed write, so its result counts too.
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) fileStep();
    if (ok && ::rename(temp.c_str(), destination.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        raiseErrno("moveFile -> Cannot copy " + source + " to", destination, e);
    }
    fileStep();
    if (::unlink(source.c_str()) != 0 && errno != ENOENT) raiseErrno("moveFile -> Cannot delete", source, errno);
}

void deleteFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        raiseErrno("deleteFile -> Cannot delete", path, errno);
    }
    if (S_ISDIR(st.st_mode)) throw Exception("deleteFile -> " + path + " is a folder");
    fileStep();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) raiseErrno("deleteFile -> Cannot delete", path, errno);
}

namespace {

// Deletes the entries of the open folder `fd` (named `path`); the first
// failure's path, or empty.
std::string clearFolder(int fd, const std::string& path) {
    // On success the stream owns fd and closedir closes it; on failure it must be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return path;
    }
    // The names are gathered first because deleting entries during readdir may change what it
    // returns.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const bool folder = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(name, folder);
    }
    std::string failure;
    for (const auto& [name, folder] : entries) {
        const std::string full = path + "/" + name;
        fileStep();
        if (folder) {
            // Opened relative to the parent's descriptor and without following links, so an entry
            // swapped for a link since the listing makes the open fail instead of leading outside
            // the tree.
            const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                failure = full;
                break;
            }
            // The recursive call takes over sub and closes it. A failure deeper down travels up
            // unchanged and stops each level, so the caller gets the innermost path.
            failure = clearFolder(sub, full);
            if (failure.empty() && ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) failure = full;
        } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT) {
            failure = full;
        }
        if (!failure.empty()) break;
    }
    ::closedir(dir);
    return failure;
}

}  // namespace

std::string deleteTree(const std::string& folder) {
    if (folder.empty()) return std::string();
    // Trailing slashes go because lstat on "link/" would resolve the link and report its target.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : path;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::string() : path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return path;
    std::string failure = clearFolder(fd, path);
    if (failure.empty()) ::rmdir(path.c_str());  // a failure here is not reported
    return failure;
}

void syncFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing path and a symbolic link (ELOOP, from O_NOFOLLOW) have no bytes of their own
        // to flush.
        if (errno == ENOENT || errno == ELOOP) return;
        raiseErrno("syncFile -> Cannot open", path, errno);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        raiseErrno("syncFile -> Cannot write", path, e);
    }
    ::close(fd);
}

void syncFolder(const std::string& folder) {
    // An empty folder stands for the root, matching what folderOf returns for "/a".
    const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        raiseErrno("syncFolder -> Cannot open", folder, errno);
    }
    // EINVAL means that the file system can't sync a folder, which is tolerated.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        ::close(fd);
        raiseErrno("syncFolder -> Cannot write", folder, e);
    }
    ::close(fd);
}

std::string privateFoldersParent() { return ko::privateTempPath(); }

std::string makePrivateFolder(const std::string& prefix) {
    const std::string parent = ko::privateTempDir();
    ko::makeDirs(parent, 0700);
    // mkdtemp replaces the six X's in place, so templ holds the real name when it is returned.
    std::string templ = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(templ.data())) raiseErrno("makePrivateFolder -> Cannot create a folder in", parent, errno);
    return templ;
}

}  // namespace packages
