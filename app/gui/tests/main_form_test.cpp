// The main window on the program's real start (offscreen): its menus and
// tool bar, the pages the deferred start-up makes, the page control's
// contract, the enabled controls, the close query's box, the progress
// window, a start-up that fails, and the update's work run aside.
#include "app/gui/main_form.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QRadioButton>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <tuple>

#include "app/gui/analyse_tab.h"
#include "app/gui/door_form.h"
#include "app/gui/fr_view_widget.h"
#include "app/gui/live_tab.h"
#include "app/live/live_page.h"
#include "app/gui/num_visible_form.h"
#include "app/gui/preproc_tab.h"
#include "app/gui/progress_form.h"
#include "app/gui/snapshot_form.h"
#include "app/gui/tests/status_panels.h"
#include "app/gui/tab_form.h"
#include "app/startup.h"
#include "app/gui/tests/window_suite.h"
#include "app/tests/program_objects.h"
#include "base/platform.h"
#include "base/source_text.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "gui/cp1252.h"
#include "gui/layout_check.h"
#include "gui/tests/modal.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"
#include "scripting/tests/msgbus_peer.h"

using namespace verdilux;
using vxtest::filesIn;
using vxtest::openUnsavedWork;
using vxtest::serveWindowUntil;

namespace {

class MainForm : public vxtest::WindowSuite {
protected:
    // The application's loop, run as the program runs it until its window
    // ends it. The last window's close also posts Qt's own quit, which the
    // program's loop takes as its end too; it goes with the loop here, or a
    // later test's first loop would take it and leave every dialog after
    // it returning at once, unanswered.
    static int runApplicationLoop() {
        const int status = QApplication::exec();
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        return status;
    }
};

QStringList captions(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}  // namespace

TEST_F(MainForm, MenusAndToolBarAsTheWindowDeclaresThem) {
    TfmMain window;
    EXPECT_EQ(window.objectName(), "fmMain");
    EXPECT_EQ(window.windowTitle(), "Verdilux 7");
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
    const struct {
        const char* button;
        const char* caption;
        QStringList items;
    } menus[] = {
        {"meExperiment", "&Experiment", {"&Open", "&Save", "Save &As", "-", "Import", "Export", "Export as AVI", "-", "E&xit"}},
        {"meProtocol", "&Protocols", {"New", "Open", "Save", "Save As", "-", "Save To DB", "Load From DB", "-", "Syntax Check", "-", "Wizard"}},
        {"meSetup", "&Setup", {"General", "Colors", "Device", "-", "Experiment", "Numeric Constants", "-", "Size Calibration", "Flat Field Correction", "NDVI Calibration", "IR Calibration", "Bad Pixel Correction", "-", "Update"}},
        {"meHelp", "&Help", {"About"}},
    };
    for (const auto& m : menus) {
        QToolButton* b = window.menuButton(m.button);
        ASSERT_NE(b, nullptr) << m.button;
        EXPECT_EQ(b->text(), m.caption);
        EXPECT_EQ(captions(b->menu()), m.items) << m.button;
    }
    EXPECT_FALSE(window.action("meTools")->isVisible());
    EXPECT_FALSE(window.action("meOpenExp")->isVisible());
    EXPECT_EQ(window.action("meOpenTar")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(window.action("meSaveAsTar")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(window.action("meExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    EXPECT_EQ(captions(window.action("meNumeric")->menu()), (QStringList{"Frames Numeric", "Averages Numeric"}));
    for (const auto& [name, hint] : std::vector<std::pair<const char*, const char*>>{
             {"btWizard", "Protocol and Menu Wizard"},
             {"btRun", "Start Experiment"},
             {"btStop", "Stop Experiment"},
             {"btRunScript", "Start Script Experiment"}})
        EXPECT_EQ(window.action(name)->toolTip(), hint);
    EXPECT_FALSE(window.action("btCaptureBarCode")->isVisible());
    // empty until the first activation
    EXPECT_EQ(window.mainPage()->count(), 0);
}

TEST_F(MainForm, TheFirstActivationMakesThePagesOnce) {
    auto window = started();
    EXPECT_FALSE(window->menuButton("meTools")->isVisible());
    EXPECT_TRUE(window->menuButton("meHelp")->isVisible());
    QTabWidget* pages = window->mainPage();
    ASSERT_EQ(pages->count(), 5);
    const QStringList expected = {"Live", "Protocols", "Pre-Processing", "Result", "Scripts"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pages->tabText(i), expected[i]);
    EXPECT_EQ(pages->currentIndex(), pgLive);
    EXPECT_EQ(window->windowTitle(), " Verdilux 7");
    window->applicationActivated();
    EXPECT_EQ(pages->count(), 5);
    // the Protocols page holds the protocol manager's editor
    auto* protocols = dynamic_cast<TProtocolTab*>(window->tab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    GetProtocols()->setSource("Shutter=2\n");
    EXPECT_NE(protocols->Editor->toPlainText().indexOf(QStringLiteral("Shutter=2")), -1);
}

// A start makes the Live page and no other: the Protocols, Pre-Processing,
// Result and Scripts pages are made when first shown, and show then what
// they would have shown made at the start. Before any of them shows, a
// remote client sends a protocol, the Live page's "Use" writes its settings
// into it, the start-up script is loaded and a script writes to its
// console; the close asks about the changed protocol nobody has seen. Shown
// later, each page holds all that; the Pre-Processing and Result pages come
// together.
TEST_F(MainForm, AStartMakesOnlyTheLivePageAndEachOtherPageShowsWhatItHeldWhenFirstShown) {
    struct Settings {
        ~Settings() {
            TRegIniFile().EraseSection("Startup");
            TRegIniFile().EraseSection("MsgServer");
        }
    } settings;
    const std::string script = dir->path() + "/held.scm";
    std::ofstream(script) << "; the start-up script\n(display \"started\")\n";
    TRegIniFile().WriteBool("Startup", "RemoteControl", true);
    TRegIniFile().WriteInteger("MsgServer", "Port", 0);  // a port the kernel picks
    TRegIniFile().WriteString("Startup", "Script", script);
    TRegIniFile().WriteBool("Startup", "ScriptLoad", true);
    auto window = started();
    const auto pagesMade = [&] {
        int made = 0;
        for (QWidget* w : window->findChildren<QWidget*>())
            made += dynamic_cast<TProtocolTab*>(w) || dynamic_cast<TPreprocTab*>(w) || dynamic_cast<TAnalyseTab*>(w) ||
                    dynamic_cast<TScriptTab*>(w);
        return made;
    };
    EXPECT_EQ(pagesMade(), 0) << "a start made more than the Live page";
    EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("Editor")), nullptr);
    for (int i = pgProtocols; i <= pgScripts; ++i) EXPECT_EQ(window->madeTab(i), nullptr) << i;
    ASSERT_EQ(window->mainPage()->count(), 5);

    // a remote client's protocol
    ASSERT_TRUE(window->getServer().isActive());
    const int port = static_cast<server::MsgServer&>(window->getServer()).messageServer().localPort();
    const std::string sent = "TS=20ms\n; the remote client's\nShutter=3\n";
    auto client = std::async(std::launch::async, [port, sent] {
        msgtest::Client c(port);
        if (!c.connected()) return -100;
        const auto answer = [&c](int32_t word1) {
            for (;;) {
                const std::optional<msgtest::Bytes> frame = c.readFrame();
                if (!frame) return -101;
                const msgtest::Answer m = msgtest::decode(*frame);
                if (m.word1 == word1) return int(m.result);
            }
        };
        c.sendFrame(msgtest::request(5, 0, 0, 1, msgtest::textParam("VerdiLux")));
        if (answer(5) != 1) return -102;
        using msgtest::operator+;
        c.sendFrame(msgtest::request(6, 1, 0, 9, msgtest::textParam("Protocol") + msgtest::textParam(sent)));
        return answer(6);
    });
    ASSERT_TRUE(
        serveWindowUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(client.get(), 1);
    EXPECT_NE(GetProtocols()->getSource().find("; the remote client's"), std::string::npos);
    EXPECT_FALSE(GetProtocols()->isModified());
    // the Live page's settings into it
    auto* use = window->tab(pgLive)->findChild<QPushButton*>(QStringLiteral("btStore"));
    ASSERT_NE(use, nullptr);
    ASSERT_TRUE(use->isEnabled());
    use->click();
    EXPECT_TRUE(GetProtocols()->isModified());
    const std::string protocol = GetProtocols()->getSource();
    EXPECT_NE(protocol, sent);
    // a script's console
    ASSERT_TRUE(GetScriptManager()->run("(display \"scripted\")"));
    ASSERT_TRUE(serveWindowUntil([] { return !GetScriptManager()->isRunning(); }));
    EXPECT_EQ(pagesMade(), 0);

    // the close asks about the protocol; Cancel keeps the window
    QString asked;
    answerNextBox(asked, QMessageBox::Cancel);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, "Save change to protocol?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(pagesMade(), 0);

    // shown, each page has what it held
    window->setPage(pgProtocols);
    auto* protocols = dynamic_cast<TProtocolTab*>(window->madeTab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    EXPECT_TRUE(protocols->isVisible());
    EXPECT_EQ(ko::cp1252Lossy(protocols->Editor->toPlainText()), protocol);
    EXPECT_EQ(GetProtocols()->getSource(), protocol);
    EXPECT_TRUE(GetProtocols()->isModified());
    EXPECT_EQ(protocols->statusText(1), "Modified");
    EXPECT_EQ(protocols->statusText(3), "File: Untitled");
    EXPECT_EQ(pagesMade(), 1);
    window->setPage(pgScripts);
    auto* scripts = dynamic_cast<TScriptTab*>(window->madeTab(pgScripts));
    ASSERT_NE(scripts, nullptr);
    EXPECT_TRUE(scripts->isVisible());
    EXPECT_EQ(scripts->Editor->toPlainText().toStdString(), "; the start-up script\n(display \"started\")\n");
    EXPECT_EQ(scripts->Messages->toPlainText().toStdString(), "\"scripted\" \nvoid\n");
    EXPECT_EQ(scripts->statusText(3), QString::fromStdString(script));
    EXPECT_EQ(pagesMade(), 2);
    window->setPage(pgResult);
    EXPECT_NE(dynamic_cast<TAnalyseTab*>(window->madeTab(pgResult)), nullptr);
    EXPECT_NE(dynamic_cast<TPreprocTab*>(window->madeTab(pgPreprocessing)), nullptr);
    EXPECT_EQ(pagesMade(), 4);
    window->setPage(pgLive);

    // the page asks the same
    asked.clear();
    answerNextBox(asked, QMessageBox::No);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, "Save change to protocol?");
}

namespace {

// Counts a window's paints while it lives.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* watched) : m_watched(watched) { watched->installEventFilter(this); }
    ~PaintCount() override {
        if (m_watched) m_watched->removeEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    QPointer<QWidget> m_watched;
};

}  // namespace

// The own camera's preview starts once the window is drawn with its pages,
// not in the start that makes them (its frames would be made and drawn
// before the window's first picture); a person who leaves the Live page
// and comes back has it started again at once.
TEST_F(MainForm, TheLivePreviewStartsOnceTheWindowIsDrawn) {
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    auto* preview = dynamic_cast<TPreviewProxi*>(&camera->getPreview());
    ASSERT_NE(preview, nullptr);
    const std::function<void()> start = preview->startFn;
    ASSERT_TRUE(start);
    std::vector<int> startedAfterPaints;
    const PaintCount* count = nullptr;
    preview->startFn = [&] {
        startedAfterPaints.push_back(count ? count->paints : -1);
        start();
    };
    const vxtest::AtScopeEnd restore([preview, start] { preview->startFn = start; });

    auto window = std::make_unique<TfmMain>();
    const PaintCount paints(window.get());
    count = &paints;
    window->show();
    window->applicationActivated();
    EXPECT_EQ(startedAfterPaints, std::vector<int>()) << "the preview started before the window was drawn";
    ASSERT_TRUE(serveWindowUntil([&] { return camera->getState() == 1; })) << "the live page shows no preview";
    ASSERT_FALSE(startedAfterPaints.empty());
    EXPECT_GE(startedAfterPaints.front(), 1);
    EXPECT_EQ(window->activePage(), pgLive);

    window->getCommands().setPage(pgProtocols);
    EXPECT_TRUE(serveWindowUntil([&] { return camera->getState() == 0; })) << "the preview runs on another page";
    startedAfterPaints.clear();
    window->getCommands().setPage(pgLive);
    EXPECT_EQ(startedAfterPaints.size(), 1u) << "back on the Live page the preview does not start at once";
    EXPECT_TRUE(serveWindowUntil([&] { return camera->getState() == 1; }));
    count = nullptr;
}

namespace {

// What the Live page holds when it is first shown.
class LiveFirstShown : public QObject {
public:
    LiveFirstShown() { qApp->installEventFilter(this); }
    ~LiveFirstShown() override { qApp->removeEventFilter(this); }
    bool seen = false;
    int xyControls = -1, lightsControls = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || seen || !dynamic_cast<TLiveTab*>(watched)) return false;
        seen = true;
        const auto controls = [watched](const char* panel) {
            auto* w = watched->findChild<QWidget*>(QString::fromLatin1(panel));
            return w ? int(w->findChildren<QWidget*>().size()) : -1;
        };
        xyControls = controls("pnXY");
        lightsControls = controls("pnLights");
        return false;
    }
};

}  // namespace

// The Live page takes its settings before it is first shown in the window:
// the equipment panels of the station (its XY table and extra lights) come
// with it, made, so the shown window lays its pages out once instead of
// again for every control that shows; they show whole as before.
TEST_F(MainForm, TheLivePageIsFirstShownWithItsEquipmentPanelsMade) {
    const LiveFirstShown shown;
    auto window = started();
    ASSERT_TRUE(shown.seen) << "the Live page was not shown";
    EXPECT_GT(shown.xyControls, 0) << "the XY table's panel was made after the page showed";
    EXPECT_GT(shown.lightsControls, 0) << "the lights' panel was made after the page showed";
    TLiveTab* live = vxtest::liveWithPanels(*window);
    ASSERT_NE(live, nullptr);
    for (const char* panel : {"pnXY", "pnLights"}) {
        auto* w = live->findChild<QWidget*>(QString::fromLatin1(panel));
        ASSERT_NE(w, nullptr) << panel;
        EXPECT_TRUE(w->isVisible()) << panel;
    }
    EXPECT_EQ(ko::layoutFaults(*window), std::vector<std::string>());
}

TEST_F(MainForm, ThePageControlAsksTheTabThatIsLeft) {
    auto window = started();
    struct Refusing : TTabForm {
        Refusing() : TTabForm(QStringLiteral("Refusing")) {}
        bool activate(bool on) override {
            told.push_back(on);
            return on || allow;
        }
        bool allow = false;
        std::vector<bool> told;
    };
    // the operator picks a page while the active page refuses
    auto* refusing = new Refusing;
    window->mainPage()->addTab(refusing, refusing->windowTitle());
    window->getCommands().setPage(5);
    ASSERT_EQ(window->mainPage()->currentIndex(), 5);
    window->mainPage()->setCurrentIndex(2);
    EXPECT_EQ(window->mainPage()->currentIndex(), 5);
    refusing->allow = true;
    window->mainPage()->setCurrentIndex(2);
    EXPECT_EQ(window->mainPage()->currentIndex(), 2);
    EXPECT_EQ(refusing->told, (std::vector<bool>{true, false, false}));
}

// A wheel that no control takes reaches the window: on the Live page it
// zooms the live picture, on the other pages the picture stays.
TEST_F(MainForm, TheWheelZoomsTheLivePictureOnlyOnTheLivePage) {
    auto window = started();
    auto* live = dynamic_cast<TLiveTab*>(window->tab(pgLive));
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(window->activePage(), pgLive);
    live->setSourcePage(0);
    live->FrViewOVU->setZoom(100);
    const auto wheel = [](QWidget* over, int delta) {
        QWheelEvent e(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &e);
    };
    // what the controls under the mouse left reaches the window (a sent
    // wheel event is not handed on to the parents as the system's is)
    wheel(window.get(), -120);
    const int zoomed = live->FrViewOVU->getZoom();
    EXPECT_GT(zoomed, 100);
    wheel(window.get(), 120);
    EXPECT_EQ(live->FrViewOVU->getZoom(), 100);
    window->getCommands().setPage(pgProtocols);
    ASSERT_EQ(window->activePage(), pgProtocols);
    wheel(window.get(), -120);
    EXPECT_EQ(live->FrViewOVU->getZoom(), 100) << "the Protocols page leaves the live picture alone";
}


// The window opens as the program opens it on a display without a window
// manager (the virtual display): shown, then its pages made, then the
// simulated camera's equipment panels shown once the camera is open. It
// grows with them to show the Live page whole as far as the screen allows:
// on this screen every group of the camera sheet shows without scrolling,
// the panels the width does not hold wrapped under the camera's controls.
// At that size, lower, and at the least size its layout takes, no control
// is drawn over another or cut and the status bar's panels show their texts
// whole; as wide but lower, the sheet scrolls down only and nothing of it
// lies under its scroll bar.
TEST_F(MainForm, TheWindowOpensShowingTheLivePageWhole) {
    auto window = started();
    TLiveTab* live = vxtest::liveWithPanels(*window);
    ASSERT_NE(live, nullptr);
    auto* xy = live->findChild<QWidget*>(QStringLiteral("pnXY"));
    // the layouts pass the panels' sizes up to the window, one level a round
    const auto settle = [&] {
        for (int round = 0; round < 16; ++round) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
    };
    settle();
    live->setOverflowText(TLivePage::kOverflow);

    auto* sheet = live->findChild<QScrollArea*>(QStringLiteral("scControls"));
    ASSERT_NE(sheet, nullptr);
    // What the window shows at its size: every control whole, each status
    // bar panel's text (a text panel's between its frame lines, 3 and 4
    // pixels in; the overflow warning's red box before its right line).
    const auto checkShown = [&](const char* when) {
        EXPECT_EQ(ko::layoutFaults(*window), std::vector<std::string>()) << when;
        for (int i = 0; i < TFrView::kPanels; ++i) {
            auto* panel = live->FrViewOVU->findChild<QWidget*>(QStringLiteral("stBarPanel%1").arg(i));
            ASSERT_NE(panel, nullptr);
            if (live->FrViewOVU->panelOwnerDraw(i)) {
                const int lastRed = vxtest::lastRedColumn(*panel);
                EXPECT_GE(lastRed, 0) << when << ": panel " << i << " shows no warning";
                EXPECT_LT(lastRed, panel->width() - 4) << when << ": panel " << i << " cuts its warning";
                continue;
            }
            const QString text = QString::fromLatin1(live->FrViewOVU->panelText(i).c_str());
            EXPECT_LE(panel->fontMetrics().horizontalAdvance(text), panel->width() - 7)
                << when << ": panel " << i << " cuts \"" << text.toStdString() << "\"";
        }
    };

    // Nothing of the sheet lies beyond the part its box shows: under the
    // scroll bar beside it, nor (where it shows `whole`) below the box.
    const auto checkSheetInBox = [&](const char* when, bool whole) {
        QWidget* box = sheet->viewport();
        for (QWidget* control : sheet->widget()->findChildren<QWidget*>()) {
            if (!control->isVisible()) continue;
            const QRect at(control->mapTo(box, QPoint(0, 0)), control->size());
            EXPECT_LE(at.right(), box->width() - 1)
                << when << ": " << control->objectName().toStdString() << " reaches under the sheet's scroll bar";
            if (whole) {
                EXPECT_LE(at.bottom(), box->height() - 1)
                    << when << ": " << control->objectName().toStdString() << " lies below the sheet's box";
            }
        }
    };

    // as far as the screen allows, the window shows what its pages ask for
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize room = window->screen()->availableGeometry().size() - frame;
    const QSize wanted = window->sizeHint();
    EXPECT_GE(window->width(), std::min(wanted.width(), room.width()));
    EXPECT_GE(window->height(), std::min(wanted.height(), room.height()));
    EXPECT_LE(window->width(), std::max(room.width(), window->minimumWidth()));
    EXPECT_LE(window->height(), std::max(room.height(), window->minimumHeight()));
    checkShown("at the size the window opens with");
    EXPECT_FALSE(sheet->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(sheet->verticalScrollBar()->isVisible());
    checkSheetInBox("at the size the window opens with", true);
    // as wide but as low as its layout lets it be: the sheet scrolls down
    // only, its scroll bar taking none of the width its controls need
    window->resize(window->width(), window->minimumHeight());
    settle();
    EXPECT_TRUE(sheet->verticalScrollBar()->isVisible());
    EXPECT_FALSE(sheet->horizontalScrollBar()->isVisible());
    checkShown("as wide, low");
    checkSheetInBox("as wide, low", false);

    // at the least size its layout takes, the sheet scrolls and nothing
    // is drawn over another
    window->resize(window->minimumSize());
    settle();
    checkShown("at the least size");
    // a size the person gave stays while the pages change
    const QSize given = window->size() + QSize(30, 20);
    window->resize(given);
    settle();
    xy->hide();
    settle();
    xy->show();
    settle();
    EXPECT_EQ(window->size(), given);
}

TEST_F(MainForm, TheControlsFollowTheStates) {
    auto window = started();
    GetExperiment()->newExperiment();
    window->updateControls();
    // idle with the simulated camera, an empty experiment
    EXPECT_TRUE(window->action("btRun")->isEnabled());
    EXPECT_FALSE(window->action("btStop")->isEnabled());
    EXPECT_TRUE(window->menuButton("meExperiment")->isEnabled());
    for (const char* name : {"meSaveTar", "meSaveAsTar", "meExportAsAVI", "meKinetic", "meHistogram", "meImage"})
        EXPECT_FALSE(window->action(name)->isEnabled()) << name;
    EXPECT_FALSE(window->action("btGrWizard")->isEnabled());
    EXPECT_TRUE(window->action("meNDVICalibration")->isEnabled());
    EXPECT_FALSE(window->action("IRCalibration")->isEnabled());
    EXPECT_TRUE(window->action("meLightCalibration")->isEnabled());
    // the camera locked: every control that needs idle is off
    window->getNotifications().onDeviceLock();
    EXPECT_FALSE(window->action("btRun")->isEnabled());
    EXPECT_FALSE(window->menuButton("meProtocol")->isEnabled());
    window->getNotifications().onDeviceUnlock();
    EXPECT_TRUE(window->action("btRun")->isEnabled());
}

TEST_F(MainForm, CloseAsksOnlyForAChangedExperimentAndCancelKeepsTheWindow) {
    auto window = started();
    GetExperiment()->newExperiment();
    // an empty experiment closes without a question
    EXPECT_TRUE(window->close());
    window = started();
    // a changed one asks; Cancel keeps the window
    const std::string copy = dir->path() + "/exp.tar";
    ASSERT_EQ(vxtest::shellRun(std::string(VX_BUNDLE_DIR) + "/vx-framegen " + dir->path() + "/frames >/dev/null && " +
                               VX_BUNDLE_DIR + "/vx-measure --frames " + dir->path() + "/frames " + VX_BUNDLE_DIR +
                               "/protocols/fvfm.p " + copy + " >/dev/null"),
              "");
    ASSERT_TRUE(GetExperiment()->openFile(copy));
    GetExpData()->setModified(true);
    QString asked;
    answerNextBox(asked, QMessageBox::Cancel);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, "Save change to experiment?");
    EXPECT_TRUE(window->isVisible());
    onNextModal([&](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click(); });
    EXPECT_TRUE(window->close());
    GetExperiment()->newExperiment();
}


// A command of the window or a control of a page that fails, as a person
// meets it: the box says why, one ERROR line names the command and the
// reason, and the program runs on with the experiment as it was.
TEST_F(MainForm, AFailingCommandIsShownAndLoggedOnceAndKeepsTheProgramAndTheExperiment) {
    const std::string home = dir->path() + "/failing";
    auto window = started();
    const std::string archive = openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    const int32_t frames = GetExpData()->Frames.count();
    // a protocol whose folder went away after it was opened
    std::filesystem::create_directories(home + "/gone");
    const std::string protocol = home + "/gone/p.p";
    std::filesystem::copy_file(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p", protocol);
    ASSERT_TRUE(GetProtocols()->loadFromFile(protocol));
    std::filesystem::remove_all(home + "/gone");
    auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
    auto* result = dynamic_cast<TAnalyseTab*>(window->tab(pgResult));
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(result, nullptr);
    const std::function<void()> keptStart = result->startAnalysis;
    // a person's click on a page's control, through the application's
    // event dispatch
    const auto click = [&](int page, const char* name) {
        window->setPage(page);
        QApplication::processEvents();
        auto* button = window->tab(page)->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    const auto missing = [&](const char* name) { return QString::fromStdString(home + "/missing/" + name); };

    const struct {
        const char* command;
        std::function<void()> run;
        QString file;       // the file dialog's answer (none: no dialog)
        std::string error;  // the box's text, where the test knows it whole
    } cases[] = {
        {"meHistogram", [&] { window->action("meHistogram")->trigger(); }, QStringLiteral("/nonexistent/h.txt"), ""},
        {"meSaveProt", [&] { window->action("meSaveProt")->trigger(); }, QString(), ""},
        {"sbSaveScriptAs", [&] { scripts->findChild<QToolButton*>("sbSaveScriptAs")->click(); }, missing("s.scm"), ""},
        // Pre-Processing "Save Selection File" and the Result page's "Save
        // Settings" into a folder that is not there
        {"btSaveSel", [&] { click(pgPreprocessing, "btSaveSel"); }, missing("a.xsel"), ""},
        {"Save1",
         [&] {
             window->setPage(pgResult);
             result->findChild<QAction*>("Save1")->trigger();
         },
         missing("v.opt"), ""},
        // the analysis cannot start (a refused worker thread)
        {"btAnalyse",
         [&] {
             result->startAnalysis = [] { throw std::runtime_error("Can not start the analysis: no thread"); };
             click(pgResult, "btAnalyse");
         },
         QString(), "Can not start the analysis: no thread"},
    };
    for (const auto& c : cases) {
        vxtest::LogCapture log;
        QString error;
        answerFileThenError(c.file, error);
        c.run();
        result->startAnalysis = keptStart;
        EXPECT_FALSE(error.isEmpty()) << c.command;
        if (!c.error.empty()) {
            EXPECT_EQ(error.toStdString(), c.error) << c.command;
        }
        EXPECT_EQ(
            log.countShown("TfmMain", std::string(c.command) + "Click -> ", error.toStdString(), ko::LOG_ERROR), 1)
            << c.command << ": " << error.toStdString();
        EXPECT_EQ(log.errors(), 1) << "one failure, one ERROR line: " << c.command;
        // the program runs on with the experiment as it was
        EXPECT_TRUE(window->isVisible()) << c.command;
        EXPECT_EQ(GetExperiment()->getFileName(), archive) << c.command;
        EXPECT_EQ(GetExpData()->Frames.count(), frames) << c.command;
        EXPECT_TRUE(GetExpData()->isModified()) << c.command;
    }
    GetExpData()->setModified(false);
    GetExperiment()->newExperiment();
}

namespace {

// A disk that takes no byte more, or none beyond `room` bytes of a file:
// every write past it fails with "File too large" (the file size limit of
// this process) while it lives.
class TFullDisk {
public:
    explicit TFullDisk(rlim_t room = 0) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{room, m_saved.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~TFullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

}  // namespace

// A Save or Save As that cannot write the archive, as a person meets it: a
// folder that is not there as a folder (root may write anywhere else) and a
// full disk. The box says the file and the system's reason, in words; one
// ERROR line says it for the log; the window stays on the page it was on,
// and the experiment stays as it was, unsaved, its file untouched.
TEST_F(MainForm, AFailedSaveSaysTheFileAndTheReasonOnceAndKeepsThePage) {
    namespace fs = std::filesystem;
    const std::string home = dir->path() + "/saving";
    auto window = started();
    const std::string archive = openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    const int32_t frames = GetExpData()->Frames.count();
    // saved once from the window: the size of its archive, whose last
    // bytes (the archive's end, written when it closes) a nearly full disk
    // refuses
    ASSERT_TRUE(window->action("meSaveTar")->isEnabled());
    window->action("meSaveTar")->trigger();
    ASSERT_FALSE(GetExpData()->isModified());
    GetExpData()->setModified(true);
    const std::string before = vxtest::readFile(archive);
    const rlim_t allButTheEnd = rlim_t(before.size()) - 512;
    // where a folder should be, a file
    const std::string blocker = dir->path() + "/not-a-folder";
    std::ofstream(blocker) << "a file\n";
    const std::string blocked = blocker + "/exp.tar";
    const std::string roomy = dir->path() + "/roomy";
    fs::create_directories(roomy);
    const std::string notADirectory = std::strerror(ENOTDIR);
    const std::string tooLarge = std::strerror(EFBIG);

    const struct {
        const char* what;
        const char* command;
        QString file;  // the Save As dialog's answer (none: Save, no dialog)
        bool fullDisk;
        rlim_t room;  // on the full disk, for each file
        // the experiment's own folder is a file meanwhile
        bool folderGone;
        std::string shown;
    } cases[] = {
        {"Save As into a file's name", "meSaveAsTar", QString::fromStdString(blocked), false, 0, false,
         "Can not save " + blocked + ": Cannot open file '" + blocked + "' for writing: " + notADirectory},
        {"Save when the folder is a file", "meSaveTar", QString(), false, 0, true,
         "Can not save " + archive + ": Cannot open file '" + archive + "' for writing: " + notADirectory},
        {"Save As onto a full disk", "meSaveAsTar", QString::fromStdString(roomy + "/exp.tar"), true, 0, false,
         "Can not save " + roomy + "/exp.tar: Cannot write file '" + roomy + "/exp.tar': " + tooLarge},
        {"Save onto a full disk", "meSaveTar", QString(), true, 0, false,
         "Can not save " + archive + ": Cannot write file '" + archive + "': " + tooLarge},
        // the disk fills as the archive closes
        {"Save onto a disk full at the archive's end", "meSaveTar", QString(), true, allButTheEnd, false,
         "Can not save " + archive + ": archive '" + archive + "' not saved: Cannot write file '" + archive + "': " +
             tooLarge},
    };
    for (int page : {int(pgResult), int(pgLive)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " from page " + std::to_string(page));
            window->setPage(page);
            QApplication::processEvents();
            ASSERT_EQ(window->activePage(), page);
            if (c.folderGone) {
                fs::rename(home, home + ".moved");
                std::ofstream(home) << "a file\n";
            }
            vxtest::LogCapture log;
            QString error;
            answerFileThenError(c.file, error);
            {
                std::optional<TFullDisk> full;
                if (c.fullDisk) {
                    full.emplace(c.room);
                    ASSERT_TRUE(full->isSet());
                }
                window->action(c.command)->trigger();
            }
            if (c.folderGone) {
                fs::remove(home);
                fs::rename(home + ".moved", home);
            }
            EXPECT_EQ(error.toStdString(), c.shown);
            std::string lines;
            for (const std::string& line : log.texts()) lines += line + "\n";
            EXPECT_EQ(log.errors(), 1) << "one failure, one ERROR line:\n" << lines;
            // the log's line names the file and the reason too
            const std::string reason = c.shown.substr(c.shown.rfind(": ") + 2);
            const std::string file = c.shown.substr(std::string("Can not save ").size(),
                                                    c.shown.find(": ") - std::string("Can not save ").size());
            int told = 0;
            for (const auto& l : log.lines())
                told += l.level == ko::LOG_ERROR && l.message.find(file) != std::string::npos &&
                        l.message.find(reason) != std::string::npos;
            EXPECT_EQ(told, 1) << lines;
            EXPECT_EQ(window->activePage(), page) << "the window left the page it was on";
            EXPECT_EQ(GetExperiment()->getFileName(), archive);
            EXPECT_EQ(GetExpData()->Frames.count(), frames);
            EXPECT_TRUE(GetExpData()->isModified());
            EXPECT_EQ(vxtest::readFile(archive), before);
        }
    }
    // nothing of the failed saves is left beside the archive
    EXPECT_EQ(fs::exists(roomy + "/exp.tar"), false);
    EXPECT_TRUE(fs::is_empty(roomy));
    GetExpData()->setModified(false);
    GetExperiment()->newExperiment();
}

TEST_F(MainForm, TheProgramEndsWithItsWindowAndItsWindowsWithoutParentCloseWithIt) {
    auto window = started();
    window->endProgramOnClose();
    GetExperiment()->newExperiment();
    // the windows that belong to no other: a snapshot, "Numerix Visible",
    // the door warning
    TfmSnapshot snapshot(nullptr);
    TfmNumVisible numVisible;
    TfmDoor door;
    const std::vector<QWidget*> others = {&snapshot, &numVisible, &door};
    for (QWidget* w : others) w->show();
    for (const char* how : {"Exit", "close box"}) {
        for (QWidget* w : others) w->show();
        if (!window->isVisible()) window->show();
        QTimer::singleShot(0, window.get(), [&window, how] {
            if (std::string(how) == "Exit")
                window->exitClick();
            else
                window->close();
        });
        // a bound only: the window's close ends this loop long before
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QApplication::exit(2); });
        bound.start(60000);
        EXPECT_EQ(runApplicationLoop(), 0) << how;
        EXPECT_FALSE(window->isVisible()) << how;
        for (QWidget* w : others) EXPECT_FALSE(w->isVisible()) << how << " " << w->metaObject()->className();
    }
    GetExperiment()->newExperiment();
}

TEST_F(MainForm, ASettingsDialogThatClosesWritesTheSettingsFileOnceAndOnlyForAChange) {
    auto window = started();
    TRegistry& settings = TRegistry::instance();
    const std::string file = TRegistry::filePath();
    const bool before = TRegIniFile().ReadBool("Startup", "RemoteControl", false);
    TRegIniFile().WriteBool("Startup", "RemoteControl", before);  // the file is there
    // as in the program: changes are held until the end or a flush
    settings.holdWrites();
    const auto stamp = [&file] {
        struct stat st = {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return std::make_pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL);
    };
    // Setup > General: one tick of "Remote Control", then Close
    const auto general = [&window](bool tick) {
        onNextModal([tick](QWidget* host) {
            if (tick) host->findChild<QCheckBox*>("CheckBoxRemoteControl")->click();
            host->findChild<QPushButton*>("btClose")->click();
        });
        window->action("Settings1")->trigger();
    };
    // the pages store what they had not stored yet the first time they show
    general(false);
    const auto unchanged = stamp();
    general(false);
    EXPECT_EQ(stamp(), unchanged);
    general(true);
    EXPECT_NE(stamp(), unchanged);
    // the file holds the tick while the program still holds its changes
    EXPECT_TRUE(settings.holding());
    EXPECT_NE(vxtest::readFile(file).find(before ? "RemoteControl=0" : "RemoteControl=1"), std::string::npos)
        << vxtest::readFile(file);
    const auto written = stamp();
    general(false);
    EXPECT_EQ(stamp(), written);
    settings.release();
    TRegIniFile().WriteBool("Startup", "RemoteControl", before);
    GetExperiment()->newExperiment();
}

TEST_F(MainForm, ACalibrationOfTheSetupMenuWritesWhatChangedToTheSettingsFileWhenItEnds) {
    auto window = started();
    TRegistry& settings = TRegistry::instance();
    const std::string file = TRegistry::filePath();
    // as in the program: changes are held until the end or a flush
    settings.holdWrites();
    // Flat Field Correction: a setting changes while its light chooser
    // shows, then the chooser's Cancel ends the calibration
    bool asked = false;
    onNextModal([&](QWidget* chooser) {
        asked = chooser->objectName() == "TfmSelectLight";
        TRegIniFile().WriteString("Calibrating", "stamp", "flat-field");
        EXPECT_EQ(vxtest::readFile(file).find("stamp=flat-field"), std::string::npos) << "held while it runs";
        static_cast<QDialog*>(chooser)->reject();
    });
    window->action("meLightCalibration")->trigger();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(settings.holding());
    EXPECT_NE(vxtest::readFile(file).find("stamp=flat-field"), std::string::npos) << vxtest::readFile(file);
    settings.release();
    TRegIniFile().EraseSection("Calibrating");
}

TEST_F(MainForm, TheProgressWindowHasNoCloseBoxAndGoesWithTheWork) {
    TfmMain window;
    window.showProgress("Export to AVI file");
    TfmProgress* progress = window.progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->windowTitle(), "Progress");
    EXPECT_EQ(progress->size(), QSize(291, 62));
    EXPECT_FALSE(progress->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(progress->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(progress->lbWhat->text(), "Export to AVI file");
    EXPECT_EQ(progress->ProgressBar->value(), 0);
    progress->setPosition(40);
    EXPECT_EQ(progress->ProgressBar->value(), 40);
    EXPECT_FALSE(progress->close());
    EXPECT_TRUE(progress->isVisible());
    window.closeProgress();
    EXPECT_EQ(window.progress(), nullptr);
}

TEST_F(MainForm, AFailedStartupIsShownLoggedAndEndsTheProgram) {
    vxtest::LogCapture log;
    const std::string shipped = ko::getStringValue("cfg.experiment.default-numerix-file");
    ko::getStringVar("cfg.experiment.numerix-file")->set(dir->path() + "/missing.nmx");
    ko::getStringVar("cfg.experiment.default-numerix-file")->set(dir->path() + "/missing-too.nmx");
    GetExperiment()->newExperiment();
    // an experiment with definitions (an earlier start read them) would not
    // read the missing files
    GetExpData()->Numerix.setDefinitions(std::string());
    TfmMain window;
    window.show();
    QString shown;
    answerNextBox(shown);
    // the loop the window's exit ends
    int status = -1;
    QTimer::singleShot(0, [&] { window.applicationActivated(); });
    status = runApplicationLoop();
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(log.countShown("TfmMain", "startup -> ", shown.toStdString(), ko::LOG_ERROR), 1);
    EXPECT_EQ(window.mainPage()->count(), 0);
    ko::getStringVar("cfg.experiment.numerix-file")->set(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.nmx");
    // the next experiment that reads the shipped definitions finds them
    ko::getStringVar("cfg.experiment.default-numerix-file")->set(shipped);
}

namespace {

// What a client on 127.0.0.1 gets from the window's message server: the
// answer to opening the product service, and its "DeviceName", which only
// the Live page's start gives it. The window is served meanwhile.
struct RemoteAnswers {
    int32_t opened = 0;
    std::string deviceName;
    bool answered = false;
};

RemoteAnswers askTheServer(int port) {
    auto asked = std::async(std::launch::async, [port] {
        RemoteAnswers a;
        msgtest::Client client(port);
        if (!client.connected()) return a;
        // the answer to the request of that first word; values published
        // meanwhile are not it
        const auto answer = [&client](int32_t word1) -> std::optional<msgtest::Answer> {
            for (;;) {
                const std::optional<msgtest::Bytes> frame = client.readFrame();
                if (!frame) return std::nullopt;
                const msgtest::Answer m = msgtest::decode(*frame);
                if (m.word1 == word1) return m;
            }
        };
        client.sendFrame(msgtest::request(5, 0, 0, 1, msgtest::textParam("VerdiLux")));
        const std::optional<msgtest::Answer> opened = answer(5);
        if (!opened) return a;
        a.opened = opened->result;
        client.sendFrame(msgtest::request(6, 1, 0, 7, msgtest::textParam("DeviceName")));
        const std::optional<msgtest::Answer> name = answer(6);
        if (!name) return a;
        if (name->texts.size() == 2) a.deviceName = name->texts[1];
        a.answered = true;
        return a;
    });
    serveWindowUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return asked.get();
}

}  // namespace

// The notice the start shows, which waits for nobody: its text, or a note
// that there is none or more than one.
std::string startNotice(TfmMain& window) {
    const QList<QMessageBox*> notices = window.findChildren<QMessageBox*>(QStringLiteral("StartupNotice"));
    if (notices.size() != 1) return std::to_string(notices.size()) + " notices";
    if (!notices[0]->isVisible() || notices[0]->windowModality() != Qt::NonModal) return "a notice that waits";
    return notices[0]->text().toStdString();
}

// With remote control on, a start-up file that cannot be used (read, or for
// "light.inc" written) never holds the start: no box waits for an answer,
// the message server answers a client on 127.0.0.1, the Live page starts;
// the failures are logged when they happen and told in one box after the
// start that waits for nobody either.
TEST_F(MainForm, AStartWithAFileItCannotUseListensStartsTheLivePageAndTellsAfterwards) {
    namespace fs = std::filesystem;
    vxtest::TempDir files;
    const std::string huge = files / "huge.scm";
    std::ofstream(huge) << "(display 1)\n";
    // larger than any script may be, without writing its bytes
    ASSERT_EQ(::truncate(huge.c_str(), off_t(TScriptManager::kMaxScriptSize) + 1), 0);
    // a file nobody may read, root included (root reads a file of mode 000)
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    ASSERT_TRUE(ko::fileExists(unreadable));
    ASSERT_NE(::access(unreadable.c_str(), R_OK), 0);
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    const std::string lightInc = camera->getSettingsDir() + "/light.inc";
    const auto startupFile = [](const char* kind, const std::string& path) {
        TRegIniFile().WriteString("Startup", kind, path);
        TRegIniFile().WriteBool("Startup", std::string(kind) + "Load", true);
    };
    const std::string hugeScript = "The start-up script cannot be opened: Script file '" + huge +
                                   "' is larger than " + std::to_string(TScriptManager::kMaxScriptSize) + " bytes";
    const std::string hugeProtocol = files / "huge.p";
    std::ofstream(hugeProtocol) << "TS=20ms\n";
    ASSERT_EQ(::truncate(hugeProtocol.c_str(), off_t(ko::kMaxSourceSize) + 1), 0);
    // the notice says the file and the system's reason, not the function
    const std::string noAccess = "Cannot open file '" + unreadable + "' for reading: " + std::strerror(EACCES);
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string told;
        // each failure's ERROR line names this
        std::vector<std::string> logged;
    } cases[] = {
        {"a script over the size limit", [&] { startupFile("Script", huge); }, hugeScript, {huge}},
        {"a script nobody may read", [&] { startupFile("Script", unreadable); },
         "The start-up script cannot be opened: " + noAccess, {unreadable}},
        {"a folder in the way of light.inc",
         [&] {
             fs::remove(lightInc);
             fs::create_directories(lightInc + "/in-the-way");
         },
         "Error in generate light.inc", {lightInc}},
        {"a protocol over the size limit", [&] { startupFile("Protocol", hugeProtocol); },
         "The start-up protocol cannot be opened: Protocol file '" + hugeProtocol + "' is larger than 16777216 bytes",
         {hugeProtocol}},
        {"a protocol nobody may read", [&] { startupFile("Protocol", unreadable); },
         "The start-up protocol cannot be opened: " + noAccess, {unreadable}},
        // told in the order of the steps: the Protocols page loads first
        {"a protocol and a script",
         [&] {
             startupFile("Script", huge);
             startupFile("Protocol", unreadable);
         },
         "The start-up protocol cannot be opened: " + noAccess + "\n\n" + hugeScript, {unreadable, huge}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRegIniFile().WriteBool("Startup", "RemoteControl", true);
        TRegIniFile().WriteInteger("MsgServer", "Port", 0);  // a port the kernel picks
        c.prepare();
        vxtest::LogCapture log;
        {
            auto window = std::make_unique<TfmMain>();
            window->show();
            ModalWatch boxes;
            window->applicationActivated();
            EXPECT_EQ(boxes.seen, std::vector<std::string>()) << "a box waited inside the start";
            EXPECT_TRUE(window->getServer().isActive());
            const int port = static_cast<server::MsgServer&>(window->getServer()).messageServer().localPort();
            const RemoteAnswers remote = window->getServer().isActive() ? askTheServer(port) : RemoteAnswers();
            EXPECT_TRUE(remote.answered);
            EXPECT_EQ(remote.opened, 1);
            EXPECT_EQ(remote.deviceName, camera->getDeviceName()) << "the Live page did not start";
            // told once, in a box that waits for nobody
            EXPECT_EQ(startNotice(*window), c.told);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_EQ(boxes.seen, std::vector<std::string>());
        }
        for (const std::string& name : c.logged) {
            int errors = 0;
            for (const auto& l : log.lines())
                errors += l.level == ko::LOG_ERROR && l.message.find(name) != std::string::npos;
            EXPECT_EQ(errors, 1) << name;
        }
        TRegIniFile().EraseSection("Startup");
        TRegIniFile().EraseSection("MsgServer");
        if (fs::is_directory(lightInc)) fs::remove_all(lightInc);
    }
}

// With remote control on and its port held by another listener on
// 127.0.0.1, the server cannot listen: the start goes on to the Live page
// and its notice names the address, the port and the system's reason.
TEST_F(MainForm, AServerThatCannotListenOnItsPortIsToldByTheStart) {
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &n), 0);
    const int port = ntohs(a.sin_port);
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote control on" : "remote control off");
        TRegIniFile().WriteBool("Startup", "RemoteControl", remote);
        TRegIniFile().WriteInteger("MsgServer", "Port", port);
        vxtest::LogCapture log;
        {
            auto window = std::make_unique<TfmMain>();
            window->show();
            ModalWatch boxes;
            window->applicationActivated();
            EXPECT_EQ(boxes.seen, std::vector<std::string>()) << "a box waited inside the start";
            EXPECT_FALSE(window->getServer().isActive());
            if (remote)
                EXPECT_EQ(startNotice(*window), "The message server cannot listen on 127.0.0.1 port " +
                                                    std::to_string(port) +
                                                    ": Address already in use.\nRemote control does not work in "
                                                    "this run: no client can connect.");
            else
                EXPECT_EQ(startNotice(*window), "0 notices");  // nothing was asked to listen
            EXPECT_EQ(boxes.seen, std::vector<std::string>());
        }
        // one failure, one ERROR line, with the system's reason
        EXPECT_EQ(log.count("TMsgServer", "TServerSocket::TServerSocket -> bind failed,error:" +
                                              std::to_string(EADDRINUSE) + ": " + std::strerror(EADDRINUSE),
                            ko::LOG_ERROR),
                  remote ? 1 : 0);
        EXPECT_EQ(log.errors(), remote ? 1 : 0) << ::testing::PrintToString(log.texts());
        TRegIniFile().EraseSection("Startup");
        TRegIniFile().EraseSection("MsgServer");
    }
    ::close(held);
}

// A start whose program folder holds the journal of an installation cut
// short that the start cannot complete (a folder stands where its undo
// must put a file back): the program folder is the build's, its shipped
// files reached through links beside the journal.
class StartAfterACutShortInstallation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        program = new vxtest::TempDir;
        for (const auto& e : fs::directory_iterator(VX_BUNDLE_DIR))
            fs::create_symlink(e.path(), program->path() + "/" + e.path().filename().string());
        const std::string p = program->path();
        fs::create_directories(p + "/a.txt/in-the-way");
        std::ofstream(p + "/a.txt1.backup") << "a";
        std::ofstream(p + "/.vx-install-journal") << "verdilux file transaction 1\nB\t" << p << "/a.txt\t" << p
                                                  << "/a.txt1.backup\n";
        objects = new vxtest::TProgramObjects([](const std::string&) { setProgramDir(program->path()); });
        ko::getStringVar("cfg.experiment.numerix-file")->set(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.nmx");
    }
    static void TearDownTestSuite() {
        delete objects;
        objects = nullptr;
        delete program;
        program = nullptr;
        setProgramDir(VX_BUNDLE_DIR);
    }
    static inline vxtest::TempDir* program = nullptr;
    static inline vxtest::TProgramObjects* objects = nullptr;
};

TEST_F(StartAfterACutShortInstallation, TheStartsNoticeSaysTheProgramFolderMayBeMixed) {
    const std::string p = program->path();
    auto window = std::make_unique<TfmMain>();
    window->show();
    ModalWatch boxes;
    window->applicationActivated();
    EXPECT_EQ(boxes.seen, std::vector<std::string>()) << "a box waited inside the start";
    EXPECT_EQ(startNotice(*window),
              "The installation into " + p +
                  " that was cut short could not be completed at this start: the program folder may hold files of "
                  "the old and of the new version until it is. The next start tries again, and Update is refused "
                  "until then; the log says what failed.");
    // kept for the next start, with its backup
    EXPECT_TRUE(std::filesystem::exists(p + "/.vx-install-journal"));
    EXPECT_EQ(vxtest::readFile(p + "/a.txt1.backup"), "a");
}

namespace {

// Save As and "Export as AVI" answer with these files.
struct Files : TExperimentDialogs {
    std::string save, avi;
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string& p) override {
        p = save;
        return !p.empty();
    }
    bool chooseAviFile(const std::string&, std::string& p) override {
        p = avi;
        return !p.empty();
    }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string&) override {}
};

}  // namespace

