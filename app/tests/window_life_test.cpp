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
    return "?";
}

// A decision as the table writes it: what, "+dismiss" where the questions
// that are open go first, "+cut" where the kept experiment is a cut run, and
// what is said after " | ".
std::string text(const TWindowLife::TDecision& d) {
    std::string out = doName(d.what);
    if (d.dismiss) out += "+dismiss";
    if (d.cut) out += "+cut";
    if (!d.say.empty()) out += " | " + d.say;
    return out;
}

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
    bool camera = false;
    bool script = false;
    TWindowLife life{{[this] { return camera; }, [this] { return script; }}};
};

// Each state as the window reaches it.
const std::map<std::string, std::function<void(World&)>>& states() {
    static const std::map<std::string, std::function<void(World&)>> all = {
        {"idle", [](World&) {}},
        {"asking", [](World& w) { w.life.commandBegins(); }},
        {"measuring",
         [](World& w) {
             w.camera = true;
             w.life.measureStarted();
         }},
        {"scripting", [](World& w) { w.script = true; }},
        {"updating",
         [](World& w) {
             w.life.commandBegins();
             w.life.updateBegins();
         }},
        {"stoppingForClose",
         [](World& w) {
             w.camera = true;
             w.life.measureStarted();
             w.life.close(false);
             w.life.stopAnswered(true);
         }},
        {"endWaits",
         [](World& w) {
             w.camera = true;
             w.life.measureStarted();
             w.life.signal();
         }},
        {"keeping", [](World& w) { w.life.signal(); }},
        {"ending",
         [](World& w) {
             w.life.signal();
             w.life.kept(true);
         }},
        {"ended",
         [](World& w) {
             w.life.signal();
             w.life.kept(true);
             w.life.close(false);
         }},
    };
    return all;
}

// Each event as it comes; its answer as text.
const std::map<std::string, std::function<std::string(World&)>>& events() {
    static const std::map<std::string, std::function<std::string(World&)>> all = {
        {"close", [](World& w) { return text(w.life.close(false)); }},
        {"close protected", [](World& w) { return text(w.life.close(true)); }},
        {"signal", [](World& w) { return text(w.life.signal()); }},
        {"measure ends",
         [](World& w) {
             // the camera says it is idle before its end is told
             w.camera = false;
             return text(w.life.measureEnded());
         }},
        {"script ends",
         [](World& w) {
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
        {"update", [](World& w) { return std::string(w.life.updateBegins() ? "yes" : "no"); }},
        // a box would open (a script's error, the window's own): shown, or
        // not shown while an end nobody answers is under way
        {"box", [](World& w) { return std::string(w.life.nobodyAnswers() ? "not shown" : "shown"); }},
    };
    return all;
}

constexpr const char* kRunning = "a measurement is running: it is stopped, and what it recorded is kept before the "
                                 "program ends";
constexpr const char* kScript = "a script is running: it is stopped, and the unsaved work is kept before the "
                                "program ends";
constexpr const char* kQuestion = "a question is open in the window: it is closed, and the unsaved work is kept "
                                  "before the program ends";
constexpr const char* kUpdate = "an update is running: the end waits for the update, then the unsaved work is kept "
                                "and the program ends";
constexpr const char* kUnderWay = "an end is already under way";
constexpr const char* kAsked = "refuse | Verdilux is Busy: a question is open in the window";
constexpr const char* kUpdating = "refuse | Verdilux is Busy: an update is running";
constexpr const char* kClosing = "refuse | Verdilux is Busy: the window closes once the running work has stopped";
constexpr const char* kEnding = "refuse | Verdilux is ending";

}  // namespace

// Every state against every event: what the window is told to do, and the
// state it is in afterwards.
TEST(WindowLife, EveryStateAgainstEveryEvent) {
    const std::string under = std::string("nothing | ") + kUnderWay;
    const struct {
        const char* state;
        const char* event;
        std::string answer;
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
    };
    std::map<std::string, int> seen;
    for (const auto& c : cells) {
        SCOPED_TRACE(std::string(c.state) + " x " + c.event);
        World w;
        states().at(c.state)(w);
        ASSERT_EQ(TWindowLife::stateName(w.life.state()), std::string(c.state));
        EXPECT_EQ(events().at(c.event)(w), c.answer);
        EXPECT_EQ(TWindowLife::stateName(w.life.state()), std::string(c.after));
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
    World w;
    w.script = true;
    EXPECT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.stopQuestion(), "A script is running. Stop it and exit?");
    w.life.stopAnswered(false);
    w.camera = true;
    w.life.measureStarted();
    EXPECT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.stopQuestion(), "A measurement is running. Stop it and exit?");
    // a second close while the question is open is answered by it
    EXPECT_EQ(w.life.close(false).what, TDo::nothing);
    // the run ends under the open question (its span)
    ASSERT_TRUE(w.life.commandBegins());
    w.camera = w.script = false;
    EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
    EXPECT_FALSE(w.life.commandEnds());
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::askUnsaved);
    EXPECT_EQ(w.life.unsavedAnswered(false).what, TDo::nothing);
    EXPECT_EQ(w.life.state(), TState::idle);
    // nothing waits: another run's end asks nothing
    w.camera = true;
    w.life.measureStarted();
    w.camera = false;
    EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
    // while the run still runs, Yes stops it and the close follows its end
    w.camera = true;
    w.life.measureStarted();
    ASSERT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::stop);
    w.camera = false;
    EXPECT_EQ(w.life.measureEnded().what, TDo::closeAgain);
    EXPECT_EQ(w.life.close(false).what, TDo::askUnsaved);
    EXPECT_EQ(w.life.unsavedAnswered(true).what, TDo::accept);
}

