// A file that is written completely or not at all. The bytes go to a new
// temporary file beside the target; `commit` flushes it to disk and renames
// it over the target, so a full disk, a crash or an error half-way leaves
// the previous file as it was. Every write is checked; offsets are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ko {

class TSafeFile {
public:
    TSafeFile() = default;
    explicit TSafeFile(const std::string& path, int mode = -1) { create(path, mode); }
    // Not committed: the temporary file is removed.
    ~TSafeFile() { discard(); }
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;

    // Starts a new temporary file for the target path (the folder must
    // exist). Raises `ko::PersistException` when it cannot be created. The
    // file gets `mode`, or (-1) the old file's permissions or the usual ones.
    void create(const std::string& path, int mode = -1);
    // Appends all bytes or raises `Exception` naming the target and the cause.
    void write(const void* bytes, size_t count);
    void writeZeros(size_t count);
    // Overwrites bytes already written (headers whose sizes are known only
    // at the end); the range must lie inside what was written.
    void writeAt(int64_t offset, const void* bytes, size_t count);
    // Flushes to disk, closes and renames over the target; raises on any
    // failure (the temporary file is removed then, the target untouched).
    void commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    int64_t size() const { return m_size; }
    const std::string& path() const { return m_path; }
    const std::string& tempPath() const { return m_temp; }

private:
    int m_fd = -1;
    int64_t m_size = 0;
    std::string m_path;
    std::string m_temp;
};

// Keeps a copy of an existing file under the backup path unless a file is
// already there (the first backup is kept). A hard link when the file
// system has them, else a copy. Returns false when no backup was made.
// Writes the whole text to the path through a TSafeFile.
void writeFileSafely(const std::string& path, const std::string& text, int mode = -1);

bool keepBackup(const std::string& path, const std::string& backup);

// Folder part of a path ("." when it has none).
std::string folderOf(const std::string& path);

}  // namespace ko