TEST_F(MainForm, AMeasurementFromTheWindowIsLoggedLocksThePagesAndIsSavedWithItsProtocol) {
    vxtest::LogCapture log;
    auto window = started();
    ASSERT_TRUE(GetProtocols()->loadFromFile(
        (std::filesystem::path(vxTestDataDir()) / "../../../tests/data/main_window/hidden.p").lexically_normal()));
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    // follows the measurement after the window's own listeners
    std::vector<bool> pagesDuring;
    bool ended = false;
    TCameraCallback follower;
    follower.onMeasureFrame = [&](int, int, ko::TFrameData*) { pagesDuring.push_back(window->mainPage()->isEnabled()); };
    follower.onMeasureEnd = [&](int) { ended = true; };
    vxtest::ScopedListener listening(camera, &follower);
    window->action("btRun")->trigger();
    // the camera's calls to the main thread, and the window's events
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ended && std::chrono::steady_clock::now() < until) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    listening.remove();
    ASSERT_TRUE(ended);
    // the camera's unlock and the experiment taking the measurement over
    // follow the end
    while (!window->action("meSaveAsTar")->isEnabled() && std::chrono::steady_clock::now() < until) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    ASSERT_FALSE(pagesDuring.empty());
    EXPECT_EQ(std::count(pagesDuring.begin(), pagesDuring.end(), true), 0);
    EXPECT_TRUE(window->mainPage()->isEnabled());
    EXPECT_EQ(log.count("TfmMain", "MEASURING START", ko::LOG_INFO), 1);
    EXPECT_EQ(log.count("TfmMain", "MEASURING END -> OK", ko::LOG_INFO), 1);
    int progress = 0;
    for (const auto& l : log.lines()) progress += l.name == "TfmMain" && l.message.rfind("progress: ", 0) == 0;
    EXPECT_GT(progress, 0);
    ASSERT_FALSE(GetExpData()->isEmpty());
    EXPECT_TRUE(window->action("meSaveAsTar")->isEnabled());

    // Save As, then the archive as GNU tar and xmllint read it
    Files files;
    files.save = dir->path() + "/measured.tar";
    GetExperiment()->setDialogs(&files);
    vxtest::AtScopeEnd ownDialogs([] { GetExperiment()->setDialogs(nullptr); });
    window->action("meSaveAsTar")->trigger();
    EXPECT_NE(vxtest::shellRun("tar -tvf " + files.save).find(" ./data.xml\n"), std::string::npos);
    EXPECT_EQ(vxtest::shellRun("tar -xOf " + files.save +
                               " ./data.xml | xmllint --xpath 'string(//CONST/DOUBLE[@name=\"Gain\"]/@value)' -"),
              "7.0\n");
    for (int i = 0; i < 20; ++i) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    EXPECT_EQ(window->windowTitle().toStdString(), "VerdiLux 7.0 - " + files.save);

    // "Export as AVI" with its progress window, which goes with the work
    bool progressShown = false;
    TExpData::TCallback work;
    work.stepWork = [&](int32_t) { progressShown = progressShown || window->progress() != nullptr; };
    vxtest::ScopedListener working(GetExperiment(), &work);
    files.avi = dir->path() + "/measured.avi";
    window->action("meExportAsAVI")->trigger();
    working.remove();
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(window->progress(), nullptr);
    EXPECT_EQ(vxtest::shellRun("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                               files.avi),
              std::to_string(GetExpData()->Frames.count()) + "\n");
    ownDialogs.now();
    GetExperiment()->newExperiment();
}

