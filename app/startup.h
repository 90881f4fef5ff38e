// Start and exit procedures of the main program. The order matters: later
// modules rely on the sinks, the factory registry and the start-up lines
// being there before they register, and on the reverse order at exit.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace verdilux {

// What the GUI program adds to the start (console programs and tests start
// without): its form rows go in with setStartupRow (app/startup_rows.h)
// before the start procedure runs.
struct TStartupHooks {
    // Right after main-thread execution exists (the main loop's wake-up);
    // the numeric locale is set again after it, as a GUI toolkit may
    // change it.
    std::function<void()> afterSync;
    // Before the last step, whose first look at the camera runs the device
    // detection (e.g. the form that chooses among several cameras).
    std::function<void()> beforeDetection;
    // Whether the program works with the devices. A program that only works
    // on archives (vx-export) starts without them: the device rows are left
    // out, no camera is looked for, and the libraries of the devices are
    // never loaded.
    bool devices = true;
};

// The start of a program that works on archives alone.
TStartupHooks archiveToolStart();

// Start procedure, once on the main thread before any form exists.
void initApplication(const TStartupHooks& hooks = {});
// What the last start procedure could not do that leaves the program short
// of what it should be (each logged at ERROR where it happened): an
// installation into the program folder, cut short, that could not be
// completed. The window's start tells them in its notice. Main thread.
const std::vector<std::string>& startFailures();
// The main window's first steps on the experiment, at its deferred start:
// a new archive storage, and Numerix definitions when the experiment holds
// none: from "cfg.experiment.numerix-file", or when none is chosen or it
// cannot be read, from "cfg.experiment.default-numerix-file" (a relative
// name is taken in the program folder). Raises when that fails too.
void prepareExperiment();
// Exit procedure, once on the main thread after the main window is gone.
// Returns why the settings of the run could not be saved at its end (""
// when they were): that run's changed settings are lost, which the program
// must say out loud (the console tools exit with an error, the window
// program shows it). `lastLook` runs once everything else has ended, while
// the logs still run, just before "Done": the window program says there
// the signals that came during the procedure.
std::string exitApplication(const std::function<void()>& lastLook = {});

}  // namespace verdilux