// A close that waits for a stop and a run that starts while the unsaved
// work is asked about: neither stops a run unasked.
TEST(WindowLife, ACloseStopsNoRunItDidNotAskAbout) {
    World w;
    ASSERT_EQ(w.life.close(false).what, TDo::askUnsaved);
    w.camera = true;
    EXPECT_EQ(w.life.unsavedAnswered(true).what, TDo::nothing);
    // Yes to a question an end nobody answers overtook
    w.life.measureStarted();
    ASSERT_EQ(w.life.close(false).what, TDo::askStop);
    EXPECT_EQ(w.life.signal().what, TDo::stopAndKeep);
    EXPECT_EQ(w.life.stopAnswered(true).what, TDo::nothing);
    EXPECT_EQ(w.life.state(), TState::endWaits);
}

// Two signals during a run, however close: one end, served once at the
// run's end, also where the camera has stopped and its end is not told yet.
TEST(WindowLife, ASecondSignalChangesNothing) {
    for (const bool cameraStoppedFirst : {false, true}) {
        SCOPED_TRACE(cameraStoppedFirst);
        World w;
        w.camera = true;
        w.life.measureStarted();
        if (cameraStoppedFirst) w.camera = false;
        const TWindowLife::TDecision first = w.life.signal();
        EXPECT_EQ(first.what, TDo::stopAndKeep);
        EXPECT_EQ(first.say, kRunning);
        const TWindowLife::TDecision second = w.life.signal();
        EXPECT_EQ(second.what, TDo::nothing);
        EXPECT_FALSE(second.dismiss);
        EXPECT_EQ(second.say, std::string(kUnderWay) + ": it waits for the running measurement to stop");
        EXPECT_EQ(w.life.runEnded().what, TDo::nothing);
        w.camera = false;
        EXPECT_EQ(text(w.life.measureEnded()), "keepAndEnd+cut");
        EXPECT_EQ(w.life.signal().say, kUnderWay);
        EXPECT_EQ(w.life.measureEnded().what, TDo::nothing);
        EXPECT_TRUE(w.life.kept(true));
        EXPECT_EQ(w.life.close(false).what, TDo::accept);
        EXPECT_TRUE(w.life.endedBySignal());
    }
}