TEST_F(MainForm, ExportKineticThroughItsFormsWritesTheBytesVxExportWrites) {
    const std::string bin = VX_BUNDLE_DIR;
    const std::string sample = dir->path() + "/sample";
    vxtest::keepNetcamSearchOff(dir->path() + "/config", "vx-measure");
    vxtest::keepNetcamSearchOff(dir->path() + "/config", "vx-export");
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               sample + "/frames --area " + sample + "/frames/disc0.mask --area " + sample +
                               "/frames/disc1.mask --definitions " + bin + "/protocols/fvfm.nmx " + bin +
                               "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null && " + bin + "/vx-export " +
                               sample + "/exp.tar " + sample + "/tables"),
              "");
    auto window = started();
    GetExperiment()->newExperiment();
    window->updateControls();
    EXPECT_FALSE(window->action("meKinetic")->isEnabled());
    ASSERT_TRUE(GetExperiment()->openFile(sample + "/exp.tar"));
    for (int i = 0; i < 20; ++i) {
        ko::pumpSyncRequests(5);
        QApplication::processEvents();
    }
    window->updateControls();
    ASSERT_TRUE(window->action("meKinetic")->isEnabled());
    const QString out = QString::fromStdString(dir->path() + "/out");
    std::filesystem::create_directories(out.toStdString());
    // "Export kinetics": every area, then the file
    QString title;
    onNextModal([&](QWidget* form) {
        title = form->windowTitle();
        form->findChild<QGroupBox*>("ExpDataSet")->findChildren<QRadioButton*>().at(0)->setChecked(true);
        onNextModal(
            [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                ASSERT_NE(files, nullptr);
                files->selectFile(out + "/kinetics");
                static_cast<QDialog*>(files)->accept();
            },
            form);
        form->findChild<QAbstractButton*>("btOk")->click();
    });
    window->action("meKinetic")->trigger();
    EXPECT_EQ(title, "Export kinetics");
    EXPECT_EQ(vxtest::shellRun("cmp " + out.toStdString() + "/kinetics.TXT " + sample + "/tables/kinetics.txt"), "");
    // Cancel writes nothing
    onNextModal([&](QWidget* form) { form->findChild<QAbstractButton*>("btCancel")->click(); });
    window->action("meKinetic")->trigger();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.toStdString()), {}), 1);
    GetExperiment()->newExperiment();
}

