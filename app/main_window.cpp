#include "app/main_window.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>

#include "app/analysis/analyse_results.h"
#include "base/exception.h"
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
    : view(view), pages(pages), remote(std::move(remote)) {}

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
    if (!mayDropExperiment()) return;
    const TDropAgreed agreed(m_answeredNo);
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
    // nobody answers for this run's measurements
    GetExperiment()->agreeToDrop(nullptr);
    startMeasurementScript();
}

void TMainCommands::runScriptFromWindow() {
    if (!mayDropExperiment()) return;
    if (m_scriptAgreement) *m_scriptAgreement = false;
    m_scriptAgreement.reset();
    if (!m_answeredNo) {
        GetExperiment()->agreeToDrop(nullptr);
        startMeasurementScript();
        return;
    }
    // the person's No holds for the first measurement of this run only,
    // while it runs (the script itself starts on a job of the pool): the
    // run's end withdraws it (runEnded), whatever runs after it
    auto holds = std::make_shared<std::atomic<bool>>(true);
    m_scriptAgreement = holds;
    GetExperiment()->agreeToDrop([holds] { return holds->load() && GetScriptManager()->isRunning(); });
    if (startMeasurementScript()) return;
    *holds = false;
    m_scriptAgreement.reset();
    GetExperiment()->agreeToDrop(nullptr);
}

bool TMainCommands::measurementRuns() {
    if (GetScriptManager()->isRunning()) return true;
    TVerdilux* camera = GetVerdilux("verdilux");
    return camera && camera->getState() == kMeasuring;
}

bool TMainCommands::closeQuery() {
    // an end nobody answers has kept the work already
    if (m_endingUnattended) {
        m_closedUnattended = true;
        return true;
    }
    if (closeProtection() && !m_exitRequested) {
        view.minimise();
        return false;
    }
    if (m_closeAfterStop) {
        // the stop is under way; asked once more, it is asked again
        btStopClick();
        return false;
    }
    if (measurementRuns()) {
        if (view.askYesNoCancel("A measurement is running. Stop it and exit?") != TMainFrame::anYes) return false;
        m_log.user("Exit Verdilux -> the running measurement is stopped");
        // the close goes on once the run has ended (runEnded)
        m_closeAfterStop = true;
        btStopClick();
        return false;
    }
    return mayDropExperiment() && mayDropEditors();
}

void TMainCommands::scriptEnded() {
    // a script run that ended without measuring takes its agreement along,
    // before any other start may take it
    if (!m_scriptAgreement) return;
    *m_scriptAgreement = false;
    m_scriptAgreement.reset();
}

