// The window's life as a table: every state against every event, each cell
// the answer and the state after it; then the interleavings that once lost
// a run, each a sequence of events as the window meets them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/window_life.h"

using verdilux::TWindowLife;
using TDo = TWindowLife::TDo;
using TState = TWindowLife::TState;

namespace {

// Gives the name that the cells use for each action. The switch has no default, so a compiler that
// warns about unhandled enumerators can point at a new TDo value. The literals are compared with
// the cells below, so a name changed here must change there too.
const char* doName(TDo what) {
    switch (what) {
        case TDo::nothing: return "nothing";
        case TDo::accept: return "accept";
        case TDo::minimise: return "minimise";
        case TDo::askStop: return "askStop";
        case TDo::askUnsaved: return "askUnsaved";
        case TDo::stop: return "stop";
        case TDo::stopAndKeep: return "stopAndKeep";
        case TDo::keepAndEnd: return "keepAndEnd";
        case TDo::closeAgain: return "closeAgain";
    }
    // No cell holds "?", so a value without a case above fails its comparison instead of passing
    // as some other action.
    return "?";
}

// A decision as the table writes it: what, "+dismiss" where the questions
// that are open go first, "+cut" where the kept experiment is a cut run, and
// what is said after " | ".
std::string text(const TWindowLife::TDecision& d) {
    // The parts come in a fixed order: action, "+dismiss", "+cut", then the words said. A signal
    // while measuring gives "stopAndKeep+dismiss | a measurement is running: ...". A flag leaves
    // its mark only when set, so a cell without the mark also checks that the flag is off.
    std::string out = doName(d.what);
    if (d.dismiss) out += "+dismiss";
    if (d.cut) out += "+cut";
    if (!d.say.empty()) out += " | " + d.say;
    return out;
}

// The reason is written for a refusal only. A reason filled in beside take or wait would not show
// in the text, so the table does not check for one.
std::string text(const TWindowLife::TWorkAnswer& a) {
    switch (a.what) {
        case TWindowLife::TWorkAnswer::take: return "take";
        case TWindowLife::TWorkAnswer::wait: return "wait";
        case TWindowLife::TWorkAnswer::refuse: return "refuse | " + a.reason;
    }
    return "?";
}

// The camera and the script manager as the life asks them.
struct World {
    // These two flags are what the life finds when it asks whether the camera or a script is busy.
    // Setting one tells the life nothing by itself; a test that wants the life told must also call
    // the matching method. They stand before the life so that they already have their values while
    // it is constructed.
    bool camera = false;
    bool script = false;
    // Both probes capture this, so a copied or moved World would have a life that still reads the
    // flags of the old object. Each test therefore keeps its World as a local and hands it on by
    // reference.
    TWindowLife life{{[this] { return camera; }, [this] { return script; }}};
};

// Each state as the window reaches it, by its name, and the state it is;
// an end nobody answers waits for one of three things, each a row of its
// own.
struct Reach {
    // Three entries share endWaits, so the table is keyed by the entry's name and not by this
    // value. The value is what the life must report once reach has run and before the event comes.
    TState state;
    // Expects a fresh World: the steps start from idle with both flags off and do not reset
    // anything.
    std::function<void(World&)> reach;
};
// The map is built on the first call and shared afterwards, which works because the entries hold
// no World of their own. Cells look their state up with at(), so a misspelt name throws and fails
// the test instead of adding an empty entry.
const std::map<std::string, Reach>& states() {
    static const std::map<std::string, Reach> all = {
        {"idle", {TState::idle, [](World&) {}}},
        {"asking", {TState::asking, [](World& w) { w.life.commandBegins(); }}},
        {"measuring", {TState::measuring,
                       [](World& w) {
                           // A measurement has two sides: the camera answers that it is busy, and
                           // the window tells the life that a run started. Both are set here as in
                           // a normal run; other tests below set just one of them to check the
                           // moments in between.
                           w.camera = true;
                           w.life.measureStarted();
                       }}},
        {"scripting", {TState::scripting, [](World& w) { w.script = true; }}},
        {"updating", {TState::updating,
                      [](World& w) {
                          // The update begins inside a command, so the command is still open when
                          // the update ends. That is why "update ends" leads from here to asking
                          // and not to idle.
                          w.life.commandBegins();
                          w.life.updateBegins();
                      }}},
        {"stoppingForClose", {TState::stoppingForClose,
                              [](World& w) {
                                  // The run must be under way before the close, or the close would
                                  // ask about unsaved work instead of stopping. The camera flag
                                  // stays on after the Yes because the stop has been ordered but
                                  // the run has not ended; the state lasts until "measure ends".
                                  w.camera = true;
                                  w.life.measureStarted();
                                  w.life.close(false);
                                  w.life.stopAnswered(true);
                              }}},
        {"endWaits", {TState::endWaits,
                      [](World& w) {
                          // The signal orders the stop of this run and then waits. The flag stays
                          // on, so the wait is over when the measurement's end is told, which
                          // gives "keepAndEnd+cut".
                          w.camera = true;
                          w.life.measureStarted();
                          w.life.signal();
                      }}},
        // the update's command under way
        {"endWaits for the update", {TState::endWaits,
                                     [](World& w) {
                                         // Two things are open when the signal comes, the command
                                         // and the update inside it. Ending one of them is not
                                         // enough: the command's end alone gives "then nothing",
                                         // and the update's end alone leaves the state at
                                         // endWaits.
                                         w.life.commandBegins();
                                         w.life.updateBegins();
                                         w.life.signal();
                                     }}},
        // a window command, or the close's own question, under way
        {"endWaits for a command", {TState::endWaits,
                                    [](World& w) {
                                        // Just one command is open here, so its end is all the
                                        // signal waits for. "command ends" therefore gives "then
                                        // keepAndEnd" and the state moves on to keeping.
                                        w.life.commandBegins();
                                        w.life.signal();
                                    }}},
        {"keeping", {TState::keeping, [](World& w) { w.life.signal(); }}},
        {"ending", {TState::ending,
                    [](World& w) {
                        // With nothing running the signal goes straight to keeping, without
                        // endWaits. Reporting that all was kept then moves on to ending, where the
                        // window's own close is still to come.
                        w.life.signal();
                        w.life.kept(true);
                    }}},
        {"ended", {TState::ended,
                   [](World& w) {
                       // The same path as for ending, followed by the close that ending lets
                       // through. The order matters: a close during keeping is answered with
                       // nothing and would not reach ended.
                       w.life.signal();
                       w.life.kept(true);
                       w.life.close(false);
                   }}},
    };
    return all;
}

std::string yesNo(bool yes) { return yes ? "yes" : "no"; }

// Each event as it comes; its answer as text.
const std::map<std::string, std::function<std::string(World&)>>& events() {
    // Each event is run in each state, also in those where the window would hardly meet it, so an
    // entry must not assume that a question is open or a run is under way. Events that return
    // nothing give "-", and their cells check just the state afterwards.
    static const std::map<std::string, std::function<std::string(World&)>> all = {
        {"close", [](World& w) { return text(w.life.close(false)); }},
        {"close protected", [](World& w) { return text(w.life.close(true)); }},
        // Exit: close protection lets its close through
        {"exit",
         [](World& w) {
             // Exit has to be announced before its close. Without this call the protected close
             // would be answered with "minimise" in idle, as the "close protected" cell shows;
             // with it the cell expects "askUnsaved".
             w.life.exitAsked();
             return text(w.life.close(true));
         }},
        // the answers to the close's questions, taken for the state they
        // come in
        {"stop yes", [](World& w) { return text(w.life.stopAnswered(true)); }},
        {"stop no", [](World& w) { return text(w.life.stopAnswered(false)); }},
        {"unsaved yes", [](World& w) { return text(w.life.unsavedAnswered(true)); }},
        {"unsaved no", [](World& w) { return text(w.life.unsavedAnswered(false)); }},
        {"signal", [](World& w) { return text(w.life.signal()); }},
        // the keeping is over: whether the window closes now
        {"kept all", [](World& w) { return yesNo(w.life.kept(true)); }},
        {"kept not all", [](World& w) { return yesNo(w.life.kept(false)); }},
        {"window stays",
         [](World& w) {
             // This has an effect in ending, where it takes the life back to idle because the
             // close did not go through. In the other states the cells expect no change.
             w.life.windowStayed();
             return std::string("-");
         }},
        {"measure starts",
         [](World& w) {
             // The flag goes on before the life is told, so the two agree when the state is read.
             // Coming while a script runs, this turns scripting into measuring: the measurement
             // takes precedence in the state.
             w.camera = true;
             w.life.measureStarted();
             return std::string("-");
         }},
        {"measure ends",
         [](World& w) {
             // the camera says it is idle before its end is told
             w.camera = false;
             // While a close waits for the stop this gives "closeAgain", and while a signal's end
             // waits for the measurement it gives "keepAndEnd+cut". Where nothing waits for the
             // measurement the answer is "nothing".
             return text(w.life.measureEnded());
         }},
        {"script ends",
         [](World& w) {
             // Clears the script flag and reports the end of a run in general, not of a
             // measurement. In stoppingForClose and in the plain endWaits the measurement is still
             // going, so this event is answered with "nothing" and the wait goes on.
             w.script = false;
             return text(w.life.runEnded());
         }},
        {"command", [](World& w) { return std::string(w.life.commandBegins() ? "yes" : "no"); }},
        {"command ends",
         [](World& w) {
             // what waits for the commands' end is served from the loop
             return w.life.commandEnds() ? "then " + text(w.life.due()) : std::string("nothing");
         }},
        {"client work", [](World& w) { return text(w.life.work(TWindowLife::TSource::client)); }},
        {"script work", [](World& w) { return text(w.life.work(TWindowLife::TSource::script)); }},
        {"due", [](World& w) { return text(w.life.due()); }},
        // the double-arrow start's No, for the script run of now; withdrawn
        // by that run's end
        {"script's no", [](World& w) { return std::string(w.life.agreeForScript()() ? "holds" : "holds not"); }},
        {"script's no ends",
         [](World& w) {
             // The answer is fetched before the script's end is told and asked afterwards. The
             // script flag stays as it was, so "holds not" in the scripting row comes from the
             // scriptEnded call and not from the probe.
             const std::function<bool()> agreed = w.life.agreeForScript();
             w.life.scriptEnded();
             return std::string(agreed() ? "holds" : "holds not");
         }},
        {"update", [](World& w) { return std::string(w.life.updateBegins() ? "yes" : "no"); }},
        // the update's steps: whether each goes on
        {"update asks", [](World& w) { return yesNo(w.life.updateMayAsk()); }},
        {"update installs", [](World& w) { return yesNo(w.life.updateMayInstall(true)); }},
        {"update installs no", [](World& w) { return yesNo(w.life.updateMayInstall(false)); }},
        {"update restarts", [](World& w) { return yesNo(w.life.updateMayRestart()); }},
        {"update ends",
         [](World& w) {
             // Closes the update but not the command around it. If an end waits for the update, it
             // is served later, by the command's end and the due() that follows it.
             w.life.updateEnds();
             return std::string("-");
         }},
        // a box would open (a script's error, the window's own): shown, or
        // not shown while an end nobody answers is under way
        {"box", [](World& w) { return std::string(w.life.nobodyAnswers() ? "not shown" : "shown"); }},
    };
    return all;
}

// These texts are compared whole, so a word changed in the life must be changed here as well. This
// one is expected when a signal meets a measurement, including one that a close has already
// ordered to stop.
constexpr const char* kRunning = "a measurement is running: it is stopped, and what it recorded is kept before the "
                                 "program ends";
// Expected when a signal finds a script but no measurement. If both run, the state is measuring.
constexpr const char* kScript = "a script is running: it is stopped, and the unsaved work is kept before the "
                                "program ends";
// Expected when a command is open and neither an update nor a run is under way. The life cannot
// serve the end yet and waits for the command to finish.
constexpr const char* kQuestion = "a question is open in the window: it is closed, and the unsaved work is kept "
                                  "before the program ends";
// An update is begun inside a command, so at a signal both are open; this text and not the one
// about a question is expected then. The cell carries "+dismiss" too, so open questions are closed
// while the update itself goes on.
constexpr const char* kUpdate = "an update is running: the end waits for the update, then the unsaved work is kept "
                                "and the program ends";
// The answer to a further signal. It stands alone in keeping, ending and ended; in endWaits it is
// followed by ": it waits for ..." with the thing that is waited for.
constexpr const char* kUnderWay = "an end is already under way";
// The work answers below begin with "refuse | " because they are compared with the text of a
// TWorkAnswer. This one is for a client's work; a script's work in the same state gets "wait"
// instead.
constexpr const char* kAsked = "refuse | Verdilux is Busy: a question is open in the window";
// Here client and script are both refused. A script is not left waiting for an update as it is for
// an answer.
constexpr const char* kUpdating = "refuse | Verdilux is Busy: an update is running";
// Belongs to stoppingForClose, after a Yes to the stop question and until the measurement's end is
// told. Work taken in that time would start something new in a window that is about to close.
constexpr const char* kClosing = "refuse | Verdilux is Busy: the window closes once the running work has stopped";
// Shared by endWaits, keeping, ending and ended, so the source of the work and the stage of the
// end make no difference to the refusal.
constexpr const char* kEnding = "refuse | Verdilux is ending";

}  // namespace

