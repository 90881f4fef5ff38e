// The product service's file area: the folder named after the program in
// the user's documents folder. Clients list, write and read files below it
// and name the experiment saved there; every name a client sends must stay
// inside it.
//
// A name is refused before anything is touched when it is absolute, names a
// drive ("C:..."), holds a '\' or a NUL byte or a ".." part. What is left is
// opened relative to the area's folder with the kernel's resolution kept
// beneath it (openat2 with RESOLVE_BENEATH): symbolic links inside the area
// are followed, one leading out is refused. Where the kernel lacks openat2
// every part is opened without following links at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"

namespace msgbus {

// A name that would leave the area (result code 0 for the client).
class EOutsideArea : public Exception {
public:
    using Exception::Exception;
};

class TDocumentsArea {
public:
    // The area's folder: documents folder / program name.
    explicit TDocumentsArea(std::string base) : m_base(std::move(base)) {}
    const std::string& base() const { return m_base; }

    // The name as the area's folder joined with it ('/' between).
    std::string pathOf(const std::string& name) const;
    // Refuses (EOutsideArea) a name that is absolute, names a drive, holds a
    // '\', a NUL byte or a ".." part; an empty name only when not allowed.
    static void checkName(const std::string& name, bool allowEmpty = false);

    // The files (no folders) of the folder whose names match the pattern
    // ('*' any run of characters, '?' one; "*.*" every name), each as the
    // folder's full path joined with the name, in the order the folder
    // gives them. A folder that does not exist lists nothing.
    std::vector<std::string> list(const std::string& folder, const std::string& pattern) const;
    // Creates or truncates the file and writes the bytes; the area's folder
    // is created when missing, folders below it are not.
    void write(const std::string& name, const unsigned char* bytes, int32_t count) const;
    // The file's bytes; "File not exists" when there is no such file.
    std::vector<unsigned char> read(const std::string& name, int64_t maxBytes) const;
    // The full path to save a file of that name at: the real path of its
    // folder (which must exist inside the area) joined with the last part;
    // for a last part that is a symbolic link, the real path of the file it
    // leads to, which must lie inside the area as well (EOutsideArea).
    std::string resolveForSave(const std::string& name) const;

private:
    // A descriptor of the name below the area's folder (-1 with errno);
    // EOutsideArea for a resolution that would leave it.
    int openBelow(const std::string& name, int flags, unsigned mode = 0) const;
    // The real path of an open descriptor; `name` for the error.
    std::string realPathOf(int fd, const std::string& name) const;

    std::string m_base;
};

}  // namespace msgbus
