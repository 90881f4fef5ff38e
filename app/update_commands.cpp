/*
 * Carries out the two update paths of the main window and starts the restart helper. The quiet
 * check fills the shared update object from the configuration, while the menu command drives the
 * updater singleton and tells the window's life about each stage. Both the download check and the
 * installation go through the same wrapper, and errors raised there end in the log and, if
 * allowed, a box. The restart comes after the update has been reported over, because the window
 * refuses to close before that.
 */
#include "app/update_commands.h"

#include <spawn.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/update.h"
#include "app/window_life.h"
#include "base/logger.h"
#include "base/platform.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/verdilux.h"

extern char** environ;

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger logger("TfmMain");
    return logger;
}

}  // namespace

int32_t TUpdateCommands::priorityValue(int32_t choice) {
    static const int32_t values[3] = {200, 100, 50};
    return choice >= 1 && choice <= 3 ? values[choice - 1] : values[0];
}

std::string TUpdateCommands::shortDate(int day, int month, int year) {
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

bool TUpdateCommands::checkForUpdate() {
    update::TUpdate* u = GetUpdate();
    TConfig* config = GetConfig();
    u->serverUrl = config->options.url.value;
    u->downloadDir = ko::joinPath(ko::privateTempDir(), "update");
    u->projectName = "Verdilux7";
    u->programPath = ko::joinPath(programDir(), "Verdilux7");
    // This object gets the stored choice itself, whereas update1Click gives the updater the value
    // mapped by priorityValue.
    u->priority = config->options.priority.value;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 125 with day 5 give "5.1.2025". The
    // date is stored before the check, so a check that throws still leaves it set.
    config->options.updateTime.set(shortDate(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900));
    return u->check();
}

void TUpdateCommands::update1Click() {
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return;
    update::TUpdater* updater = update::TUpdater::getInstance();
    if (updater->isRunning()) return;  // one update at a time
    TWindowLife* life = m_view.life;
    if (life && !life->updateBegins()) return;
    // the update is over however it ends, before the restart's close
    struct TUpdating {
        TWindowLife* life;
        // Clearing the pointer makes a second call harmless: the destructor tells the life nothing
        // more after the explicit end below.
        void end() {
            if (life) life->updateEnds();
            life = nullptr;
        }
        ~TUpdating() { end(); }
    } updating{life};
    const auto goesOn = [life] { return !life || life->mayGoOn(); };
    // The work writes to locals by reference, so runAside must finish it before returning.
    const auto aside = [this](const std::function<void()>& work) {
        if (m_view.runAside)
            m_view.runAside(work);
        else
            work();
    };
    const bool previewing = camera->getState() == 1;
    if (previewing) camera->getPreview().stop();
    if (m_view.makeProgress) m_view.makeProgress();
    updater->showProgress();
    updater->priority = priorityValue(GetConfig()->options.priority.value);
    ko::TDVar<bool>* force = ko::getBoolVar("cfg.options.force");
    updater->force = force && force->getValue();
    bool restart = false;
    try {
        bool newer = false;
        aside([&] { newer = updater->check(); });
        if (newer) {
            // decided after the download: an end that came meanwhile asks
            // nothing of a person who is not there
            if ((!life || life->updateMayAsk()) && m_view.askYesNo &&
                m_view.askYesNo("Find latest version of software. Do you want to install it?") &&
                (!life || life->updateMayInstall(true))) {
                aside([&] { updater->install(); });
                // Reached only when the installation did not throw, so a failed one keeps the
                // force option for the next try.
                if (force) force->set(false);
                // Must be asked before updating.end(), after which updateMayRestart answers false.
                restart = !life || life->updateMayRestart();
                if (!restart && m_view.say) m_view.say("the update is installed: it takes effect at the next start");
            }
        } else if (m_view.showInfo && goesOn()) {
            m_view.showInfo(
                "Your Verdilux7 program already has the latest updates installed and is fully up-to-date");
        }
    } catch (const std::exception& e) {
        // the log keeps it whether a box shows it or not: a check that
        // failed (the server, the URL) leaves no other line
        channel().error("Update -> %s", e.what());
        if (goesOn() && m_view.showError) m_view.showError(e.what());
    }
    updater->hideProgress();
    updating.end();
    if (previewing && goesOn()) camera->getPreview().start();
    // the hand-over comes last: the window closes on it
    if (restart) startRestart();
}

bool TUpdateCommands::startRestart() {
    const std::string program = ko::joinPath(programDir(), "restart");
    // The helper is started first, so a failed start leaves the window open.
    if (!runUpdate({program})) {
        if (m_view.showError) m_view.showError("Cannot start " + program + ": the program was not restarted");
        return false;
    }
    if (m_view.closeWindow) m_view.closeWindow();
    return true;
}

bool TUpdateCommands::runUpdate(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        channel().error("Run Update -> Failed");
        return false;
    }
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call; the null entry ends
    // the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(err).
    const int err = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (err != 0) {
        channel().error("Run Update -> Failed (%s: %s)", argv[0].c_str(), std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace verdilux