// Every state against every event: what the window is told to do, and the
// state it is in afterwards.
TEST(WindowLife, EveryStateAgainstEveryEvent) {
    // The common beginning of the answers to a further signal. The endWaits cells add the reason
    // for the wait to it, and the later states use it as it is.
    const std::string under = std::string("nothing | ") + kUnderWay;
    // There are 12 ways to reach a state and 28 events, so the table holds 336 cells. A new state
    // or event needs a cell for each of its pairings, or the count after the loop fails.
    const struct {
        const char* state;
        const char* event;
        // A std::string and not a literal, because some answers are put together from a prefix and
        // one of the texts above.
        std::string answer;
        // The name of the state itself, not of the way it was reached: the rows "endWaits for the
        // update" and "endWaits for a command" also have plain "endWaits" here.
        const char* after;
    } cells[] = {
        {"idle", "close", "askUnsaved", "idle"},
        {"idle", "close protected", "minimise", "idle"},
        {"idle", "signal", "keepAndEnd+dismiss", "keeping"},
        {"idle", "measure ends", "nothing", "idle"},
        {"idle", "script ends", "nothing", "idle"},
        {"idle", "command", "yes", "asking"},
        {"idle", "command ends", "nothing", "idle"},
        {"idle", "client work", "take", "idle"},
        {"idle", "script work", "take", "idle"},
        {"idle", "update", "yes", "updating"},
        {"idle", "box", "shown", "idle"},
        {"idle", "exit", "askUnsaved", "idle"},
        {"idle", "stop yes", "askUnsaved", "idle"},
        {"idle", "stop no", "nothing", "idle"},
        {"idle", "unsaved yes", "accept", "idle"},
        {"idle", "unsaved no", "nothing", "idle"},
        {"idle", "kept all", "no", "idle"},
        {"idle", "kept not all", "no", "idle"},
        {"idle", "window stays", "-", "idle"},
        {"idle", "measure starts", "-", "measuring"},
        {"idle", "due", "nothing", "idle"},
        {"idle", "script's no", "holds not", "idle"},
        {"idle", "script's no ends", "holds not", "idle"},
        {"idle", "update asks", "no", "idle"},
        {"idle", "update installs", "no", "idle"},
        {"idle", "update installs no", "no", "idle"},
        {"idle", "update restarts", "no", "idle"},
        {"idle", "update ends", "-", "idle"},

        // a command runs: Exit's close, or any other with its questions
        {"asking", "close", "askUnsaved", "asking"},
        {"asking", "close protected", "minimise", "asking"},
        {"asking", "signal", std::string("nothing+dismiss | ") + kQuestion, "endWaits"},
        {"asking", "measure ends", "nothing", "asking"},
        {"asking", "script ends", "nothing", "asking"},
        {"asking", "command", "yes", "asking"},
        {"asking", "command ends", "nothing", "idle"},
        {"asking", "client work", kAsked, "asking"},
        {"asking", "script work", "wait", "asking"},
        {"asking", "update", "yes", "updating"},
        {"asking", "box", "shown", "asking"},
        {"asking", "exit", "askUnsaved", "asking"},
        {"asking", "stop yes", "askUnsaved", "asking"},
        {"asking", "stop no", "nothing", "asking"},
        {"asking", "unsaved yes", "accept", "asking"},
        {"asking", "unsaved no", "nothing", "asking"},
        {"asking", "kept all", "no", "asking"},
        {"asking", "kept not all", "no", "asking"},
        {"asking", "window stays", "-", "asking"},
        {"asking", "measure starts", "-", "asking"},
        {"asking", "due", "nothing", "asking"},
        {"asking", "script's no", "holds not", "asking"},
        {"asking", "script's no ends", "holds not", "asking"},
        {"asking", "update asks", "no", "asking"},
        {"asking", "update installs", "no", "asking"},
        {"asking", "update installs no", "no", "asking"},
        {"asking", "update restarts", "no", "asking"},
        {"asking", "update ends", "-", "asking"},

        {"measuring", "close", "askStop", "measuring"},
        {"measuring", "close protected", "minimise", "measuring"},
        {"measuring", "signal", std::string("stopAndKeep+dismiss | ") + kRunning, "endWaits"},
        {"measuring", "measure ends", "nothing", "idle"},
        {"measuring", "script ends", "nothing", "measuring"},
        {"measuring", "command", "yes", "asking"},
        {"measuring", "command ends", "nothing", "measuring"},
        {"measuring", "client work", "take", "measuring"},
        {"measuring", "script work", "take", "measuring"},
        {"measuring", "update", "yes", "updating"},
        {"measuring", "box", "shown", "measuring"},
        {"measuring", "exit", "askStop", "measuring"},
        {"measuring", "stop yes", "stop", "stoppingForClose"},
        {"measuring", "stop no", "nothing", "measuring"},
        {"measuring", "unsaved yes", "nothing", "measuring"},
        {"measuring", "unsaved no", "nothing", "measuring"},
        {"measuring", "kept all", "no", "measuring"},
        {"measuring", "kept not all", "no", "measuring"},
        {"measuring", "window stays", "-", "measuring"},
        {"measuring", "measure starts", "-", "measuring"},
        {"measuring", "due", "nothing", "measuring"},
        {"measuring", "script's no", "holds not", "measuring"},
        {"measuring", "script's no ends", "holds not", "measuring"},
        {"measuring", "update asks", "no", "measuring"},
        {"measuring", "update installs", "no", "measuring"},
        {"measuring", "update installs no", "no", "measuring"},
        {"measuring", "update restarts", "no", "measuring"},
        {"measuring", "update ends", "-", "measuring"},

        {"scripting", "close", "askStop", "scripting"},
        {"scripting", "close protected", "minimise", "scripting"},
        {"scripting", "signal", std::string("stopAndKeep+dismiss | ") + kScript, "endWaits"},
        {"scripting", "measure ends", "nothing", "scripting"},
        {"scripting", "script ends", "nothing", "idle"},
        {"scripting", "command", "yes", "asking"},
        {"scripting", "command ends", "nothing", "scripting"},
        {"scripting", "client work", "take", "scripting"},
        {"scripting", "script work", "take", "scripting"},
        {"scripting", "update", "yes", "updating"},
        {"scripting", "box", "shown", "scripting"},
        {"scripting", "exit", "askStop", "scripting"},
        {"scripting", "stop yes", "stop", "stoppingForClose"},
        {"scripting", "stop no", "nothing", "scripting"},
        {"scripting", "unsaved yes", "nothing", "scripting"},
        {"scripting", "unsaved no", "nothing", "scripting"},
        {"scripting", "kept all", "no", "scripting"},
        {"scripting", "kept not all", "no", "scripting"},
        {"scripting", "window stays", "-", "scripting"},
        {"scripting", "measure starts", "-", "measuring"},
        {"scripting", "due", "nothing", "scripting"},
        {"scripting", "script's no", "holds", "scripting"},
        {"scripting", "script's no ends", "holds not", "scripting"},
        {"scripting", "update asks", "no", "scripting"},
        {"scripting", "update installs", "no", "scripting"},
        {"scripting", "update installs no", "no", "scripting"},
        {"scripting", "update restarts", "no", "scripting"},
        {"scripting", "update ends", "-", "scripting"},

        // an update finishes before anything else may end or start
        {"updating", "close", "nothing", "updating"},
        {"updating", "close protected", "nothing", "updating"},
        {"updating", "signal", std::string("nothing+dismiss | ") + kUpdate, "endWaits"},
        {"updating", "measure ends", "nothing", "updating"},
        {"updating", "script ends", "nothing", "updating"},
        {"updating", "command", "yes", "updating"},
        {"updating", "command ends", "nothing", "updating"},
        {"updating", "client work", kUpdating, "updating"},
        {"updating", "script work", kUpdating, "updating"},
        {"updating", "update", "no", "updating"},
        {"updating", "box", "shown", "updating"},
        {"updating", "exit", "nothing", "updating"},
        // the close's answers too: a question that was open when the update
        // began closes nothing while it runs
        {"updating", "stop yes", "nothing", "updating"},
        {"updating", "stop no", "nothing", "updating"},
        {"updating", "unsaved yes", "nothing", "updating"},
        {"updating", "unsaved no", "nothing", "updating"},
        {"updating", "kept all", "no", "updating"},
        {"updating", "kept not all", "no", "updating"},
        {"updating", "window stays", "-", "updating"},
        {"updating", "measure starts", "-", "updating"},
        {"updating", "due", "nothing", "updating"},
        {"updating", "script's no", "holds not", "updating"},
        {"updating", "script's no ends", "holds not", "updating"},
        {"updating", "update asks", "yes", "updating"},
        {"updating", "update installs", "yes", "updating"},
        {"updating", "update installs no", "no", "updating"},
        {"updating", "update restarts", "yes", "updating"},
        {"updating", "update ends", "-", "asking"},

        {"stoppingForClose", "close", "stop", "stoppingForClose"},
        {"stoppingForClose", "close protected", "stop", "stoppingForClose"},
        {"stoppingForClose", "signal", std::string("stopAndKeep+dismiss | ") + kRunning, "endWaits"},
        {"stoppingForClose", "measure ends", "closeAgain", "idle"},
        {"stoppingForClose", "script ends", "nothing", "stoppingForClose"},
        {"stoppingForClose", "command", "yes", "stoppingForClose"},
        {"stoppingForClose", "command ends", "nothing", "stoppingForClose"},
        {"stoppingForClose", "client work", kClosing, "stoppingForClose"},
        {"stoppingForClose", "script work", kClosing, "stoppingForClose"},
        {"stoppingForClose", "update", "no", "stoppingForClose"},
        {"stoppingForClose", "box", "shown", "stoppingForClose"},
        {"stoppingForClose", "exit", "stop", "stoppingForClose"},
        {"stoppingForClose", "stop yes", "stop", "stoppingForClose"},
        {"stoppingForClose", "stop no", "nothing", "stoppingForClose"},
        {"stoppingForClose", "unsaved yes", "nothing", "stoppingForClose"},
        {"stoppingForClose", "unsaved no", "nothing", "stoppingForClose"},
        {"stoppingForClose", "kept all", "no", "stoppingForClose"},
        {"stoppingForClose", "kept not all", "no", "stoppingForClose"},
        {"stoppingForClose", "window stays", "-", "stoppingForClose"},
        {"stoppingForClose", "measure starts", "-", "stoppingForClose"},
        {"stoppingForClose", "due", "nothing", "stoppingForClose"},
        {"stoppingForClose", "script's no", "holds not", "stoppingForClose"},
        {"stoppingForClose", "script's no ends", "holds not", "stoppingForClose"},
        {"stoppingForClose", "update asks", "no", "stoppingForClose"},
        {"stoppingForClose", "update installs", "no", "stoppingForClose"},
        {"stoppingForClose", "update installs no", "no", "stoppingForClose"},
        {"stoppingForClose", "update restarts", "no", "stoppingForClose"},
        {"stoppingForClose", "update ends", "-", "stoppingForClose"},

        // an end nobody answers waits for the run it stopped
        {"endWaits", "close", "nothing", "endWaits"},
        {"endWaits", "close protected", "nothing", "endWaits"},
        {"endWaits", "signal", under + ": it waits for the running measurement to stop", "endWaits"},
        {"endWaits", "measure ends", "keepAndEnd+cut", "keeping"},
        {"endWaits", "script ends", "nothing", "endWaits"},
        {"endWaits", "command", "no", "endWaits"},
        {"endWaits", "command ends", "nothing", "endWaits"},
        {"endWaits", "client work", kEnding, "endWaits"},
        {"endWaits", "script work", kEnding, "endWaits"},
        {"endWaits", "update", "no", "endWaits"},
        {"endWaits", "box", "not shown", "endWaits"},
        {"endWaits", "exit", "nothing", "endWaits"},
        {"endWaits", "stop yes", "nothing", "endWaits"},
        {"endWaits", "stop no", "nothing", "endWaits"},
        {"endWaits", "unsaved yes", "nothing", "endWaits"},
        {"endWaits", "unsaved no", "nothing", "endWaits"},
        {"endWaits", "kept all", "no", "endWaits"},
        {"endWaits", "kept not all", "no", "endWaits"},
        {"endWaits", "window stays", "-", "endWaits"},
        {"endWaits", "measure starts", "-", "endWaits"},
        {"endWaits", "due", "nothing", "endWaits"},
        {"endWaits", "script's no", "holds not", "endWaits"},
        {"endWaits", "script's no ends", "holds not", "endWaits"},
        {"endWaits", "update asks", "no", "endWaits"},
        {"endWaits", "update installs", "no", "endWaits"},
        {"endWaits", "update installs no", "no", "endWaits"},
        {"endWaits", "update restarts", "no", "endWaits"},
        {"endWaits", "update ends", "-", "endWaits"},

        // an end that waits for the update: its steps go on no further, its end
        // and its command's serve the end
        {"endWaits for the update", "close", "nothing", "endWaits"},
        {"endWaits for the update", "close protected", "nothing", "endWaits"},
        {"endWaits for the update", "exit", "nothing", "endWaits"},
        {"endWaits for the update", "stop yes", "nothing", "endWaits"},
        {"endWaits for the update", "stop no", "nothing", "endWaits"},
        {"endWaits for the update", "unsaved yes", "nothing", "endWaits"},
        {"endWaits for the update", "unsaved no", "nothing", "endWaits"},
        {"endWaits for the update", "signal", under + ": it waits for the update", "endWaits"},
        {"endWaits for the update", "kept all", "no", "endWaits"},
        {"endWaits for the update", "kept not all", "no", "endWaits"},
        {"endWaits for the update", "window stays", "-", "endWaits"},
        {"endWaits for the update", "measure starts", "-", "endWaits"},
        {"endWaits for the update", "measure ends", "nothing", "endWaits"},
        {"endWaits for the update", "script ends", "nothing", "endWaits"},
        {"endWaits for the update", "command", "no", "endWaits"},
        {"endWaits for the update", "command ends", "then nothing", "endWaits"},
        {"endWaits for the update", "due", "nothing", "endWaits"},
        {"endWaits for the update", "client work", kEnding, "endWaits"},
        {"endWaits for the update", "script work", kEnding, "endWaits"},
        {"endWaits for the update", "script's no", "holds not", "endWaits"},
        {"endWaits for the update", "script's no ends", "holds not", "endWaits"},
        {"endWaits for the update", "update", "no", "endWaits"},
        {"endWaits for the update", "update asks", "no", "endWaits"},
        {"endWaits for the update", "update installs", "no", "endWaits"},
        {"endWaits for the update", "update installs no", "no", "endWaits"},
        {"endWaits for the update", "update restarts", "no", "endWaits"},
        {"endWaits for the update", "update ends", "-", "endWaits"},
        {"endWaits for the update", "box", "not shown", "endWaits"},

        // an end that waits for a window command, also for the close's own
        // question: its answer closes nothing, the command's end serves the end
        {"endWaits for a command", "close", "nothing", "endWaits"},
        {"endWaits for a command", "close protected", "nothing", "endWaits"},
        {"endWaits for a command", "exit", "nothing", "endWaits"},
        {"endWaits for a command", "stop yes", "nothing", "endWaits"},
        {"endWaits for a command", "stop no", "nothing", "endWaits"},
        {"endWaits for a command", "unsaved yes", "nothing", "endWaits"},
        {"endWaits for a command", "unsaved no", "nothing", "endWaits"},
        {"endWaits for a command", "signal", under + ": it waits for the window's command to end", "endWaits"},
        {"endWaits for a command", "kept all", "no", "endWaits"},
        {"endWaits for a command", "kept not all", "no", "endWaits"},
        {"endWaits for a command", "window stays", "-", "endWaits"},
        {"endWaits for a command", "measure starts", "-", "endWaits"},
        {"endWaits for a command", "measure ends", "nothing", "endWaits"},
        {"endWaits for a command", "script ends", "nothing", "endWaits"},
        {"endWaits for a command", "command", "no", "endWaits"},
        {"endWaits for a command", "command ends", "then keepAndEnd", "keeping"},
        {"endWaits for a command", "due", "nothing", "endWaits"},
        {"endWaits for a command", "client work", kEnding, "endWaits"},
        {"endWaits for a command", "script work", kEnding, "endWaits"},
        {"endWaits for a command", "script's no", "holds not", "endWaits"},
        {"endWaits for a command", "script's no ends", "holds not", "endWaits"},
        {"endWaits for a command", "update", "no", "endWaits"},
        {"endWaits for a command", "update asks", "no", "endWaits"},
        {"endWaits for a command", "update installs", "no", "endWaits"},
        {"endWaits for a command", "update installs no", "no", "endWaits"},
        {"endWaits for a command", "update restarts", "no", "endWaits"},
        {"endWaits for a command", "update ends", "-", "endWaits"},
        {"endWaits for a command", "box", "not shown", "endWaits"},

        {"keeping", "close", "nothing", "keeping"},
        {"keeping", "close protected", "nothing", "keeping"},
        {"keeping", "signal", under, "keeping"},
        {"keeping", "measure ends", "nothing", "keeping"},
        {"keeping", "script ends", "nothing", "keeping"},
        {"keeping", "command", "no", "keeping"},
        {"keeping", "command ends", "nothing", "keeping"},
        {"keeping", "client work", kEnding, "keeping"},
        {"keeping", "script work", kEnding, "keeping"},
        {"keeping", "update", "no", "keeping"},
        {"keeping", "box", "not shown", "keeping"},
        {"keeping", "exit", "nothing", "keeping"},
        {"keeping", "stop yes", "nothing", "keeping"},
        {"keeping", "stop no", "nothing", "keeping"},
        {"keeping", "unsaved yes", "nothing", "keeping"},
        {"keeping", "unsaved no", "nothing", "keeping"},
        {"keeping", "kept all", "yes", "ending"},
        {"keeping", "kept not all", "no", "idle"},
        {"keeping", "window stays", "-", "keeping"},
        {"keeping", "measure starts", "-", "keeping"},
        {"keeping", "due", "nothing", "keeping"},
        {"keeping", "script's no", "holds not", "keeping"},
        {"keeping", "script's no ends", "holds not", "keeping"},
        {"keeping", "update asks", "no", "keeping"},
        {"keeping", "update installs", "no", "keeping"},
        {"keeping", "update installs no", "no", "keeping"},
        {"keeping", "update restarts", "no", "keeping"},
        {"keeping", "update ends", "-", "keeping"},

        // the end's own close goes through without a question
        {"ending", "close", "accept", "ended"},
        {"ending", "close protected", "accept", "ended"},
        {"ending", "signal", under, "ending"},
        {"ending", "measure ends", "nothing", "ending"},
        {"ending", "script ends", "nothing", "ending"},
        {"ending", "command", "no", "ending"},
        {"ending", "command ends", "nothing", "ending"},
        {"ending", "client work", kEnding, "ending"},
        {"ending", "script work", kEnding, "ending"},
        {"ending", "update", "no", "ending"},
        {"ending", "box", "not shown", "ending"},
        {"ending", "exit", "accept", "ended"},
        {"ending", "stop yes", "nothing", "ending"},
        {"ending", "stop no", "nothing", "ending"},
        {"ending", "unsaved yes", "nothing", "ending"},
        {"ending", "unsaved no", "nothing", "ending"},
        {"ending", "kept all", "no", "ending"},
        {"ending", "kept not all", "no", "ending"},
        {"ending", "window stays", "-", "idle"},
        {"ending", "measure starts", "-", "ending"},
        {"ending", "due", "nothing", "ending"},
        {"ending", "script's no", "holds not", "ending"},
        {"ending", "script's no ends", "holds not", "ending"},
        {"ending", "update asks", "no", "ending"},
        {"ending", "update installs", "no", "ending"},
        {"ending", "update installs no", "no", "ending"},
        {"ending", "update restarts", "no", "ending"},
        {"ending", "update ends", "-", "ending"},

        {"ended", "close", "accept", "ended"},
        {"ended", "close protected", "accept", "ended"},
        {"ended", "signal", under, "ended"},
        {"ended", "measure ends", "nothing", "ended"},
        {"ended", "script ends", "nothing", "ended"},
        {"ended", "command", "no", "ended"},
        {"ended", "command ends", "nothing", "ended"},
        {"ended", "client work", kEnding, "ended"},
        {"ended", "script work", kEnding, "ended"},
        {"ended", "update", "no", "ended"},
        {"ended", "box", "not shown", "ended"},
        {"ended", "exit", "accept", "ended"},
        {"ended", "stop yes", "nothing", "ended"},
        {"ended", "stop no", "nothing", "ended"},
        {"ended", "unsaved yes", "nothing", "ended"},
        {"ended", "unsaved no", "nothing", "ended"},
        {"ended", "kept all", "no", "ended"},
        {"ended", "kept not all", "no", "ended"},
        {"ended", "window stays", "-", "ended"},
        {"ended", "measure starts", "-", "ended"},
        {"ended", "due", "nothing", "ended"},
        {"ended", "script's no", "holds not", "ended"},
        {"ended", "script's no ends", "holds not", "ended"},
        {"ended", "update asks", "no", "ended"},
        {"ended", "update installs", "no", "ended"},
        {"ended", "update installs no", "no", "ended"},
        {"ended", "update restarts", "no", "ended"},
        {"ended", "update ends", "-", "ended"},
    };
    // Counts how often each pair was run, under the same key that the trace shows. Looking up a
    // missing pair yields 0 and a pair entered twice yields 2, so comparing with 1 finds both.
    std::map<std::string, int> seen;
    for (const auto& c : cells) {
        SCOPED_TRACE(std::string(c.state) + " x " + c.event);
        // A new World for each cell, so that no open command, flag or waiting end carries over and
        // the order of the cells does not matter.
        World w;
        const Reach& reach = states().at(c.state);
        reach.reach(w);
        // An ASSERT, because the answer to an event says nothing if the starting state was missed.
        // It leaves the whole test, so the cells after it are not run and the count at the end is
        // not reached.
        ASSERT_EQ(w.life.state(), reach.state);
        // Runs the event, and does so once. The state is read in the next statement, since many
        // events change it and the cell names the state afterwards.
        EXPECT_EQ(events().at(c.event)(w), c.answer);
        // The expected name is wrapped in a std::string so that the characters are compared and
        // not the addresses of two literals.
        EXPECT_EQ(TWindowLife::stateName(w.life.state()), std::string(c.after));
        // Reached also when one of the two EXPECTs above failed, so a wrong cell is reported as
        // wrong and not as missing too.
        ++seen[std::string(c.state) + " x " + c.event];
    }
    // the table is whole: each state meets each event once
    for (const auto& [state, reach] : states())
        for (const auto& [event, happen] : events()) EXPECT_EQ(seen[state + " x " + event], 1) << state << " x " << event;
}

