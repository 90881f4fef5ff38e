// TfmMain: the program's main window. A tool bar of menu buttons
// (Experiment, Protocols, Setup, Tools, Help) beside the measurement tool
// bar, and the page control of the tab pages Live, Protocols,
// Pre-Processing, Result and Scripts. The window is built empty; the first
// activation runs the deferred start-up (`TMainStartup`), which makes the
// Live page and the tabs of the others. What the buttons, menus and pages
// do is `TMainCommands`; the window only wires its widgets to it and shows
// what it answers.
//
// A start makes only the Live page's widgets. The Protocols and Scripts
// pages are made when first shown or asked for (`tab`): until then their
// rules, made at the start, work on a text and messages the window holds
// (`THeldEditor`), which the page takes when it is made. The
// Pre-Processing and Result pages are made together, in that order, when
// either is first shown or asked for (a script's command, an export) or
// when the experiment's first work begins (their listeners then hear it
// from the window), so that they follow every load, measurement, analysis
// and save as they did when the start made them.
//
// While the window exists it is the parent of the experiment's and the
// protocol editor's file dialogs and questions, the analysis' error box and
// the export forms; they are detached before it goes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "app/main_notifications.h"
#include "app/main_startup.h"
#include "app/script_commands.h"
#include "app/update_commands.h"
#include "app/analysis/analyse_results.h"
#include "app/main_window.h"
#include "app/protocol_tab.h"
#include "app/script_tab.h"
#include "base/held_text.h"
#include "experiment/exp_data.h"
#include "scripting/msgbus/msg_server.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace verdilux {

class TQtFileDialogs;
class TQtExportAsk;
class TQtScriptDialogs;
class TTabForm;
class TfmProgress;

class TfmMain : public QMainWindow, public TMainFrame, public TStartupView, public TMainView {
public:
    explicit TfmMain(QWidget* owner = nullptr);
    ~TfmMain() override;

    // TMainFrame
    int pageCount() const override;
    int activePage() const override;
    void selectPage(int index) override;
    bool activateTab(int index, bool on) override;
    void setPagesEnabled(bool enabled) override;
    int liveSourceCount() const override;
    int liveSourcePage() const override;
    void setLiveSourcePage(int page) override;
    void showDeviceError(const std::string& text) override;
    void showException(const std::string& text) override;
    TAnswer askYesNoCancel(const std::string& text) override;
    void minimise() override;
    void closeWindow() override;
    void updateControls() override;
    std::vector<std::string> dismissQuestions() override;
    void later(std::function<void()> call) override;

    // TStartupView
    void layoutMenuBar() override;
    void createTabs(const std::function<void()>& beforeScripts) override;
    void setLiveStatus(const std::string& text) override;
    void setCaption(const std::string& text) override;
    bool checkForUpdate() override;
    void loadStartupFiles() override;
    void startLive() override;
    // a box that waits for no answer: nobody may sit at the screen
    void showNotice(const std::string& text) override;

    // TMainView (what the notifications show)
    void setPage(int32_t page, int32_t source = -1) override;
    void activatePage() override;
    void showErrorBox(const std::string& text) override;
    void showProgress(const std::string& text) override;
    void setProgressPosition(int32_t position) override;
    void closeProgress() override;
    void showStatus(const std::string& text) override;

    // The notice of the window's status bar, on every page ("" while none
    // shows).
    std::string statusNotice() const;

    // The progress window of the experiment's long work (none: null).
    TfmProgress* progress() const { return progressForm; }

    // The first activation of the application: the deferred start-up. An
    // exception is shown, logged and ends the program with status 1.
    void applicationActivated();
    // Ends the program as Exit does.
    void exitClick() { commands.exitClick(); }
    // The end nobody answers (SIGTERM, SIGINT, SIGHUP): the unsaved work goes to
    // recovery files, then the program ends as Exit ends it, without a
    // question (TMainCommands::endUnattended); whether the window closed
    // now (an end that waits for a running measurement's stop or an
    // update's end closes it later).
    bool endBySignal(int signal = 0) { return commands.endUnattended(signal); }
    // Whether an end by signal closed the window (now or once what it
    // waited for was over).
    bool endedBySignal() const { return commands.endedUnattended(); }
    // The program's main loop ends once this window has closed (Exit, the
    // close box, the session's end), however many other windows are open:
    // the windows without a parent (snapshots, "Numerix Visible", the door
    // warning) close with it instead of keeping the program alive. The main
    // program asks for it; tests that run no loop of their own leave it off.
    void endProgramOnClose() { m_endProgramOnClose = true; }

    // Runs the work on a thread of its own while this thread serves the
    // window's events, until the work has ended, also once the application
    // has been told to exit (a nested loop would return at once then, and
    // a work that calls onto this thread would wait for ever); rethrows
    // what the work raised.
    static void runAside(const std::function<void()>& work);

