// The main window's life as one state: what the program does (idle, asking
// a person, measuring, running a script, updating, stopping for a close, an
// end nobody answers waiting, keeping the unsaved work, ending) and what
// waits for what. Every source of work tells it what happened and asks it
// what to do: the window's commands (each a span while it may wait for a
// person), the close and its questions, SIGINT, SIGTERM and SIGHUP, a measurement's
// start and end, a script run's end, the update's steps, and the remote
// clients' and scripts' commands that would start, load or drop work. It
// decides from the state of the moment, also after every wait: an answer is
// taken for the state the program is in when it comes, not for the one it
// was asked in.
//
// It carries out nothing itself: TMainCommands does what it answers, so it
// is tested as a table of states and events without a window. Main thread
// only, but for `unasked`, which a script's thread waits on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/sync.h"

namespace verdilux {

class TWindowLife {
public:
    enum class TState : uint8_t {
        idle,              // nothing runs, nobody is asked
        asking,            // a window command runs: a question, a file dialog or a form may be open
        measuring,         // the camera measures (a Start's run, a client's, a script's)
        scripting,         // a script runs, the camera does not measure
        updating,          // Setup > Update checks, asks or installs
        stoppingForClose,  // a close answered Yes waits for the run's end
        endWaits,          // an end nobody answers waits: for a run's end, an update, a window command
        keeping,           // that end writes the unsaved work to recovery files
        ending,            // the window closes for that end
        ended,             // the window has closed for it
    };
    static const char* stateName(TState state);

    // What the caller does.
    enum class TDo : uint8_t {
        nothing,      // nothing more (a close is refused, a signal only said)
        accept,       // the close goes on: the window closes
        minimise,     // close protection: the window is minimised instead
        askStop,      // ask `stopQuestion()`, then tell `stopAnswered`
        askUnsaved,   // ask about the unsaved work as every close does, then tell `unsavedAnswered`
        stop,         // stop the run as Stop does (a close waits for it)
        stopAndKeep,  // the run's end keeps what it recorded; then stop it as Stop does
        keepAndEnd,   // write the unsaved work to recovery files, tell `kept`
        closeAgain,   // close the window once more: the stop the close waited for is over
    };

    struct TDecision {
        TDecision() = default;
        TDecision(TDo what, bool dismiss = false, std::string say = {}, bool cut = false)
            : what(what), dismiss(dismiss), say(std::move(say)), cut(cut) {}
        TDo what = TDo::nothing;
        // close the questions and boxes that are open first: nobody answers them
        bool dismiss = false;
        // what stderr and the log say (an end nobody answers)
        std::string say;
        // keepAndEnd: the run this end stopped is the experiment now
        bool cut = false;
        bool operator==(const TDecision&) const = default;
    };

    // Who asks for work.
    enum class TSource : uint8_t { client, script };
    struct TWorkAnswer {
        enum TKind : uint8_t { take, wait, refuse };
        TKind what = take;
        std::string reason;  // for a refusal
        bool operator==(const TWorkAnswer&) const = default;
    };

    // What runs, as the camera and the script manager say it at the moment
    // asked. Empty: nothing.
    struct TWorld {
        std::function<bool()> cameraMeasures;
        std::function<bool()> scriptRuns;
    };

    explicit TWindowLife(TWorld world = {});

    TState state() const;
    // What Stop stops runs: the camera measures, or a script runs.
    bool runs() const { return measures() || scriptRuns(); }
    // The camera measures: from the moment it says so until its run's end
    // has been told (`measureEnded`), after every listener of that end.
    bool measures() const;
    bool scriptRuns() const { return m_world.scriptRuns && m_world.scriptRuns(); }

    // ---- the window's commands
    // A command begins: false while an end nobody answers is under way (the
    // command then does nothing).
    bool commandBegins();
    // It ended. True when something waits for the commands' end (then
    // `due` answers it once the command's own stack is left).
    bool commandEnds();
    // Whether a command may go on after a wait: false once an end nobody
    // answers is under way.
    bool mayGoOn() const { return !endUnderWay(); }
    int commandDepth() const { return m_commands; }

    // ---- the close
    // Exit was chosen: close protection lets the close through.
    void exitAsked() { m_exit = true; }
    bool exitRequested() const { return m_exit; }
    TDecision close(bool protection);
    // "A measurement is running. Stop it and exit?", or the script's, for
    // what runs now.
    std::string stopQuestion() const;
    // The answer to `askStop`, for the state of now: Yes over a run that has
    // ended meanwhile closes as a close does now (askUnsaved).
    TDecision stopAnswered(bool yes);
    // The answers about the unsaved work: true when all let it go.
    TDecision unsavedAnswered(bool agreed);

    // ---- the end nobody answers (SIGINT, SIGTERM, SIGHUP)
    TDecision signal();
    // The keeping is over (false: something could not be kept, and the
    // program runs on). True when the window is to close now, without a
    // question.
    bool kept(bool all);
    // The close that followed the keeping left the window open.
    void windowStayed();
    bool endedBySignal() const { return m_end == TEnd::ended; }
    // What an end nobody answers waits for, in words ("" when none waits).
    std::string waitingFor() const;
    // Whether an end nobody answers is under way (endWaits, keeping, ending,
    // ended): a box that would open now is not shown, and its caller goes
    // on as if it had been answered OK.
    bool nobodyAnswers() const { return endUnderWay(); }

    // ---- runs
    void measureStarted() { m_measureTold = true; }
    // After every listener of a measurement's end: what waited for it.
    TDecision measureEnded();
    // A script run has ended (the script's agreement to drop the experiment
    // goes with it), or something else has that another decision waits
    // for: what waited for it.
    TDecision runEnded();
    // What waits and can be served now: nothing while a command or an
    // update runs or something still runs.
    TDecision due();

    // ---- the double-arrow start's No: it holds for the script run that
    // starts now, for its first measurement, until the run ends
    std::function<bool()> agreeForScript();
    void scriptEnded();

    // ---- Setup > Update, one command: each step answers whether it goes
    // on (false once an end nobody answers waits for the update)
    bool updateBegins();
    bool updateMayAsk();
    bool updateMayInstall(bool yes);
    // The installation is done: false when an end waits, which is served
    // instead of the restart (the update takes effect at the next start).
    bool updateMayRestart();
    void updateEnds();

    // ---- work from elsewhere (a remote client's or a script's start, a
    // protocol put into the editor, an experiment saved or dropped)
    TWorkAnswer work(TSource source) const;
    // Set while no window command runs; a script's thread waits on it.
    ko::TEvent& unasked() { return m_unasked; }

private:
    // signalStop: the end stopped a run and waits for its end
    enum class TEnd : uint8_t { none, closeAfterStop, signal, signalStop, keeping, ending, ended };
    enum class TUpdate : uint8_t { none, checking, asking, installing };
    enum class TClose : uint8_t { none, stop, unsaved };

    bool endUnderWay() const;

    TWorld m_world;
    TEnd m_end = TEnd::none;
    TUpdate m_update = TUpdate::none;
    TClose m_asking = TClose::none;
    int m_commands = 0;
    bool m_exit = false;
    bool m_measureTold = false;
    std::shared_ptr<std::atomic<bool>> m_scriptAgreement;
    ko::TEvent m_unasked;
};

}  // namespace verdilux
