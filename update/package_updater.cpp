#include "update/package_updater.h"

#include <unistd.h>

#include "base/exception.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "packages/installer.h"

namespace update {

namespace {

// Marks the updater busy for one check or install.
class TRunning {
public:
    explicit TRunning(TProgressLines& lines) : m_lines(lines) {
        if (lines.isRunning()) throw Exception("An update is running");
        lines.setRunning(true);
    }
    ~TRunning() { m_lines.setRunning(false); }

private:
    TProgressLines& m_lines;
};

// Lets the window repaint during long work on the main thread; work on a
// worker thread leaves the window to its own loop.
void processEvents(const TProgressLines& lines) {
    if (lines.onMainThread() && TProgressLines::processEvents) TProgressLines::processEvents();
}

}  // namespace

TPackageUpdater::TPackageUpdater() : ko::Logger("Updater"), m_fromSettings(true) {}

TPackageUpdater::TPackageUpdater(std::string packageUrl) : ko::Logger("Updater"), m_url(std::move(packageUrl)) {}

TPackageUpdater::~TPackageUpdater() { ko::Logger::remove(this); }

std::string TPackageUpdater::targetFolder() { return verdilux::getProgramDir(); }

std::string TPackageUpdater::installedFolder() {
    return verdilux::joinPath(verdilux::folders().getDataDir(), "Packages");
}

std::string TPackageUpdater::packageUrl() const {
    return m_fromSettings ? verdilux::GetConfig()->options.packageUrl.value : m_url;
}

std::unique_ptr<TPackageUpdater::TPublished> TPackageUpdater::published() const {
    const std::string url = packageUrl();
    if (url.empty()) throw Exception("No package server is set");
    return std::make_unique<TPublished>(url);
}

bool TPackageUpdater::check() {
    std::unique_ptr<TPublished> source = published();
    TRunning running(*m_lines);
    m_checked.reset();
    packages::TInstaller installer(targetFolder(), priority, installedFolder());
    const bool newer = installer.check(source->repository, force);
    if (newer) m_checked = std::move(source);
    return newer;
}

void TPackageUpdater::install() {
    std::unique_ptr<TPublished> source = published();
    TRunning running(*m_lines);
    // what this Update's check read, unless the base URL changed since
    std::unique_ptr<TPublished> checked = std::move(m_checked);
    if (checked && checked->storage.base() == source->storage.base()) source = std::move(checked);
    packages::TInstaller installer(targetFolder(), priority, installedFolder());
    installer.addProgressCallback([this](packages::TInstaller&, int percent) {
        m_lines->setProgress(percent);
        processEvents(*m_lines);
    });
    installer.install(source->repository, force);
}

void TPackageUpdater::showProgress() {
    m_lines->clear();
    m_lines->setVisible(true);
    ko::Logger::add(this);
}

void TPackageUpdater::hideProgress() {
    ko::Logger::remove(this);
    m_lines->setVisible(false);
    // the next Update reads the server anew; its connection closes now
    if (!m_lines->isRunning()) m_checked.reset();
}

void TPackageUpdater::removeBackups() { recover(); }

std::string TPackageUpdater::recover() { return packages::TInstaller::recover(targetFolder(), installedFolder()); }

void TPackageUpdater::write(double, int, const std::string&, const std::string& message) {
    m_lines->addMessage(message);
    processEvents(*m_lines);
}

}  // namespace update
