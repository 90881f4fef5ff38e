#include "packages/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/exception.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/visible_text.h"
#include "packages/files.h"
#include "packages/transaction.h"
#include "packages/zip_payload.h"

namespace packages {

namespace {

ko::Logger& channel() {
    static ko::Logger logger("TInstaller");
    return logger;
}

std::string slashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

// An exclusive lock (flock) on a folder, held while the object lives; taken
// without waiting.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder) {
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_busy = errno == EWOULDBLOCK;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TFolderLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    bool held() const { return m_fd >= 0; }
    bool busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

// "<name><digits>.backup", the name of a backup a transaction made.
bool isNumberedBackup(const std::string& name) {
    static const std::string end = ".backup";
    if (name.size() < end.size() + 2 || name.compare(name.size() - end.size(), end.size(), end) != 0) return false;
    const char digit = name[name.size() - end.size() - 1];
    return digit >= '0' && digit <= '9';
}

// Calls `visit` with the full path and the name of every file and link
// below the folder, following no link.
void walkFiles(const std::string& folder, const std::function<void(const std::string&, const std::string&)>& visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.emplace_back(name, isFolder(folder + "/" + name));
    }
    ::closedir(dir);
    for (const auto& [name, sub] : entries) {
        if (sub)
            walkFiles(folder + "/" + name, visit);
        else
            visit(folder + "/" + name, name);
    }
}

// Calls `visit` with the full path of every file and link directly in the
// folder whose name passes `wanted` (no subfolder is opened; a folder of
// such a name is skipped).
void listFiles(const std::string& folder, const std::function<bool(const std::string&)>& wanted,
               const std::function<void(const std::string&)>& visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && wanted(name)) names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        if (!isFolder(folder + "/" + name)) visit(folder + "/" + name);
}

void removeLeftover(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        channel().warn("Cannot delete " + path + ": " + std::strerror(errno));
}

bool isMoveTemp(const std::string& name) { return name.starts_with(".vx-move-"); }

// Deletes the copy path's temporary files (".vx-move-*", made beside a file
// an installation brings) in the folders below the target that a journal
// names: no other folder can hold one. They are never a step of the
// journal, so they go before it is completed, and a kill between its
// completion and the rest of the clean-up leaves none for good.
void removeMoveTemps(const std::string& target, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        if (folder.starts_with(target + "/")) listFiles(folder, isMoveTemp, removeLeftover);
}

// Deletes what installations that were killed or failed left behind, once
// their journal is completed: every "*.backup" and ".vx-move-*" directly in
// the target folder, the numbered backups below the installed repository
// (the installer's own folder), and the unpack folders no installation
// holds. Only the top of the target is listed: below it a backup is the
// journal's to put back or delete, and the subfolders hold a person's files
// too (protocols, scripts), whatever their names and however many.
void removeDebris(const std::string& target, const std::string& installedFolder) {
    listFiles(
        target,
        [](const std::string& name) { return (name[0] != '.' && name.ends_with(".backup")) || isMoveTemp(name); },
        removeLeftover);
    walkFiles(installedFolder, [](const std::string& path, const std::string& name) {
        if (isNumberedBackup(name)) removeLeftover(path);
    });
    const std::string temp = privateFoldersParent();
    DIR* dir = ::opendir(temp.c_str());
    if (!dir) return;
    std::vector<std::string> unpacked;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.starts_with("install-") && isFolder(temp + "/" + name)) unpacked.push_back(temp + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& folder : unpacked) {
        TFolderLock lock(folder);
        if (!lock.held()) continue;
        const std::string failed = deleteTree(folder);
        if (!failed.empty()) channel().warn("Cannot delete " + failed);
    }
}

}  // namespace

TInstaller::TInstaller(std::string target, int minPriority, std::string installedFolder)
    : m_target(std::move(target)), m_minPriority(minPriority), m_installedFolder(std::move(installedFolder)) {
    while (m_target.size() > 1 && m_target.back() == '/') m_target.pop_back();
}

void TInstaller::report(int percent) {
    try {
        for (const TProgress& callback : m_progress) callback(*this, percent);
    } catch (const Exception& e) {
        channel().error(e.Message);
    }
}

