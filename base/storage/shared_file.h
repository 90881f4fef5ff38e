// A file that several readers share by reference, read at given offsets
// from any thread. Two kinds:
// - an archive's file, taken over from the storage that opened it: it stays
//   readable after the storage closed or opened another archive, and after
//   its path was replaced (a save over the same archive renames a new file
//   over the path; this handle still reads the file it opened);
// - a scratch file without a name (created in a folder and unlinked at
//   once), which grows by appending: it is gone with its last reference, and
//   a crash leaves nothing behind that could pass for data.
#pragma once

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

    // A new unnamed file in the folder (made when missing); raises when none
    // can be made there.
    static std::shared_ptr<TSharedFile> scratch(const std::string& folder);

    // Exactly count bytes at the offset; raises on a failure or a short read.
    void readAt(int64_t offset, void* buffer, int64_t count) const;
    // Appends the bytes and gives their offset; raises when they cannot all
    // be written (the file's size stays as it was for the next append).
    int64_t append(const void* data, int64_t count);
    // The same for a head and the bytes after it, written as one piece.
    int64_t append(const void* head, int64_t headCount, const void* data, int64_t count);
    int64_t size() const;
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
    mutable std::mutex m_lock;  // the append position
    int64_t m_size = 0;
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