// An end whose work cannot be kept: the program runs on, a close asks
// again, the next signal is served again; one whose window stays likewise.
TEST(WindowLife, AnEndThatCannotKeepTheWorkLeavesTheProgramAsItWas) {
    World w;
    ASSERT_EQ(w.life.signal().what, TDo::keepAndEnd);
    EXPECT_FALSE(w.life.kept(false));
    EXPECT_EQ(w.life.state(), TState::idle);
    EXPECT_EQ(w.life.close(false).what, TDo::askUnsaved);
    w.life.unsavedAnswered(false);
    ASSERT_EQ(w.life.signal().what, TDo::keepAndEnd);
    ASSERT_TRUE(w.life.kept(true));
    w.life.windowStayed();
    EXPECT_EQ(w.life.state(), TState::idle);
    EXPECT_FALSE(w.life.endedBySignal());
    EXPECT_EQ(w.life.signal().what, TDo::keepAndEnd);
}

// A signal during an update is answered at once and served once the update
// is over: a check that found something asks nothing, an installation done
// restarts nothing.
TEST(WindowLife, AnEndDuringAnUpdateIsServedAfterIt) {
    for (const bool duringInstall : {false, true}) {
        SCOPED_TRACE(duringInstall);
        World w;
        ASSERT_TRUE(w.life.commandBegins());
        ASSERT_TRUE(w.life.updateBegins());
        if (duringInstall) {
            ASSERT_TRUE(w.life.updateMayAsk());
            ASSERT_TRUE(w.life.updateMayInstall(true));
        }
        EXPECT_EQ(w.life.signal().say, kUpdate);
        EXPECT_EQ(w.life.signal().say, std::string(kUnderWay) + ": it waits for the update");
        if (duringInstall)
            EXPECT_FALSE(w.life.updateMayRestart());
        else
            EXPECT_FALSE(w.life.updateMayAsk());
        w.life.updateEnds();
        EXPECT_EQ(w.life.due().what, TDo::nothing);
        ASSERT_TRUE(w.life.commandEnds());
        EXPECT_EQ(text(w.life.due()), "keepAndEnd");
    }
    // without an end: each step goes on, and No installs nothing
    World w;
    ASSERT_TRUE(w.life.commandBegins());
    ASSERT_TRUE(w.life.updateBegins());
    EXPECT_TRUE(w.life.updateMayAsk());
    EXPECT_FALSE(w.life.updateMayInstall(false));
    w.life.updateEnds();
    ASSERT_TRUE(w.life.commandBegins() && w.life.updateBegins() && w.life.updateMayAsk());
    EXPECT_TRUE(w.life.updateMayInstall(true));
    EXPECT_TRUE(w.life.updateMayRestart());
    w.life.updateEnds();
    w.life.commandEnds();
    EXPECT_FALSE(w.life.commandEnds());
    EXPECT_EQ(w.life.state(), TState::idle);
}

// A script's work waits while a person is asked, on an event a script's
// thread can wait on; the double-arrow start's No holds while its run runs.
TEST(WindowLife, AScriptWaitsForTheAnswerAndTheScriptStartsNoGoesWithItsRun) {
    World w;
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_SIGNALED);
    ASSERT_TRUE(w.life.commandBegins());
    ASSERT_TRUE(w.life.commandBegins());
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_TIMEOUT);
    w.life.commandEnds();
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_TIMEOUT);
    w.life.commandEnds();
    EXPECT_EQ(w.life.unasked().wait(0), ko::WAIT_SIGNALED);

    const std::function<bool()> agreed = w.life.agreeForScript();
    EXPECT_FALSE(agreed()) << "no run yet";
    w.script = true;
    EXPECT_TRUE(agreed());
    w.life.scriptEnded();
    EXPECT_FALSE(agreed());
    const std::function<bool()> again = w.life.agreeForScript();
    const std::function<bool()> later = w.life.agreeForScript();
    EXPECT_FALSE(again()) << "a new start withdraws the last one";
    EXPECT_TRUE(later());
}
