#include "packages/installer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/exception.h"
#include "base/logger.h"
#include "base/platform.h"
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
    if (force) {
        if (!forInstall) return installed;
        installed->create();
    } else {
        try {
            installed->open();
        } catch (const std::exception&) {
            installed->create();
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
        channel().debug(std::string(texts[kind]) + "\"" + package.name() + "\" version: " + package.version());
    });
    return m_changes;
}

void TInstaller::install(TRepository& published, bool force) {
    if (::access(m_target.c_str(), W_OK) != 0)
        throw Exception("Cannot install into " + m_target + ": the folder cannot be written (" +
                        std::string(std::strerror(errno)) + ")");
    if (!published.isOpened()) published.open();
    TLocalStorage storage(m_installedFolder);
    Transaction transaction;
    try {
        std::unique_ptr<TRepository> installed = setUp(published, storage, force, true);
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
            installPackage(installed->getPackage(package->name()));
        }
        for (TPackage* package : changed) {
            installed->update(*package);
            installPackage(installed->getPackage(package->name()));
        }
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

void TInstaller::installPackage(TPackage& package) {
    package.verifyPayload();
    // every name is checked before anything is made
    const std::vector<std::string> items = fileItems(package);
    const std::string temp = makePrivateFolder("install-");
    try {
        package.extract(temp, [this](TPackage&, int percent) { report(percent); });
    } catch (...) {
        deleteTree(temp);
        throw;
    }
    for (const std::string& name : items) {
        const std::string source = temp + "/" + name;
        const std::string destination = m_target + "/" + name;
        makeFolders(folderOf(destination));
        protectFile(destination);
        try {
            moveFile(source, destination);
        } catch (...) {
            deleteTree(temp);
            throw;
        }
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
