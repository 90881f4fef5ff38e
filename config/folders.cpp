/*
 * Computes where the program's and the user's files lie, and seeds the user's data folder from the
 * program folder. createFolders makes each target folder, then copyFolder walks the source tree
 * and hands regular files to copyFile, which fills a temporary file and moves it into place. The
 * path getters build on getProgramDir and getDataDir. The program folder override is shared state
 * behind a mutex.
 */
#include "config/folders.h"

#include "config/typed_vars.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/platform.h"
#include "base/storage/safe_file.h"

namespace verdilux {

namespace {

std::mutex g_dirLock;
std::string g_programDir;

// Whether the file at `path` holds exactly the `size` bytes `in` reads from
// its start (a seeded file that is already there as shipped).
bool sameContent(int in, const std::string& path, off_t size) {
    // A symbolic link at the destination fails to open here and so counts as different; the rename
    // in copyFile then replaces the link itself, not its target.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (other < 0) return false;
    struct stat st;
    bool same = ::fstat(other, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
    char a[65536], b[65536];
    // pread leaves the offset of `in` at 0, so copyFile can afterwards read it from the start. A
    // file of 70000 bytes takes two rounds, 65536 and 4464; a read of 0 bytes, when the source has
    // shrunk, ends the loop as different.
    for (off_t at = 0; same && at < size;) {
        const ssize_t n = ::pread(in, a, sizeof a, at);
        same = n > 0 && ::pread(other, b, size_t(n), at) == n && std::memcmp(a, b, size_t(n)) == 0;
        at += n > 0 ? n : 0;
    }
    ::close(other);
    return same;
}

// Copies one regular file; the destination is written under a temporary name
// and renamed, so a failed copy never leaves half a file behind. A
// destination that already holds the same bytes is left alone.
void copyFile(const std::string& from, const std::string& to, bool keepExisting) {
    struct stat st;
    // lstat sees the link itself, so even a dangling link counts as an existing file.
    if (keepExisting && ::lstat(to.c_str(), &st) == 0) return;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || sameContent(in, to, st.st_size)) {
        ::close(in);
        return;
    }
    ko::removeStaleTemps(to);
    std::string name;
    const int out = ko::createTempFor(to, name);
    if (out < 0) {
        ::close(in);
        return;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round sends
        // the remaining 25536 from buf + 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    ::fchmod(out, st.st_mode & 0777);
    // close can be the first call to report a failed write, so its result counts before the file
    // gets its final name.
    if (::close(out) != 0) ok = false;
    // link fails when the name is taken, where rename would overwrite. Once it succeeds, the
    // temporary name is a second name for the same file and can go.
    if (ok && keepExisting) {
        // never replace a file that appeared meanwhile; file systems without
        // hard links get the plain check-then-rename
        if (::link(name.c_str(), to.c_str()) == 0 || errno == EEXIST || ::lstat(to.c_str(), &st) == 0) {
            ::unlink(name.c_str());
            return;
        }
    }
    if (!ok || ::rename(name.c_str(), to.c_str()) != 0) ::unlink(name.c_str());
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    size_t end = folder.size();
    while (end > 0 && folder[end - 1] == '/') --end;
    size_t begin = 0;
    while (begin < name.size() && name[begin] == '/') ++begin;
    // The root folder trims to nothing and the added '/' restores it: "/" and "etc" give "/etc".
    // An empty name leaves the folder with a trailing '/'.
    return folder.substr(0, end) + "/" + name.substr(begin);
}

std::string joinPath3(const std::string& a, const std::string& b, const std::string& c) {
    return joinPath(joinPath(a, b), c);
}

std::string getProgramDir() {
    std::string dir;
    {
        // Only the copy is made under the lock; the fallback lookup below runs without it.
        std::lock_guard<std::mutex> g(g_dirLock);
        dir = g_programDir;
    }
    if (dir.empty()) dir = ko::programDir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void setProgramDir(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_dirLock);
    g_programDir = folder;
}

std::string getCommonAppDataDir() { return ko::dataHome(); }

std::string getDocumentsDir() {
    const char* d = std::getenv("XDG_DOCUMENTS_DIR");
    // An unset, empty or relative value is ignored in favour of the home folder's "Documents".
    if (d && *d == '/') return d;
    return ko::joinPath(ko::homeDir(), "Documents");
}

// Creates the subfolders it meets but not the top destination, which the caller makes first, as
// createFolders does. A source that cannot be opened copies nothing.
void copyFolder(const std::string& source, const std::string& destination, bool keepExisting) {
    DIR* dir = ::opendir(source.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string from = joinPath(source, name);
        const std::string to = joinPath(destination, name);
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Without the first two tests the recursion would re-enter the same folder or climb to
            // its parent.
            if (name == "." || name == ".." || name == "CVS") continue;
            if (!ko::dirExists(to)) ko::makeDirs(to);
            copyFolder(from, to, keepExisting);
        } else if (S_ISREG(st.st_mode)) {
            copyFile(from, to, keepExisting);
        }
    }
    ::closedir(dir);
}

std::string TFolders::getDataDir() const {
    return joinPath3(getCommonAppDataDir(), "OVU", ko::programBaseName());
}
std::string defaultNumerixFile() {
    const std::string name = ko::getStringValue("cfg.experiment.default-numerix-file");
    // An empty setting stays empty instead of turning into the program folder's path.
    return name.empty() || name[0] == '/' ? name : joinPath(getProgramDir(), name);
}

std::string TFolders::getConfigDir() const { return joinPath(getProgramDir(), "config"); }
std::string TFolders::getProtocolsDir() const { return joinPath(getProgramDir(), "protocols"); }
std::string TFolders::getScriptsDir() const { return joinPath(getProgramDir(), "scripts"); }
std::string TFolders::getCalibrationDir() const { return joinPath(getDataDir(), "calibration"); }
std::string TFolders::getIncludeDir() const { return joinPath(getDataDir(), "include"); }
// This folder and XY.ini come from the user's seeded "config", while signals, masks and
// verdilux.xml come from the program folder, so those getters do not see edits to seeded copies.
std::string TFolders::getColorsDir() const { return joinPath3(getDataDir(), "config", "colors"); }
std::string TFolders::getXYIniFile() const { return joinPath3(getDataDir(), "config", "XY.ini"); }
std::string TFolders::getSignalsFile() const { return joinPath3(getProgramDir(), "config", "signals.xml"); }
std::string TFolders::getMasksFile() const { return joinPath3(getProgramDir(), "config", "masks.xml"); }
std::string TFolders::getVerdiluxXmlFile() const { return joinPath3(getProgramDir(), "config", "verdilux.xml"); }

void TFolders::createFolders() const {
    const std::string data = getDataDir();
    const std::string program = getProgramDir();
    const std::string config = joinPath(data, "config");
    ko::makeDirs(config);
    copyFolder(joinPath(program, "config"), config, true);
    const std::string include = joinPath(data, "include");
    ko::makeDirs(include);
    // With false, a file that differs from the installed one is overwritten, while files found
    // only in the user's folder stay.
    copyFolder(joinPath(program, "include"), include, false);
    const std::string calibration = joinPath(data, "calibration");
    ko::makeDirs(calibration);
    // This source lies inside the program's "config", so the first copy has already put the same
    // files under the user's "config" too; getCalibrationDir names the folder filled here.
    copyFolder(joinPath3(program, "config", "calibration"), calibration, true);
}

TFolders& folders() {
    static TFolders instance;
    return instance;
}

}  // namespace verdilux
