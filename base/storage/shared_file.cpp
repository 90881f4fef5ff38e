#include "base/storage/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "base/platform.h"
#include "base/text.h"

namespace ko {

TSharedFile::TSharedFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) m_size = st.st_size;
}

TSharedFile::~TSharedFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<TSharedFile> TSharedFile::scratch(const std::string& folder) {
    if (!dirExists(folder)) makeDirs(folder);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No unnamed files on this file system: a name for an instant. It
        // has the form of a save's temporary file, which the next save in
        // the folder removes when a crash came in between.
        std::string name = joinPath(folder, ".vxtmp." + std::to_string(::getpid()) + ".frames.XXXXXX");
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0)
        throw PersistException("TSharedFile::scratch -> no scratch file in '%s': %s", folder.c_str(),
                               std::strerror(errno));
    return std::make_shared<TSharedFile>(fd, joinPath(folder, "(scratch)"));
}

void TSharedFile::readAt(int64_t offset, void* buffer, int64_t count) const {
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const size_t chunk = size_t(std::min<int64_t>(count - done, INT32_MAX));
        const ssize_t n = ::pread(m_fd, p + done, chunk, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PersistException("TSharedFile::readAt -> %s: %s", m_path.c_str(), std::strerror(errno));
        }
        if (n == 0)
            throw PersistException("TSharedFile::readAt -> %s: %lld bytes at %lld, the file ends after %lld",
                                   m_path.c_str(), (long long)count, (long long)offset, (long long)done);
        done += n;
    }
}

int64_t TSharedFile::append(const void* data, int64_t count) { return append(nullptr, 0, data, count); }

int64_t TSharedFile::append(const void* head, int64_t headCount, const void* data, int64_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    const int64_t at = m_size;
    int64_t done = 0;
    for (const auto& [bytes, length] : {std::pair{static_cast<const char*>(head), headCount},
                                        std::pair{static_cast<const char*>(data), count}}) {
        for (int64_t part = 0; part < length;) {
            const size_t chunk = size_t(std::min<int64_t>(length - part, INT32_MAX));
            const ssize_t n = ::pwrite(m_fd, bytes + part, chunk, off_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw PersistException("TSharedFile::append -> %s: %s", m_path.c_str(),
                                       n < 0 ? std::strerror(errno) : "nothing written");
            part += n;
            done += n;
        }
    }
    m_size = at + done;
    return at;
}

int64_t TSharedFile::size() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_size;
}

TSharedFileStream::TSharedFileStream(std::shared_ptr<const TSharedFile> file, int64_t offset, int32_t size)
    : m_file(std::move(file)), m_offset(offset), m_size(std::max(size, 0)) {}

int32_t TSharedFileStream::read(void* buffer, int32_t count) {
    if (count > m_size - m_position) count = m_size - m_position;
    if (count <= 0) return 0;
    m_file->readAt(m_offset + m_position, buffer, count);
    m_position += count;
    return count;
}

int32_t TSharedFileStream::seek(int32_t offset, int32_t origin) {
    int64_t p = origin == 0 ? int64_t(offset) : origin == 1 ? int64_t(m_position) + offset : int64_t(m_size) + offset;
    m_position = int32_t(std::clamp<int64_t>(p, 0, m_size));
    return m_position;
}

}  // namespace ko
