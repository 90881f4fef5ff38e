/*
 * Works out where the program lies, what it is called and which per-user folders it uses. The
 * executable's link gives the program folder and the default base name, and the base name in turn
 * is part of the log folder. The base name can be overridden, and a mutex guards that shared
 * string. Most functions only compose or query; makeDirs and privateTempDir change the file
 * system, and setNumericLocale changes the whole process.
 */
#include "base/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <mutex>

namespace ko {

namespace {
std::mutex g_nameLock;
std::string g_baseName;

// A relative value counts as unset, so a folder does not depend on the current directory.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v == '/') ? std::string(v) : fallback;
}
}  // namespace

std::string programPath() {
    // read once: every folder the program derives from its own place asks
    // for it, and a file installed over the executable later must not move
    // the program folder (the link then ends in " (deleted)")
    static const std::string path = [] {
        char buf[4096];
        // readlink adds no final zero, so the string is built from the returned count. A failure
        // gives an empty path, which programDir turns into ".".
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n <= 0 ? std::string() : std::string(buf, size_t(n));
    }();
    return path;
}

std::string programDir() {
    const std::string p = programPath();
    const size_t slash = p.rfind('/');
    // For a file directly under the root, such as "/ko", the slash itself is kept and the result
    // is "/".
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
}

std::string programBaseName() {
    {
        std::lock_guard<std::mutex> g(g_nameLock);
        if (!g_baseName.empty()) return g_baseName;
    }
    std::string name = programPath();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // A file named just ".exe" keeps its name, so the result does not become empty.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

void setProgramBaseName(const std::string& name) {
    std::lock_guard<std::mutex> g(g_nameLock);
    g_baseName = name;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const bool aSlash = a.back() == '/';
    const bool bSlash = b.front() == '/';
    if (aSlash && bSlash) return a + b.substr(1);
    if (aSlash || bSlash) return a + b;
    return a + "/" + b;
}

bool makeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (dirExists(path)) return true;
    // The search starts before a trailing slash: for "/a/b/" it begins at index 3, finds the slash
    // at 2 and makes "/a" first.
    const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash), mode)) {
        // a level below a file is in no folder
        if (errno == EEXIST) errno = ENOTDIR;
        return false;
    }
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Another process may have made the folder since the check above, which counts as success.
    return errno == EEXIST && dirExists(path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dirExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string homeDir() {
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
    return "/tmp";
}

std::string configHome() { return envOr("XDG_CONFIG_HOME", joinPath(homeDir(), ".config")); }
std::string dataHome() { return envOr("XDG_DATA_HOME", joinPath(homeDir(), ".local/share")); }
std::string stateHome() { return envOr("XDG_STATE_HOME", joinPath(homeDir(), ".local/state")); }

std::string privateTempPath() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return (run && *run == '/') ? joinPath(run, "ovutemp") : joinPath(homeDir(), ".cache/OVU/ovutemp");
}

std::string privateTempDir() {
    std::string dir = privateTempPath();
    makeDirs(dir, 0700);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

std::string logDir() { return joinPath(joinPath(joinPath(stateHome(), "OVU"), programBaseName()), "log"); }

std::string hostName() {
    // One byte more than gethostname may fill, so a truncated name still ends in zero.
    char buf[301] = {0};
    if (::gethostname(buf, 300) != 0) return std::string();
    return buf;
}

std::string userName() {
    // Uses the effective user, whereas homeDir looks up the real one.
    if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
    const char* u = std::getenv("USER");
    return u ? u : "";
}

// Affects the whole process, and a later setlocale for LC_ALL would undo it.
void setNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace ko