    TMainCommands& getCommands() { return commands; }
    TMainStartup& getStartup() { return startup; }
    TMainNotifications& getNotifications() { return notifications; }
    server::IMsgServer& getServer() { return *messageServer; }
    // The page at `index`, made now where it is not made yet (null: none,
    // or the window is going).
    TTabForm* tab(int index);
    // The page at `index` as far as it is made (null: not made, none).
    TTabForm* madeTab(int index) const;
    QAction* action(const char* name) const;
    QToolButton* menuButton(const char* name) const;
    QTabWidget* mainPage() const { return MainPage; }
    // The package updater's progress window, centred on this window, made
    // now where it is not made yet (null: another updater, or the window is
    // going). A start makes none: an Update makes it before the updater
    // shows its progress.
    QWidget* updateProgress();
    // The script manager's listener record (the script notifications bind it).
    TScriptCallback scriptCallback;
    // The script commands on the script manager's interpreter, then the
    // experiment's module; once, from the constructor.
    void registerPrimitives();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A wheel no control took: on the Live page it zooms the live picture.
    void wheelEvent(QWheelEvent* event) override;
    // Grows to the size that shows the pages whole, as far as the screen
    // allows: the window opens so, and follows while its pages grow (the
    // pages come with the first activation, the equipment panels once the
    // camera is open) until a size is given to it otherwise (by the person,
    // the window manager, a size restored).
    void fitToPages();
    bool event(QEvent* event) override;

private:
    QAction* addItem(QMenu* menu, const char* name, const char* caption, void (TMainCommands::*handler)(),
                     const QKeySequence& key = {});
    template <class R>
    QAction* addItem(QMenu* menu, const char* name, const char* caption, R (TMainCommands::*handler)(),
                     const QKeySequence& key = {});
    QToolButton* addMenuButton(const char* name, const char* caption, QMenu* menu);
    void addTab(TTabForm* form);
    // The tab of a page made when first needed, empty until then.
    void addSlot(int index, const QString& caption);
    // Makes the page at `index` where it has a slot and is not made yet.
    void makePage(int index);
    void placePage(int index, TTabForm* form);
    void makeProtocolPage();
    void makeScriptPage();
    void makeDocumentPages();
    // The Protocols page's rules: the window's until the page is made,
    // then the page's (null: none yet).
    TProtocolTabRules* protocolRules();
    TScriptTabRules* scriptRules();
    void pageClicked(int index);
    void teardown();
    // What the remote-control service calls back.
    msgbus::TVxFunctions serviceFunctions();
    // Setup > Update and the start-up check, on this window's boxes.
    TUpdateCommands updateCommands();
    // The window the update's boxes belong to: its progress window while
    // that shows.
    QWidget* updateParent();
    // The error box of the window (its own, the notifications', the
    // update's), modal to `parent`: not shown while an end nobody answers is
    // under way (`TMainCommands::mayShowBox`).
    void showBox(QWidget* parent, const std::string& text);

    // the Result page's readers until the page owns them; made with the
    // script commands (the service's functions use them too), and gone
    // after the server and the commands that call them
    std::unique_ptr<verdilux::TAnalyseResults> analyseResults;
    TResultPages pages;
    std::unique_ptr<server::IMsgServer> messageServer;
    TMainNotifications notifications;
    TMainCommands commands;
    TMainStartup startup;
    QToolBar* MenuBar;
    QToolBar* MenuMeasure;
    QTabWidget* MainPage;
    std::map<std::string, QAction*> m_actions;
    std::map<std::string, QToolButton*> m_menuButtons;
    TfmProgress* progressForm = nullptr;
    // `ofARun`: the notice says what became of a run or an end, and the
    // next run's start clears it; else (a typed text kept in a recovery
    // file) it stands until another notice takes its place
    void setStatusNotice(const std::string& text, bool ofARun = true);
    QLabel* m_statusNotice = nullptr;
    bool m_noticeOfARun = true;
    // the package updater's progress window (none: not made yet, or
    // another updater)
    QPointer<QWidget> m_updateProgress;
    // the page shown before a change the window makes itself
    int m_shownPage = -1;
    bool m_selecting = false;
    bool m_activated = false;
    // the size the window last fitted itself to (empty: none yet)
    QSize m_fittedSize;
    bool m_tornDown = false;
    bool m_endProgramOnClose = false;
    std::unique_ptr<TQtFileDialogs> m_fileDialogs;
    std::unique_ptr<TQtExportAsk> m_exportAsk;
    std::unique_ptr<TScriptCommands> m_scriptCommands;
    // the tabs whose pages are made when first needed (null: the page is
    // the tab itself)
    std::array<QWidget*, 5> m_slots{};
    // the Protocols and Scripts pages' rules and texts until the pages are
    // made, and the script manager's dialogs meanwhile
    std::unique_ptr<TProtocolTabRules> m_protocolRules;
    std::unique_ptr<TScriptTabRules> m_scriptRules;
    THeldEditor m_heldProtocol;
    THeldEditor m_heldScript;
    std::unique_ptr<TQtScriptDialogs> m_scriptDialogs;
    // the experiment's work while the Pre-Processing and Result pages are
    // not made: its first start or end makes them
    TExpData::TCallback m_documentWork;
    bool m_documentWorkListens = false;
    bool m_documentPagesMade = false;
    ko::Logger m_log{"TfmMain"};
};

}  // namespace verdilux
