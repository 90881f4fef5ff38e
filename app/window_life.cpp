#include "app/window_life.h"

namespace verdilux {

namespace {

constexpr const char* kEndUnderWay = "an end is already under way";

}  // namespace

TWindowLife::TWindowLife(TWorld world) : m_world(std::move(world)) { m_unasked.set(); }

const char* TWindowLife::stateName(TState state) {
    switch (state) {
        case TState::idle: return "idle";
        case TState::asking: return "asking";
        case TState::measuring: return "measuring";
        case TState::scripting: return "scripting";
        case TState::updating: return "updating";
        case TState::stoppingForClose: return "stoppingForClose";
        case TState::endWaits: return "endWaits";
        case TState::keeping: return "keeping";
        case TState::ending: return "ending";
        case TState::ended: return "ended";
    }
    return "?";
}

TWindowLife::TState TWindowLife::state() const {
    switch (m_end) {
        case TEnd::ended: return TState::ended;
        case TEnd::ending: return TState::ending;
        case TEnd::keeping: return TState::keeping;
        case TEnd::signal:
        case TEnd::signalStop: return TState::endWaits;
        case TEnd::closeAfterStop: return TState::stoppingForClose;
        case TEnd::none: break;
    }
    if (m_update != TUpdate::none) return TState::updating;
    if (m_commands > 0) return TState::asking;
    if (measures()) return TState::measuring;
    if (scriptRuns()) return TState::scripting;
    return TState::idle;
}

bool TWindowLife::measures() const {
    return m_measureTold || (m_world.cameraMeasures && m_world.cameraMeasures());
}

bool TWindowLife::endUnderWay() const {
    return m_end != TEnd::none && m_end != TEnd::closeAfterStop;
}

// ---- the window's commands -------------------------------------------------------

bool TWindowLife::commandBegins() {
    if (endUnderWay()) return false;
    if (m_commands++ == 0) m_unasked.reset();
    return true;
}

bool TWindowLife::commandEnds() {
    if (m_commands == 0 || --m_commands > 0) return false;
    m_unasked.set();
    return m_end == TEnd::signal || m_end == TEnd::signalStop || m_end == TEnd::closeAfterStop;
}

// ---- the close ---------------------------------------------------------------------

TWindowLife::TDecision TWindowLife::close(bool protection) {
    switch (m_end) {
        case TEnd::ending:
            m_end = TEnd::ended;
            return {TDo::accept};
        case TEnd::ended:
            return {TDo::accept};
        case TEnd::keeping:
        case TEnd::signal:
        case TEnd::signalStop:
            // the end nobody answers closes the window itself
            return {};
        case TEnd::closeAfterStop:
            // the stop is under way: asked once more, it is asked again
            if (runs()) return {TDo::stop};
            // the run is over: this close goes on as a close does now
            m_end = TEnd::none;
            break;
        case TEnd::none:
            break;
    }
    // an update finishes before the program may end; a close question
    // that is open answers this close too
    if (m_update != TUpdate::none || m_asking != TClose::none) return {};
    if (protection && !m_exit) return {TDo::minimise};
    if (runs()) {
        m_asking = TClose::stop;
        return {TDo::askStop};
    }
    m_asking = TClose::unsaved;
    return {TDo::askUnsaved};
}

std::string TWindowLife::stopQuestion() const {
    return measures() ? "A measurement is running. Stop it and exit?" : "A script is running. Stop it and exit?";
}

TWindowLife::TDecision TWindowLife::stopAnswered(bool yes) {
    m_asking = TClose::none;
    // an end nobody answers came meanwhile: it closes the window itself
    if (!yes || endUnderWay()) return {};
    if (runs()) {
        m_end = TEnd::closeAfterStop;
        return {TDo::stop};
    }
    // the run ended while the question was open: nothing is left to stop,
    // so the close goes on as a close does now (refused while an update
    // runs, which finishes before the program may end)
    if (m_update != TUpdate::none) return {};
    m_asking = TClose::unsaved;
    return {TDo::askUnsaved};
}

TWindowLife::TDecision TWindowLife::unsavedAnswered(bool agreed) {
    m_asking = TClose::none;
    // a run that started meanwhile is not stopped unasked, an update that
    // began meanwhile finishes first, and an end nobody answers closes the
    // window itself
    if (!agreed || endUnderWay() || runs() || m_update != TUpdate::none) return {};
    return {TDo::accept};
}

// ---- the end nobody answers ----------------------------------------------------------

std::string TWindowLife::waitingFor() const {
    if (m_end != TEnd::signal && m_end != TEnd::signalStop) return {};
    if (m_update != TUpdate::none) return "the update";
    if (measures()) return "the running measurement to stop";
    if (scriptRuns()) return "the running script to stop";
    if (m_commands > 0) return "the window's command to end";
    return "its turn";
}

TWindowLife::TDecision TWindowLife::signal() {
    switch (m_end) {
        case TEnd::keeping:
        case TEnd::ending:
        case TEnd::ended:
            return {TDo::nothing, false, kEndUnderWay};
        case TEnd::signal:
        case TEnd::signalStop:
            return {TDo::nothing, false, std::string(kEndUnderWay) + ": it waits for " + waitingFor()};
        case TEnd::none:
        case TEnd::closeAfterStop:
            break;
    }
    // nobody is there: every question and box that is open is closed
    if (m_update != TUpdate::none) {
        m_end = TEnd::signal;
        return {TDo::nothing, true,
                "an update is running: the end waits for the update, then the unsaved work is kept and the program "
                "ends"};
    }
    if (measures()) {
        m_end = TEnd::signalStop;
        return {TDo::stopAndKeep, true,
                "a measurement is running: it is stopped, and what it recorded is kept before the program ends"};
    }
    if (scriptRuns()) {
        m_end = TEnd::signalStop;
        return {TDo::stopAndKeep, true,
                "a script is running: it is stopped, and the unsaved work is kept before the program ends"};
    }
    if (m_commands > 0) {
        m_end = TEnd::signal;
        return {TDo::nothing, true,
                "a question is open in the window: it is closed, and the unsaved work is kept before the program ends"};
    }
    m_end = TEnd::keeping;
    return {TDo::keepAndEnd, true, ""};
}

bool TWindowLife::kept(bool all) {
    if (m_end != TEnd::keeping) return false;
    // what could not be kept stays: the program runs on, and the next end
    // tries again
    m_end = all ? TEnd::ending : TEnd::none;
    return all;
}

void TWindowLife::windowStayed() {
    if (m_end == TEnd::ending) m_end = TEnd::none;
}

// ---- runs --------------------------------------------------------------------------

TWindowLife::TDecision TWindowLife::measureEnded() {
    m_measureTold = false;
    return due();
}

TWindowLife::TDecision TWindowLife::runEnded() { return due(); }

TWindowLife::TDecision TWindowLife::due() {
    if (m_commands > 0 || m_update != TUpdate::none || runs()) return {};
    switch (m_end) {
        case TEnd::signal:
            m_end = TEnd::keeping;
            return {TDo::keepAndEnd};
        case TEnd::signalStop:
            // the run the end stopped is the experiment now
            m_end = TEnd::keeping;
            return {TDo::keepAndEnd, false, "", true};
        case TEnd::closeAfterStop:
            m_end = TEnd::none;
            return {TDo::closeAgain};
        default:
            return {};
    }
}

std::function<bool()> TWindowLife::agreeForScript() {
    scriptEnded();
    m_scriptAgreement = std::make_shared<std::atomic<bool>>(true);
    return [holds = m_scriptAgreement, runs = m_world.scriptRuns] { return holds->load() && runs && runs(); };
}

void TWindowLife::scriptEnded() {
    if (!m_scriptAgreement) return;
    *m_scriptAgreement = false;
    m_scriptAgreement.reset();
}

// ---- Setup > Update ----------------------------------------------------------------

bool TWindowLife::updateBegins() {
    // one update at a time, and none once the window waits to close
    if (m_end != TEnd::none || m_update != TUpdate::none) return false;
    m_update = TUpdate::checking;
    return true;
}

bool TWindowLife::updateMayAsk() {
    if (m_update == TUpdate::none || endUnderWay()) return false;
    m_update = TUpdate::asking;
    return true;
}

bool TWindowLife::updateMayInstall(bool yes) {
    if (!yes || m_update == TUpdate::none || endUnderWay()) return false;
    m_update = TUpdate::installing;
    return true;
}

bool TWindowLife::updateMayRestart() { return m_update != TUpdate::none && !endUnderWay(); }

void TWindowLife::updateEnds() { m_update = TUpdate::none; }

// ---- work from elsewhere -------------------------------------------------------------

TWindowLife::TWorkAnswer TWindowLife::work(TSource source) const {
    switch (m_end) {
        case TEnd::none:
            break;
        case TEnd::closeAfterStop:
            return {TWorkAnswer::refuse, "Verdilux is Busy: the window closes once the running work has stopped"};
        default:
            return {TWorkAnswer::refuse, "Verdilux is ending"};
    }
    if (m_update != TUpdate::none) return {TWorkAnswer::refuse, "Verdilux is Busy: an update is running"};
    if (m_commands > 0) {
        // a script's work waits for the person's answer; a client hears why
        // it is refused and may ask again
        if (source == TSource::script) return {TWorkAnswer::wait, {}};
        return {TWorkAnswer::refuse, "Verdilux is Busy: a question is open in the window"};
    }
    return {};
}

}  // namespace verdilux