TEST_F(MainForm, AScriptRunLocksTheCameraUnderTheHourglassAndTheLivePageShowsAgainAfterIt) {
    auto window = started();
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    window->getCommands().setPage(pgLive);
    ASSERT_TRUE(serveWindowUntil([&] { return camera->getState() == 1; })) << "the live page shows no preview";
    // a listener after the window's sees what the window's start did
    TScriptCallback after;
    bool hourglass = false;
    int32_t locks = -1;
    bool ended = false;
    after.onStart = [&] {
        hourglass = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        locks = camera->getLockCount();
    };
    after.onEnd = [&](scm::TScmBase*) { ended = true; };
    vxtest::ScopedListener listening(GetScriptManager(), &after);
    ASSERT_TRUE(GetScriptManager()->run("(+ 1 2)"));
    ASSERT_TRUE(serveWindowUntil([&] { return ended; }));
    listening.remove();
    EXPECT_TRUE(hourglass);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(camera->getLockCount(), 0);
    // the live page stopped its preview for the run and starts it again
    EXPECT_TRUE(serveWindowUntil([&] { return camera->getState() == 1; }));
}

namespace {

// The WARN lines of a measurement's start.
std::vector<std::string> startWarnings(vxtest::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.level == ko::LOG_WARN && l.message.rfind("MEASURING START -> ", 0) == 0) out.push_back(l.message);
    return out;
}

}  // namespace

