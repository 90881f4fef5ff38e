// The open, write, pwrite, fsync, fdatasync and close of file_faults.h: each
// counts (and may fail or end the process), then calls the next one in line
// (the sanitizer's, else the C library's).
#undef _FORTIFY_SOURCE  // its inline open would be a second definition here
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

#include "file_faults.h"

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The mode argument a call that may create a file has.
mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (filefaults::fails(filefaults::OPEN)) return -1;
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (filefaults::fails(filefaults::OPEN)) return -1;
    return real(path, flags, mode);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (filefaults::fails(filefaults::WRITE)) return -1;
    return real(fd, bytes, count);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (filefaults::fails(filefaults::WRITE)) return -1;
    return real(fd, bytes, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (filefaults::fails(filefaults::WRITE)) return -1;
    return real(fd, bytes, count, offset);
}

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (filefaults::fails(filefaults::SYNC)) return -1;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    if (filefaults::fails(filefaults::SYNC)) return -1;
    return real(fd);
}

extern "C" int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    if (filefaults::fails(filefaults::CLOSE)) return -1;
    return real(fd);
}
