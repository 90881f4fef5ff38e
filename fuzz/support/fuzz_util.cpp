#include <unistd.h>

#include <cstdlib>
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

void removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void fail(const std::string& message) { throw std::logic_error(message); }

}  // namespace vxfuzz