// The close question names what runs; a run that ended while it was open
// leaves nothing armed: a late Yes closes as a close does now, and a later
// run's end asks nothing.
TEST(WindowLife, ALateYesClosesAsACloseDoesNow) {
    // Takes one World through several closes in a row, because the point is what an earlier
    // question leaves behind. Each part relies on the one before it having been answered.
    World w;
    // Setting the flag is enough for a script: the life asks the probe at the close and needs no
    // call that a script has started.
    w.script = true;
    EXPECT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.stopQuestion(), "A script is running. Stop it and exit?");
    // The No is needed before the next close. While a stop question is open a further close is
    // answered with "nothing", as is checked a few lines down.
    w.life.stopAnswered(false);
    // The script flag is still on, so both run from here. The question is expected to name the
    // measurement and not the script.
    w.camera = true;
    w.life.measureStarted();
    EXPECT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.stopQuestion(), "A measurement is running. Stop it and exit?");
    // a second close while the question is open is answered by it
    EXPECT_EQ(w.life.close(false).what, TDo::nothing);
    // the run ends under the open question (its span)
    ASSERT_TRUE(w.life.commandBegins());
    // Both flags go off, so nothing is left to stop when the Yes arrives. If the script stayed on,
    // the late Yes would still have a run to stop.
    w.camera = w.script = false;
    // No Yes has been given yet, so the end of the run closes nothing by itself. The question is
    // still open and its answer decides.
    EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
    // False means that nothing waited for this command's end, so the caller has no due() to serve.
    EXPECT_FALSE(w.life.commandEnds());
    // With nothing running the Yes is not turned into a stop; it goes on to the next step of a
    // close, the question about unsaved work.
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::askUnsaved);
    EXPECT_EQ(w.life.unsavedAnswered(false).what, TDo::nothing);
    EXPECT_EQ(w.life.state(), TState::idle);
    // nothing waits: another run's end asks nothing
    w.camera = true;
    // Starts and ends a run that no close asked about. Had the late Yes left a close waiting, the
    // end below would give "closeAgain" and the window would close unasked.
    w.life.measureStarted();
    w.camera = false;
    EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
    // while the run still runs, Yes stops it and the close follows its end
    w.camera = true;
    w.life.measureStarted();
    ASSERT_EQ(w.life.close(false).what, TDo::askStop);
    // This time the run is still going when the Yes comes, so the answer is "stop" and the close
    // waits for the measurement's end.
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::stop);
    w.camera = false;
    // The answer tells the window to close once more; it is not the permission to do so. The close
    // that follows still asks about unsaved work, and its Yes is what gives "accept".
    EXPECT_EQ(w.life.measureEnded().what, TDo::closeAgain);
    EXPECT_EQ(w.life.close(false).what, TDo::askUnsaved);
    EXPECT_EQ(w.life.unsavedAnswered(true).what, TDo::accept);
}

