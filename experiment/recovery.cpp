#include "experiment/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "base/platform.h"
#include "base/storage/safe_file.h"
#include "base/text.h"

namespace verdilux {

namespace {

// Names tried for one piece of work in one second before giving up: far more
// than one program writes, few enough that a folder of odd files ends it.
constexpr int kMaxNamesTried = 1000;

// The file name of the work without its folder and extension; "Untitled"
// for a name that leaves nothing.
std::string stemOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return stem.empty() ? std::string("Untitled") : stem;
}

}  // namespace

std::string createRecoveryFile(const std::string& folder, const std::string& name, const std::string& extension,
                               std::time_t when) {
    if (!ko::makeDirs(folder))
        throw Exception(types::format("createRecoveryFile -> the folder '%s' cannot be made: %s", folder.c_str(),
                                      std::strerror(errno)));
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = ko::joinPath(folder, stemOf(name) + "-recovered-" + stamp);
    for (int k = 1; k <= kMaxNamesTried; ++k) {
        const std::string path = base + (k == 1 ? std::string() : "-" + std::to_string(k)) + "." + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw Exception(
                types::format("createRecoveryFile -> '%s' cannot be created: %s", path.c_str(), std::strerror(errno)));
    }
    throw Exception(types::format("createRecoveryFile -> every name of '%s-*.%s' up to %d is taken", base.c_str(),
                                  extension.c_str(), kMaxNamesTried));
}

std::string writeRecoveryText(const std::string& folder, const std::string& name, const std::string& extension,
                              const std::string& text, std::time_t when) {
    const std::string path = createRecoveryFile(folder, name, extension, when);
    // written beside it and renamed over the empty file made for it
    ko::TSafeFile file;
    try {
        file.create(path, 0644);
        file.write(text.data(), text.size());
        file.commit();
    } catch (const Exception& e) {
        // only the folder's sync failed: the text is there whole
        if (file.committed()) {
            ko::Logger("Recovery").warn("writeRecoveryText -> %s", e.Message.c_str());
            return path;
        }
        file.discard();
        ::unlink(path.c_str());
        throw Exception(types::format("writeRecoveryText -> '%s' not written: %s", path.c_str(), e.Message.c_str()));
    }
    return path;
}

}  // namespace verdilux
