/*
 * Lets one running instance hold a file lock and lets later starts signal it over a Unix socket
 * beside that file. The lock lasts as long as the descriptor from `acquireInstanceLock` stays
 * open, so its owner keeps that descriptor for the whole run. The holder then creates a
 * TInstanceRaise, whose `serve` accepts connections and runs the callback. A later start that
 * finds the lock held uses `sendInstanceRaise` to reach it.
 */
#include "base/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logger.h"
#include "base/platform.h"

namespace ko {

namespace {
// Zeroing the struct also sets l_pid to 0, which the F_OFD_ commands require.
struct flock wholeFileWriteLock() {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end of the file, however long it grows
    return fl;
}
}  // namespace

std::string instanceLockPath(const std::string& name) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = (run && *run == '/') ? std::string(run) : privateTempDir();
    return joinPath(dir, name + ".lock");
}

int acquireInstanceLock(const std::string& path, std::string* error) {
    const auto failed = [&](const char* what) {
        // Saved first, since building the message may change errno.
        const int code = errno;
        if (error) *error = std::string(what) + " '" + path + "': " + std::strerror(code);
        return kInstanceLockFailed;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed("Cannot create the lock file");
    struct flock fl = wholeFileWriteLock();
    // Returns at once if the lock is taken instead of waiting for it.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        // only a lock someone holds is a running instance
        const bool held = errno == EAGAIN || errno == EACCES;
        // Must run before the close below, which may overwrite the errno that `failed` reports.
        const int result = held ? kInstanceLockHeld : failed("Cannot lock the lock file");
        ::close(fd);
        return result;
    }
    return fd;
}

// The file itself stays on disk; its presence alone does not mean that an instance runs.
void releaseInstanceLock(int fd) {
    if (fd >= 0) ::close(fd);
}

bool instanceLockHeld(const std::string& path) {
    // A missing or unreadable file means nobody can hold the lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock fl = wholeFileWriteLock();
    // The kernel sets l_type to F_UNLCK when nothing conflicts, otherwise it describes the
    // blocking lock. A failed query counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace ko

namespace ko {

namespace {

ko::Logger& raiseLog() {
    static ko::Logger log("Main");
    return log;
}

// What a second start sends, and the most a request may hold.
constexpr char kRaise[] = "raise";
// Leaves out the terminating zero, so 5 bytes are sent and compared.
constexpr size_t kRaiseLength = sizeof kRaise - 1;
// How long the running instance waits for the bytes of a connection it has
// accepted: the sender writes them right after connecting.
constexpr int kRequestWaitMs = 500;

bool socketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero; one that does not fit is refused, not cut to a
    // different path.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel supplies the peer's user id, so the peer cannot choose it; a failed query counts as
// another user.
bool samePeerUser(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

std::string instanceRaisePath(const std::string& lockPath) {
    const std::string suffix = ".lock";
    // "/run/a.lock" gives "/run/a.raise"; a path that is just ".lock" is not longer than the
    // suffix and gives ".lock.raise".
    if (lockPath.size() > suffix.size() && lockPath.compare(lockPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        return lockPath.substr(0, lockPath.size() - suffix.size()) + ".raise";
    return lockPath + ".raise";
}

bool isInstanceRaise(const char* bytes, size_t size) {
    return size == kRaiseLength && std::memcmp(bytes, kRaise, kRaiseLength) == 0;
}

bool sendInstanceRaise(const std::string& lockPath) {
    sockaddr_un addr;
    if (!socketAddress(instanceRaisePath(lockPath), addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The order matters: nothing is sent until the listener proves to be the same user.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // program. True means the bytes were queued, not that the window was raised.
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && samePeerUser(fd) &&
                ::send(fd, kRaise, kRaiseLength, MSG_NOSIGNAL) == ssize_t(kRaiseLength);
    ::close(fd);
    return sent;
}

TInstanceRaise::TInstanceRaise(const std::string& lockPath, std::function<void()> onRaise)
    : m_path(instanceRaisePath(lockPath)), m_onRaise(std::move(onRaise)) {
    sockaddr_un addr;
    if (!socketAddress(m_path, addr)) {
        raiseLog().warn("TInstanceRaise -> path too long: %s", m_path.c_str());
        return;
    }
    // a socket left by an instance that died: this one holds the lock now
    struct stat st = {};
    // lstat does not follow a symbolic link, and only a socket is removed; any other file stays
    // and makes bind fail.
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(m_path.c_str());
    // Non-blocking, so that accept4 in `serve` fails at once when no connection is left.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        raiseLog().warn("TInstanceRaise -> socket: %s", std::strerror(errno));
        return;
    }
    // The mode is set before listen, so no connection can arrive before the file is restricted.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(m_path.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        raiseLog().warn("TInstanceRaise -> %s: %s", m_path.c_str(), std::strerror(errno));
        ::close(fd);
        return;
    }
    // Set only after every step succeeded; each earlier return leaves -1, which `listening`,
    // `serve` and the destructor check.
    m_fd = fd;
}

// Run this while the lock is still held: afterwards the path could belong to a successor, whose
// socket file would be removed.
TInstanceRaise::~TInstanceRaise() {
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

int TInstanceRaise::serve() {
    int raised = 0;
    while (m_fd >= 0) {
        const int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) break;  // none waiting
        // One byte more than the request, so "raise!" fills 6 bytes and fails the length check
        // instead of passing as "raise".
        char buffer[kRaiseLength + 1];
        size_t got = 0;
        // For another user's connection `got` stays 0, so it is closed and not counted.
        if (samePeerUser(conn)) {
            pollfd p = {conn, POLLIN, 0};
            // Collects a request that arrives in pieces, until the peer closes, the buffer is full
            // or 500 ms pass without data; each wait starts anew.
            while (got < sizeof buffer && ::poll(&p, 1, kRequestWaitMs) == 1) {
                const ssize_t n = ::recv(conn, buffer + got, sizeof buffer - got, 0);
                if (n <= 0) break;
                got += size_t(n);
            }
        }
        ::close(conn);
        if (isInstanceRaise(buffer, got)) {
            ++raised;
            if (m_onRaise) m_onRaise();
        }
    }
    return raised;
}

}  // namespace ko