// A close that waits for a stop and a run that starts while the unsaved
// work is asked about: neither stops a run unasked.
TEST(WindowLife, ACloseStopsNoRunItDidNotAskAbout) {
    // Two cases in one World: a run that starts under the question about unsaved work, and a
    // signal that comes under the question about stopping.
    World w;
    ASSERT_EQ(w.life.close(false).what, TDo::askUnsaved);
    // Just the camera's flag is set, and the life is not yet told of the run. The Yes must already
    // find it by asking the probe.
    w.camera = true;
    // The person agreed to lose unsaved work and was not asked about a run, so the answer is
    // "nothing" and not "accept". A new close has to ask the stop question first.
    EXPECT_EQ(w.life.unsavedAnswered(true).what, TDo::nothing);
    // Yes to a question an end nobody answers overtook
    w.life.measureStarted();
    ASSERT_EQ(w.life.close(false).what, TDo::askStop);
    // The signal overtakes the open question and orders the stop itself, with the recorded work to
    // be kept.
    EXPECT_EQ(w.life.signal().what, TDo::stopAndKeep);
    // A Yes that arrives now must not turn the signal's end into an ordinary close, so it is
    // answered with "nothing" and the state stays endWaits instead of stoppingForClose.
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::nothing);
    EXPECT_EQ(w.life.state(), TState::endWaits);
}