// The tool bar's "Start Script Experiment" with the Scripts page's script,
// which measures twice: over a modified experiment it asks as Start does,
// before the script runs. Cancel runs nothing; No lets the first
// measurement drop the experiment, and the second, over the script's own
// unsaved measurement, keeps that in a recovery archive (nobody is asked).
TEST_F(MainForm, TheScriptStartAsksAboutAModifiedExperimentBeforeTheScriptRuns) {
    const std::string home = dir->path() + "/script-start";
    const std::string documents = home + "/documents";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = started();
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
    ASSERT_NE(scripts, nullptr);
    scripts->Editor->setPlainText(QStringLiteral(
        "(start-measuring)\n(wait-for-end-measuring)\n(start-measuring)\n(wait-for-end-measuring)\n"));
    const int multiple = GetConfig()->options.multiple.value;
    GetConfig()->options.multiple.set(0);
    // what the case changed goes back also when it fails
    vxtest::AtScopeEnd restore([multiple] {
        GetConfig()->options.multiple.set(multiple);
        GetExpData()->setModified(false);
        GetExperiment()->newExperiment();
    });
    ASSERT_TRUE(GetScriptManager()->isUserScript(0));
    TScriptCallback follower;
    bool ended = false;
    follower.onEnd = [&](scm::TScmBase*) { ended = true; };
    vxtest::ScopedListener listening(GetScriptManager(), &follower);
    for (const auto answer : {QMessageBox::Cancel, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Cancel ? "Cancel" : "No");
        const std::string archive = openUnsavedWork(*window, home);
        ASSERT_FALSE(archive.empty());
        const int32_t frames = GetExpData()->Frames.count();
        // the frames an archive holds: the averaged group of F0 is one
        const int32_t stored = GetExpData()->Frames.storedCount();
        ASSERT_LT(stored, frames);
        QString asked;
        onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            box->button(answer)->click();
        });
        vxtest::LogCapture log;
        ended = false;
        window->action("btRunScript")->trigger();
        EXPECT_EQ(asked, "Save change to experiment?");
        if (answer == QMessageBox::Cancel) {
            EXPECT_FALSE(GetScriptManager()->isRunning());
            EXPECT_EQ(log.count("TfmMain", "MEASURING START"), 0);
            EXPECT_EQ(GetExperiment()->getFileName(), archive);
            EXPECT_EQ(GetExpData()->Frames.count(), frames);
            EXPECT_TRUE(GetExpData()->isModified());
            continue;
        }
        ASSERT_TRUE(serveWindowUntil([&] { return ended; })) << "the script does not end";
        EXPECT_EQ(log.count("TfmMain", "MEASURING END -> OK", ko::LOG_INFO), 2);
        const std::vector<std::string> kept = filesIn(documents);
        ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
        EXPECT_EQ(kept[0].rfind(documents + "/Untitled-recovered-", 0), 0u) << kept[0];
        const std::vector<std::string> warned = startWarnings(log);
        ASSERT_EQ(warned.size(), 2u);
        EXPECT_EQ(warned[0], "MEASURING START -> the unsaved experiment " + archive + " is discarded (" +
                                 std::to_string(stored) + " frames)");
        // both measurements of one protocol: as many frames
        EXPECT_EQ(warned[1], "MEASURING START -> the unsaved experiment Untitled (" +
                                 std::to_string(GetExpData()->Frames.storedCount()) + " frames) is kept in " + kept[0]);
    }
}

