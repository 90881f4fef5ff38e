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

#include "app/window_life.h"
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
    // A line where the operator looks that waits for no answer (the
    // window's status bar, on every page).
    virtual void showStatus(const std::string&) {}
    // Closes every question, dialog and box that is open, each as its Cancel
    // closes it: nobody is there to answer them. Their texts. The update's
    // progress window is none of them: it stays, for the update's rest.
    virtual std::vector<std::string> dismissQuestions() { return {}; }
    // Runs the call once the window's current event is over (here: now).
    virtual void later(std::function<void()> call) { call(); }
};

// The data the exports read from the Result and Pre-Processing pages. The
// window fills it in at its start (a page not made yet is made when an
// export asks); until then, and once the pages are gone, every area is
// visible, the shown pictures are all of the experiment's, the histogram is
// the first picture's over the areas, and the current image is the first
// picture.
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
    // start nobody answers. `runFromWindow` is the window's Start: it
    // compiles the protocol first, and one that does not compile is shown
    // and logged with the compiler's first message (the protocol's file and
    // line) and asks nothing; then it asks about the experiment, as closing
    // does: Cancel (or a save that failed) starts nothing, No lets the start
    // drop the experiment. `runScript` starts the measurement script of the
    // settings for the start-up or a remote client: nobody answers for its
    // measurements. `runScriptFromWindow` is the tool bar's script start: it
    // asks as Start does before the script runs, and No lets the script's
    // first measurement drop the experiment; a run that ends without
    // measuring takes the No along (`scriptEnded`). After each question the
    // start goes on only while no end nobody answers is under way.
    void btRunClick();
    void runFromWindow();
    void btStopClick();
    void runScript();
    void runScriptFromWindow();

    // The window's life (app/window_life.h): each event below goes through
    // it, and it alone decides what follows.
    TWindowLife& life() { return m_life; }
    const TWindowLife& life() const { return m_life; }
    // A window command's span: the window's command boundary brackets every
    // command with these. False when the command may not run (an end
    // nobody answers is under way); what waited for the commands' end is
    // served once the command's own stack is left (`TMainFrame::later`).
    bool commandBegins();
    void commandEnds();
    // Why a remote client's command that would start, load or drop work is
    // refused now ("" when it is taken): while a person is asked, an update
    // runs or the program ends.
    std::string workRefused() const;

    // The close query: true when the window may close. While a measurement
    // runs (what Stop stops: the camera measures or a script runs) it asks
    // first, "A measurement is running. Stop it and exit?" ("A script is
    // running..." while only a script runs): No and Cancel keep the window
    // and the run; Yes stops the run as Stop does and keeps the window until
    // the run has ended (`measureEnded`, `runEnded`), then closes it again,
    // which asks the questions below; a Yes that comes after the run has
    // ended goes on to them at once. After "Yes" to the experiment's
    // question the window closes only once the experiment was saved. The
    // protocol's and the script's changed texts are asked about after it
    // (`TProtocolManager::mayDropText`, `TScriptManager::mayDropText`):
    // Cancel, or a save that failed or was cancelled, keeps the window.
    bool closeQuery();
    // Whether a measurement runs: the camera measures, or a script runs.
    bool measurementRuns() const { return m_life.runs(); }
    // Told on the main thread after every listener of a measurement's start
    // and of its end, and of a script run's end, an update's or anything
    // else that ran: what waited for it goes on.
    void measureStarted() {
        m_stopCause.clear();
        m_life.measureStarted();
    }
    void measureEnded();
    // What stopped the run that ends now, for its log line: "" for a
    // person's Stop (the window's, a script's, a client's), else the end
    // that stopped it ("signal SIGTERM", "the window's close", "the door's
    // opening").
    std::string stopCause() const;
    // Stop as Stop does, for `cause` (see `stopCause`).
    void stopFor(const std::string& cause);
    void runEnded();
    // Told on the main thread as a script run ends, before anything else
    // may start: the agreement the script start took along
    // (`runScriptFromWindow`) is withdrawn if the run has not used it.
    void scriptEnded() { m_life.scriptEnded(); }
    // Whether the experiment may be dropped: an empty or unchanged one may;
    // a modified one is asked about ("Save change to experiment?"): Yes
    // saves it and drops it only once saved, No drops it, Cancel keeps it.
    bool mayDropExperiment() { return askDropExperiment() != TDrop::keep; }
    void exitClick();
    bool exitRequested() const { return m_life.exitRequested(); }
    // The end nobody answers (SIGINT, SIGTERM, SIGHUP): the modified experiment goes
    // to a recovery archive in the documents folder, the protocol editor's
    // and the script editor's texts, when modified, to recovery files beside
    // it (experiment/recovery.h); stderr and the log say where. Then the
    // window closes as Exit closes it, without a question. Every question,
    // dialog and box that is open is closed first (its text said): nobody
    // is there to answer it. When something cannot be kept, stderr, the log
    // and the window's status line say why and the program runs on with its
    // work; the next such end tries again, and a close asks again. A running
    // measurement or script is stopped as Stop stops it first, its frames
    // and events up to the stop kept with the experiment
    // (TExpData::keepCutRun), and an update or a window command that runs
    // is let finish: the end goes on once they are over, and stderr and the
    // log say so. A further request while an end is under way is said ("an
    // end is already under way") and changes nothing. Answers whether the
    // window was closed now.
    // `signal` names the signal for the log (0: not known).
    bool endUnattended(int signal = 0);
    // Whether an end nobody answers has closed the window.
    bool endedUnattended() const { return m_life.endedBySignal(); }
    // What an end nobody answers says: on stderr, for the terminal that sent
    // the signal, and in the log (WARN or ERROR).
    void say(int level, const std::string& text);
    // Whether a box with this text may open now (an error box, from any
    // thread's ErrorShow or the window's own): not while an end nobody
    // answers is under way, which would wait for it for ever. Then the text,
    // as the box would show it, is said instead ("nobody is there to answer
    // "<text>": it is not shown") and the caller goes on as if it had been
    // answered OK. Main thread.
    bool mayShowBox(const std::string& text);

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
    enum class TDrop { keep, go, drop };
    // The experiment's question: keep it (Cancel, a save that failed), go on
    // (saved, unchanged or empty), or drop it (No).
    TDrop askDropExperiment();
    bool fileCommand(const char* format, const std::function<bool()>& command);
    // Compiles an uncompiled protocol for the start; false, with the reason
    // shown and logged, when it does not compile.
    bool protocolCompiles();
    bool mayDropEditors();
    // Carries out what the window's life decided about a close's wait or an
    // end nobody answers.
    void serve(const TWindowLife::TDecision& decision);
    // The keeping and the close of an end nobody answers; `cut`: the run
    // the end stopped is the experiment now.
    bool keepAndEnd(bool cut);
    // Exit: the log's line (naming the signal that ended the program, 0
    // for none), then the window closes.
    void exitBy(int signal);

    TMainFrame& view;
    TResultPages& pages;
    TRemoteResult remote;
    TWindowLife m_life;
    // what the window stopped the current run for ("": nothing, or a person)
    std::string m_stopCause;
    // the signal that began the end nobody answers served now (0: one
    // the caller did not name)
    int m_endSignal = 0;
    ko::Logger m_log{"TfmMain"};
};

}  // namespace verdilux
