#include "base/storage/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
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
    if (m_direct >= 0) ::close(m_direct);
    std::free(m_blocks);
}

namespace {

// One direct transfer takes at most this (Linux moves at most 2 GiB less a
// page in one call; a frame is far below it).
constexpr int64_t kMaxDirectBytes = int64_t(1) << 30;

bool blockAligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % uintptr_t(TSharedFile::kDirectBlock) == 0; }

}  // namespace

std::shared_ptr<TSharedFile> TSharedFile::scratch(const std::string& folder, TWrites writes) {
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
    auto file = std::make_shared<TSharedFile>(fd, joinPath(folder, "(scratch)"));
    file->m_directWrites = writes == TWrites::direct;
    return file;
}

bool TSharedFile::readDirect(int64_t offset, void* buffer, int64_t count) const {
    char* p = static_cast<char*>(buffer);
    for (int64_t done = 0; done < count;) {
        const ssize_t n = ::pread(m_direct, p + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL) return false;
        if (n < 0)
            throw PersistException("TSharedFile::readAt -> %s: %s", m_path.c_str(), std::strerror(errno));
        if (n == 0 || n % kDirectBlock != 0) return false;  // the rest through the cache
        done += n;
    }
    return true;
}

void TSharedFile::readAt(int64_t offset, void* buffer, int64_t count) const {
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    // A large piece at a block boundary, into a buffer at one: its whole
    // blocks past the page cache (what was written past it is not in the
    // cache, and would otherwise fill fresh cache pages), the rest as usual.
    if (m_direct.load() >= 0 && count >= kDirectMinBytes && count <= kMaxDirectBytes && offset % kDirectBlock == 0 &&
        blockAligned(buffer)) {
        const int64_t whole = count - count % kDirectBlock;
        if (readDirect(offset, p, whole)) done = whole;
    }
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

int64_t TSharedFile::appendDirect(const void* head, int64_t headCount, const void* data, int64_t count) {
    if (m_direct < 0) {
        // The same file once more, past the page cache; a file system
        // without direct writes refuses it, and the pieces go through the
        // cache as before.
        void* blocks = nullptr;
        if (::posix_memalign(&blocks, size_t(kDirectBlock), size_t(2 * kDirectBlock)) != 0) return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        const int fd = ::open(self.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        if (fd < 0) {
            std::free(blocks);
            m_directWrites = false;
            return -1;
        }
        m_blocks = static_cast<unsigned char*>(blocks);
        m_direct = fd;
    }
    const int64_t block = kDirectBlock;
    const int64_t start = (m_size + block - 1) / block * block;
    const int64_t whole = count - count % block, rest = count % block;
    unsigned char* headBlock = m_blocks;
    unsigned char* lastBlock = m_blocks + block;
    iovec pieces[3];
    int n = 0;
    int64_t total = 0;
    if (headCount > 0) {
        std::memset(headBlock, 0, size_t(block - headCount));
        std::memcpy(headBlock + block - headCount, head, size_t(headCount));
        pieces[n++] = {headBlock, size_t(block)};
    }
    if (whole > 0) pieces[n++] = {const_cast<void*>(data), size_t(whole)};
    if (rest > 0) {
        std::memcpy(lastBlock, static_cast<const char*>(data) + whole, size_t(rest));
        std::memset(lastBlock + rest, 0, size_t(block - rest));
        pieces[n++] = {lastBlock, size_t(block)};
    }
    for (int k = 0; k < n; ++k) total += int64_t(pieces[k].iov_len);
    ssize_t written;
    do {
        written = ::pwritev(m_direct, pieces, n, off_t(start));
    } while (written < 0 && errno == EINTR);
    if (written != total) {
        // Refused alignments: this file system takes no direct writes after
        // all. Anything else (a full disc, a short write) the write through
        // the cache meets again and reports.
        if (written < 0 && errno == EINVAL) m_directWrites = false;
        return -1;
    }
    m_size = start + total;
    return start + (headCount > 0 ? block - headCount : 0);
}

int64_t TSharedFile::append(const void* head, int64_t headCount, const void* data, int64_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_directWrites && count >= kDirectMinBytes && count <= kMaxDirectBytes && headCount >= 0 &&
        headCount <= kDirectBlock && blockAligned(data)) {
        const int64_t at = appendDirect(head, headCount, data, count);
        if (at >= 0) return at;
    }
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

bool TSharedFile::writesDirect() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_directWrites;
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
