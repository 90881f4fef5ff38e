#include "app/gui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "app/control_states.h"
#include "app/gui/live_tab.h"
#include "app/gui/analyse_tab.h"
#include "app/gui/preproc_tab.h"
#include "app/gui/preproc_dialogs.h"
#include "app/gui/progress_form.h"
#include "app/gui/script_dialogs.h"
#include "app/gui/setup_menu.h"
#include "app/gui/status_notice.h"
#include "app/gui/tab_form.h"
#include "app/gui/window_command.h"
#include "base/sync.h"
#include "base/error_show.h"
#include "base/file_failure.h"
#include "experiment/experiment.h"
#include "experiment/gui/error_box.h"
#include "experiment/gui/file_dialogs.h"
#include "gui/cp1252.h"
#include "gui/first_paint.h"
#include "gui/qt_dialog.h"
#include "gui/style_icon.h"
#include "processing/gui/export_dlg.h"
#include "protocol/protocol_manager.h"
#include "scripting/gui/script_dialogs.h"
#include "update/gui/update_progress.h"
#include "update/update.h"

namespace verdilux {

TfmMain::TfmMain(QWidget* owner)
    : QMainWindow(owner),
      messageServer(server::createMsgServer()),
      notifications(*this, *messageServer),
      commands(*this, pages,
               {[this] { return messageServer->isActive(); },
                [this](int32_t kind, int32_t code, const std::string& text) {
                    notifications.sendResult(msgbus::kVxServiceId, kind, code, text);
                }}),
      startup(*this, commands,
              {[this](TVerdilux*) { notifications.attachCamera(); }, [this] { notifications.attachExperiment(); },
               [this] { notifications.detach(); }, &scriptCallback},
              {[this] {
                   // a client's protocol text reaches the Protocols page's editor
                   // through the page (its start-up installs that)
                   messageServer->initVxFunctions(serviceFunctions());
               },
               [this](const std::string& disk) {
                   messageServer->setDiskName(disk);
                   // an address it cannot listen on is told with the start's
                   // other failures
                   if (const std::string failed = messageServer->start(); !failed.empty()) ErrorShow(failed);
               },
               [this] { messageServer->stop(); }}) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Verdilux 7"));
    resize(784, 564);
    registerPrimitives();
    setMinimumSize(800, 600);
    // every command of the window and its pages is a span of the window's
    // life: a person may be asked while one runs
    setCommandScope({[w = QPointer<TfmMain>(this)] { return !w || w->commands.commandBegins(); },
                     [w = QPointer<TfmMain>(this)] {
                         if (w) w->commands.commandEnds();
                     }});

    // the menu bar: caption-only buttons that open the drop-down menus
    MenuBar = new QToolBar(QStringLiteral("MenuBar"), this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    MenuBar->setMovable(false);
    MenuBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, MenuBar);
    MenuMeasure = new QToolBar(QStringLiteral("MenuMeasure"), this);
    MenuMeasure->setObjectName(QStringLiteral("MenuMeasure"));
    MenuMeasure->setMovable(false);
    addToolBar(Qt::TopToolBarArea, MenuMeasure);

    auto* popupExperiment = new QMenu(this);
    popupExperiment->setObjectName(QStringLiteral("PopupExperiment"));
    addItem(popupExperiment, "meOpenTar", "&Open", &TMainCommands::openTar, QKeySequence(Qt::CTRL | Qt::Key_O));
    addItem(popupExperiment, "meSaveTar", "&Save", &TMainCommands::saveTar, QKeySequence(Qt::CTRL | Qt::Key_S));
    addItem(popupExperiment, "meSaveAsTar", "Save &As", &TMainCommands::saveAsTar, QKeySequence(Qt::CTRL | Qt::Key_A));
    popupExperiment->addSeparator();
    addItem(popupExperiment, "meOpenExp", "Import", static_cast<void (TMainCommands::*)()>(nullptr))->setVisible(false);
    QMenu* exportMenu = popupExperiment->addMenu(QStringLiteral("Export"));
    exportMenu->menuAction()->setObjectName(QStringLiteral("meExport"));
    m_actions["meExport"] = exportMenu->menuAction();
    addItem(exportMenu, "meKinetic", "Kinetic", &TMainCommands::exportKinetic);
    QMenu* numericMenu = exportMenu->addMenu(QStringLiteral("Numeric"));
    numericMenu->menuAction()->setObjectName(QStringLiteral("meNumeric"));
    m_actions["meNumeric"] = numericMenu->menuAction();
    addItem(numericMenu, "meFramesNumeric", "Frames Numeric", &TMainCommands::exportFramesNumeric);
    addItem(numericMenu, "meAveragesNumeric", "Averages Numeric", &TMainCommands::exportAveragesNumeric);
    addItem(exportMenu, "meHistogram", "Histogram", &TMainCommands::exportHistogram);
    addItem(exportMenu, "meImage", "Images", &TMainCommands::exportImage);
    addItem(popupExperiment, "meExportAsAVI", "Export as AVI", &TMainCommands::exportAsAvi);
    popupExperiment->addSeparator();
    addItem(popupExperiment, "meExit", "E&xit", &TMainCommands::exitClick, QKeySequence(Qt::CTRL | Qt::Key_X));

