// The program's package-based self-update: checks the published repository
// ("verdilux", build "x86", below the package server's base URL, the
// setting Options "PackageURL") against what is installed in the program
// folder (the installed repository in the data folder's "Packages"),
// installs new, changed and withdrawn packages with a progress window, and
// at start-up completes an installation that was cut short and deletes what
// earlier ones left behind.
//
// While its progress window is shown (showProgress to hideProgress) it is a
// log sink and shows every log line's message in the progress lines. Every
// check reads the published index and descriptions anew, from the base URL
// of that moment, so a package published or a PackageURL set during a run
// is seen by the next Update; the installation that follows a check that
// found something takes what that check read (one read of the server per
// Update, over one connection), and reads anew only without one (another
// base URL since, or no check before it).
#pragma once

#include <memory>
#include <string>

#include "base/logger.h"
#include "packages/repository.h"
#include "packages/storage.h"
#include "update/progress_lines.h"
#include "update/update.h"

namespace update {

class TPackageUpdater : public TUpdater, public ko::Logger {
public:
    // The base URL from the settings, as they are at each check and
    // installation.
    TPackageUpdater();
    // A fixed base URL.
    explicit TPackageUpdater(std::string packageUrl);
    ~TPackageUpdater() override;

    // Raise "No package server is set" for an empty base URL (nothing is
    // contacted) and "An update is running" while one runs.
    bool check() override;
    void install() override;
    void showProgress() override;
    // Ends the Update: what its check read is let go.
    void hideProgress() override;
    // Completes an installation into the program folder that was cut short
    // and deletes what killed or failed ones left (recover).
    void removeBackups() override;
    bool isRunning() const override { return m_lines->isRunning(); }

    void write(double time, int level, const std::string& name, const std::string& message) override;

    TProgressLines& lines() { return *m_lines; }
    // Shared with the window, which may outlive the updater.
    std::shared_ptr<TProgressLines> sharedLines() { return m_lines; }
    // The base URL the next check or installation asks.
    std::string packageUrl() const;
    // Where the program is installed and where its record lies.
    static std::string targetFolder();
    static std::string installedFolder();
    // packages::TInstaller::recover for the program folder: what the start
    // runs first. What to tell a person when it could not be completed, else
    // an empty text.
    static std::string recover();

private:
    // The published repository at a base URL, its index not read yet.
    struct TPublished {
        explicit TPublished(const std::string& url) : storage(url), repository(storage, "verdilux", "x86") {}
        packages::TWebStorage storage;
        packages::TRepository repository;
    };
    // The one at the base URL of this moment; raises "No package server is
    // set" for an empty one.
    std::unique_ptr<TPublished> published() const;

    bool m_fromSettings = false;
    std::string m_url;
    // What the last check read, when it found something to install, for
    // the installation of the same Update; taken by it, or let go at the
    // next check and at the Update's end.
    std::unique_ptr<TPublished> m_checked;
    std::shared_ptr<TProgressLines> m_lines = std::make_shared<TProgressLines>();
};

}  // namespace update
