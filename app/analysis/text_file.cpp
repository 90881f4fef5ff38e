#include "app/analysis/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/exception.h"

namespace verdilux {

std::string readTextFile(const std::string& path, int64_t maxBytes, const char* who) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw Exception(std::string(who) + " -> Cannot open file '" + path + "'");
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw Exception(std::string(who) + " -> Cannot open file '" + path + "'");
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
    static std::atomic<unsigned> counter{0};
    const std::string failed = std::string(who) + " -> Cannot write file '" + path + "'";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // the usual mode of a new file (the process's umask applies)
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw Exception(failed);
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += size_t(w);
    }
    // an existing file keeps its mode
    struct stat st {};
    if (ok && ::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw Exception(failed);
    }
}

}  // namespace verdilux
