#include "app/main_window.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/analysis/analyse_results.h"
#include "app/console.h"
#include "base/exception.h"
#include "base/file_failure.h"
#include "base/platform.h"
#include "base/text.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "devices/other/equipment.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "experiment/recovery.h"
#include "processing/numeric_export.h"
#include "protocol/protocol_manager.h"
#include "scripting/script_manager.h"
#include "update/update.h"

namespace verdilux {

namespace {

// The analysis shows a picture's histogram in this many bins.
constexpr int32_t kHistogramBins = 512;

// Camera states as the camera reports them.
constexpr int8_t kMeasuring = 2;

// The person's agreement to lose the experiment (TExperiment::agreeToDrop)
// for as long as a start from the window runs.
class TDropAgreed {
public:
    explicit TDropAgreed(bool agreed) {
        if (agreed) GetExperiment()->agreeToDrop([] { return true; });
    }
    ~TDropAgreed() { GetExperiment()->agreeToDrop(nullptr); }
    TDropAgreed(const TDropAgreed&) = delete;
    TDropAgreed& operator=(const TDropAgreed&) = delete;
};

// The measurement script of the settings; false when it did not start.
bool startMeasurementScript() {
    // a Stop ended the PLC's waits of the last run; this run may wait again
    if (TVerdilux* camera = GetVerdilux("verdilux"))
        if (plc::TPlcDevice* plc = camera->getPlc(); plc && plc->isConnected()) plc->resetTerminate();
    const int index = GetConfig()->options.multiple.value;
    TScriptManager* scripts = GetScriptManager();
    return scripts->run(scripts->getMultipleList()->getCode(index));
}

}  // namespace

TVisibleFlags TResultPages::chartParams() {
    if (pageChartParams) return pageChartParams();
    return TVisibleFlags(size_t(std::max(0, GetExpData()->Areas.count())), true);
}

std::vector<int32_t> TResultPages::shownPictures() {
    if (pageShownPictures) return pageShownPictures();
    std::vector<int32_t> pictures;
    for (int32_t k = 0; k < GetExpData()->Pictures.count(); ++k) pictures.push_back(k);
    return pictures;
}

ko::THistogram TResultPages::histogram() {
    ko::THistogram histogram;
    if (pageHistogram && pageHistogram(histogram)) return histogram;
    TExpData& doc = *GetExpData();
    ko::TFloatMatrix matrix;
    if (doc.Pictures.count() > 0 && doc.Pictures.getMatrix(0, matrix)) {
        const ko::TIntMatrix* labels = doc.Areas.getLabelMap();
        if (labels && labels->width() == matrix.width() && labels->height() == matrix.height())
            histogram.compute(matrix, *labels, kHistogramBins);
        else
            histogram.compute(matrix, kHistogramBins);
    }
    return histogram;
}

bool TResultPages::getFrameMatrix(ko::TFloatMatrix& out) {
    if (pageFrameMatrix) return pageFrameMatrix(out);
    TExpData& doc = *GetExpData();
    return doc.Pictures.count() > 0 && doc.Pictures.getMatrix(0, out);
}

std::unique_ptr<msgbus::TTable> TResultPages::numericTable(const std::string& name) {
    if (results) return results->analyseNumericTables(name);
    return std::make_unique<msgbus::TTable>();
}

TMainCommands::TMainCommands(TMainFrame& view, TResultPages& pages, TRemoteResult remote)
    : view(view),
      pages(pages),
      remote(std::move(remote)),
      m_life({[] {
                  TVerdilux* camera = GetVerdilux("verdilux");
                  return camera && camera->getState() == kMeasuring;
              },
              [] { return GetScriptManager()->isRunning(); }}) {}

bool TMainCommands::closeProtection() { return TRegIniFile().ReadBool("Startup", "CloseProtoction", false); }

std::unique_ptr<msgbus::TTable> TMainCommands::getResultTable(const std::string& name) {
    if (name == "Numeric" || name == "Numeric Avg") return pages.numericTable(name);
    return std::make_unique<msgbus::TTable>();
}

void TMainCommands::setPage(int index, int sourcePage) {
    if (index == view.activePage() && index != pgLive) return;
    if (pageChanging()) {
        view.selectPage(index);
        pageChange();
    }
    if (index != pgLive) return;
    const int count = view.liveSourceCount();
    if (sourcePage == -1) sourcePage = view.liveSourcePage();
    if (sourcePage >= 0 && sourcePage < count && sourcePage != view.liveSourcePage()) view.setLiveSourcePage(sourcePage);
}

bool TMainCommands::pageChanging() {
    const int active = view.activePage();
    if (active < 0) return true;
    return view.activateTab(active, false);
}

void TMainCommands::pageChange() {
    const int active = view.activePage();
    if (active >= 0) view.activateTab(active, true);
}

void TMainCommands::btRunClick() {
    setPage(pgProtocols);
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) {
        view.showDeviceError("Can not find the verdilux device");
        return;
    }
    const int result = camera->getMeasure().start(GetProtocols(), GetExpData());
    if (result == 0) return;
    if (remote.isActive && remote.isActive()) {
        if (remote.send) remote.send(0, -98, "verdilux: Protocol is wrong");
        return;
    }
    view.showDeviceError(camera->getErrorText());
}