    auto* popupProtocol = new QMenu(this);
    popupProtocol->setObjectName(QStringLiteral("PopupProtocol"));
    addItem(popupProtocol, "meNewProt", "New", &TMainCommands::newProtocol);
    addItem(popupProtocol, "meOpenProt", "Open", &TMainCommands::openProtocol);
    addItem(popupProtocol, "meSaveProt", "Save", &TMainCommands::saveProtocol);
    addItem(popupProtocol, "meSaveProtAs", "Save As", &TMainCommands::saveProtocolAs);
    popupProtocol->addSeparator();
    addItem(popupProtocol, "meSaveToDB", "Save To DB", &TMainCommands::saveProtocolToDb);
    addItem(popupProtocol, "meLoadFromDB", "Load From DB", &TMainCommands::loadProtocolFromDb);
    popupProtocol->addSeparator();
    addItem(popupProtocol, "meCheckProt", "Syntax Check", &TMainCommands::checkProtocol);
    popupProtocol->addSeparator();
    addItem(popupProtocol, "meWizard", "Wizard", &TMainCommands::menuWizard);

    // the Setup and Help commands come with their dialogs
    auto* popupSetup = new QMenu(this);
    popupSetup->setObjectName(QStringLiteral("PopupSetup"));
    const auto none = static_cast<void (TMainCommands::*)()>(nullptr);
    addItem(popupSetup, "Settings1", "General", none);
    addItem(popupSetup, "meColors", "Colors", none);
    addItem(popupSetup, "meDevice", "Device", none);
    popupSetup->addSeparator();
    addItem(popupSetup, "Experiment1", "Experiment", none);
    addItem(popupSetup, "NumericConstants1", "Numeric Constants", none);
    popupSetup->addSeparator();
    addItem(popupSetup, "SizeCalibration1", "Size Calibration", none);
    addItem(popupSetup, "meLightCalibration", "Flat Field Correction", none);
    addItem(popupSetup, "meNDVICalibration", "NDVI Calibration", none);
    addItem(popupSetup, "IRCalibration", "IR Calibration", none);
    addItem(popupSetup, "BadPixelCorrection1", "Bad Pixel Correction", none);
    popupSetup->addSeparator();
    addItem(popupSetup, "Update1", "Update", none);
    connect(m_actions["Update1"], &QAction::triggered, this, [this] {
        // an end that came during the update is served once the command is over
        runCommand(this, "Update1", [this] { updateCommands().update1Click(); });
    });
    auto* popupTools = new QMenu(this);
    popupTools->setObjectName(QStringLiteral("PopupTools"));
    auto* popupHelp = new QMenu(this);
    popupHelp->setObjectName(QStringLiteral("PopupHelp"));
    addItem(popupHelp, "About1", "About", none);
    connectSetupMenu(*this);

    addMenuButton("meExperiment", "&Experiment", popupExperiment);
    addMenuButton("meProtocol", "&Protocols", popupProtocol);
    addMenuButton("meSetup", "&Setup", popupSetup);
    addMenuButton("meTools", "&Tools", popupTools);
    // a widget on a tool bar hides through its action
    action("meTools")->setVisible(false);
    addMenuButton("meHelp", "&Help", popupHelp);

