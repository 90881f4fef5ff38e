// Brings a target folder (the program folder) up to date with a published
// repository. What is installed is recorded in an installed repository, a
// local copy of the published one in the given folder; comparing the two
// tells which packages are new, changed or withdrawn. `install` downloads
// new and changed packages into the installed repository, checks each
// payload against its SHA-256 and size, unpacks it into a private temporary
// folder and moves its files into the target, and deletes the files of
// withdrawn packages (before anything is installed, and none that a package
// staying installed also provides), all inside one file transaction: a
// failure anywhere restores the target folder and the installed repository.
// The transaction keeps a journal in the target folder, and the installed
// repository's index and descriptions are written after the files are in,
// so that an installation cut short by a kill is completed by `recover`
// (or by the next `install`), and one installation runs at a time (a lock
// on the target folder). An installed repository that is there but cannot
// be read makes `check` and `install` raise: it is never taken for an empty
// one (only a missing one is made anew).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/repository.h"

namespace packages {

class TInstaller {
public:
    using TProgress = std::function<void(TInstaller& installer, int percent)>;

    // `installedFolder`: where the installed repository lives.
    TInstaller(std::string target, int minPriority, std::string installedFolder);

    void addProgressCallback(TProgress callback) { m_progress.push_back(std::move(callback)); }
    // Whether anything is to be installed, updated or removed.
    bool check(TRepository& published, bool force);
    void install(TRepository& published, bool force);

    const std::string& target() const { return m_target; }

    // What a start runs before anything else: completes an installation
    // into the target that was cut short (a kill, a power loss), from the
    // journal it left: the new files when it had committed, else the old
    // ones, whole, with the installed repository to match; then deletes
    // what killed or failed installations left behind (every "*.backup"
    // directly in the target, numbered backups below the installed
    // repository, the copy path's temporary files, unpack folders no
    // installation holds). Of the target only the top is listed, and the
    // folders the journal names: below the top only the backups a journal
    // names go, by its completion, so a start costs the same however many
    // files a person keeps below the program folder. Nothing while an
    // installation into the target runs. A journal that cannot be completed
    // is logged at ERROR and kept with its backups, nothing else is
    // deleted, and the next start tries again; `install` refuses to run
    // meanwhile. Returns what to tell a person then (the program folder may
    // hold old and new files mixed), else an empty text.
    static std::string recover(const std::string& target, const std::string& installedFolder);
    // The journal an installation into the target keeps while it runs.
    static std::string journalPath(const std::string& target);

private:
    static void recoverLocked(const std::string& target, const std::string& installedFolder);
    std::unique_ptr<TRepository> setUp(TRepository& published, TLocalStorage& storage, bool force, bool forInstall);
    bool passes(const TPackage& package) const { return package.priority() >= m_minPriority; }
    // Checks and unpacks the installed copy of a package, brought from
    // `source` (which failures name).
    void installPackage(TPackage& package, const TPackage& source);
    // Deletes the package's files but those in `held`.
    void uninstallPackage(TPackage& package, const std::set<std::string>& held);
    // The item names of the installed packages other than the withdrawn.
    std::set<std::string> heldItems(TRepository& installed, const std::vector<TPackage*>& withdrawn) const;
    std::vector<std::string> fileItems(const TPackage& package) const;
    void report(int percent);

    std::string m_target;
    std::vector<TProgress> m_progress;
    bool m_changes = false;
    int m_minPriority;
    std::string m_installedFolder;
};

}  // namespace packages