void TMainCommands::runFromWindow() {
    if (!protocolCompiles()) return;
    const TDrop drop = askDropExperiment();
    // decided again after the question: an end nobody answers may have come
    if (drop == TDrop::keep || !m_life.mayGoOn()) return;
    const TDropAgreed agreed(drop == TDrop::drop);
    btRunClick();
}

bool TMainCommands::protocolCompiles() {
    TVerdilux* camera = GetVerdilux("verdilux");
    TProtocolManager* protocol = GetProtocols();
    // without a camera the start says so itself
    if (!camera || protocol->isCompiled()) return true;
    if (camera->compileProtocol(protocol)) return true;
    setPage(pgProtocols);
    std::string text = TVerdilux::PROTOCOL_WRONG;
    if (!protocol->compileFailure().empty()) text += ": " + protocol->compileFailure();
    m_log.error("btRunClick -> %s", text.c_str());
    view.showDeviceError(text);
    return false;
}

void TMainCommands::btStopClick() {
    TScriptManager* scripts = GetScriptManager();
    if (scripts->isRunning()) scripts->stop();
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return;
    if (camera->getState() == kMeasuring) camera->getMeasure().stop();
    if (plc::TPlcDevice* plc = camera->getPlc(); plc && plc->isConnected()) plc->terminate();
}

void TMainCommands::runScript() {
    // a client's start: told on the main thread, where the window may be
    // asking a person or ending meanwhile
    if (const std::string refused = workRefused(); !refused.empty()) {
        m_log.error("runScript -> %s", refused.c_str());
        return;
    }
    // nobody answers for this run's measurements
    GetExperiment()->agreeToDrop(nullptr);
    startMeasurementScript();
}

void TMainCommands::runScriptFromWindow() {
    const TDrop drop = askDropExperiment();
    if (drop == TDrop::keep || !m_life.mayGoOn()) return;
    // an earlier start's agreement goes with this start
    m_life.scriptEnded();
    if (drop != TDrop::drop) {
        GetExperiment()->agreeToDrop(nullptr);
        startMeasurementScript();
        return;
    }
    // the person's No holds for the first measurement of this run only,
    // while it runs (the script itself starts on a job of the pool): the
    // run's end withdraws it, whatever runs after it
    GetExperiment()->agreeToDrop(m_life.agreeForScript());
    if (startMeasurementScript()) return;
    m_life.scriptEnded();
    GetExperiment()->agreeToDrop(nullptr);
}

bool TMainCommands::commandBegins() { return m_life.commandBegins(); }

void TMainCommands::commandEnds() {
    // served from the event loop: the command's own stack (a close event,
    // a dialog's loop) is left first
    if (m_life.commandEnds()) view.later([this] { serve(m_life.due()); });
}

std::string TMainCommands::workRefused() const {
    const TWindowLife::TWorkAnswer answer = m_life.work(TWindowLife::TSource::client);
    return answer.what == TWindowLife::TWorkAnswer::take ? std::string() : answer.reason;
}

