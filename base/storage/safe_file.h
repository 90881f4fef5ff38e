// A file that is written completely or not at all. The bytes go to a new
// temporary file beside the target; `commit` flushes it to disk and renames
// it over the target, so a full disk, a crash or an error half-way leaves
// the previous file as it was. Every write is checked; offsets are 64-bit.
//
// A temporary file is named ".vxtmp.<pid>.<name>.XXXXXX" after the process
// that writes it and the file it becomes. A process killed before its rename
// leaves one behind; the next save in that folder (of any file, or a backup)
// removes those whose process no longer runs.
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
    // exist), after removing stale ones in the folder. A symbolic link
    // is followed (the link stays); a target that exists but is no regular
    // file is refused, never replaced. Raises
    // `ko::PersistException` naming the target and the cause when it cannot
    // be created. The file gets `mode`, or (-1) the old file's permissions
    // or the usual ones.
    void create(const std::string& path, int mode = -1);
    // Appends all bytes or raises `ko::PersistException` naming the target
    // and the cause.
    void write(const void* bytes, size_t count);
    void writeZeros(size_t count);
    // Overwrites bytes already written (headers whose sizes are known only
    // at the end); the range must lie inside what was written.
    void writeAt(int64_t offset, const void* bytes, size_t count);
    // Reads back bytes already written; the range must lie inside them.
    void readAt(int64_t offset, void* bytes, size_t count);
    // Flushes to disk, closes and renames over the target; raises
    // `ko::PersistException` on any failure (the temporary file is removed
    // then, the target untouched). When only the folder sync after the
    // rename fails, the new file is in place and the message says its
    // durability is unknown.
    void commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    bool isOpen() const { return m_fd >= 0; }
    // The last commit renamed the file over the target (even when it then
    // raised because the folder could not be synced).
    bool committed() const { return m_committed; }
    int64_t size() const { return m_size; }
    const std::string& path() const { return m_path; }
    const std::string& tempPath() const { return m_temp; }

private:
    int m_fd = -1;
    int64_t m_size = 0;
    bool m_committed = false;
    std::string m_path;
    std::string m_temp;
};

// Writes every byte to the descriptor (again after a short write or an
// interruption); false with the errno in `err` when a write fails (ENOSPC
// for a write that took nothing).
bool writeAll(int fd, const void* bytes, size_t count, int& err);

// Writes the whole text to the path through a TSafeFile; raises
// `ko::PersistException` when that fails.
void writeFileSafely(const std::string& path, const std::string& text, int mode = -1);
// The same, unless the path already is a regular file holding exactly
// these bytes (and, with a mode given, these permissions): then nothing is
// written (no new file, no sync). Returns whether it wrote.
bool writeFileIfChanged(const std::string& path, const std::string& text, int mode = -1);

// Keeps a copy of an existing file under the backup path unless a file is
// already there (the first backup is kept). A hard link when the file
// system has them, else a copy written under a temporary name and renamed,
// so the backup is never a partial copy. Returns false when no backup was
// made; when one should have been (the file is there, no backup yet) but the
// copy failed (a full disk, EIO), `failure` gets the step and the cause, and
// stays empty otherwise.
bool keepBackup(const std::string& path, const std::string& backup, std::string* failure = nullptr);

// Creates a new temporary file for `path` (named as above, mode 0600) and
// returns its descriptor, or -1 with errno set; `temp` gets its name.
int createTempFor(const std::string& path, std::string& temp);
// A name of the same form for `path` that no file has now; nothing is made
// under it (for a writer that creates the file there itself). Names differ
// within the process, and from every other process's by its id.
std::string newTempNameFor(const std::string& path);
// Whether a folder entry's name is a temporary file of the form above (of
// any target) whose writing process no longer runs.
bool isStaleTempName(const std::string& entry);
// Removes the temporary files in the folder of `path` (of any target) whose
// writing process no longer runs; returns how many it removed.
int removeStaleTemps(const std::string& path);

// Folder part of a path ("." when it has none).
std::string folderOf(const std::string& path);

// Syncs the folder, so that the names made or changed in it last; 0, or the
// errno of the failed open or sync. A file system that cannot sync a folder
// at all (EINVAL) counts as synced.
int syncFolder(const std::string& folder);

// Gives the file at `from` the name `to` in the same folder only when no
// file has that name, so nothing is ever replaced: a hard link, then `from`
// is removed; where the file system has no hard links, a rename that
// replaces nothing. A file system with neither is refused (EOPNOTSUPP):
// nothing else gives a name without the risk of replacing a file made
// meanwhile or of showing a partial one. The folder is not synced. 0, or
// -1 with errno set (EEXIST when the name is taken); on any failure `from`
// is there as it was.
int moveToNewName(const std::string& from, const std::string& to);

// Stand-ins for calls a file system may refuse, so tests can play one
// without hard links, one without a rename that replaces nothing
// (renameat2 with RENAME_NOREPLACE) or one whose folder sync fails. Null
// means the real call; each returns 0 or -1 with errno set.
struct TSafeFileSeams {
    int (*link)(const char* from, const char* to) = nullptr;
    int (*renameNoReplace)(const char* from, const char* to) = nullptr;
    int (*syncFolder)(int folderFd) = nullptr;
};
TSafeFileSeams& safeFileSeams();

}  // namespace ko
