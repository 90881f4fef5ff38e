// A file that several readers share by reference, read at given offsets
// from any thread. Two kinds:
// - an archive's file, taken over from the storage that opened it: it stays
//   readable after the storage closed or opened another archive, and after
//   its path was replaced (a save over the same archive renames a new file
//   over the path; this handle still reads the file it opened);
// - a scratch file without a name (created in a folder and unlinked at
//   once), which grows by appending: it is gone with its last reference, and
//   a crash leaves nothing behind that could pass for data.
// A scratch file writes large pieces past the page cache (O_DIRECT) where
// the file system takes such writes: a measurement's frames beyond its
// budget would otherwise each be copied into fresh cache pages, which costs
// the measuring program more than all else it does for a frame. Such a piece
// starts at a block boundary of the file, with its head at the end of the
// block before it, so its bytes go to the disc straight from the caller's
// buffer (when that sits at a block boundary in memory, as frame buffers
// do); the blocks' padding is never read. The offsets append gives are the
// only way to the pieces, so the layout stays the file's own business.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/stream.h"

namespace ko {

class TSharedFile {
public:
    // Takes the descriptor over (it is closed with the handle); the path
    // names the file in messages.
    TSharedFile(int fd, std::string path);
    ~TSharedFile();
    TSharedFile(const TSharedFile&) = delete;
    TSharedFile& operator=(const TSharedFile&) = delete;

    // How a scratch file writes its large pieces: past the page cache where
    // the file system allows it, or always through it.
    enum class TWrites { direct, buffered };
    // A new unnamed file in the folder (made when missing); raises when none
    // can be made there.
    static std::shared_ptr<TSharedFile> scratch(const std::string& folder, TWrites writes = TWrites::direct);
    // The block a piece written past the page cache starts at, and the least
    // size of such a piece (smaller ones go through the cache, packed).
    static constexpr int64_t kDirectBlock = 4096;
    static constexpr int64_t kDirectMinBytes = int64_t(64) << 10;

    // Exactly count bytes at the offset; raises on a failure or a short read.
    void readAt(int64_t offset, void* buffer, int64_t count) const;
    // Appends the bytes and gives their offset; raises when they cannot all
    // be written (the file's size stays as it was for the next append).
    int64_t append(const void* data, int64_t count);
    // The same for a head and the bytes after it, written as one piece.
    int64_t append(const void* head, int64_t headCount, const void* data, int64_t count);
    // Where the next piece goes (the file's end as far as its pieces go).
    int64_t size() const;
    const std::string& path() const { return m_path; }
    // Whether large pieces are still written past the page cache (false once
    // the file system refused such a write: then every piece goes through
    // the cache, as with TWrites::buffered).
    bool writesDirect() const;

private:
    // With the lock: the piece past the page cache at the next block
    // boundary; its offset, or -1 when it went wrong (nothing is counted as
    // written then).
    int64_t appendDirect(const void* head, int64_t headCount, const void* data, int64_t count);
    // Reads past the page cache what can go that way; false when the file
    // system refused it.
    bool readDirect(int64_t offset, void* buffer, int64_t count) const;

    int m_fd;
    std::string m_path;
    mutable std::mutex m_lock;  // the append position
    int64_t m_size = 0;
    // The same file opened with O_DIRECT (a scratch file), at its first large
    // piece; kept open to the end, read without the lock.
    std::atomic<int> m_direct{-1};
    bool m_directWrites = false;  // under the lock: large pieces go past the cache (until refused)
    unsigned char* m_blocks = nullptr;  // two blocks for a piece's head and its last bytes
};

// A stream over a stretch of a shared file (an archive member), read-only.
class TSharedFileStream : public TStream {
public:
    TSharedFileStream(std::shared_ptr<const TSharedFile> file, int64_t offset, int32_t size);
    int32_t write(const void*, int32_t) override { return 0; }
    int32_t read(void* buffer, int32_t count) override;
    int32_t seek(int32_t offset, int32_t origin) override;
    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool eof() override { return m_position >= m_size; }
    int32_t close() override { return 0; }

private:
    std::shared_ptr<const TSharedFile> m_file;
    int64_t m_offset;
    int32_t m_size;
    int32_t m_position = 0;
};

}  // namespace ko
