/*
 * Lists the items of zip archives and unpacks them below a folder, calling libzip through a table
 * of functions filled on first use. Listing and unpacking both read and check the whole set of
 * names first, so one refused name stops a package before any of its items is written. Unpacking
 * then goes through the items in archive order, reaching each target part by part from one open
 * folder descriptor and following no link. Failures raise Exception; items written before a
 * failure stay where they are, so undoing them is up to the caller.
 */
#include "packages/zip_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "base/loaded_library.h"
#include "base/visible_text.h"
#include "packages/files.h"

namespace packages {

namespace {

// libzip, loaded when a package is first unpacked or listed (see
// base/loaded_library.h): a program that installs nothing does not load it.
#define VX_ZIP_FUNCTIONS(F)                                                                                     \
    F(zip_open)                                                                                                 \
    F(zip_open_from_source)                                                                                     \
    F(zip_discard)                                                                                              \
    F(zip_get_num_entries)                                                                                      \
    F(zip_get_name)                                                                                             \
    F(zip_file_get_external_attributes)                                                                         \
    F(zip_stat_init)                                                                                            \
    F(zip_stat_index)                                                                                           \
    F(zip_fopen_index)                                                                                          \
    F(zip_fread)                                                                                                \
    F(zip_fclose)                                                                                               \
    F(zip_error_init)                                                                                           \
    F(zip_error_fini)                                                                                           \
    F(zip_source_buffer_create)                                                                                 \
    F(zip_source_free)

// One pointer for each name in the list above, typed from the declaration in zip.h. A further
// libzip function needs only a new entry in that list: the member and its lookup both follow from
// it.
struct TZip {
#define VX_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
    VX_ZIP_FUNCTIONS(VX_ZIP_MEMBER)
#undef VX_ZIP_MEMBER
};

TZip loadZip() {
    // Static, since the pointers handed out are good only while the library stays loaded.
    static const ko::TLoadedLibrary library("libzip.so.4");
    TZip z;
// The name serves twice: as text for the lookup and as the member that receives the address.
#define VX_ZIP_FIND(name) library.find(#name, z.name);
    VX_ZIP_FUNCTIONS(VX_ZIP_FIND)
#undef VX_ZIP_FIND
    return z;
}

// Throws Exception when the library cannot be loaded; a later call tries again.
const TZip& zipLib() {
    static const TZip functions = loadZip();
    return functions;
}

// Splits at both kinds of slash and keeps empty parts, which the name check relies on: "a\b" gives
// "a" and "b", "a/" gives "a" and an empty part, "/a" an empty part and "a". The result has at
// least one part, even for an empty name.
std::vector<std::string> splitName(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// "Function UnzipItemToFile failed: <item>", the item's name visible and
// bounded (checked names hold no control byte, but may be long).
std::string unzipFailed(const std::string& name) {
    return "Function UnzipItemToFile failed: " + ko::quotedText(name, 1024);
}

// Discarding is enough to close, as the archives are opened read-only and have no changes to write
// back.
struct ZipCloser {
    void operator()(zip_t* z) const { zipLib().zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Closes the descriptor on every way out, exceptions included; -1 means there is nothing to close.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

ZipPtr openArchive(const std::string& path) {
    int error = 0;
    zip_t* z = zipLib().zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) throw Exception("Function UnzipOpenFile failed");
    return ZipPtr(z);
}

// The checked names of every item; a symbolic link is refused.
std::vector<std::string> checkedNames(zip_t* z) {
    const zip_int64_t count = zipLib().zip_get_num_entries(z, 0);
    if (count < 0) throw Exception("Function UnzipGetItem failed");
    std::vector<std::string> names;
    // The count comes from the archive, so the memory reserved ahead is capped at 65536 names; a
    // longer list grows as it is read.
    names.reserve(size_t(std::min<zip_int64_t>(count, 1 << 16)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zipLib().zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw) throw Exception("Function UnzipGetItem failed");
        const std::string name = raw;
        checkItemName(name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zipLib().zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &system, &attributes) != 0)
            throw Exception("Function UnzipGetItem failed");
        // For items made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 gives 0120777,
        // whose type bits are those of a link.
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            throw Exception("Package item '" + ko::quotedText(name) + "' is a symbolic link");
        // The position in the list is the item's index in the archive; extractZip pairs the two,
        // so no item may be skipped here.
        names.push_back(name);
    }
    return names;
}

// The folder below `root` for the parts, made where missing, following no
// link; an open descriptor.
int openFolders(int root, const std::vector<std::string>& parts, size_t count, const std::string& name) {
    // The loop closes each descriptor it leaves, so it starts from a copy and the caller's root
    // stays open. With a count of 0, as for "a.txt", the copy itself is returned. The caller
    // closes the result.
    int fd = ::dup(root);
    if (fd < 0) throw Exception(unzipFailed(name));
    for (size_t i = 0; i < count; ++i) {
        // An entry already there is accepted, as several items share folders; whether it really is
        // a folder is settled by the open below.
        if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            const int e = errno;
            ::close(fd);
            throw Exception(unzipFailed(name) + ": " + std::strerror(e));
        }
        // Opened relative to the parent just held, so the path is not walked again from the top. A
        // link or a plain file at this part makes the open fail.
        const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept before the close, which may change errno.
        const int e = errno;
        ::close(fd);
        if (next < 0) throw Exception(unzipFailed(name) + ": " + std::strerror(e));
        fd = next;
    }
    return fd;
}

// Expects a name that passed checkItemName and the index it was read from.
void writeItem(zip_t* z, zip_uint64_t index, const std::string& name, int root) {
    std::vector<std::string> parts = splitName(name);
    if (isFolderItem(name)) {
        // "a/b/" splits into "a", "b" and an empty part; leaving out the last makes both folders.
        // For a file the same count leaves out the file name.
        FdCloser f{openFolders(root, parts, parts.size() - 1, name)};
        return;
    }
    zip_stat_t st;
    zipLib().zip_stat_init(&st);
    if (zipLib().zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw Exception("Function UnzipGetItem failed");
    // Only the execute bits are taken from the archive: a stored 0700 becomes 0755, a stored 0600
    // becomes 0644, each still subject to the umask. Set-user-id and similar bits are dropped.
    mode_t mode = 0644;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zipLib().zip_file_get_external_attributes(z, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & 0111))
        mode = 0755;
    FdCloser folder{openFolders(root, parts, parts.size() - 1, name)};
    // O_NOFOLLOW refuses a link at the last part too. A file already there is emptied and keeps
    // its own mode, since the mode counts only for a new file.
    FdCloser out{::openat(folder.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (out.fd < 0) throw Exception(unzipFailed(name) + ": " + std::strerror(errno));
    zip_file_t* in = zipLib().zip_fopen_index(z, index, 0);
    if (!in) throw Exception(unzipFailed(name));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> hold(in, zipLib().zip_fclose);
    std::vector<char> buffer(1 << 16);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zipLib().zip_fread(in, buffer.data(), buffer.size());
        if (n < 0) throw Exception(unzipFailed(name) + ": damaged data");
        if (n == 0) break;
        total += zip_uint64_t(n);
        // Stops before the block that goes past the stated size is written: with 70000 stated,
        // 65536 read and then 5000 more, the total is 70536. The comparison after the loop then
        // raises.
        if (total > st.size) break;
        // A write may take only part of the block, so it goes on from what was taken.
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw Exception(unzipFailed(name) + ": " + std::strerror(errno));
            }
            done += w;
        }
    }
    if (total != st.size) throw Exception(unzipFailed(name) + ": size does not match");
    // Closed by hand because a close can still report a failed write, which the destructor would
    // swallow.
    if (::close(out.fd) != 0) {
        // Keeps FdCloser from closing the same number again, which might by then belong to another
        // file.
        out.fd = -1;
        throw Exception(unzipFailed(name) + ": " + std::strerror(errno));
    }
    out.fd = -1;
}

}  // namespace

