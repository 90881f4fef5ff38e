#include "app/analysis/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/exception.h"
#include "base/file_failure.h"
#include "base/storage/safe_file.h"

namespace verdilux {

std::string readTextFile(const std::string& path, int64_t maxBytes, const char* who) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw Exception(ko::cannotOpenText(who, path, "r", err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Exception(ko::cannotOpenText(who, path, "r", 0) + ": not a regular file");
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ko::raiseCannotRead(who, path, err);
        }
        if (n == 0) break;
        if (int64_t(bytes.size()) + n > maxBytes) {
            ::close(fd);
            throw Exception(std::string(who) + " -> File '" + path + "' is larger than " + std::to_string(maxBytes) +
                            " bytes");
        }
        bytes.append(buf, size_t(n));
    }
    ::close(fd);
    return bytes;
}

void writeTextFile(const std::string& path, const std::string& bytes, const char* who) {
    // the project's whole-file write: a temporary file beside the path,
    // synced and renamed over it, the folder synced after; the temporary
    // files of killed writers in the folder go with the next save
    try {
        ko::writeFileSafely(path, bytes);
    } catch (const Exception& e) {
        throw Exception(std::string(who) + " -> Cannot write file '" + path + "': " + e.Message);
    }
}

}  // namespace verdilux