// Setup > Update's check and installation run aside while the main thread
// serves the window until the work has ended: also once the application
// has been told to exit (a remote client's terminate request), before the
// work began or while it runs, where a nested event loop returns at once. A
// work that calls onto the main thread then has its call served, and the
// wait returns. The work's call waits 10 s at most: the test fails rather
// than hangs.
TEST_F(MainForm, WorkAsideIsServedUntilItEndsAlsoAfterTheApplicationsExit) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "the exit comes while the work runs" : "the exit came before the work");
        // shared with calls that may come after a wait that gave up
        auto exited = std::make_shared<ko::TEvent>();
        auto called = std::make_shared<ko::TEvent>();
        int served = -1;
        bool returned = false;
        QTimer::singleShot(0, qApp, [&, exited, called] {
            if (!during) QCoreApplication::exit(0);
            TfmMain::runAside([&, exited, called] {
                if (during) {
                    // as the terminate hook posts it
                    QMetaObject::invokeMethod(
                        qApp,
                        [exited] {
                            QCoreApplication::exit(0);
                            exited->set();
                        },
                        Qt::QueuedConnection);
                    if (exited->wait(10000) != ko::WAIT_SIGNALED) return;
                }
                // a progress line's, a question's call onto the main thread
                QMetaObject::invokeMethod(qApp, [called] { called->set(); }, Qt::QueuedConnection);
                served = called->wait(10000);
            });
            returned = true;
        });
        const int status = runApplicationLoop();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(returned);
        EXPECT_EQ(exited->wait(0), during ? ko::WAIT_SIGNALED : ko::WAIT_TIMEOUT);
        EXPECT_EQ(served, ko::WAIT_SIGNALED) << "the work's call onto the main thread was not served";
    }
}

