// Updating from the main window. At start-up, with automatic update on, the
// window asks the update object whether a newer version is listed (the
// caption says so). The Setup menu's "Update" runs the package updater:
// the camera's preview pauses, the updater checks, asks, installs, and the
// program hands over to `restart` (from the program folder), which starts
// it again once this instance has ended. The check and the installation
// (the downloads) run aside, so that the window, the signals and the
// message server are served meanwhile; each step asks the window's life
// whether it goes on: an end nobody answers that came during the update
// asks nothing more and is served once the update is over, in place of the
// restart (the update takes effect at the next start).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace verdilux {

class TWindowLife;

// What the window shows for the update.
struct TUpdateView {
    std::function<void(const std::string& text)> showError;
    std::function<void(const std::string& text)> showInfo;
    // an information box with Yes and No; true for Yes
    std::function<bool(const std::string& text)> askYesNo;
    // closes the main window (its close query decides)
    std::function<void()> closeWindow;
    // Makes the updater's progress window where it is not made yet, before
    // the updater shows its progress (a start makes none); empty: none.
    std::function<void()> makeProgress;
    // Runs a long step (a download, the installation) while the window is
    // served, and gives back what it raised; empty: on this thread.
    std::function<void(const std::function<void()>& work)> runAside;
    // What stderr and the log say when an end waits for the update.
    std::function<void(const std::string& text)> say;
    // The window's life, told each step (null: every step goes on).
    TWindowLife* life = nullptr;
};

class TUpdateCommands {
public:
    explicit TUpdateCommands(TUpdateView view) : m_view(std::move(view)) {}

    // Sets the update object's fields (server, download folder below the
    // private temporary folder, project, program path, Options "Priority"),
    // stores today as Options "UpdateTime" ("d.m.yyyy") and asks; the check's
    // errors pass to the caller.
    bool checkForUpdate();
    // Setup > Update; nothing at all without a camera.
    void update1Click();
    // Starts `restart` from the program folder and closes the window; when
    // it cannot start, says so and the program keeps running (false).
    bool startRestart();
    // Starts the program of the argument vector (an absolute path first, no
    // shell, no PATH) without waiting for it.
    static bool runUpdate(const std::vector<std::string>& argv);

    // The updater's priority value of an Options "Priority" choice: 1 -> 200
    // (executable files), 2 -> 100 (protocols, wizards and scripts), 3 -> 50
    // (all files); a stored value outside 1..3 counts as 1.
    static int32_t priorityValue(int32_t choice);
    // A date as "d.m.yyyy".
    static std::string shortDate(int day, int month, int year);

private:
    TUpdateView m_view;
};

}  // namespace verdilux
