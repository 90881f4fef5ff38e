// File-system steps of an installation that never follow a symbolic link
// and report every failure: creating folder chains, moving a file (also
// across file systems), deleting a file or a whole tree, and the private
// temporary folders an installation unpacks into.
#pragma once

#include <string>

namespace packages {

// The folder part of a path (everything before its last '/'); empty when it
// holds none.
std::string folderOf(const std::string& path);

// Creates the folder and its missing parents (mode 0755). Each folder made
// is registered with the open file transaction, so a rollback removes it
// again when it is empty. Raises when a part exists and is no folder, or
// when one cannot be made.
void makeFolders(const std::string& folder);

// Moves a file: a rename, or, when source and destination lie on different
// file systems, a copy to a temporary name beside the destination that is
// then renamed onto it, after which the source is deleted. Raises on any
// failure; the destination is then left as it was.
void moveFile(const std::string& source, const std::string& destination);

// Deletes a file or a symbolic link (never what a link points to); a path
// where nothing is counts as done. Raises on any other failure and for a
// folder.
void deleteFile(const std::string& path);

// Deletes a folder with everything in it, following no link: a link is
// deleted as the entry it is. Returns the path of the first entry that
// could not be deleted (the folder itself stays then), or an empty text
// when all went. A path where nothing exists, and an empty text, give an
// empty text.
std::string deleteTree(const std::string& folder);

// A new folder of mode 0700 below the user's private temporary folder,
// named "<prefix>XXXXXX" (mkdtemp); raises when it cannot be made.
std::string makePrivateFolder(const std::string& prefix);

// The folder makePrivateFolder makes its folders in (ko::privateTempDir),
// without making it.
std::string privateFoldersParent();

// Whether something (of any kind, a dangling link included) is at the path.
bool exists(const std::string& path);
bool isFolder(const std::string& path);  // a folder, not a link to one

// Makes a file's bytes durable (fsync; a path where no regular file is
// counts as done), or a folder's entries (the renames and links made in
// it). Raise on failure.
void syncFile(const std::string& path);
void syncFolder(const std::string& folder);

// Called before every change an installation makes on disk: each rename,
// link, deletion, folder made, journal record and file written. Null in the
// program; a test program sets it to stop itself at each step in turn.
extern void (*fileStepHook)();
inline void fileStep() {
    if (fileStepHook) fileStepHook();
}

// "<what> -> <path>: <strerror(errno)>" as an exception.
[[noreturn]] void raiseErrno(const std::string& what, const std::string& path, int error);

}  // namespace packages