void TMainCommands::runEnded() {
    if (measurementRuns()) return;
    // an end nobody answers goes first: it asks nothing
    if (m_endWaits && !::update::TUpdater::getInstance()->isRunning()) {
        m_endWaits = false;
        m_closeAfterStop = false;
        const int32_t cut = GetExpData()->isModified() ? GetExpData()->cutAtFrame() : -1;
        if (cut >= 0 && GetExpData()->isEmpty())
            sayUnattended(ko::LOG_WARN,
                          "the running measurement was cut before its first frame: it recorded nothing to keep");
        keepAndEnd(cut);
        return;
    }
    if (m_closeAfterStop) {
        m_closeAfterStop = false;
        view.closeWindow();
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

bool TMainCommands::mayDropExperiment() {
    m_answeredNo = false;
    TExpData* doc = GetExpData();
    if (doc->isEmpty() || !doc->isModified()) return true;
    switch (view.askYesNoCancel("Save change to experiment?")) {
        case TMainFrame::anYes:
            // a failed or cancelled save keeps the window and the data
            return saveTar();
        case TMainFrame::anNo:
            m_answeredNo = true;
            return true;
        case TMainFrame::anCancel:
            return false;
    }
    return false;
}

void TMainCommands::exitClick() {
    m_log.user("Exit Verdilux");
    m_exitRequested = true;
    view.closeWindow();
}

void TMainCommands::sayUnattended(int level, const std::string& text) {
    // the terminal that sent the signal hears it, as the log does
    std::fprintf(stderr, "%s: %s\n", ko::programBaseName().c_str(), text.c_str());
    if (level == ko::LOG_ERROR)
        m_log.error("%s", text.c_str());
    else
        m_log.warn("%s", text.c_str());
}

bool TMainCommands::endUnattended() {
    // a request while the work is being kept or the window closes
    if (m_keepingUnattended || m_endingUnattended) return false;
    if (m_endWaits) {
        // nothing runs any more: the waiting end is served now
        if (!measurementRuns() && !::update::TUpdater::getInstance()->isRunning()) {
            runEnded();
            return m_endedUnattended;
        }
        // said, never ignored: the first request goes on, and a stop asked
        // once more reaches a run that started meanwhile
        if (::update::TUpdater::getInstance()->isRunning()) {
            sayUnattended(ko::LOG_WARN, "the program ends once the update that runs is over");
        } else {
            sayUnattended(ko::LOG_WARN, "the program ends once the running measurement has stopped");
            btStopClick();
        }
        return false;
    }
    if (::update::TUpdater::getInstance()->isRunning()) {
        // the update's progress serves this request; the program may end
        // only after it, with what is unsaved then
        m_endWaits = true;
        sayUnattended(ko::LOG_WARN, "an update is running: the program ends, keeping the unsaved work, once it is over");
        return false;
    }
    if (measurementRuns()) {
        // nobody is there to save the run: its end keeps what it recorded,
        // and the keeping follows the end, which comes on this thread
        m_endWaits = true;
        GetExpData()->keepCutRun();
        sayUnattended(ko::LOG_WARN, "a measurement is running: it is stopped, and what it recorded is kept before "
                                    "the program ends");
        btStopClick();
        return false;
    }
    return keepAndEnd(-1);
}

bool TMainCommands::keepAndEnd(int32_t cutAt) {
    m_keepingUnattended = true;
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
    for (const auto& work : works) {
        if (!work.modified) continue;
        const std::string name = work.name.empty() ? std::string("Untitled") : work.name;
        // the run the end cut is the experiment now
        const bool cut = cutAt >= 0 && std::string(work.what) == "experiment";
        try {
            const std::string path = work.keep();
            sayUnattended(ko::LOG_WARN,
                          cut ? types::format("the running measurement was cut at frame %d: its frames and events up "
                                              "to there are kept in %s",
                                              int(cutAt), path.c_str())
                              : types::format("the unsaved %s %s is kept in %s", work.what, name.c_str(), path.c_str()));
        } catch (const std::exception& e) {
            kept = false;
            sayUnattended(ko::LOG_ERROR,
                          cut ? types::format("the running measurement was cut at frame %d: its frames and events up "
                                              "to there could not be kept: %s",
                                              int(cutAt), e.what())
                              : types::format("the unsaved %s %s could not be kept: %s", work.what, name.c_str(),
                                              e.what()));
        }
    }
    m_keepingUnattended = false;
    if (!kept) {
        const std::string text = "the program does not end, so that nothing is lost: save the work, or end it once "
                                 "more when the documents folder " + folder + " can take it";
        sayUnattended(ko::LOG_ERROR, text);
        // the window says it too, without a box that would wait for an answer
        view.showStatus("The program was asked to end, but its unsaved work could not be kept: it runs on. Save "
                        "the work, or end it once more when the documents folder " + folder + " can take it");
        return false;
    }
    m_endingUnattended = true;
    m_closedUnattended = false;
    exitClick();
    m_endingUnattended = false;
    if (!m_closedUnattended) {
        // the work is kept, yet the window stays: a later close asks again
        // about what is unsaved, and a later end is served again
        sayUnattended(ko::LOG_WARN, "the window did not close: the program runs on");
        return false;
    }
    m_endedUnattended = true;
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
    if (!mayDropExperiment()) return false;
    // the archive's protocol takes the editor's place: a changed text is
    // asked about as closing does, after the experiment (a failed save of
    // it is told as the Open's failure)
    return fileCommand("OpenTarClick -> %s",
                       [] { return GetProtocols()->mayDropText() && GetExperiment()->open(); });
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