// Two signals during a run, however close: one end, served once at the
// run's end, also where the camera has stopped and its end is not told yet.
TEST(WindowLife, ASecondSignalChangesNothing) {
    // The two passes differ in whether the camera is already idle when the signal comes. All
    // expectations are the same for both.
    for (const bool cameraStoppedFirst : {false, true}) {
        SCOPED_TRACE(cameraStoppedFirst);
        World w;
        w.camera = true;
        w.life.measureStarted();
        // The camera is idle but measureEnded has not been called. The life must still count the
        // measurement as running; going by the probe alone it would answer "keepAndEnd" at once,
        // before the run's end was told.
        if (cameraStoppedFirst) w.camera = false;
        const TWindowLife::TDecision first = w.life.signal();
        EXPECT_EQ(first.what, TDo::stopAndKeep);
        EXPECT_EQ(first.say, kRunning);
        const TWindowLife::TDecision second = w.life.signal();
        EXPECT_EQ(second.what, TDo::nothing);
        // The first signal already had the questions dismissed, so the second one does not ask for
        // it again.
        EXPECT_FALSE(second.dismiss);
        EXPECT_EQ(second.say, std::string(kUnderWay) + ": it waits for the running measurement to stop");
        // The end of a run in general does not serve this end. In the second pass both probes
        // already say idle, and the life still waits for the measurement's own end.
        EXPECT_EQ(w.life.runEnded().what, TDo::nothing);
        w.camera = false;
        // "+cut" marks the kept experiment as one that the signal broke off. The state is keeping
        // from here, so the next signal gets the short text without a reason for waiting.
        EXPECT_EQ(text(w.life.measureEnded()), "keepAndEnd+cut");
        EXPECT_EQ(w.life.signal().say, kUnderWay);
        // A measurement's end told twice must not start the keeping a second time.
        EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
        EXPECT_TRUE(w.life.kept(true));
        EXPECT_EQ(w.life.close(false).what, TDo::accept);
        // Tells an end by signal from an ordinary close after the window has gone through ended.
        // The next test checks that it is false again when the window stayed.
        EXPECT_TRUE(w.life.endedBySignal());
    }
}

