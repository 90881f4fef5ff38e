// The main window's rules apart from its widgets: page switching through
// the tab pages' activate contract, measurement start and stop, the start
// of the script experiment, the close query, Exit, and the Experiment and
// Protocols menu commands. The Qt window (app/gui/main_form.h) implements
// `TMainFrame` and forwards its button, menu and page events here; tests
// drive this class with a recording view.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "imaging/histogram.h"
#include "base/matrix.h"
#include "processing/exports.h"
#include "scripting/msgbus/table.h"

namespace verdilux {

class TVerdilux;
class TAnalyseResults;

// Pages of the main window, in page order.
enum TMainPage : int { pgLive = 0, pgProtocols = 1, pgPreprocessing = 2, pgResult = 3, pgScripts = 4 };

// What the rules ask of the window.
class TMainFrame {
public:
    enum TAnswer { anYes, anNo, anCancel };

    virtual ~TMainFrame() = default;
    virtual int pageCount() const = 0;
    virtual int activePage() const = 0;
    // Makes the page the active one; the tabs are not told.
    virtual void selectPage(int index) = 0;
    // The page's tab form's activate; true for a page without a form.
    virtual bool activateTab(int index, bool on) = 0;
    virtual void setPagesEnabled(bool enabled) = 0;
    // The live tab's source notebook: its page count and current page.
    virtual int liveSourceCount() const = 0;
    virtual int liveSourcePage() const = 0;
    virtual void setLiveSourcePage(int page) = 0;
    // The error box with one OK button.
    virtual void showDeviceError(const std::string& text) = 0;
    // The standard box of an exception a handler did not catch.
    virtual void showException(const std::string& text) = 0;
    // A confirmation with Yes, No and Cancel.
    virtual TAnswer askYesNoCancel(const std::string& text) = 0;
    // Minimises the application (close protection).
    virtual void minimise() = 0;
    // Closes the window (runs the close query).
    virtual void closeWindow() = 0;
    // Recomputes the enabled state of the buttons and menus.
    virtual void updateControls() = 0;
    // A line where the operator looks that waits for no answer (the Live
    // page's status bar).
    virtual void showStatus(const std::string&) {}
};

// The data the exports read from the Result and Pre-Processing pages. The
// pages fill it in once they exist; until then every area is visible, the
// shown pictures are all of the experiment's, the histogram is the first
// picture's over the areas, and the current image is the first picture.
class TResultPages {
public:
    virtual ~TResultPages() = default;
    // One Visible flag per area (the chart parameters).
    virtual TVisibleFlags chartParams();
    // The pictures the Result page shows (indexes over all picture lists).
    virtual std::vector<int32_t> shownPictures();
    virtual ko::THistogram histogram();
    // The Pre-Processing page's current image; false when there is none.
    virtual bool getFrameMatrix(ko::TFloatMatrix& out);
    // The Result page's table "Numeric" or "Numeric Avg" (a new table),
    // from the page's readers once they are given; empty until then.
    virtual std::unique_ptr<msgbus::TTable> numericTable(const std::string& name);

    // The Result page's readers (not owned).
    verdilux::TAnalyseResults* results = nullptr;
    // The Result page's answers, installed once the page exists: its area
    // curves' Visible flags, its visible pictures, its histogram (false
    // when it shows none). Where one is empty or answers false, the
    // fallback above answers.
    std::function<TVisibleFlags()> pageChartParams;
    std::function<std::vector<int32_t>()> pageShownPictures;
    std::function<bool(ko::THistogram& out)> pageHistogram;
    // The Pre-Processing page's shown frame, installed once the page exists.
    std::function<bool(ko::TFloatMatrix& out)> pageFrameMatrix;
};

// The remote side of a refused start: whether the message server is active
// and how a result goes to its clients (the window's notifications own both).
struct TRemoteResult {
    std::function<bool()> isActive;
    std::function<void(int32_t kind, int32_t code, const std::string& text)> send;
};

class TMainCommands {
public:
    TMainCommands(TMainFrame& view, TResultPages& pages, TRemoteResult remote = {});

    // Page switching. `setPage` asks the active tab before it changes and
    // tells the new one; the Live page is re-activated also when it is
    // the active page, and its source page is applied even when the live
    // tab refused.
    void setPage(int index, int sourcePage = -1);
    // The page control's events: may the active page be left; the new
    // page has become active.
    bool pageChanging();
    void pageChange();

    // The table a remote client asks for by name: "Numeric" and "Numeric
    // Avg" (exactly so) are the Result page's, any other name gives an
    // empty table. The caller owns it.
    std::unique_ptr<msgbus::TTable> getResultTable(const std::string& name);

    // Start, stop, the script experiment. A measurement's start clears the
    // experiment; a modified one is kept in a recovery archive first where
    // nobody was asked (TExperiment::agreeToDrop). `btRunClick` is the
    // start nobody answers (a remote client's). `runFromWindow` is the
    // window's Start: it compiles the protocol first, and one that does not
    // compile is shown and logged with the compiler's first message (the
    // protocol's file and line) and asks nothing; then it asks about the
    // experiment, as closing does: Cancel (or a save that failed) starts
    // nothing, No lets the start drop the experiment. `runScript` starts
    // the measurement script of the settings for the start-up or a remote
    // client: nobody answers for its measurements. `runScriptFromWindow` is
    // the tool bar's script start: it asks as Start does before the script
    // runs, and No lets the script's first measurement drop the experiment;
    // a run that ends without measuring takes the No along (`scriptEnded`).
    void btRunClick();
    void runFromWindow();
    void btStopClick();
    void runScript();
    void runScriptFromWindow();