bool isFolderItem(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Refuses names that could lead out of the target folder or mean different things on different
// systems. "/etc/x" fails as an absolute path because its first part is empty, "a//b" for its
// empty middle part, "a/../b" for the "..", and "C:x" for the colon.
void checkItemName(const std::string& name) {
    auto refuse = [&](const char* why) {
        throw Exception("Package item '" + ko::quotedText(name) + "' refused: " + why);
    };
    if (name.empty()) refuse("empty name");
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and count as
    // control characters.
    for (unsigned char c : name) {
        if (c < ' ' || c == 0x7f) refuse("control character");
        if (c == ':') refuse("drive or stream name");
    }
    std::vector<std::string> parts = splitName(name);
    // The closing slash of a folder item leaves an empty last part, which is allowed there and
    // nowhere else.
    if (isFolderItem(name)) parts.pop_back();
    if (parts.empty()) refuse("empty name");
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) refuse(i == 0 ? "absolute path" : "empty part");
        if (parts[i] == "." || parts[i] == "..") refuse("'.' or '..' part");
    }
}

std::vector<std::string> listZip(const std::string& archive) {
    ZipPtr z = openArchive(archive);
    return checkedNames(z.get());
}

std::vector<std::string> listZipBytes(const std::string& bytes) {
    zip_error_t error;
    zipLib().zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which must
    // outlive the archive. The names returned are copies.
    zip_source_t* source = zipLib().zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zipLib().zip_error_fini(&error);
    if (!source) throw Exception("Function UnzipOpenFile failed");
    zipLib().zip_error_init(&error);
    zip_t* z = zipLib().zip_open_from_source(source, ZIP_RDONLY, &error);
    zipLib().zip_error_fini(&error);
    if (!z) {
        // A failed open leaves the source with the caller. After a successful one it belongs to
        // the archive and goes with it.
        zipLib().zip_source_free(source);
        throw Exception("Function UnzipOpenFile failed");
    }
    ZipPtr hold(z);
    return checkedNames(z);
}

void extractZip(const std::string& archive, const std::string& folder, const std::function<void(int)>& progress) {
    ZipPtr z = openArchive(archive);
    const std::vector<std::string> names = checkedNames(z.get());
    // The folder must exist already and not itself be a link; every item is then reached from this
    // descriptor.
    FdCloser root{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (root.fd < 0)
        throw Exception("Function UnzipItemToFile failed: cannot open " + folder + ": " + std::strerror(errno));
    const size_t count = names.size();
    for (size_t i = 0; i < count; ++i) {
        // Reported before each item, so four items give 0, 25, 50 and 75, and 100 is not sent from
        // here. An empty archive never gets to the division.
        if (progress) progress(int(double(i) * 100.0 / double(count)));
        fileStep();
        writeItem(z.get(), zip_uint64_t(i), names[i], root.fd);
    }
}

}  // namespace packages