    // the measurement tool bar
    const auto button = [this](const char* name, const char* hint, QStyle::StandardPixmap icon,
                               const std::function<void()>& handler) {
        QAction* a = MenuMeasure->addAction(ko::styleIcon(this, icon), QString());
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString::fromLatin1(hint));
        if (handler) connect(a, &QAction::triggered, this, [this, handler, name] { runCommand(this, name, handler); });
        m_actions[name] = a;
        return a;
    };
    button("btWizard", "Protocol and Menu Wizard", QStyle::SP_FileDialogDetailedView, [this] { commands.btWizardClick(); });
    button("btGrWizard", "", QStyle::SP_FileDialogListView, [this] { commands.btGrWizardClick(); });
    button("btRun", "Start Experiment", QStyle::SP_MediaPlay, [this] { commands.runFromWindow(); });
    button("btStop", "Stop Experiment", QStyle::SP_MediaStop, [this] { commands.btStopClick(); });
    button("btRunScript", "Start Script Experiment", QStyle::SP_MediaSeekForward, [this] { commands.runScriptFromWindow(); });
    button("btCaptureBarCode", "Bar Code Capture", QStyle::SP_FileIcon, nullptr)->setVisible(false);

    MainPage = new QTabWidget(this);
    MainPage->setObjectName(QStringLiteral("MainPage"));
    setCentralWidget(MainPage);
    // a page not made yet is made as it is shown, before it is asked or told
    connect(MainPage, &QTabWidget::currentChanged, this, [this](int index) { makePage(index); });
    connect(MainPage, &QTabWidget::currentChanged, this, [this](int index) { pageClicked(index); });

    commands.fileChanged = [this] { notifications.updateCaption(); };
    // after every listener of the end: what waited for it sees the run over
    notifications.measureStarted = [this] {
        commands.measureStarted();
        // what the window said of the last run or end is over; where a
        // typed text was kept stays said, also when the request that
        // replaced the text starts this run
        if (m_noticeOfARun) setStatusNotice("");
    };
    notifications.measureEnded = [this] { QTimer::singleShot(0, this, [this] { commands.measureEnded(); }); };
    notifications.stopCause = [this] { return commands.stopCause(); };
    // the dialogs ask with this window as their parent while it lives
    m_fileDialogs = std::make_unique<TQtFileDialogs>(this);
    m_fileDialogs->install(GetExperiment(), GetProtocols());
    // every thread's error box passes the window's life first, as the
    // window's own boxes do (`showBox`)
    installErrorBox(this, [w = QPointer<TfmMain>(this)](const std::string& text) {
        return !w || w->commands.mayShowBox(text);
    });
    m_exportAsk = std::make_unique<TQtExportAsk>(this);
    setExportAsk(m_exportAsk.get());
}

TfmMain::~TfmMain() { teardown(); }

void TfmMain::teardown() {
    if (m_tornDown) return;
    m_tornDown = true;
    setCommandScope({});
    TProtocolTabRules::textKept = {};
    // the message server and the subscriptions first, then the pages in
    // page order, each told it is left, then the progress window
    startup.shutdown();
    if (m_documentWorkListens) GetExpData()->removeCallback(&m_documentWork);
    m_documentWorkListens = false;
    std::vector<TTabForm*> forms;
    for (int i = 0; i < MainPage->count(); ++i) forms.push_back(madeTab(i));
    for (size_t i = 0; i < std::max(forms.size(), m_slots.size()); ++i) {
        if (TTabForm* form = i < forms.size() ? forms[i] : nullptr) {
            form->activate(false);
            delete form;
        }
        // the rules of a page never made go where the page would go
        if (int(i) == pgProtocols && m_protocolRules) {
            m_protocolRules.reset();
            GetProtocols()->setEditor(nullptr, nullptr);
        }
        if (int(i) == pgScripts && m_scriptRules) {
            // a running script ends before the text it writes to goes
            m_scriptRules.reset();
            GetScriptManager()->setDialogs(nullptr);
        }
    }
    delete progressForm;
    progressForm = nullptr;
    setExportAsk(nullptr);
    setErrorShow(nullptr);
    GetExperiment()->setDialogs(nullptr);
    GetProtocols()->setDialogs(nullptr);
}

QAction* TfmMain::addItem(QMenu* menu, const char* name, const char* caption, void (TMainCommands::*handler)(),
                          const QKeySequence& key) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) a->setShortcut(key);
    if (handler)
        connect(a, &QAction::triggered, this,
                [this, handler, name] { runCommand(this, name, [&] { (commands.*handler)(); }); });
    m_actions[name] = a;
    return a;
}

template <class R>
QAction* TfmMain::addItem(QMenu* menu, const char* name, const char* caption, R (TMainCommands::*handler)(),
                          const QKeySequence& key) {
    QAction* a = addItem(menu, name, caption, static_cast<void (TMainCommands::*)()>(nullptr), key);
    connect(a, &QAction::triggered, this,
            [this, handler, name] { runCommand(this, name, [&] { (commands.*handler)(); }); });
    return a;
}

QToolButton* TfmMain::addMenuButton(const char* name, const char* caption, QMenu* menu) {
    auto* b = new QToolButton(MenuBar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(caption));
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    m_actions[name] = MenuBar->addWidget(b);
    m_menuButtons[name] = b;
    return b;
}

