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

private:
    std::unique_ptr<TRepository> setUp(TRepository& published, TLocalStorage& storage, bool force, bool forInstall);
    bool passes(const TPackage& package) const { return package.priority() >= m_minPriority; }
    void installPackage(TPackage& package);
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