// An end whose work cannot be kept: the program runs on, a close asks
// again, the next signal is served again; one whose window stays likewise.
TEST(WindowLife, AnEndThatCannotKeepTheWorkLeavesTheProgramAsItWas) {
    // Follows two ends that fail at different points: the first because the work could not be
    // kept, the second because the window stayed open after the work was kept.
    World w;
    ASSERT_EQ(w.life.signal().what, TDo::keepAndEnd);
    // False means that the window must not close. The life goes from keeping back to idle, so
    // closes and commands are served again.
    EXPECT_FALSE(w.life.kept(false));
    EXPECT_EQ(w.life.state(), TState::idle);
    EXPECT_EQ(w.life.close(false).what, TDo::askUnsaved);
    // The No finishes the close just asked about, so the next signal again starts from an idle
    // window without an open question.
    w.life.unsavedAnswered(false);
    ASSERT_EQ(w.life.signal().what, TDo::keepAndEnd);
    // Needed before windowStayed: the table shows that call has an effect in ending, which is
    // reached only when all was kept.
    ASSERT_TRUE(w.life.kept(true));
    w.life.windowStayed();
    EXPECT_EQ(w.life.state(), TState::idle);
    // The signal's end was called off, so a later ordinary close must not count as one made by a
    // signal.
    EXPECT_FALSE(w.life.endedBySignal());
    EXPECT_EQ(w.life.signal().what, TDo::keepAndEnd);
}

