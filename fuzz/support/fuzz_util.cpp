#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fuzz/fuzz_target.h"

namespace vxfuzz {

namespace {

struct TScratch {
    std::string path;
    TScratch() {
        std::error_code ec;
        // /dev/shm keeps the many small writes of a fuzz run off the disk
        std::string base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                               ? std::string("/dev/shm")
                               : std::filesystem::temp_directory_path().string();
        std::string templ = base + "/vxfuzz-XXXXXX";
        if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot create a scratch folder below " + base);
        path = templ;
    }
    ~TScratch() { removeTree(path); }
};

}  // namespace

const std::string& scratchDir() {
    static TScratch scratch;
    return scratch.path;
}

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

namespace {

// Empties the folder open as `dir` (and closes it). Entries are listed with
// getdents64 into a buffer on the stack: opendir allocates 32 KiB per
// folder, which under AddressSanitizer cost the targets that write trees
// (vxtar) more than their reader did. Passes over the folder repeat while
// they remove something, as removing entries while listing may hide others
// from the same listing.
void emptyFolder(int dir) {
    struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(dir, 0, SEEK_SET);
        long n;
        while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->reclen;
                if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
                if (::unlinkat(dir, e->name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR) continue;
                const int sub = ::openat(dir, e->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) emptyFolder(sub);
                if (::unlinkat(dir, e->name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
    }
    ::close(dir);
}

}  // namespace

void removeTree(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno != EISDIR) return;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) emptyFolder(dir);
    ::rmdir(path.c_str());
}

void fail(const std::string& message) { throw std::logic_error(message); }

}  // namespace vxfuzz