// An end by SIGTERM or SIGINT reaches the window as `endBySignal`: the
// modified experiment and the editors' typed texts go to recovery files in
// the documents folder, and the window closes without a question. Where
// they cannot be kept, the window stays with its work, and the next end
// keeps it.
TEST_F(MainForm, AnEndBySignalKeepsTheUnsavedWorkAndClosesWithoutAQuestion) {
    const std::string home = dir->path() + "/signal-end";
    const std::string documents = home + "/documents";
    auto window = started();
    window->endProgramOnClose();
    const std::string archive = openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    const int32_t frames = GetExpData()->Frames.count();
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
    ASSERT_NE(protocols, nullptr);
    ASSERT_NE(scripts, nullptr);
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    QTest::keyClicks(protocols->Editor, QStringLiteral("; typed "));
    QTest::keyClicks(scripts->Editor, QStringLiteral("(display \"typed\")"));
    ASSERT_TRUE(GetProtocols()->isModified());
    ASSERT_TRUE(GetScriptManager()->isModified());
    const std::string protocolText = GetProtocols()->getSource();
    const std::string scriptText = GetScriptManager()->text();

    // a documents folder that cannot be made: nothing is lost, nothing ends
    {
        vxtest::ScopedEnv blocked("XDG_DOCUMENTS_DIR", home + "/exp.tar/documents");
        vxtest::LogCapture log;
        EXPECT_FALSE(window->endBySignal());
        EXPECT_TRUE(window->isVisible());
        int errors = 0;
        for (const auto& l : log.lines()) errors += l.level == ko::LOG_ERROR && l.name == "TfmMain";
        EXPECT_EQ(errors, 4) << "the experiment, both texts, and that the program goes on";
        EXPECT_EQ(GetExperiment()->getFileName(), archive);
        EXPECT_TRUE(GetExpData()->isModified());
        EXPECT_TRUE(GetProtocols()->isModified());
    }

    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    vxtest::LogCapture log;
    QTimer::singleShot(0, window.get(), [&window] { window->endBySignal(); });
    // a bound only: the window's close ends this loop long before; a
    // question would hold it to the bound
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QApplication::exit(2); });
    bound.start(60000);
    EXPECT_EQ(runApplicationLoop(), 0);
    EXPECT_FALSE(window->isVisible());
    std::map<std::string, std::string> kept;  // extension, file
    for (const std::string& f : filesIn(documents)) kept[std::filesystem::path(f).extension().string()] = f;
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(filesIn(documents));
    EXPECT_EQ(vxtest::readFile(kept[".p"]), protocolText);
    EXPECT_EQ(vxtest::readFile(kept[".scm"]), scriptText);
    EXPECT_NE(protocolText.find("; typed"), std::string::npos) << protocolText;
    EXPECT_NE(scriptText.find("(display \"typed\")"), std::string::npos) << scriptText;
    const std::string script = GetScriptManager()->fileName.empty() ? "Untitled" : GetScriptManager()->fileName;
    for (const auto& [what, name, file] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"experiment", archive, kept[".tar"]},
             {"protocol", GetProtocols()->fileName, kept[".p"]},
             {"script", script, kept[".scm"]}}) {
        // named after the work, with the date and time
        const std::string stem = std::filesystem::path(name).stem().string();
        EXPECT_EQ(file.rfind(documents + "/" + stem + "-recovered-", 0), 0u) << file;
        EXPECT_EQ(log.count("TfmMain", "the unsaved " + what + " " + name + " is kept in " + file, ko::LOG_WARN), 1)
            << what;
    }
    EXPECT_EQ(log.count("TfmMain", "Exit Verdilux", ko::LOG_USER), 1);
    // the archive opens as the experiment that was kept
    ASSERT_TRUE(GetExperiment()->openFile(kept[".tar"]));
    EXPECT_EQ(GetExpData()->Frames.count(), frames);
    GetExperiment()->newExperiment();
}