// A signal during an update is answered at once and served once the update
// is over: a check that found something asks nothing, an installation done
// restarts nothing.
TEST(WindowLife, AnEndDuringAnUpdateIsServedAfterIt) {
    // The first pass has the signal come while the update still checks, the second after the
    // person agreed to the installation. In both the update's next step is refused and the end is
    // served afterwards.
    for (const bool duringInstall : {false, true}) {
        SCOPED_TRACE(duringInstall);
        World w;
        // The command is opened before the update, and both have to be closed again before the end
        // is served.
        ASSERT_TRUE(w.life.commandBegins());
        ASSERT_TRUE(w.life.updateBegins());
        if (duringInstall) {
            // The steps come in the update's order: whether it may ask, then whether it may
            // install, with the person's answer as the argument.
            ASSERT_TRUE(w.life.updateMayAsk());
            ASSERT_TRUE(w.life.updateMayInstall(true));
        }
        EXPECT_EQ(w.life.signal().say, kUpdate);
        EXPECT_EQ(w.life.signal().say, std::string(kUnderWay) + ": it waits for the update");
        // Checks the step that would come next: after an installation that is the restart, after a
        // check it is the question. A restart here would bring the program back up although it was
        // told to end.
        if (duringInstall)
            EXPECT_FALSE(w.life.updateMayRestart());
        else
            EXPECT_FALSE(w.life.updateMayAsk());
        // After this the command around the update is still open, so due() gives "nothing" and the
        // end keeps waiting.
        w.life.updateEnds();
        EXPECT_EQ(w.life.due().what, TDo::nothing);
        // True tells the caller that something waited for this end. The call does not serve it
        // itself; the caller must ask due() for that, which gives "keepAndEnd" without "+cut",
        // since no measurement was stopped.
        ASSERT_TRUE(w.life.commandEnds());
        EXPECT_EQ(text(w.life.due()), "keepAndEnd");
    }
    // without an end: each step goes on, and No installs nothing
    World w;
    ASSERT_TRUE(w.life.commandBegins());
    ASSERT_TRUE(w.life.updateBegins());
    EXPECT_TRUE(w.life.updateMayAsk());
    // The argument is the person's answer. The step is refused because of the No, although no end
    // is under way.
    EXPECT_FALSE(w.life.updateMayInstall(false));
    // Ends the update but leaves its command open on purpose, so the next commandBegins nests
    // inside it and two ends are needed further down.
    w.life.updateEnds();
    // The && keeps the calls in order, as updateMayAsk gives yes only while an update runs. It
    // also shows that a second update can begin after the first one was declined.
    ASSERT_TRUE(w.life.commandBegins() && w.life.updateBegins() && w.life.updateMayAsk());
    EXPECT_TRUE(w.life.updateMayInstall(true));
    EXPECT_TRUE(w.life.updateMayRestart());
    w.life.updateEnds();
    // Closes the inner of the two commands. The state would still be asking here; idle is reached
    // with the second commandEnds.
    w.life.commandEnds();
    EXPECT_FALSE(w.life.commandEnds());
    EXPECT_EQ(w.life.state(), TState::idle);
}