    // The close query: true when the window may close. While a measurement
    // runs (what Stop stops: the camera measures or a script runs) it asks
    // first, "A measurement is running. Stop it and exit?": No and Cancel
    // keep the window and the run; Yes stops the run as Stop does and keeps
    // the window until the run has ended (`runEnded`), then closes it again,
    // which asks the questions below. After "Yes" to the experiment's
    // question the window closes only once the experiment was saved. The
    // protocol's and the script's changed texts are asked about after it
    // (`TProtocolManager::mayDropText`, `TScriptManager::mayDropText`):
    // Cancel, or a save that failed or was cancelled, keeps the window.
    bool closeQuery();
    // Whether a measurement runs: the camera measures, or a script runs.
    static bool measurementRuns();
    // Told on the main thread when a measurement, a script run or an update
    // has ended: a close or an end by signal that waited for it goes on.
    void runEnded();
    // Told on the main thread as a script run ends, before anything else
    // may start: the agreement the script start took along
    // (`runScriptFromWindow`) is withdrawn if the run has not used it.
    void scriptEnded();
    // Whether the experiment may be dropped: an empty or unchanged one may;
    // a modified one is asked about ("Save change to experiment?"): Yes
    // saves it and drops it only once saved, No drops it, Cancel keeps it.
    bool mayDropExperiment();
    void exitClick();
    bool exitRequested() const { return m_exitRequested; }
    // The end nobody answers (SIGINT, SIGTERM): the modified experiment goes
    // to a recovery archive in the documents folder, the protocol editor's
    // and the script editor's texts, when modified, to recovery files beside
    // it (experiment/recovery.h); stderr and the log say where. Then the
    // window closes as Exit closes it, without a question. When something
    // cannot be kept, stderr, the log and the window's status line say why
    // and the program runs on with its work; the next such end tries again,
    // and a close asks again. A running measurement is stopped as Stop
    // stops it first, its frames and events up to the stop kept with the
    // experiment (TExpData::keepCutRun), and an update that runs is let
    // finish: the end goes on once they are over (`runEnded`), and stderr
    // and the log say so meanwhile, at every further request too. Answers
    // whether the window was closed now.
    bool endUnattended();
    // Whether an end nobody answers has closed the window.
    bool endedUnattended() const { return m_endedUnattended; }

    // Experiment menu; the file commands answer whether they succeeded.
    // Open asks about a modified experiment first (`mayDropExperiment`),
    // then about a changed protocol text (`TProtocolManager::mayDropText`),
    // since the archive's protocol replaces it as "Untitled".
    bool openTar();
    bool saveTar();
    bool saveAsTar();
    bool exportAsAvi();
    void exportKinetic();
    void exportFramesNumeric();
    void exportAveragesNumeric();
    void exportHistogram();
    void exportImage();

    // Protocols menu and the wizard buttons. New, Open, Load From DB and the
    // wizards, which all put another text into the editor, ask about a
    // changed protocol first (`TProtocolManager::mayDropText`).
    void newProtocol();
    void openProtocol();
    void saveProtocol();
    void saveProtocolAs();
    void saveProtocolToDb();
    void loadProtocolFromDb();
    void checkProtocol();
    void menuWizard();
    void btWizardClick();
    void btGrWizardClick();

    // The database commands of the Protocols page (its tab replaces them).
    std::function<void()> saveToDatabase;
    std::function<void()> loadFromDatabase;
    // Told after an open, save or save-as that succeeded: the experiment
    // takes its new file name only once the archive is written, after the
    // work's end has updated the caption, so the caption follows here.
    std::function<void()> fileChanged;
    // Whether Startup "CloseProtoction" is set (read on each close).
    static bool closeProtection();

private:
    bool fileCommand(const char* format, const std::function<bool()>& command);
    // Compiles an uncompiled protocol for the start; false, with the reason
    // shown and logged, when it does not compile.
    bool protocolCompiles();
    bool mayDropEditors();
    // The keeping and the close of `endUnattended`; `cutAt`: the frame at
    // which the running measurement was cut for it (-1: none was).
    bool keepAndEnd(int32_t cutAt);
    // stderr and the log (and the window's status line for an error).
    void sayUnattended(int level, const std::string& text);

    TMainFrame& view;
    TResultPages& pages;
    TRemoteResult remote;
    bool m_exitRequested = false;
    // the last question about the experiment was answered No
    bool m_answeredNo = false;
    // an end nobody answers keeps the work, then closes without a question
    bool m_keepingUnattended = false;
    bool m_endingUnattended = false;
    bool m_closedUnattended = false;
    bool m_endedUnattended = false;
    // an end nobody answers waits for a measurement's stop or an update
    bool m_endWaits = false;
    // a close answered Yes waits for the measurement's stop
    bool m_closeAfterStop = false;
    // the script start's agreement to drop the experiment holds while this
    // is set: its run's end withdraws it
    std::shared_ptr<std::atomic<bool>> m_scriptAgreement;
    ko::Logger m_log{"TfmMain"};
};

}  // namespace verdilux