TTabForm* TfmMain::madeTab(int index) const {
    if (index < 0 || index >= MainPage->count()) return nullptr;
    QWidget* w = MainPage->widget(index);
    if (auto* form = dynamic_cast<TTabForm*>(w)) return form;
    // a page made when first needed lies in its slot
    return w ? w->findChild<TTabForm*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TTabForm* TfmMain::tab(int index) {
    if (TTabForm* form = madeTab(index)) return form;
    makePage(index);
    return madeTab(index);
}

QAction* TfmMain::action(const char* name) const {
    auto it = m_actions.find(name);
    return it == m_actions.end() ? nullptr : it->second;
}

QToolButton* TfmMain::menuButton(const char* name) const {
    auto it = m_menuButtons.find(name);
    return it == m_menuButtons.end() ? nullptr : it->second;
}

int TfmMain::pageCount() const { return MainPage->count(); }

int TfmMain::activePage() const { return MainPage->currentIndex(); }

void TfmMain::wheelEvent(QWheelEvent* event) {
    auto* live = activePage() == pgLive ? dynamic_cast<TLiveTab*>(tab(pgLive)) : nullptr;
    if (!live) {
        QMainWindow::wheelEvent(event);
        return;
    }
    live->wheel(event->angleDelta().y());
    event->accept();
}

void TfmMain::selectPage(int index) {
    m_selecting = true;
    MainPage->setCurrentIndex(index);
    m_selecting = false;
    m_shownPage = MainPage->currentIndex();
}

// A page the operator picked: the page that was shown is asked first, and
// stays when it refuses.
void TfmMain::pageClicked(int index) {
    if (m_selecting) return;
    const int previous = m_shownPage;
    m_shownPage = index;
    if (previous < 0 || previous == index || previous >= MainPage->count()) {
        commands.pageChange();
        return;
    }
    selectPage(previous);
    if (!commands.pageChanging()) return;
    selectPage(index);
    commands.pageChange();
}

bool TfmMain::activateTab(int index, bool on) {
    // a page not made was never shown: it may be left
    TTabForm* form = on ? tab(index) : madeTab(index);
    return form ? form->activate(on) : true;
}

void TfmMain::setPagesEnabled(bool enabled) { MainPage->setEnabled(enabled); }

int TfmMain::liveSourceCount() const {
    TTabForm* live = madeTab(pgLive);
    return live ? live->sourceCount() : 0;
}

int TfmMain::liveSourcePage() const {
    TTabForm* live = madeTab(pgLive);
    return live ? live->sourcePage() : -1;
}

void TfmMain::setLiveSourcePage(int page) {
    if (TTabForm* live = tab(pgLive)) live->setSourcePage(page);
}

void TfmMain::showBox(QWidget* parent, const std::string& text) {
    // while an end nobody answers is under way the box would stand for
    // ever, and the end with it: its text is said instead
    if (commands.mayShowBox(text)) ko::showError(parent, ko::fromCp1252(text));
}

void TfmMain::showDeviceError(const std::string& text) { showBox(this, text); }

void TfmMain::showException(const std::string& text) { showBox(this, text); }

TMainFrame::TAnswer TfmMain::askYesNoCancel(const std::string& text) {
    switch (ko::askYesNoCancel(this, ko::fromCp1252(text))) {
        case TYesNoCancel::yes:
            return anYes;
        case TYesNoCancel::no:
            return anNo;
        case TYesNoCancel::cancel:
            break;
    }
    return anCancel;
}

void TfmMain::minimise() { showMinimized(); }

void TfmMain::closeWindow() { close(); }

void TfmMain::updateControls() {
    const TControlStates s = verdilux::updateControls(notifications.controlInputs());
    const auto enable = [this](const char* name, bool on) {
        if (QAction* a = action(name)) a->setEnabled(on);
    };
    enable("btRun", s.btRun);
    enable("btRunScript", s.btRunScript);
    enable("btStop", s.btStop);
    enable("btCaptureBarCode", s.btCaptureBarCode);
    enable("btGrWizard", s.btGrWizard);
    enable("btWizard", s.btWizard);
    menuButton("meExperiment")->setEnabled(s.meExperiment);
    menuButton("meProtocol")->setEnabled(s.meProtocol);
    menuButton("meSetup")->setEnabled(s.meSetup);
    menuButton("meTools")->setEnabled(s.meTools);
    enable("meSaveTar", s.meSaveTar);
    enable("meSaveAsTar", s.meSaveAsTar);
    enable("meExportAsAVI", s.meExportAsAVI);
    enable("meKinetic", s.meKinetic);
    enable("meNumeric", s.meNumeric);
    enable("meFramesNumeric", s.meFramesNumeric);
    enable("meAveragesNumeric", s.meAveragesNumeric);
    enable("meHistogram", s.meHistogram);
    enable("meImage", s.meImage);
    enable("meWizard", s.meWizard);
    enable("meSaveToDB", s.meSaveToDB);
    enable("meLoadFromDB", s.meLoadFromDB);
    enable("meNDVICalibration", s.meNDVICalibration);
    enable("IRCalibration", s.IRCalibration);
    enable("meLightCalibration", s.meLightCalibration);
    if (MainPage->count() > pgScripts) MainPage->setTabVisible(pgScripts, s.scriptsPage);
}

void TfmMain::layoutMenuBar() {
    // the menu buttons size themselves; the bar is one row of them, 22
    // high, taller where the font's text needs more than the bar leaves a
    // button inside its own frame and margins
    int text = 0, button = 0;
    for (const auto& [name, b] : m_menuButtons) {
        text = std::max(text, b->fontMetrics().height());
        button = std::max(button, b->sizeHint().height());
    }
    const int around = MenuBar->sizeHint().height() - button;
    MenuBar->setFixedHeight(
        std::max(22 + MenuBar->contentsMargins().top() + MenuBar->contentsMargins().bottom(), around + text));
}

void TfmMain::addTab(TTabForm* form) {
    // the page takes its settings before it is in the shown window: the
    // controls its views show then are shown with it, laid out once,
    // rather than each one as it shows (every widget shown in a shown
    // window lays out the window again)
    form->resetView();
    m_selecting = true;
    MainPage->addTab(form, form->windowTitle());
    m_selecting = false;
    m_shownPage = MainPage->currentIndex();
}

void TfmMain::addSlot(int index, const QString& caption) {
    auto* slot = new QWidget;
    slot->setObjectName(QStringLiteral("slot") + caption);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    m_selecting = true;
    MainPage->insertTab(index, slot, caption);
    m_selecting = false;
    m_slots[size_t(index)] = slot;
}

void TfmMain::createTabs(const std::function<void()>& beforeScripts) {
    auto* live = new TLiveTab;
    live->page().msgServer = messageServer.get();
    addTab(live);
    // the Protocols page's rules from the start, on the text held until
    // the page is made
    GetProtocols()->setEditor(&m_heldProtocol.text, &m_heldProtocol.messages);
    m_protocolRules = std::make_unique<TProtocolTabRules>([](const std::string& text) { ErrorShow(text); });
    m_protocolRules->setMessageServer(messageServer.get(), [this] { return startup.remoteControl(); });
    m_protocolRules->workRefused = [this] { return commands.workRefused(); };
    // a changed text that a script's, a client's or the experiment's
    // replaces is kept in a file the person is told of where they look
    TProtocolTabRules::textKept = [this](const std::string& said) {
        QTimer::singleShot(0, this, [this, said] { setStatusNotice(said, false); });
    };
    commands.saveToDatabase = [this] {
        if (TProtocolTabRules* rules = protocolRules()) rules->saveToDatabase();
    };
    commands.loadFromDatabase = [this] {
        if (TProtocolTabRules* rules = protocolRules()) rules->loadFromDatabase();
    };
    addSlot(pgProtocols, QStringLiteral("Protocols"));
    m_protocolRules->writeLightInc();
    // the Pre-Processing and Result pages' place among the experiment's
    // listeners, until they are made
    m_documentWork.startWork = [this](uint8_t kind, const std::string& name) {
        if (m_documentPagesMade) return;
        makeDocumentPages();
        if (auto* preprocess = dynamic_cast<TPreprocTab*>(madeTab(pgPreprocessing)))
            preprocess->page().startWork(kind, name);
        if (auto* analyse = dynamic_cast<TAnalyseTab*>(madeTab(pgResult))) analyse->startWork(kind);
    };
    m_documentWork.endWork = [this](uint8_t kind, int32_t) {
        if (m_documentPagesMade) return;
        makeDocumentPages();
        if (auto* preprocess = dynamic_cast<TPreprocTab*>(madeTab(pgPreprocessing))) preprocess->page().endWork(kind);
        if (auto* analyse = dynamic_cast<TAnalyseTab*>(madeTab(pgResult))) analyse->endWork(kind);
    };
    GetExpData()->addCallback(&m_documentWork);
    m_documentWorkListens = true;
    // the exports read the pages, made for them where they are not yet
    TPreprocTab::bindExports(pages, [this] { return dynamic_cast<TPreprocTab*>(tab(pgPreprocessing)); });
    TAnalyseTab::bindExports(pages, [this] { return dynamic_cast<TAnalyseTab*>(tab(pgResult)); });
    addSlot(pgPreprocessing, QStringLiteral("Pre-Processing"));
    addSlot(pgResult, QStringLiteral("Result"));
    if (beforeScripts) beforeScripts();
    // the Scripts page's rules on the held text, with the window's dialogs
    // until the page has its own
    m_scriptDialogs = std::make_unique<TQtScriptDialogs>(this);
    GetScriptManager()->setDialogs(m_scriptDialogs.get());
    m_scriptRules = std::make_unique<TScriptTabRules>(&m_heldScript.text, &m_heldScript.messages, nullptr);
    addSlot(pgScripts, QStringLiteral("Scripts"));
    m_scriptRules->newScript();
}

void TfmMain::makePage(int index) {
    if (m_tornDown || index < 0 || index >= int(m_slots.size()) || !m_slots[size_t(index)] || madeTab(index)) return;
    if (index == pgProtocols) makeProtocolPage();
    if (index == pgPreprocessing || index == pgResult) makeDocumentPages();
    if (index == pgScripts) makeScriptPage();
}

void TfmMain::placePage(int index, TTabForm* form) {
    QWidget* slot = m_slots[size_t(index)];
    slot->layout()->addWidget(form);
    // made on the page shown: it shows now, not once the events are served
    if (slot->isVisible()) form->show();
}

void TfmMain::makeProtocolPage() {
    placePage(pgProtocols, new TProtocolTab(std::move(m_protocolRules), &m_heldProtocol));
}

void TfmMain::makeScriptPage() {
    placePage(pgScripts, new TScriptTab(std::move(m_scriptRules), &m_heldScript));
}

void TfmMain::makeDocumentPages() {
    if (m_documentPagesMade || !m_slots[pgPreprocessing] || !m_slots[pgResult]) return;
    m_documentPagesMade = true;
    auto* preprocess = new TPreprocTab;
    placePage(pgPreprocessing, preprocess);
    preprocess->resetView();
    auto* analyse = new TAnalyseTab;
    placePage(pgResult, analyse);
    analyse->resetView();
}

TProtocolTabRules* TfmMain::protocolRules() {
    if (m_protocolRules) return m_protocolRules.get();
    auto* page = dynamic_cast<TProtocolTab*>(madeTab(pgProtocols));
    return page ? &page->rules() : nullptr;
}

TScriptTabRules* TfmMain::scriptRules() {
    if (m_scriptRules) return m_scriptRules.get();
    auto* page = dynamic_cast<TScriptTab*>(madeTab(pgScripts));
    return page ? &page->rules() : nullptr;
}

void TfmMain::setLiveStatus(const std::string& text) {
    if (auto* live = dynamic_cast<TLiveTab*>(tab(pgLive))) live->setStatusText(text);
}

bool TfmMain::checkForUpdate() { return updateCommands().checkForUpdate(); }

QWidget* TfmMain::updateProgress() {
    // nobody sees it before an Update: a start makes none
    if (!m_updateProgress && !m_tornDown) m_updateProgress = ::update::installUpdateProgress(this);
    return m_updateProgress;
}

QWidget* TfmMain::updateParent() {
    // a question is always above the window it belongs to: while the
    // update's progress shows, that is the progress window
    if (m_updateProgress && m_updateProgress->isVisible()) return m_updateProgress;
    return this;
}

TUpdateCommands TfmMain::updateCommands() {
    TUpdateView view;
    view.showError = [this](const std::string& t) { showBox(updateParent(), t); };
    view.showInfo = [this](const std::string& t) {
        QMessageBox::information(updateParent(), QStringLiteral("Information"), ko::fromCp1252(t));
    };
    view.askYesNo = [this](const std::string& t) {
        return QMessageBox::information(updateParent(), QStringLiteral("Information"), ko::fromCp1252(t),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    view.closeWindow = [this] { close(); };
    view.makeProgress = [this] { updateProgress(); };
    view.runAside = [](const std::function<void()>& work) { runAside(work); };
    view.say = [this](const std::string& t) { commands.say(ko::LOG_WARN, t); };
    view.life = &commands.life();
    return TUpdateCommands(std::move(view));
}

void TfmMain::runAside(const std::function<void()>& work) {
    // the window, the signals, the message server and the workers' calls
    // on the main thread are served here while the work runs. Not in a
    // nested QEventLoop: once the application has been told to exit (a
    // remote client's terminate) its exec returns at once, and the join
    // would then wait for a work that waits for this thread.
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // wakes the wait below; the application outlives it
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> TfmMain::dismissQuestions() {
    std::vector<std::string> texts;
    // the innermost first; each rejected box leaves the next one active
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) break;
        // the update's progress window is no question: it stays for the
        // rest of the update, which hides it at its end
        if (modal == m_updateProgress) break;
        const auto* box = qobject_cast<QMessageBox*>(modal);
        const QString text = box ? box->text() : modal->windowTitle();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // one that may not close now stays
        if (modal->isVisible()) break;
        texts.push_back(ko::cp1252Lossy(text));
    }
    return texts;
}

void TfmMain::later(std::function<void()> call) { QTimer::singleShot(0, this, std::move(call)); }

void TfmMain::setCaption(const std::string& text) { setWindowTitle(ko::fromCp1252(text)); }


void TfmMain::loadStartupFiles() {
    // the pages not made yet load through their rules
    for (int i = 0; i < MainPage->count(); ++i) {
        if (TTabForm* form = madeTab(i))
            form->loadStartup();
        else if (i == pgProtocols && protocolRules())
            protocolRules()->loadStartup();
        else if (i == pgScripts && scriptRules())
            scriptRules()->loadStartup();
    }
}

void TfmMain::startLive() {
    if (auto* live = dynamic_cast<TLiveTab*>(tab(pgLive))) live->start();
}

void TfmMain::showNotice(const std::string& text) {
    // the error box's look, but modeless: the window, its server and its
    // pages go on while it is up, and a station left alone keeps running
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                QString::fromStdString(ko::shownText(ko::fromCp1252(text).toStdString())),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("StartupNotice"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void TfmMain::setPage(int32_t page, int32_t source) { commands.setPage(page, source); }

void TfmMain::registerPrimitives() {
    TScriptHost host;
    host.setPage = [this](int32_t page, int32_t source) { commands.setPage(page, source); };
    host.showDeviceError = [this](const std::string& text) { showDeviceError(text); };
    host.setStatusText = [this](const std::string& text) { setLiveStatus(text); };
    host.server = messageServer.get();
    host.measureEnd = &notifications.measureEnd();
    host.lastMeasuringStatus = [this] { return notifications.lastMeasuringStatus(); };
    host.setMeasuringStatus = [this](int32_t status) { notifications.setLastMeasuringStatus(status); };
    host.askRepeatParams = [this] { return askRepeatParams(this); };
    host.readBarCode = [this] { return readBarCode(this); };
    host.selectDir = [this](const std::string& folder) { return chooseFolder(this, folder); };
    host.selectFile = [this](const std::string& folder, const std::string& filter) {
        return chooseFile(this, folder, filter);
    };
    host.localeDateTime = [] { return localeDateTime(QLocale::system(), QDateTime::currentDateTime()); };
    host.writeLightInc = [this] {
        TProtocolTabRules* rules = protocolRules();
        return rules ? rules->writeLightInc() : true;
    };
    host.activePage = [this] { return activePage(); };
    host.liveSourcePage = [this] { return liveSourcePage(); };
    host.setLiveSourcePage = [this](int32_t page) { setLiveSourcePage(page); };
    // the pages come with the deferred start-up: until then these do nothing
    const auto preproc = [this] { return dynamic_cast<TPreprocTab*>(tab(pgPreprocessing)); };
    host.setAutoMode = [preproc] {
        if (TPreprocTab* page = preproc()) page->setAutoMode();
    };
    host.setManualMode = [preproc] {
        if (TPreprocTab* page = preproc()) page->setManualMode();
    };
    host.backgroundExclusion = [preproc] {
        if (TPreprocTab* page = preproc()) page->btAdjustIntervalsClick();
    };
    host.loadSelectionFile = [preproc](const std::string& path) {
        TPreprocTab* page = preproc();
        return page && page->loadSelectionFile(path);
    };
    host.loadSelection = [preproc](ko::TStream& stream) {
        if (TPreprocTab* page = preproc()) page->loadSelection(stream);
    };
    host.shapesPixelSize = [preproc] {
        TPreprocTab* page = preproc();
        return page ? page->shapesPixelSize() : 0.0;
    };
    host.loadIntervalsFile = [preproc](const std::string& path) {
        TPreprocTab* page = preproc();
        return page && page->loadIntervalsFile(path);
    };
    // made now, so that it sees every analysis begin and end
    if (!analyseResults) analyseResults = std::make_unique<verdilux::TAnalyseResults>(*verdilux::GetExpData());
    host.analyseGetValue = [this](const std::string& name, int32_t area, double& value, std::string& areaName) {
        return analyseResults->analyseGetValue(name, area, value, areaName);
    };
    host.minimise = [this] { minimise(); };
    host.setBusyCursor = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    // after every listener of the end: the live page clears its script flag
    // in its own, which comes after this window's, and only then shows its
    // source again
    host.pageChange = [this] { QTimer::singleShot(0, this, [this] { commands.pageChange(); }); };
    host.takesWork = [this] { return commands.life().work(TWindowLife::TSource::script); };
    host.unasked = &commands.life().unasked();
    m_scriptCommands = std::make_unique<TScriptCommands>(std::move(host));
    m_scriptCommands->registerPrimitives();
    scriptCallback.onStart = [this] { m_scriptCommands->onScriptStart(); };
    scriptCallback.onProgress = [this](const std::string& text) { m_scriptCommands->onScriptProgress(text); };
    scriptCallback.onEnd = [this](scm::TScmBase* result) {
        commands.scriptEnded();
        m_scriptCommands->onScriptEnd(result);
        // after every listener of the end: what waited for it sees the run over
        QTimer::singleShot(0, this, [this] { commands.runEnded(); });
    };
}

void TfmMain::activatePage() { commands.pageChange(); }

void TfmMain::showErrorBox(const std::string& text) { showBox(this, text); }

void TfmMain::showStatus(const std::string& text) {
    // after every listener of the measurement's end, which may still change
    // the pages
    QTimer::singleShot(0, this, [this, text] { setStatusNotice(text); });
}

void TfmMain::setStatusNotice(const std::string& text, bool ofARun) {
    m_noticeOfARun = ofARun;
    // on whichever page is shown, whole: one line that wraps where the
    // window is too narrow for it, and the bar is there only while it says
    // something
    if (!m_statusNotice) {
        m_statusNotice = new TStatusNotice(statusBar());
        m_statusNotice->setObjectName(QStringLiteral("MainStatus"));
        statusBar()->addWidget(m_statusNotice, 1);
        statusBar()->setSizeGripEnabled(false);
    }
    m_statusNotice->setText(ko::fromCp1252(text));
    statusBar()->setVisible(!text.empty());
}

std::string TfmMain::statusNotice() const {
    return m_statusNotice ? ko::cp1252Lossy(m_statusNotice->text()) : std::string();
}

void TfmMain::showProgress(const std::string& text) {
    if (!progressForm) progressForm = new TfmProgress;
    progressForm->setText(text);
    progressForm->setPosition(0);
    progressForm->show();
    progressForm->move(geometry().center() - progressForm->rect().center());
}

void TfmMain::setProgressPosition(int32_t position) {
    if (progressForm) progressForm->setPosition(position);
}

void TfmMain::closeProgress() {
    delete progressForm;
    progressForm = nullptr;
}

msgbus::TVxFunctions TfmMain::serviceFunctions() {
    if (!analyseResults) analyseResults = std::make_unique<verdilux::TAnalyseResults>(*verdilux::GetExpData());
    pages.results = analyseResults.get();
    msgbus::TVxFunctions f;
    analyseResults->fillServiceFunctions(f);
    // the table getter reads the document too: on the main thread
    f.getTable = [this](const std::string& name) {
        return verdilux::callOnMainThread([&] { return commands.getResultTable(name); },
                                          std::make_unique<msgbus::TTable>());
    };
    f.startHandler = [this] { commands.btRunClick(); };
    f.workRefused = [this] { return commands.workRefused(); };
    f.runScriptHandler = [this] { commands.runScript(); };
    f.stopHandler = [this] { commands.btStopClick(); };
    return f;
}

void TfmMain::applicationActivated() {
    if (startup.started()) return;
    try {
        startup.activate();
        // the pages take their layout before the window is first drawn
        ko::settleLayouts();
    } catch (const std::exception& e) {
        // a window without its pages is of no use: say why and end
        m_log.error("startup -> %s", e.what());
        ko::showError(this, ko::fromCp1252(e.what()));
        QApplication::exit(1);
    }
}

bool TfmMain::event(QEvent* event) {
    const bool done = QMainWindow::event(event);
    // never smaller than its pages' controls need, so none is drawn over
    // another: the window's least size follows what its pages show
    if (event->type() == QEvent::LayoutRequest && layout()) {
        // a window still at the size it gave itself grows with its pages
        const bool fitted = isVisible() && size() == m_fittedSize;
        setMinimumSize(QSize(800, 600).expandedTo(layout()->totalMinimumSize()));
        if (fitted) fitToPages();
    }
    return done;
}

void TfmMain::fitToPages() {
    QSize size = sizeHint().expandedTo(this->size());
    if (const QScreen* s = screen()) {
        // the frame the window manager draws around it is on the screen too
        const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
        size = size.boundedTo(s->availableGeometry().size() - frame);
    }
    size = size.expandedTo(minimumSize());
    m_fittedSize = size;
    if (size != this->size()) resize(size);
}

void TfmMain::showEvent(QShowEvent* event) {
    if (!m_activated) fitToPages();
    QMainWindow::showEvent(event);
    if (m_activated) return;
    m_activated = true;
    // the first activation, once the window is up and the loop runs
    QTimer::singleShot(0, this, [this] { applicationActivated(); });
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // the window's life decides: an update that runs finishes first, a
    // running measurement is asked about
    if (!commands.closeQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!m_endProgramOnClose) return;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != this && other->isVisible()) other->hide();
    QApplication::exit(0);
}

}  // namespace verdilux