// A script's work waits while a person is asked, on an event a script's
// thread can wait on; the double-arrow start's No holds while its run runs.
TEST(WindowLife, AScriptWaitsForTheAnswerAndTheScriptStartsNoGoesWithItsRun) {
    World w;
    // A wait of 0 asks for the event's state without blocking, so the test needs no second thread.
    // The event is signalled while no command is open.
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_SIGNALED);
    ASSERT_TRUE(w.life.commandBegins());
    // A second command inside the first, as when a command opens another one. The event must stay
    // off until both have ended.
    ASSERT_TRUE(w.life.commandBegins());
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_TIMEOUT);
    w.life.commandEnds();
    // One of the two commands is still open. Releasing a script here would let its work run while
    // a person is still being asked.
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_TIMEOUT);
    w.life.commandEnds();
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_SIGNALED);

    // Returns a function and not a bool, because the answer has to be asked later and can change:
    // the same object gives false, true and false in the lines below.
    const std::function<bool()> agreed = w.life.agreeForScript();
    EXPECT_FALSE(agreed()) << "no run yet";
    // Nothing is told to the life; the function finds the running script through the probe when it
    // is called.
    w.script = true;
    EXPECT_TRUE(agreed());
    // The script flag stays on, so the false that follows comes from this call. A No given for one
    // run must not pass to the next one, even if the probe still reports a script.
    w.life.scriptEnded();
    EXPECT_FALSE(agreed());
    const std::function<bool()> again = w.life.agreeForScript();
    // Asked for while the script flag is still on. It replaces the answer fetched just before, so
    // two starts cannot both hold a No, and it shows that a new answer works again after
    // scriptEnded.
    const std::function<bool()> later = w.life.agreeForScript();
    EXPECT_FALSE(again()) << "a new start withdraws the last one";
    EXPECT_TRUE(later());
}