namespace {

// The span of a question the close asks itself (the close box is no
// window command).
class TAsking {
public:
    explicit TAsking(TMainCommands& commands) : m_commands(commands), m_begun(commands.commandBegins()) {}
    ~TAsking() {
        if (m_begun) m_commands.commandEnds();
    }
    TAsking(const TAsking&) = delete;
    TAsking& operator=(const TAsking&) = delete;

private:
    TMainCommands& m_commands;
    bool m_begun;
};

// The cause of a run's end that a signal cut, as the log's "MEASURING END"
// line says it ("signal SIGHUP"); 0 is a signal the caller did not name.
std::string endSignalName(int signal) {
    if (signal <= 0) return "a signal";
    const char* name = ::sigabbrev_np(signal);
    return name ? std::string("signal SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

bool TMainCommands::closeQuery() {
    using TDo = TWindowLife::TDo;
    TWindowLife::TDecision decision = m_life.close(closeProtection());
    for (;;) {
        switch (decision.what) {
            case TDo::accept:
                return true;
            case TDo::minimise:
                view.minimise();
                return false;
            case TDo::stop:
                btStopClick();
                return false;
            case TDo::askStop: {
                bool yes = false;
                {
                    const TAsking asking(*this);
                    yes = view.askYesNoCancel(m_life.stopQuestion()) == TMainFrame::anYes;
                }
                // taken for the state of now, not the one it was asked in
                decision = m_life.stopAnswered(yes);
                if (decision.what == TDo::stop) {
                    // the close goes on once the run has ended
                    m_log.user("Exit Verdilux -> the running %s is stopped",
                               m_life.measures() ? "measurement" : "script");
                    btStopClick();
                    return false;
                }
                continue;
            }
            case TDo::askUnsaved: {
                bool agreed = false;
                {
                    const TAsking asking(*this);
                    agreed = mayDropExperiment() && m_life.mayGoOn() && mayDropEditors();
                }
                decision = m_life.unsavedAnswered(agreed);
                continue;
            }
            default:
                return false;
        }
    }
}

void TMainCommands::measureEnded() { serve(m_life.measureEnded()); }

void TMainCommands::stopFor(const std::string& cause) {
    // the first cause stands: a later Stop stops nothing more
    if (m_stopCause.empty() && m_life.measures()) m_stopCause = cause;
    btStopClick();
}

std::string TMainCommands::stopCause() const {
    if (!m_stopCause.empty()) return m_stopCause;
    // a close answered Yes waits for the run it stopped
    if (m_life.state() == TWindowLife::TState::stoppingForClose) return "the window's close";
    return "";
}

void TMainCommands::runEnded() { serve(m_life.runEnded()); }

void TMainCommands::serve(const TWindowLife::TDecision& decision) {
    using TDo = TWindowLife::TDo;
    if (decision.dismiss)
        for (const std::string& text : view.dismissQuestions())
            say(ko::LOG_WARN, "nobody is there to answer \"" + text + "\": it is closed");
    if (!decision.say.empty()) say(ko::LOG_WARN, decision.say);
    switch (decision.what) {
        case TDo::stopAndKeep:
            // nobody is there to save the run: its end keeps what it
            // recorded, and the keeping follows that end
            GetExpData()->keepCutRun();
            stopFor(endSignalName(m_endSignal));
            break;
        case TDo::stop:
            btStopClick();
            break;
        case TDo::keepAndEnd:
            keepAndEnd(decision.cut);
            break;
        case TDo::closeAgain:
            view.closeWindow();
            break;
        default:
            break;
    }
}

bool TMainCommands::mayDropEditors() {
    try {
        return GetProtocols()->mayDropText() && GetScriptManager()->mayDropText();
    } catch (const std::exception& e) {
        // a save that failed keeps the window, as the experiment's does
        m_log.error("FormCloseQuery -> %s", e.what());
        view.showException(e.what());
        return false;
    }
}

TMainCommands::TDrop TMainCommands::askDropExperiment() {
    TExpData* doc = GetExpData();
    if (doc->isEmpty() || !doc->isModified()) return TDrop::go;
    switch (view.askYesNoCancel("Save change to experiment?")) {
        case TMainFrame::anYes:
            // a failed or cancelled save keeps the window and the data
            return saveTar() ? TDrop::go : TDrop::keep;
        case TMainFrame::anNo:
            return TDrop::drop;
        case TMainFrame::anCancel:
            return TDrop::keep;
    }
    return TDrop::keep;
}

void TMainCommands::exitClick() { exitBy(0); }

void TMainCommands::exitBy(int signal) {
    // the log says which signal ended the program (Exit's line, and the
    // signal after it); an end whose signal is not named says Exit's line
    if (signal > 0)
        m_log.user("Exit Verdilux -> %s", endSignalName(signal).c_str());
    else
        m_log.user("Exit Verdilux");
    m_life.exitAsked();
    view.closeWindow();
}

void TMainCommands::say(int level, const std::string& text) {
    // the terminal that sent the signal hears it as the console programs say
    // it (the file and the reason); the log keeps it whole
    std::fprintf(stderr, "%s: %s\n", ko::programBaseName().c_str(), consoleText(text).c_str());
    if (level == ko::LOG_ERROR)
        m_log.error("%s", text.c_str());
    else
        m_log.warn("%s", text.c_str());
}

bool TMainCommands::mayShowBox(const std::string& text) {
    if (!m_life.nobodyAnswers()) return true;
    say(ko::LOG_WARN, "nobody is there to answer \"" + ko::shownText(text) + "\": it is not shown");
    return false;
}

bool TMainCommands::endUnattended(int signal) {
    // the signal that began the end names it; one that comes while it is
    // under way is only said
    if (!m_life.nobodyAnswers()) m_endSignal = signal;
    serve(m_life.signal());
    return m_life.endedBySignal();
}

bool TMainCommands::keepAndEnd(bool cutRun) {
    TExpData* doc = GetExpData();
    const int32_t cutAt = cutRun && doc->isModified() ? doc->cutAtFrame() : -1;
    // a cut that was asked for and never came (a script that was not
    // measuring) holds for no later run
    doc->dropCutRun();
    if (cutAt >= 0 && doc->isEmpty())
        say(ko::LOG_WARN, "the running measurement was cut before its first frame: it recorded nothing to keep");
    const std::time_t now = std::time(nullptr);
    const std::string folder = getDocumentsDir();
    TExperiment* experiment = GetExperiment();
    TProtocolManager* protocols = GetProtocols();
    TScriptManager* scripts = GetScriptManager();
    const struct {
        const char* what;
        bool modified;
        std::string name;
        std::function<std::string()> keep;
    } works[] = {
        {"experiment", !experiment->isEmpty() && experiment->isModified(), experiment->getFileName(),
         [&] { return experiment->keepInRecovery(folder, now); }},
        {"protocol", protocols->isModified(), protocols->fileName,
         [&] { return writeRecoveryText(folder, protocols->fileName, "p", protocols->getSource(), now); }},
        {"script", scripts->isModified(), scripts->fileName,
         [&] { return writeRecoveryText(folder, scripts->fileName, "scm", scripts->text(), now); }},
    };
    bool kept = true;
    // the system's reasons, each once, for the window to say as well
    std::vector<std::string> reasons;
    for (const auto& work : works) {
        if (!work.modified) continue;
        const std::string name = work.name.empty() ? std::string("Untitled") : work.name;
        // the run the end cut is the experiment now
        const bool cut = cutAt >= 0 && std::string(work.what) == "experiment";
        try {
            const std::string path = work.keep();
            say(ko::LOG_WARN,
                          cut ? types::format("the running measurement was cut at frame %d: its frames and events up "
                                              "to there are kept in %s",
                                              int(cutAt), path.c_str())
                              : types::format("the unsaved %s %s is kept in %s", work.what, name.c_str(), path.c_str()));
        } catch (const std::exception& e) {
            kept = false;
            std::string reason = ko::failureReason(e.what());
            if (reason.empty()) reason = ko::shownText(e.what());
            if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
            say(ko::LOG_ERROR,
                          cut ? types::format("the running measurement was cut at frame %d: its frames and events up "
                                              "to there could not be kept: %s",
                                              int(cutAt), e.what())
                              : types::format("the unsaved %s %s could not be kept: %s", work.what, name.c_str(),
                                              e.what()));
        }
    }
    if (!m_life.kept(kept)) {
        const std::string text = "the program does not end, so that nothing is lost: save the work, or end it once "
                                 "more when the documents folder " + folder + " can take it";
        say(ko::LOG_ERROR, text);
        // the window says it too, without a box that would wait for an answer
        std::string why;
        for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
        view.showStatus("The program was asked to end, but its unsaved work could not be kept (" + why +
                        "): it runs on. Save the work, or end it once more when the documents folder " + folder +
                        " can take it");
        return false;
    }
    exitBy(m_endSignal);
    if (!m_life.endedBySignal()) {
        // the work is kept, yet the window stays: a later close asks again
        // about what is unsaved, and a later end is served again
        m_life.windowStayed();
        say(ko::LOG_WARN, "the window did not close: the program runs on");
        return false;
    }
    return true;
}

bool TMainCommands::fileCommand(const char* format, const std::function<bool()>& command) {
    try {
        const bool done = command();
        if (done && fileChanged) fileChanged();
        return done;
    } catch (const std::exception& e) {
        m_log.error(format, e.what());
        view.showException(e.what());
        return false;
    }
}

bool TMainCommands::openTar() {
    if (!mayDropExperiment() || !m_life.mayGoOn()) return false;
    // the archive's protocol takes the editor's place: a changed text is
    // asked about as closing does, after the experiment (a failed save of
    // it is told as the Open's failure); after each question the Open goes
    // on only while no end nobody answers is under way
    return fileCommand("OpenTarClick -> %s", [this] {
        return GetProtocols()->mayDropText() && m_life.mayGoOn() && GetExperiment()->open();
    });
}

bool TMainCommands::saveTar() {
    return fileCommand("meSaveTarClick -> %s", [] { return GetExperiment()->save(); });
}

bool TMainCommands::saveAsTar() {
    return fileCommand("meSaveAsTarClick -> %s", [] { return GetExperiment()->saveAs(); });
}

bool TMainCommands::exportAsAvi() {
    return fileCommand("meExportAsAVIClick -> %s", [] { return GetExperiment()->exportAvi(); });
}

void TMainCommands::exportKinetic() {
    TExpData& doc = *GetExpData();
    if (doc.isEmpty()) return;
    const TExportAreas areas = exportAreasOf(doc);
    const TExportThermo thermo = exportThermoOf(doc);
    // the fluorescence kinetics, one per area
    std::vector<const ko::TFloatVector*> kinetics;
    const int32_t n = std::min(doc.AvgKinetics.firstThermal(), doc.Areas.count());
    for (int32_t i = 0; i < n; ++i) kinetics.push_back(doc.AvgKinetics.getKinetic(i));
    const TVisibleFlags visible = pages.chartParams();
    TKineticExport(kinetics, visible, doc.AvgKinetics.getTimes(), areas, thermo).execute();
}

void TMainCommands::exportFramesNumeric() {
    TExpData& doc = *GetExpData();
    if (doc.isEmpty()) return;
    const TExportAreas areas = exportAreasOf(doc);
    const TExportResults results = exportResultsOf(doc);
    const TVisibleFlags visible = pages.chartParams();
    TFramesNumericExport(pages.shownPictures(), &visible, areas, results).execute();
}

void TMainCommands::exportAveragesNumeric() {
    TExpData& doc = *GetExpData();
    if (doc.isEmpty()) return;
    const TExportAreas areas = exportAreasOf(doc);
    const TExportResults results = exportResultsOf(doc);
    const TVisibleFlags visible = pages.chartParams();
    TAvgNumericExport(pages.shownPictures(), &visible, areas, results).execute();
}

void TMainCommands::exportHistogram() {
    if (GetExpData()->isEmpty()) return;
    const ko::THistogram histogram = pages.histogram();
    THistogramExport(&histogram).execute();
}

void TMainCommands::exportImage() {
    if (GetExpData()->isEmpty()) return;
    ko::TFloatMatrix matrix;
    const bool has = pages.getFrameMatrix(matrix);
    TFrameExport(has ? &matrix : nullptr).execute();
}

void TMainCommands::newProtocol() {
    setPage(pgProtocols);
    if (GetProtocols()->mayDropText()) GetProtocols()->newProtocol();
}

void TMainCommands::openProtocol() {
    setPage(pgProtocols);
    if (GetProtocols()->mayDropText()) GetProtocols()->open();
}

void TMainCommands::saveProtocol() {
    setPage(pgProtocols);
    GetProtocols()->save();
}

void TMainCommands::saveProtocolAs() {
    // straight to the page: the active tab is not asked
    view.selectPage(pgProtocols);
    GetProtocols()->saveAs();
}

void TMainCommands::saveProtocolToDb() {
    setPage(pgProtocols);
    if (saveToDatabase) saveToDatabase();
}

void TMainCommands::loadProtocolFromDb() {
    setPage(pgProtocols);
    if (loadFromDatabase && GetProtocols()->mayDropText()) loadFromDatabase();
}

void TMainCommands::checkProtocol() {
    setPage(pgProtocols);
    TVerdilux* camera = GetVerdilux("verdilux");
    if (!camera) return;
    GetProtocols()->check(camera->getSettingsDir(), camera->getTimeStep());
}

void TMainCommands::menuWizard() {
    if (GetProtocols()->mayDropText()) GetProtocols()->runGenerator();
}

void TMainCommands::btWizardClick() {
    setPage(pgProtocols);
    if (GetProtocols()->mayDropText() && GetProtocols()->runGenerator() > 0) setPage(pgLive);
}

void TMainCommands::btGrWizardClick() {
    setPage(pgProtocols);
    if (GetProtocols()->mayDropText() && GetProtocols()->runDbGenerator() > 0) setPage(pgLive);
}

}  // namespace verdilux
