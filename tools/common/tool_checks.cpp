/*
 * Checks a tool's arguments before use: a decimal number within bounds, and a place where an
 * archive can be saved. The number check only returns false and leaves the message to its caller,
 * while the archive check prints its reason through one shared helper. Both write their output
 * argument only on success. The archive check creates missing folders, which stay, and a
 * short-lived probe file beside the target; the archive itself is neither opened nor created.
 */
#include "tools/common/tool_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/visible_text.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Space the probe reserves where the archive goes: less than this is no
// room for any measurement (one frame of 512 x 256 takes 256 KiB).
constexpr off_t kProbeBytes = off_t(1) << 20;

bool fail(const char* program, const std::string& text) {
    // the names in it are the user's: shown visible and bounded
    ko::tellConsole("%s: %s\n", program, text.c_str());
    return false;
}

}  // namespace

bool wholeNumber(const char* text, int32_t minimum, int32_t maximum, int32_t& value) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // An empty text leaves *end at zero as well, so it needs its own test. "12x" stops at the x
    // and is refused; the range is compared in long long, before the cast could cut the value.
    if (!*text || *end || errno == ERANGE || v < minimum || v > maximum) return false;
    value = int32_t(v);
    return true;
}

bool archiveCanBeCreated(const char* program, const std::string& name, std::string& absolute) {
    if (name.empty()) return fail(program, "the archive name is empty");
    std::error_code ec;
    const fs::path path = fs::absolute(name, ec);
    if (ec) return fail(program, "cannot use the archive name " + name + ": " + ec.message());
    // "out/" has no file name and is refused even if no such folder exists; the hint then ends in
    // out/exp.tar.
    if (!path.has_filename() || fs::is_directory(path, ec))
        return fail(program,
                    "the archive " + name + " is a folder; give a file name, e.g. " + (path / "exp.tar").string());
    const fs::path folder = path.parent_path();
    if (!fs::is_directory(folder, ec)) {
        if (fs::exists(folder, ec))
            return fail(program, "cannot save the archive " + name + ": " + folder.string() + " is no folder");
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder))
            return fail(program, "cannot make the folder " + folder.string() + " for the archive: " +
                                     (ec ? ec.message() : std::string("it was not made")));
    }
    const std::string probe = (folder / ("." + std::string(program) + "-probe-XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy,
    // which unlink uses later.
    std::vector<char> buffer(probe.begin(), probe.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(program, "cannot create the archive " + name + " in " + folder.string() + ": " + std::strerror(errno));
    // posix_fallocate returns its error instead of setting errno, so the result is kept across
    // close and unlink.
    const int room = ::posix_fallocate(fd, 0, kProbeBytes);
    ::close(fd);
    ::unlink(buffer.data());
    // file systems without reservations leave it to the save
    if (room != 0 && room != EOPNOTSUPP && room != EINVAL)
        return fail(program, "cannot create the archive " + name + " in " + folder.string() + ": " + std::strerror(room));
    absolute = path.string();
    return true;
}

}  // namespace tools
