/*
 * Turns work that could not be saved into a new file in two stages. Building a TRecoveryFile
 * prepares the folder, fixes the dated base name and picks a temporary name; the caller fills the
 * temporary file, and publish moves it to the first free final name. Until m_published is set the
 * destructor deletes the temporary file, so an exception on the way also cleans up.
 * writeRecoveryText runs the whole sequence for a text.
 */
#include "experiment/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_failure.h"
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
    // A dot in first place is part of the name, so ".vxd" stays whole, while "/data/run.1.tar"
    // loses only its last extension and gives "run.1".
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return stem.empty() ? std::string("Untitled") : stem;
}

// A count of 0 is refused, so a name that ends in a bare dash does not pass as a numbered one.
bool allDigits(const std::string& s, size_t at, size_t count) {
    if (count == 0 || at + count > s.size()) return false;
    for (size_t i = at; i < at + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Whether the name ends with "-recovered-YYYYMMDD-HHMMSS".
bool endsWithStamp(const std::string& name) {
    static const std::string marker = "-recovered-";
    constexpr size_t kStamp = 8 + 1 + 6;
    if (name.size() < marker.size() + kStamp) return false;
    const size_t at = name.size() - kStamp;
    // Here at is the first digit of the date. The marker has 11 characters and the stamp 15, so
    // the length check above refuses names under 26 and keeps both subtractions from wrapping.
    return name.compare(at - marker.size(), marker.size(), marker) == 0 && allDigits(name, at, 8) &&
           name[at + 8] == '-' && allDigits(name, at + 9, 6);
}

// Whether the file name is one the recovery writer gives an archive, or a
// save its backup: "<stem>-recovered-YYYYMMDD-HHMMSS[-N].tar[.bac]".
bool isRecoveryArchiveName(std::string name) {
    const auto strip = [&name](const std::string& end) {
        if (name.size() < end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) return false;
        name.resize(name.size() - end.size());
        return true;
    };
    // The backup ending is optional and outermost, so it goes first and its result is ignored; the
    // archive ending must follow.
    strip(".bac");
    if (!strip(".tar")) return false;
    if (endsWithStamp(name)) return true;
    // The whole name is tried before this because a name without a number also has a last dash,
    // the one inside its stamp. For "run-recovered-YYYYMMDD-HHMMSS-2" the last dash stands before
    // the 2, and the part in front of it must end with the stamp.
    const size_t dash = name.rfind('-');
    return dash != std::string::npos && allDigits(name, dash + 1, name.size() - dash - 1) &&
           endsWithStamp(name.substr(0, dash));
}

}  // namespace

int removeRecoveryLeftovers(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (ko::isStaleTempName(entry)) {
            if (::unlinkat(::dirfd(dir), entry.c_str(), 0) == 0) ++removed;
            continue;
        }
        if (!isRecoveryArchiveName(entry)) continue;
        struct stat st;
        // A symbolic link is looked at itself and not followed, so the regular-file test below
        // passes it over.
        if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Size decides here: an archive with content may be the only copy of somebody's work and
        // stays.
        if (!S_ISREG(st.st_mode) || st.st_size != 0) continue;
        if (::unlinkat(::dirfd(dir), entry.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

TRecoveryFile::TRecoveryFile(const std::string& folder, const std::string& name, const std::string& extension,
                             std::time_t when)
    : m_folder(folder), m_extension(extension) {
    if (!ko::makeDirs(folder))
        throw Exception(types::format("TRecoveryFile -> the folder '%s' cannot be made: %s", folder.c_str(),
                                      std::strerror(errno)));
    removeRecoveryLeftovers(folder);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // endsWithStamp recognises exactly this form, so the two must change together.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The extension stays off so that publish can put a number in front of it.
    m_base = ko::joinPath(folder, stemOf(name) + "-recovered-" + stamp);
    // A name no file has, which the writer then creates itself (so that
    // no save's backup is ever kept of a file already there). The process's
    // id in it keeps every other process off it, and a later save knows it
    // for a temporary.
    m_temp = ko::newTempNameFor(ko::joinPath(folder, "recovered." + extension));
}

TRecoveryFile::~TRecoveryFile() {
    if (!m_published) ::unlink(m_temp.c_str());
}

std::string TRecoveryFile::publish(std::string& syncFailure) {
    syncFailure.clear();
    for (int k = 1; k <= kMaxNamesTried; ++k) {
        const std::string path = m_base + (k == 1 ? std::string() : "-" + std::to_string(k)) + "." + m_extension;
        // The move itself finds out whether the name is taken; a separate check beforehand would
        // let another process take the name in between.
        if (ko::moveToNewName(m_temp, path) == 0) {
            // Set before the folder sync, so that a sync failure still counts as published.
            m_published = true;
            if (const int err = ko::syncFolder(m_folder))
                syncFailure = types::format("%s is in place, but its durability is unknown: cannot sync the folder "
                                            "'%s': %s",
                                            path.c_str(), m_folder.c_str(), std::strerror(err));
            return path;
        }
        if (errno != EEXIST) {
            // unlink can overwrite errno, so the cause is kept first.
            const int err = errno;
            ::unlink(m_temp.c_str());
            if (err == EOPNOTSUPP)
                throw Exception(types::format("TRecoveryFile::publish -> '%s' cannot be made: the file system of "
                                              "'%s' has neither hard links nor a rename that replaces nothing, so "
                                              "no name can be given without the risk of replacing a file",
                                              path.c_str(), m_folder.c_str()));
            throw Exception(types::format("TRecoveryFile::publish -> '%s' cannot be made: %s", path.c_str(),
                                          std::strerror(err)));
        }
    }
    ::unlink(m_temp.c_str());
    throw Exception(types::format("TRecoveryFile::publish -> every name of '%s-*.%s' up to %d is taken",
                                  m_base.c_str(), m_extension.c_str(), kMaxNamesTried));
}

std::string TRecoveryFile::failureText(const std::string& failure) const {
    const std::string meant = m_base + "." + m_extension;
    const std::string reason = ko::failureReason(failure);
    if (!reason.empty()) return "Cannot write file '" + meant + "': " + reason;
    std::string text = failure;
    // The search goes on behind the inserted name, so the loop ends even if that name contained
    // the temporary one.
    for (size_t at = text.find(m_temp); at != std::string::npos; at = text.find(m_temp, at + meant.size()))
        text.replace(at, m_temp.size(), meant);
    return text;
}

std::string writeRecoveryText(const std::string& folder, const std::string& name, const std::string& extension,
                              const std::string& text, std::time_t when) {
    TRecoveryFile recovery(folder, name, extension, when);
    std::string failure;
    {
        // The inner block ends the TSafeFile before publish moves the file it wrote.
        ko::TSafeFile file;
        try {
            file.create(recovery.tempPath(), 0644);
            file.write(text.data(), text.size());
            file.commit();
        } catch (const Exception& e) {
            // only the folder's sync failed: the text is there whole
            if (!file.committed()) {
                ko::Logger("Recovery").error("writeRecoveryText -> %s", e.Message.c_str());
                throw Exception(types::format("writeRecoveryText -> the text for '%s' is not written in '%s': %s",
                                              name.c_str(), folder.c_str(), recovery.failureText(e.Message).c_str()));
            }
        }
    }
    // publish syncs the folder again after the move, so a folder sync that failed in commit is
    // settled here, and failure then describes this later attempt.
    const std::string path = recovery.publish(failure);
    if (!failure.empty()) ko::Logger("Recovery").warn("writeRecoveryText -> %s", failure.c_str());
    return path;
}

}  // namespace verdilux
