#include "base/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/platform.h"

namespace ko {

namespace {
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

int acquireInstanceLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct flock fl = wholeFileWriteLock();
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void releaseInstanceLock(int fd) {
    if (fd >= 0) ::close(fd);
}

bool instanceLockHeld(const std::string& path) {
    // A missing or unreadable file means nobody can hold the lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock fl = wholeFileWriteLock();
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace ko
