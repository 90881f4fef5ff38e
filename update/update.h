// The two update paths of the program as the main window drives them:
//
// - `update::TUpdate`, the update-list check made at start-up: the main
//   window sets its fields and asks whether the list names a newer version.
// - `update::TUpdater`, the package updater of the Setup menu: check the
//   package repository, install into the program folder with a progress
//   window, remove the backups an earlier update left.
//
// Both are seams: the program's objects forward to a backend that a test
// or the demo installs (`setBackend`, `setInstance`); without one they run
// the real update-list check (update/update_list.cpp) and the package
// updater (update/package_updater.h), which ask no server while their base
// URL setting is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ko {
class TXmlTree;
}

namespace update {

// How the update-list check asks; raises on download or folder errors.
class TUpdateBackend {
public:
    virtual ~TUpdateBackend() = default;
    // True when the list at the server names a newer version than the one
    // installed at the program path.
    virtual bool check(const class TUpdate& update) = 0;
};

// Receives the update-list check's progress texts on the main thread.
struct UPDATE_CALLBACK {
    std::function<void(int flag, const std::string& text)> text;
    std::function<void(int)> second;
    std::function<void(int)> third;
};

class TUpdate {
public:
    TUpdate();

    // Fields the main window sets before a check: the list's base URL (with
    // its final '/'), the download folder (private to the user), the project
    // that names the list files, the program to run after an update and the
    // highest item priority this installation takes.
    std::string serverUrl;
    std::string downloadDir;
    std::string projectName;
    std::string programPath;
    int32_t priority = 0;
    // Not owned.
    std::vector<UPDATE_CALLBACK*> listeners;
    // After a check: the downloaded list less the items not meant for this
    // installation or not newer than the installed list's.
    std::shared_ptr<ko::TXmlTree> list;

    // True when the update list names a newer version: the backend's answer
    // when one is set, else the list check.
    bool check() { return s_backend ? s_backend->check(*this) : checkList(); }
    // Downloads "<serverUrl><projectName>.update?a=<0..65535>" into the
    // download folder and compares it with the program folder's list.
    // Throws "Can not create dir" and "Can not download description"; an
    // empty serverUrl contacts nothing and answers false.
    bool checkList();
    // The URL of the next download's query number.
    std::string listUrl(int query) const;

    // The check's backend for every update object (null: none).
    static void setBackend(std::shared_ptr<TUpdateBackend> backend) { s_backend = std::move(backend); }

private:
    void report(int flag, const std::string& text);
    static inline std::shared_ptr<TUpdateBackend> s_backend;
};

// Drops from the "UPDATE" element of `list` the items whose "priority" is
// above maxPriority and those whose "version" is not above the installed
// tree's item of the same "name" (none: "0.0.0.0"); raises for a list
// without "UPDATE" or an item without an attribute read. The items left.
int reduceUpdateList(ko::TXmlTree& list, ko::TXmlTree& installed, int32_t maxPriority);

// Deletes the folder's files, its subfolders and the folder, following no
// link; the path of the first file that could not be deleted, or empty.
std::string deleteFolder(const std::string& path);

// The package updater.
class TUpdater {
public:
    virtual ~TUpdater() = default;

    // Set by the main window before a check: the priority value (200, 100
    // or 50) and whether to install even when nothing changed.
    int32_t priority = 200;
    bool force = false;

    // True when the repository holds new or changed packages for the
    // program folder.
    virtual bool check() = 0;
    // Installs them into the program folder.
    virtual void install() = 0;
    virtual void showProgress() {}
    virtual void hideProgress() {}
    // Deletes the backup files an earlier update left in the program folder.
    virtual void removeBackups() {}
    // While a check or an installation runs, another "Update" is refused.
    virtual bool isRunning() const { return false; }

    // The process's updater: the installed one, else the package updater
    // made at the first call.
    static TUpdater* getInstance();
    // Installs the process's updater (null: the package updater is made
    // anew at the next call).
    static void setInstance(std::unique_ptr<TUpdater> updater);
};

// A stand-in updater with a given answer: it counts what it is asked and
// raises `failure` (a std::runtime_error) from check when that is set.
class TFakeUpdater : public TUpdater {
public:
    bool newer = false;
    std::string failure;
    int checks = 0, installs = 0, shown = 0, hidden = 0;
    int32_t checkedPriority = 0;
    bool checkedForce = false;
    // an update in progress, as the real updater reports it
    bool running = false;

    bool check() override;
    void install() override { ++installs; }
    void showProgress() override { ++shown; }
    void hideProgress() override { ++hidden; }
    bool isRunning() const override { return running; }
};

}  // namespace update