std::unique_ptr<TRepository> TInstaller::setUp(TRepository& published, TLocalStorage& storage, bool force,
                                               bool forInstall) {
    auto installed = std::make_unique<TRepository>(storage, published.name(), published.build());
    const std::string index = storage.fullPath(installed->indexPath());
    struct stat st;
    if (force) {
        if (!forInstall) return installed;
        installed->create();
    } else if (::lstat(index.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        installed->create();  // nothing installed yet
    } else {
        // a record that is there but cannot be read is no empty one: taken
        // for one, the packages it lists would never be withdrawn
        try {
            installed->open();
        } catch (const std::exception& e) {
            throw Exception("The record of the installed packages " + index + " cannot be read: " + e.what() +
                            " (it is kept as it is, and nothing is installed until it is repaired or removed)");
        }
    }
    installed->addProgressCallback([this](TRepository&, int percent) { report(percent); });
    return installed;
}

bool TInstaller::check(TRepository& published, bool force) {
    if (!published.isOpened()) published.open();
    if (force) return true;
    TLocalStorage storage(m_installedFolder);
    std::unique_ptr<TRepository> installed = setUp(published, storage, false, false);
    m_changes = false;
    installed->compare(published, [this](TRepository&, int kind, TPackage& package) {
        if (!passes(package)) return;
        m_changes = true;
        static const char* const texts[3] = {"package new: ", "package removed: ", "package changed: "};
        channel().debug(std::string(texts[kind]) + "\"" + package.name() +
                        "\" version: " + ko::quotedText(package.version()));
    });
    return m_changes;
}

std::string TInstaller::journalPath(const std::string& target) { return target + "/.vx-install-journal"; }

std::string TInstaller::recover(const std::string& folder, const std::string& installedFolder) {
    std::string target = folder;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    TFolderLock lock(target);
    if (!lock.held()) {
        if (lock.busy()) channel().info("An installation into " + target + " runs: nothing is recovered meanwhile");
        return std::string();
    }
    try {
        recoverLocked(target, installedFolder);
    } catch (const std::exception& e) {
        channel().error("%s", e.what());
        return "The installation into " + target +
               " that was cut short could not be completed at this start: the program folder may hold files of "
               "the old and of the new version until it is. The next start tries again, and Update is refused "
               "until then; the log says what failed.";
    }
    return std::string();
}

void TInstaller::recoverLocked(const std::string& target, const std::string& installedFolder) {
    const std::string journal = journalPath(target);
    removeMoveTemps(target, Transaction::journalFolders(journal));
    if (!Transaction::recover(journal))
        throw Exception("The installation into " + target + " that was cut short cannot be completed: see the log");
    removeDebris(target, installedFolder);
}

void TInstaller::install(TRepository& published, bool force) {
    if (::access(m_target.c_str(), W_OK) != 0)
        throw Exception("Cannot install into " + m_target + ": the folder cannot be written (" +
                        std::string(std::strerror(errno)) + ")");
    if (!published.isOpened()) published.open();
    TFolderLock lock(m_target);
    if (!lock.held())
        throw Exception(lock.busy() ? "Another installation into " + m_target + " runs"
                                    : "Cannot install into " + m_target + ": the folder cannot be locked");
    // what a killed run left is completed and cleared first
    recoverLocked(m_target, m_installedFolder);
    TLocalStorage storage(m_installedFolder);
    Transaction transaction(journalPath(m_target));
    try {
        std::unique_ptr<TRepository> installed = setUp(published, storage, force, true);
        // the record changes after the files are in
        installed->holdRecord();
        // the withdrawn packages go first, so that a file one of them shared
        // with a package installed now ends with the new package's bytes
        std::vector<TPackage*> withdrawn, added, changed;
        installed->compare(published, [&](TRepository&, int kind, TPackage& package) {
            if (!passes(package)) return;
            (kind == 0 ? added : kind == 1 ? withdrawn : changed).push_back(&package);
        });
        if (!withdrawn.empty()) {
            const std::set<std::string> held = heldItems(*installed, withdrawn);
            for (TPackage* package : withdrawn) {
                uninstallPackage(*package, held);
                installed->remove(*package);
            }
        }
        for (TPackage* package : added) {
            installed->add(*package);
            installPackage(installed->getPackage(package->name()), *package);
        }
        for (TPackage* package : changed) {
            installed->update(*package);
            installPackage(installed->getPackage(package->name()), *package);
        }
        installed->writeRecord();
        transaction.commit();
    } catch (const std::exception& e) {
        if (!transaction.end()) throw Exception(std::string(e.what()) + " (the rollback is incomplete: see the log)");
        throw;
    }
    transaction.end();
}

std::vector<std::string> TInstaller::fileItems(const TPackage& package) const {
    std::vector<std::string> out;
    for (const std::string& name : package.listFiles())
        if (!isFolderItem(name)) out.push_back(slashes(name));
    return out;
}

void TInstaller::installPackage(TPackage& package, const TPackage& source) {
    package.verifyPayload(&source);
    // every name is checked before anything is made
    const std::vector<std::string> items = fileItems(package);
    const std::string temp = makePrivateFolder("install-");
    // held while the folder is in use: a clean-up leaves a held one alone
    TFolderLock hold(temp);
    try {
        package.extract(temp, [this](TPackage&, int percent) { report(percent); });
        // first every backup, the old files staying at their paths; then,
        // once the journal says so on disk, the new files go over them
        for (const std::string& name : items) {
            const std::string destination = m_target + "/" + name;
            makeFolders(folderOf(destination));
            protectFile(destination, true);
        }
        Transaction::syncJournal();
        for (const std::string& name : items) moveFile(temp + "/" + name, m_target + "/" + name);
    } catch (...) {
        deleteTree(temp);
        throw;
    }
    deleteTree(temp);
}

std::set<std::string> TInstaller::heldItems(TRepository& installed, const std::vector<TPackage*>& withdrawn) const {
    std::set<std::string> held;
    for (const std::string& name : installed.names()) {
        bool leaving = false;
        for (const TPackage* package : withdrawn) leaving = leaving || package->name() == name;
        if (leaving) continue;
        try {
            for (std::string& item : fileItems(installed.getPackage(name))) held.insert(std::move(item));
        } catch (const std::exception& e) {
            channel().warn("The files of package " + name + " cannot be listed: " + e.what());
        }
    }
    return held;
}

void TInstaller::uninstallPackage(TPackage& package, const std::set<std::string>& held) {
    for (const std::string& name : fileItems(package)) {
        if (held.count(name)) continue;  // a package that stays installed provides it
        const std::string destination = m_target + "/" + name;
        protectFile(destination);
        deleteFile(destination);
    }
}

}  // namespace packages
