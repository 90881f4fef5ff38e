// The main window while a measurement runs or an update runs (offscreen,
// the program's real start, the simulated camera): the close box asks
// before it stops a run, an end by SIGTERM or SIGINT stops the run and
// keeps what it recorded, an end that cannot keep the work says so in the
// window without a box, an end during an update waits for the update's end
// (closing the update's question, not its progress window), a box that
// would open while an end is under way is not shown, the script start's
// No goes with its run, the log's line of the end names the signal that
// ended the program, and the notice of a typed text kept in a recovery
// file outlives the run the same request starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <atomic>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/live_tab.h"
#include "app/gui/main_form.h"
#include "app/gui/tab_form.h"
#include "app/gui/tests/window_program.h"
#include "app/gui/tests/window_suite.h"
#include "base/error_show.h"
#include "base/logger.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "base/stream.h"
#include "devices/own/testcam.h"
#include "imaging/area.h"
#include "devices/verdilux.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"
#include "update/package_updater.h"
#include "update/update.h"

using namespace verdilux;
using vxtest::filesIn;
using vxtest::openUnsavedWork;
using vxtest::serveWindowUntil;
namespace fs = std::filesystem;

namespace {

class RunningMeasurement : public vxtest::WindowSuite {
protected:
    // the workers' calls on the main thread come through the application's
    // loop, as in the program
    void SetUp() override {
        bridge = std::make_unique<ko::TQtSyncBridge>();
        multiple = GetConfig()->options.multiple.value;
        if (TVerdilux* camera = GetVerdilux("verdilux")) {
            releases.onLock = [this] { ++locksTold; };
            releases.onUnlock = [this] { ++releasesTold; };
            camera->addCallback(&releases);
        }
    }
    // What a case changed of the program's objects, which the suite's cases
    // share, is put back also when it failed: no script it started runs on,
    // the experiment is a new one that nobody is asked about.
    void TearDown() override {
        if (GetScriptManager()->isRunning()) {
            GetScriptManager()->stop();
            EXPECT_TRUE(serveWindowUntil([] { return !GetScriptManager()->isRunning(); }))
                << "the case's script does not stop";
        }
        // Every run of the case has let the camera go, and the release has
        // been told: a run's job lets it go after the run's end, which is
        // where a case that waits for the end goes on. A release told after
        // the case's window has gone would reach the next case's window,
        // which hears the release of a lock it never heard taken, counts
        // -1 and never offers Start.
        if (TVerdilux* camera = GetVerdilux("verdilux")) {
            EXPECT_TRUE(serveWindowUntil([&] { return camera->getLockCount() == 0 && releasesTold >= locksTold; }))
                << "the case's runs do not let the camera go: " << camera->getLockCount() << " locks, "
                << locksTold << " told taken, " << releasesTold << " told released";
            camera->removeCallback(&releases);
        }
        GetConfig()->options.multiple.set(multiple);
        GetExpData()->setModified(false);
        GetExperiment()->newExperiment();
        bridge.reset();
    }
    std::unique_ptr<ko::TQtSyncBridge> bridge;
    int multiple = 0;
    // the camera's lock notifications told while the case runs
    TCameraCallback releases;
    int locksTold = 0, releasesTold = 0;

    // A started window once its camera shows its preview on the Live page.
    static std::unique_ptr<TfmMain> startedWithCamera() {
        auto window = started();
        window->getCommands().setPage(pgLive);
        TVerdilux* camera = GetVerdilux("verdilux");
        EXPECT_NE(camera, nullptr);
        EXPECT_TRUE(serveWindowUntil([camera] { return camera && camera->getState() == 1; }))
            << "the live page shows no preview";
        return window;
    }

    // A started window that ends the program when it closes, as the
    // program's window does, with a new experiment and the long protocol
    // loaded; none when the protocol does not load.
    std::unique_ptr<TfmMain> startedForARun() {
        auto window = startedWithCamera();
        window->endProgramOnClose();
        GetExperiment()->newExperiment();
        if (!GetProtocols()->loadFromFile(longProtocol())) {
            ADD_FAILURE() << "the long protocol does not load";
            return nullptr;
        }
        return window;
    }

    // The application's loop as the program runs it, until the window ends
    // it, within a bound (status 2 at the bound). The last window's close
    // also posts Qt's own quit: it goes with the loop.
    static int runApplicationLoop() {
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QApplication::exit(2); });
        bound.start(60000);
        const int status = QApplication::exec();
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        return status;
    }

    // The long protocol (vxtest::kLongRunProtocol) in a file.
    std::string longProtocol() {
        const std::string path = dir->path() + "/long.p";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << vxtest::kLongRunProtocol;
        return path;
    }
};


// Answers every message box while it lives: its text goes to `asked`, the
// answer is the one `answer` gives for the text.
class BoxAnswers {
public:
    explicit BoxAnswers(std::function<QMessageBox::StandardButton(const QString&)> answer)
        : m_answer(std::move(answer)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // the answer hides it: it is not seen twice
            if (!box || !box->isVisible()) return;
            asked.push_back(box->text().toStdString());
            // a box without that button (a message) is acknowledged
            if (QAbstractButton* button = box->button(m_answer(box->text())))
                button->click();
            else
                box->accept();
        });
        m_timer.start(5);
    }
    std::vector<std::string> asked;

private:
    std::function<QMessageBox::StandardButton(const QString&)> m_answer;
    QTimer m_timer;
};


constexpr const char* kStopAndExit = "A measurement is running. Stop it and exit?";

}  // namespace

// The close box while a measurement runs, started by Start or by the
// double-arrow start's measuring script: it asks first; No keeps the run
// going, Yes stops it as Stop does, and once the run has ended the window
// asks what it asks at every close (the script's changed text here) and
// closes.
TEST_F(RunningMeasurement, TheCloseBoxAsksBeforeItStopsARunningMeasurement) {
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "the double-arrow start's script" : "Start");
        auto window = startedWithCamera();
        GetExperiment()->newExperiment();
        ASSERT_TRUE(GetProtocols()->loadFromFile(longProtocol()));
        auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
        ASSERT_NE(scripts, nullptr);
        if (script) {
            // as typed: the editor's text is changed
            scripts->Editor->setPlainText(QStringLiteral("(start-measuring)\n(wait-for-end-measuring)"));
            scripts->Editor->moveCursor(QTextCursor::End);
            QTest::keyClick(scripts->Editor, Qt::Key_Return);
            QTest::keyClicks(scripts->Editor, QStringLiteral("; typed"));
            ASSERT_TRUE(GetScriptManager()->isModified());
        }
        GetConfig()->options.multiple.set(0);
        TVerdilux* camera = GetVerdilux("verdilux");
        ASSERT_NE(camera, nullptr);
        QMessageBox::StandardButton stopAnswer = QMessageBox::No;
        BoxAnswers answers([&](const QString& text) {
            return text == kStopAndExit ? stopAnswer : QMessageBox::No;
        });
        // the first close at the second frame; the second once more frames
        // came after the No
        int frames = 0, framesAtNo = -1, status = -1;
        bool asked = false;
        TCameraCallback follower;
        follower.onMeasureFrame = [&](int, int, ko::TFrameData*) {
            ++frames;
            if (frames == 2) {
                QTimer::singleShot(0, window.get(), [&] {
                    window->close();
                    framesAtNo = frames;
                });
            } else if (framesAtNo > 0 && frames > framesAtNo + 2 && !asked) {
                asked = true;
                stopAnswer = QMessageBox::Yes;
                QTimer::singleShot(0, window.get(), [&] { window->close(); });
            }
        };
        follower.onMeasureEnd = [&](int s) { status = s; };
        vxtest::ScopedListener listening(camera, &follower);
        vxtest::LogCapture log;
        window->action(script ? "btRunScript" : "btRun")->trigger();
        EXPECT_TRUE(serveWindowUntil([&] { return !window->isVisible(); })) << "the window does not close";
        listening.remove();
        ASSERT_TRUE(serveWindowUntil([&] { return window->action("btRun")->isEnabled(); }));
        std::vector<std::string> expected = {kStopAndExit, kStopAndExit};
        if (script) expected.push_back("Save change to script?");
        EXPECT_EQ(answers.asked, expected);
        // the No kept it running; the Yes stopped it
        EXPECT_GT(framesAtNo, 0);
        EXPECT_TRUE(asked);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(log.count("TfmMain", "Exit Verdilux -> the running measurement is stopped", ko::LOG_USER), 1);
        EXPECT_EQ(log.count("TfmMain", "MEASURING END -> terminated by the window's close", ko::LOG_INFO), 1);
    }
}

namespace {

// A signal's end at the run's third frame, as the program's signal handler
// serves it (on the window's thread); the loop runs until the window has
// ended it or the bound. Whether the end answered at once that it closed.
struct SignalAtFrame {
    TfmMain& window;
    int at = 3;
    int frames = 0;
    bool closedAtOnce = true;
    bool signalled = false;
    // a second signal at the first's heels
    bool twice = false;
    int second = SIGTERM;

    int run() {
        TVerdilux* camera = GetVerdilux("verdilux");
        TCameraCallback follower;
        follower.onMeasureFrame = [this](int, int, ko::TFrameData*) {
            if (++frames != at) return;
            signalled = true;
            closedAtOnce = window.endBySignal(SIGTERM);
            if (twice) closedAtOnce = window.endBySignal(second) || closedAtOnce;
        };
        vxtest::ScopedListener listening(camera, &follower);
        // Start as a person clicks it: once the window offers it
        EXPECT_TRUE(serveWindowUntil([this] { return window.action("btRun")->isEnabled(); }))
            << int(camera->getState()) << " locks " << camera->getLockCount() << " (the window counts "
            << window.getNotifications().busyCount() << ") script " << GetScriptManager()->isRunning()
            << " protocol busy " << GetProtocols()->busy;
        QTimer::singleShot(0, &window, [this] { window.action("btRun")->trigger(); });
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QApplication::exit(2); });
        bound.start(60000);
        const int status = QApplication::exec();
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        listening.remove();
        // the run's job lets the camera go after its end: the window offers
        // Start again
        EXPECT_TRUE(serveWindowUntil([this] { return window.action("btRun")->isEnabled(); }))
            << "Start is not offered again after the run: " << int(camera->getState()) << " locks "
            << camera->getLockCount() << " (the window counts " << window.getNotifications().busyCount()
            << ") script " << GetScriptManager()->isRunning() << " protocol busy " << GetProtocols()->busy;
        return status;
    }
};

}  // namespace

// SIGTERM or SIGINT while a measurement runs: nobody can answer, so the run
// stops as Stop stops it, what it recorded up to the stop (its frames and
// events) goes to a recovery archive as an unsaved experiment's does, the
// log names the archive and the frame the run was cut at, and the window
// closes. The archive opens as that cut run.
TEST_F(RunningMeasurement, AnEndBySignalStopsTheRunAndKeepsWhatItRecorded) {
    const std::string documents = dir->path() + "/cut-run";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = startedForARun();
    ASSERT_TRUE(window);
    vxtest::LogCapture log;
    ModalWatch modals;
    SignalAtFrame signal{*window};
    const int status = signal.run();
    EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
    std::string said;
    for (const auto& l : log.lines())
        if (l.level != ko::LOG_DEBUG) said += l.name + ": " + l.message + "\n";
    ASSERT_EQ(status, 0) << "the window did not close after " << signal.frames << " frames\n" << said;
    ASSERT_TRUE(signal.signalled);
    // the end waited for the run's stop
    EXPECT_FALSE(signal.closedAtOnce);
    EXPECT_TRUE(window->endedBySignal());
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(kept[0].rfind(documents + "/Untitled-recovered-", 0), 0u) << kept[0];
    EXPECT_EQ(log.count("TfmMain",
                        "the running measurement was cut at frame 3: its frames and events up to there are kept in " +
                            kept[0],
                        ko::LOG_WARN),
              1);
    EXPECT_EQ(log.count("TfmMain", "Exit Verdilux -> signal SIGTERM", ko::LOG_USER), 1);
    // the log says what ended the run
    EXPECT_EQ(log.count("TfmMain", "MEASURING END -> terminated by signal SIGTERM", ko::LOG_INFO), 1) << said;
    EXPECT_EQ(log.count("TfmMain", "MEASURING END -> terminated by user", ko::LOG_INFO), 0) << said;
    const int32_t events = GetExpData()->Events.count();
    EXPECT_EQ(GetExpData()->Frames.count(), 3);
    EXPECT_GT(events, 3);
    ASSERT_TRUE(GetExperiment()->openFile(kept[0]));
    EXPECT_EQ(GetExpData()->Frames.count(), 3);
    EXPECT_EQ(GetExpData()->Events.count(), events);
    GetExperiment()->newExperiment();
}

namespace {

// What vx-framegen's manifest says of each disc: its Fv/Fm.
struct ManifestDisc {
    double fvfm = 0;
};

std::vector<ManifestDisc> manifestDiscs(const std::string& manifest) {
    std::vector<ManifestDisc> discs;
    std::istringstream in(vxtest::readFile(manifest));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[disc", 0) == 0) discs.emplace_back();
        if (discs.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "fvfm") discs.back().fvfm = std::stod(value);
    }
    return discs;
}

}  // namespace

// SIGTERM during the shipped Fv/Fm run, at its Fm frame: the cut run keeps
// the protocol's check points its frames reach (those of Fo and Fm, not the
// one at the run's end, which it did not reach), so the re-opened archive
// analyses as a whole run over those frames: its Fv/Fm is the manifest's at
// every disc. "cut at frame" counts the frames the archive stores.
TEST_F(RunningMeasurement, ACutFvFmRunReopenedAnalysesAsAWholeRun) {
    const std::string home = dir->path() + "/cut-fvfm";
    const std::string frames = home + "/frames";
    ASSERT_EQ(vxtest::shellRun(std::string(VX_BUNDLE_DIR) + "/vx-framegen " + frames + " >/dev/null"), "");
    TTestcam::setFrameFolder(frames);
    vxtest::AtScopeEnd ownFrames([] { TTestcam::setFrameFolder(""); });
    const std::string documents = home + "/documents";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = startedWithCamera();
    window->endProgramOnClose();
    GetExperiment()->newExperiment();
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    vxtest::LogCapture log;
    SignalAtFrame signal{*window};
    // five dark frames averaged into Fo, then the saturating pulse's frame
    signal.at = 6;
    const int status = signal.run();
    ownFrames.now();
    ASSERT_EQ(status, 0);
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(log.count("TfmMain",
                        "the running measurement was cut at frame 2: its frames and events up to there are kept in " +
                            kept[0],
                        ko::LOG_WARN),
              1)
        << ::testing::PrintToString(log.texts("TfmMain"));
    EXPECT_EQ(vxtest::shellRun("tar -tf '" + kept[0] + "' | grep -c '^./camera0/.*\\.dumm$'"), "2\n");
    // re-opened apart from the window, the discs as its areas, analysed
    TExperiment reopened;
    ASSERT_TRUE(reopened.openFile(kept[0]));
    TExpData& doc = reopened.document;
    std::vector<std::string> points;
    for (int32_t i = 0; i < doc.Checkpoints.count(); ++i) points.push_back(doc.Checkpoints.getName(i));
    EXPECT_EQ(points, (std::vector<std::string>{"avgstart", "avgstop", "fm"}));
    const std::vector<ManifestDisc> discs = manifestDiscs(frames + "/manifest.ini");
    ASSERT_EQ(discs.size(), 4u);
    for (size_t i = 0; i < discs.size(); ++i) {
        ko::TByteMatrix mask;
        const std::string bytes = vxtest::readFile(frames + "/disc" + std::to_string(i) + ".mask");
        ko::TMStream in(bytes.data(), int32_t(bytes.size()), 0);
        ko::TStream::loadObject(in, mask);
        auto* area = new ko::TArea(mask);
        area->setName("disc" + std::to_string(i));
        doc.addArea(area);
    }
    bool analysed = false;
    ASSERT_TRUE(reopened.analyse([&](void*, ko::TBase*) { analysed = true; }, nullptr));
    ASSERT_TRUE(serveWindowUntil([&] { return analysed; })) << "the analysis did not end";
    const int32_t fvfm = doc.Pictures.indexOf("Fv/Fm");
    ASSERT_GE(fvfm, 0) << "no Fv/Fm: the analysis found no check points";
    for (size_t i = 0; i < discs.size(); ++i)
        EXPECT_NEAR(doc.Pictures.getAreaResult(fvfm, int32_t(i)).average, discs[i].fvfm, 1e-5) << "disc " << i;
    GetExperiment()->newExperiment();
}

// The same end where the documents folder cannot take the work: the run
// stops and its frames stay in the window, stderr and the log say why the
// program goes on, and so does the Live page's status bar with the system's
// reason, without a box that would wait for an answer. The next end keeps
// the work and closes.
TEST_F(RunningMeasurement, AnEndThatCannotKeepTheWorkSaysSoInTheWindowWithoutABox) {
    const std::string home = dir->path() + "/full";
    fs::create_directories(home);
    std::ofstream(home + "/exp.tar") << "a file in the way\n";
    auto window = startedForARun();
    ASSERT_TRUE(window);
    {
        vxtest::ScopedEnv blocked("XDG_DOCUMENTS_DIR", home + "/exp.tar/documents");
        vxtest::LogCapture log;
        ModalWatch modals;
        SignalAtFrame signal{*window};
        // the run ends, the program does not: the loop runs to its bound,
        // which a check shortens once the window has said it
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (window->statusNotice().find("could not be kept") != std::string::npos) QApplication::exit(3);
        });
        check.start(10);
        EXPECT_EQ(signal.run(), 3) << window->statusNotice();
        EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->endedBySignal());
        const std::string notice =
            "The program was asked to end, but its unsaved work could not be kept (Not a directory): it runs on. "
            "Save the work, or end it once more when the documents folder " +
            home + "/exp.tar/documents can take it";
        EXPECT_EQ(window->statusNotice(), notice);
        // whole, on whichever page is shown: the window's own status bar
        // wraps it where the window is narrow
        for (const int page : {int(pgLive), int(pgResult), int(pgProtocols)}) {
            window->getCommands().setPage(page);
            auto* label = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isVisible()) << page;
            EXPECT_TRUE(label->wordWrap());
            // once the bar has taken the lines of the text
            EXPECT_TRUE(serveWindowUntil([&] { return label->height() >= label->heightForWidth(label->width()); }))
                << page << ": " << label->height() << " < " << label->heightForWidth(label->width());
        }
        window->resize(640, window->height());
        ASSERT_TRUE(serveWindowUntil([&] {
            auto* label = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
            return label->height() >= label->heightForWidth(label->width());
        })) << "the notice is cut where the window is narrow";
        int errors = 0;
        for (const auto& l : log.lines()) errors += l.level == ko::LOG_ERROR && l.name == "TfmMain";
        EXPECT_EQ(errors, 2) << "the cut run, and that the program goes on";
        EXPECT_EQ(GetExpData()->Frames.count(), 3);
        EXPECT_TRUE(GetExpData()->isModified());
    }
    const std::string documents = home + "/documents";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    vxtest::LogCapture log;
    QTimer::singleShot(0, window.get(), [&window] { window->endBySignal(); });
    EXPECT_EQ(runApplicationLoop(), 0);
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(log.count("TfmMain", "the unsaved experiment Untitled is kept in " + kept[0], ko::LOG_WARN), 1);
    ASSERT_TRUE(GetExperiment()->openFile(kept[0]));
    EXPECT_EQ(GetExpData()->Frames.count(), 3);
    GetExperiment()->newExperiment();
}

namespace {

// The package updater with its progress window and a repository that is
// never asked: its check finds something newer, and its installation waits
// on the thread it runs on until the test lets it end, as a long download
// does.
class BlockingUpdate : public ::update::TPackageUpdater {
public:
    BlockingUpdate() : TPackageUpdater("http://127.0.0.1:9/") {}
    bool check() override { return true; }
    void install() override {
        lines().setRunning(true);
        onMainThread = ko::isMainThread();
        installing = true;
        installed = release.wait(120000) == ko::WAIT_SIGNALED;
        lines().setRunning(false);
    }
    ko::TEvent release;
    std::atomic<bool> installing{false}, installed{false}, onMainThread{true};
};

// The package updater while it lives is one that blocks in its
// installation; the window finds it and makes its progress window. When it
// goes (`remove`, or the case's end however it ends), an installation still
// waiting is let end and the updater goes, and so does every program the
// case started: the update's hand-over ("restart") and the copy of the
// program that one would start.
class BlockingUpdateInstalled {
public:
    BlockingUpdateInstalled() {
        auto owned = std::make_unique<BlockingUpdate>();
        m_updater = owned.get();
        ::update::TUpdater::setInstance(std::move(owned));
    }
    ~BlockingUpdateInstalled() { remove(); }
    BlockingUpdateInstalled(const BlockingUpdateInstalled&) = delete;
    BlockingUpdateInstalled& operator=(const BlockingUpdateInstalled&) = delete;
    BlockingUpdate* updater() const { return m_updater; }
    void remove() {
        if (!m_updater) return;
        m_updater->release.set();
        ::update::TUpdater::setInstance(nullptr);
        m_updater = nullptr;
    }

private:
    // made first, so it goes last: after the updater
    vxtest::ReapsWhatItStarts m_started;
    BlockingUpdate* m_updater = nullptr;
};

// The update progress window among the application's windows (null: none
// is made).
QWidget* updateProgressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("fmUpdateProgress")) return w;
    return nullptr;
}

// The processes this one started that run the program folder's "restart".
int restartsStarted() {
    int n = 0;
    for (pid_t child : vxtest::childrenOf(::getpid()))
        n += vxtest::readFile("/proc/" + std::to_string(child) + "/comm") == "restart\n";
    return n;
}

}  // namespace

// Setup > Update over a typed protocol, SIGTERM twice while it installs:
// its question stands above its progress window; the installation runs
// aside, so each signal is answered at once while the window, its signals
// and its server are served; the installation is let finish, then the end
// is served: the typed protocol goes to a recovery file, the window closes,
// and no new copy is started (the update takes effect at the next start).
TEST_F(RunningMeasurement, AnEndDuringAnUpdateIsServedOnceTheUpdateIsOver) {
    const std::string documents = dir->path() + "/update-end";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    BlockingUpdateInstalled blocking;
    BlockingUpdate* updater = blocking.updater();
    auto window = startedForARun();
    ASSERT_TRUE(window);
    auto* protocols = dynamic_cast<TEditorTab*>(window->tab(pgProtocols));
    ASSERT_NE(protocols, nullptr);
    QTest::keyClicks(protocols->Editor, QStringLiteral("; typed "));
    ASSERT_TRUE(GetProtocols()->isModified());
    std::string questionOver, modalWhileInstalling;
    bool question = false, signalled = false, visibleAfterSignals = false;
    std::vector<std::string> keptDuring;
    vxtest::LogCapture log;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible() && !question) {
            question = true;
            questionOver = box->parentWidget() ? box->parentWidget()->objectName().toStdString() : "";
            box->button(QMessageBox::Yes)->click();
            return;
        }
        if (!updater->installing || signalled) return;
        // the download runs on its own thread: this loop serves the window
        signalled = true;
        QWidget* modal = QApplication::activeModalWidget();
        modalWhileInstalling = modal ? modal->objectName().toStdString() : "";
        window->endBySignal();
        window->endBySignal();
        keptDuring = filesIn(documents);
        visibleAfterSignals = window->isVisible();
        updater->release.set();
    });
    person.start(5);
    QTimer::singleShot(0, window.get(), [&window] { window->action("Update1")->trigger(); });
    const int status = runApplicationLoop();
    person.stop();
    EXPECT_EQ(status, 0) << "the window did not close after the update";
    EXPECT_TRUE(question);
    EXPECT_EQ(questionOver, "fmUpdateProgress") << "the question is not above the progress window";
    EXPECT_EQ(modalWhileInstalling, "fmUpdateProgress");
    EXPECT_TRUE(updater->installed);
    EXPECT_FALSE(updater->onMainThread);
    blocking.remove();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(visibleAfterSignals);
    EXPECT_TRUE(keptDuring.empty()) << ::testing::PrintToString(keptDuring);
    for (const char* said : {"an update is running: the end waits for the update, then the unsaved work is kept "
                             "and the program ends",
                             "an end is already under way: it waits for the update",
                             "the update is installed: it takes effect at the next start"})
        EXPECT_EQ(log.count("TfmMain", said, ko::LOG_WARN), 1) << said;
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(fs::path(kept[0]).extension(), ".p");
    EXPECT_NE(vxtest::readFile(kept[0]).find("; typed"), std::string::npos);
    EXPECT_TRUE(window->endedBySignal());
    EXPECT_EQ(restartsStarted(), 0);
}

namespace {

// Counts the times a window is hidden while it lives.
class HideCount : public QObject {
public:
    explicit HideCount(QWidget* watched) : m_watched(watched) {
        if (watched) watched->installEventFilter(this);
    }
    ~HideCount() override {
        if (m_watched) m_watched->removeEventFilter(this);
    }
    int hidden = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        hidden += event->type() == QEvent::Hide;
        return false;
    }

private:
    QPointer<QWidget> m_watched;
};

}  // namespace

// SIGTERM while the update's question stands above its progress window
// (the check found something newer): the question is closed as its No
// closes it, so nothing is installed, while the progress window stays open
// for the rest of the update; once the update is over the end is served and
// the window closes.
TEST_F(RunningMeasurement, AnEndClosesTheUpdatesQuestionAndLeavesItsProgressWindow) {
    const std::string documents = dir->path() + "/update-question-end";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    BlockingUpdateInstalled blocking;
    BlockingUpdate* updater = blocking.updater();
    auto window = startedForARun();
    ASSERT_TRUE(window);
    std::string questionOver, modalAfter;
    bool signalled = false, questionStayed = true, progressStayed = false;
    vxtest::LogCapture log;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || signalled) return;
        signalled = true;
        questionOver = box->parentWidget() ? box->parentWidget()->objectName().toStdString() : "";
        // the Update made it
        const QPointer<QWidget> progress = updateProgressWindow();
        const QPointer<QMessageBox> question(box);
        {
            // hidden even for a moment (a log line of the update shows it
            // again) is closed
            const HideCount watch(progress);
            window->endBySignal();
            progressStayed = progress && progress->isVisible() && watch.hidden == 0;
        }
        questionStayed = question && question->isVisible();
        QWidget* modal = QApplication::activeModalWidget();
        modalAfter = modal ? modal->objectName().toStdString() : "";
    });
    person.start(5);
    QTimer::singleShot(0, window.get(), [&window] { window->action("Update1")->trigger(); });
    const int status = runApplicationLoop();
    person.stop();
    const bool installing = updater->installing;
    blocking.remove();
    EXPECT_EQ(status, 0) << "the window did not close after the update";
    ASSERT_TRUE(signalled) << "the update asked nothing";
    EXPECT_EQ(questionOver, "fmUpdateProgress") << "the question is not above the progress window";
    EXPECT_FALSE(questionStayed) << "the signal left the question open";
    EXPECT_TRUE(progressStayed) << "the signal closed the update's progress window";
    EXPECT_EQ(modalAfter, "fmUpdateProgress");
    EXPECT_FALSE(installing) << "a question nobody answered installed the update";
    EXPECT_EQ(log.count("TfmMain",
                        "nobody is there to answer \"Find latest version of software. Do you want to install it?\": "
                        "it is closed",
                        ko::LOG_WARN),
              1);
    int closed = 0;
    for (const auto& l : log.lines())
        closed += l.name == "TfmMain" && l.message.find("\": it is closed") != std::string::npos;
    EXPECT_EQ(closed, 1) << "more than the question was closed";
    EXPECT_TRUE(window->endedBySignal());
    EXPECT_EQ(restartsStarted(), 0);
}

namespace {

// The package updater with its progress window and a repository that is
// never asked: its check and its installation say what they do from the
// thread they run on, as the repository and the installer do, and the
// installation reports its download's progress, then breaks off as a
// download that fails does, so that no hand-over follows.
class ReportingUpdate : public ::update::TPackageUpdater {
public:
    ReportingUpdate() : TPackageUpdater("http://127.0.0.1:9/") {}
    bool check() override {
        ko::Logger("TRepository").debug("Open repository: verdilux at http://127.0.0.1:9/");
        ko::Logger("TInstaller").debug("package new: \"core\" version: 1.0");
        return true;
    }
    void install() override {
        onMainThread = ko::isMainThread();
        ko::Logger("TRepository").debug("Add package: core version: 1.0");
        for (int percent : {0, 50, 100}) lines().setProgress(percent);
        throw std::runtime_error("Can not download package core");
    }
    std::atomic<bool> onMainThread{true};
};

// What the update progress window shows (empty: no window).
std::string progressText(QWidget* progress) {
    auto* memo = progress ? progress->findChild<QPlainTextEdit*>(QStringLiteral("meMsg")) : nullptr;
    return memo ? memo->toPlainText().toStdString() : std::string();
}

}  // namespace

// A start makes no update progress window; Setup > Update makes it before
// it shows the update's progress: the lines the check and the installation
// say on their thread, the download's progress behind the last one, each
// question and the failure's box above it, hidden at the update's end. A
// second Update shows its progress in the same window.
TEST_F(RunningMeasurement, AStartMakesNoUpdateProgressWindowAndAnUpdateMakesItForItsProgress) {
    vxtest::ReapsWhatItStarts started;
    auto owned = std::make_unique<ReportingUpdate>();
    ReportingUpdate* updater = owned.get();
    ::update::TUpdater::setInstance(std::move(owned));
    const vxtest::AtScopeEnd restore([] { ::update::TUpdater::setInstance(nullptr); });
    auto window = startedWithCamera();
    EXPECT_EQ(updateProgressWindow(), nullptr) << "the start made the update progress window";

    struct TSeen {
        std::string questionOver, failureOver, failure, atQuestion, atFailure;
        bool visibleAtFailure = false;
    };
    for (int update = 1; update <= 2; ++update) {
        SCOPED_TRACE("Update " + std::to_string(update));
        TSeen seen;
        bool asked = false, failed = false, over = false;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            QWidget* owner = box->parentWidget();
            const std::string parent = owner ? owner->objectName().toStdString() : "";
            if (!asked && box->button(QMessageBox::Yes)) {
                asked = true;
                seen.questionOver = parent;
                seen.atQuestion = progressText(updateProgressWindow());
                box->button(QMessageBox::Yes)->click();
            } else if (asked && !failed) {
                failed = true;
                seen.failureOver = parent;
                seen.failure = box->text().toStdString();
                seen.atFailure = progressText(updateProgressWindow());
                seen.visibleAtFailure = updateProgressWindow() && updateProgressWindow()->isVisible();
                box->accept();
            }
        });
        person.start(5);
        QTimer::singleShot(0, window.get(), [&] {
            window->action("Update1")->trigger();
            over = true;
        });
        ASSERT_TRUE(serveWindowUntil([&] { return over; })) << "the update does not end";
        person.stop();
        ASSERT_TRUE(asked) << "the update asked nothing";
        ASSERT_TRUE(failed) << "the failed download showed no box";
        EXPECT_EQ(seen.questionOver, "fmUpdateProgress") << "the question is not above the progress window";
        EXPECT_EQ(seen.failureOver, "fmUpdateProgress") << "the failure is not above the progress window";
        EXPECT_NE(seen.failure.find("Can not download package core"), std::string::npos) << seen.failure;
        EXPECT_TRUE(seen.visibleAtFailure);
        // among the log's other lines of the moment
        for (const char* line :
             {"Open repository: verdilux at http://127.0.0.1:9/", "package new: \"core\" version: 1.0"}) {
            EXPECT_NE(seen.atQuestion.find(line), std::string::npos) << line << " in\n" << seen.atQuestion;
            EXPECT_NE(seen.atFailure.find(line), std::string::npos) << line << " in\n" << seen.atFailure;
        }
        EXPECT_NE(seen.atFailure.find("\nAdd package: core version: 1.0 ... 100"), std::string::npos) << seen.atFailure;
        EXPECT_FALSE(updater->onMainThread) << "the installation ran on the main thread";
        QWidget* progress = updateProgressWindow();
        ASSERT_NE(progress, nullptr) << "the Update made no progress window";
        EXPECT_EQ(window->updateProgress(), progress);
        EXPECT_FALSE(progress->isVisible()) << "the update's end left its progress window";
    }
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) windows += w->objectName() == QStringLiteral("fmUpdateProgress");
    EXPECT_EQ(windows, 1) << "the second Update made another progress window";
    EXPECT_EQ(restartsStarted(), 0);
}

// A box that would open while an end nobody answers is under way would
// stand unanswered, and the end with it (a script's thread that waits for
// its error box, the end that waits for the script): it is not shown. An
// ErrorShow from another thread, a failing script's and the window's own
// box each return at once as if answered OK, their texts said ("nobody is
// there to answer ...: it is not shown"); the end finishes, and once the
// window has closed for it a box is not shown either.
TEST_F(RunningMeasurement, ABoxThatWouldOpenDuringAnEndNobodyAnswersIsNotShown) {
    const std::string documents = dir->path() + "/end-box";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = startedWithCamera();
    window->endProgramOnClose();
    GetExperiment()->newExperiment();
    vxtest::LogCapture log;
    // a box that comes anyway is closed here, so that the test fails rather
    // than waits
    ModalWatch modals;
    const auto shownAside = [](const std::string& text) {
        auto done = std::async(std::launch::async, [text] { ErrorShow(text); });
        return serveWindowUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };
    // the end waits for a window command under way
    ASSERT_TRUE(window->getCommands().commandBegins());
    EXPECT_FALSE(window->endBySignal());
    ASSERT_EQ(window->getCommands().life().state(), TWindowLife::TState::endWaits);
    EXPECT_TRUE(shownAside("TExpNumerix -> a failure after the signal")) << "the caller waits for a box";
    // a script that fails: its thread waits for its error box
    TScriptCallback follower;
    int ended = 0;
    follower.onEnd = [&](scm::TScmBase*) { ++ended; };
    vxtest::ScopedListener listening(GetScriptManager(), &follower);
    ASSERT_TRUE(GetScriptManager()->run("(car 1)\n"));
    EXPECT_TRUE(serveWindowUntil([&] { return ended == 1 && !GetScriptManager()->isRunning(); }))
        << "the failing script does not end";
    listening.remove();
    // the window's own box
    window->showDeviceError("Can not find the verdilux device");
    EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
    // the command ends: the end goes on and closes the window
    window->getCommands().commandEnds();
    EXPECT_EQ(runApplicationLoop(), 0) << "the end did not finish";
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->endedBySignal());
    EXPECT_TRUE(shownAside("a failure after the end")) << "the caller waits for a box";
    EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
    for (const char* text :
         {"a failure after the signal", "Can not find the verdilux device", "a failure after the end"})
        EXPECT_EQ(log.count("TfmMain", std::string("nobody is there to answer \"") + text + "\": it is not shown",
                            ko::LOG_WARN),
                  1)
            << text;
    int notShown = 0;
    for (const auto& l : log.lines())
        notShown += l.level == ko::LOG_WARN && l.name == "TfmMain" &&
                    l.message.rfind("nobody is there to answer \"", 0) == 0 &&
                    l.message.find("\": it is not shown") != std::string::npos;
    EXPECT_EQ(notShown, 4) << "the script's error is not said";
}

// A Yes to "A measurement is running. Stop it and exit?" that comes after
// the run has ended is taken for the state of then: nothing runs, so the
// window asks at once what every close asks; Cancel there keeps it, and
// nothing stays armed: the end of a later run asks nothing.
TEST_F(RunningMeasurement, ALateYesClosesAsACloseDoesNow) {
    auto window = startedWithCamera();
    window->endProgramOnClose();
    GetExperiment()->newExperiment();
    const std::string shortRun = dir->path() + "/short.p";
    std::ofstream(shortRun, std::ios::binary | std::ios::trunc)
        << "include default.inc\ninclude light.inc\n\nTS=20ms\nShutter=2\nSensitivity=50\n\n"
           "<0s>=>SI_Flash(20)\n<0.2s..1s every 20ms>=>mflash\n";
    ASSERT_TRUE(GetProtocols()->loadFromFile(shortRun));
    TVerdilux* camera = GetVerdilux("verdilux");
    int frames = 0, ends = 0;
    TCameraCallback follower;
    follower.onMeasureFrame = [&](int, int, ko::TFrameData*) {
        if (++frames == 2 && ends == 0) QTimer::singleShot(0, window.get(), [&window] { window->close(); });
    };
    follower.onMeasureEnd = [&](int) { ++ends; };
    vxtest::ScopedListener listening(camera, &follower);
    std::vector<std::string> asked;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        // the stop question is answered only once the run has ended
        if (box->text() == QString::fromLatin1(kStopAndExit) && (ends == 0 || !window->action("btRun")->isEnabled()))
            return;
        asked.push_back(box->text().toStdString());
        box->button(box->text() == QString::fromLatin1(kStopAndExit) ? QMessageBox::Yes : QMessageBox::Cancel)->click();
    });
    person.start(5);
    vxtest::LogCapture log;
    window->action("btRun")->trigger();
    ASSERT_TRUE(serveWindowUntil([&] { return asked.size() == 2; })) << ::testing::PrintToString(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{kStopAndExit, "Save change to experiment?"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_GT(GetExpData()->Frames.count(), 0) << "the run's frames stay";
    EXPECT_EQ(log.count("TfmMain", "Exit Verdilux -> the running measurement is stopped", ko::LOG_USER), 0);
    // a later run to its end: no question comes, the window stays
    GetExpData()->setModified(false);
    window->action("btRun")->trigger();
    ASSERT_TRUE(serveWindowUntil([&] { return ends == 2; }));
    ASSERT_TRUE(serveWindowUntil([&] { return window->action("btRun")->isEnabled(); }));
    // what the end posted for the window runs before a call posted after it
    bool served = false;
    QTimer::singleShot(0, window.get(), [&served] { served = true; });
    ASSERT_TRUE(serveWindowUntil([&] { return served; }));
    listening.remove();
    EXPECT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
    EXPECT_TRUE(window->isVisible());
}

// While only a script runs (it sleeps, the camera does not measure), the
// close asks about the script: No keeps it running, Yes stops it and the
// window closes once it has ended.
TEST_F(RunningMeasurement, TheCloseNamesTheScriptThatRuns) {
    auto window = startedWithCamera();
    window->endProgramOnClose();
    GetExperiment()->newExperiment();
    GetProtocols()->newProtocol();
    QMessageBox::StandardButton reply = QMessageBox::No;
    BoxAnswers answers([&](const QString&) { return reply; });
    TScriptCallback follower;
    int ended = 0;
    follower.onEnd = [&](scm::TScmBase*) { ++ended; };
    vxtest::ScopedListener listening(GetScriptManager(), &follower);
    ASSERT_TRUE(GetScriptManager()->run("(sleep 600000)\n"));
    ASSERT_TRUE(serveWindowUntil([] { return GetScriptManager()->isRunning(); }));
    window->close();
    ASSERT_TRUE(serveWindowUntil([&] { return answers.asked.size() == 1; }));
    EXPECT_EQ(answers.asked[0], "A script is running. Stop it and exit?");
    EXPECT_TRUE(GetScriptManager()->isRunning());
    EXPECT_TRUE(window->isVisible());
    reply = QMessageBox::Yes;
    vxtest::LogCapture log;
    QTimer::singleShot(0, window.get(), [&window] { window->close(); });
    EXPECT_EQ(runApplicationLoop(), 0);
    listening.remove();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(log.count("TfmMain", "Exit Verdilux -> the running script is stopped", ko::LOG_USER), 1);
}

// A second signal while the end waits for the run it stopped, at the
// first's heels and again once the camera has stopped but before its end
// is told: each is said ("an end is already under way") and changes
// nothing; the run is kept once.
TEST_F(RunningMeasurement, ASecondSignalChangesNothing) {
    const std::string documents = dir->path() + "/second-signal";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = startedForARun();
    ASSERT_TRUE(window);
    vxtest::LogCapture log;
    ModalWatch modals;
    TVerdilux* camera = GetVerdilux("verdilux");
    // the camera says it is idle before the window hears of its end
    TCameraCallback atEnd;
    bool endSignalled = false;
    atEnd.onMeasureEnd = [&](int) {
        endSignalled = true;
        window->endBySignal();
    };
    vxtest::ScopedListener listening(camera, &atEnd);
    SignalAtFrame signal{*window};
    signal.twice = true;
    const int status = signal.run();
    listening.remove();
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(endSignalled);
    EXPECT_TRUE(modals.seen.empty()) << ::testing::PrintToString(modals.seen);
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(log.count("TfmMain", "an end is already under way: it waits for the running measurement to stop",
                        ko::LOG_WARN),
              2);
    EXPECT_EQ(log.count("TfmMain",
                        "the running measurement was cut at frame 3: its frames and events up to there are kept in " +
                            kept[0],
                        ko::LOG_WARN),
              1);
    EXPECT_EQ(log.count("TfmMain", "the window did not close: the program runs on", ko::LOG_WARN), 0);
    ASSERT_TRUE(GetExperiment()->openFile(kept[0]));
    EXPECT_EQ(GetExpData()->Frames.count(), 3);
    GetExperiment()->newExperiment();
}

// The double-arrow start's No over a modified experiment, for a script
// that ends without measuring: the No goes with that run. A measurement a
// later script starts (as a remote client's does) keeps the experiment in
// a recovery archive, as a start nobody answers does.
TEST_F(RunningMeasurement, TheScriptStartsNoGoesWithItsRun) {
    const std::string home = dir->path() + "/script-no";
    const std::string documents = home + "/documents";
    fs::create_directories(home);
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    auto window = startedWithCamera();
    ASSERT_TRUE(GetProtocols()->loadFromFile(std::string(VX_BUNDLE_DIR) + "/protocols/fvfm.p"));
    auto* scripts = dynamic_cast<TEditorTab*>(window->tab(pgScripts));
    ASSERT_NE(scripts, nullptr);
    scripts->Editor->setPlainText(QStringLiteral("(+ 1 2)\n"));
    GetConfig()->options.multiple.set(0);
    const std::string archive = openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    const int32_t stored = GetExpData()->Frames.storedCount();
    TScriptCallback follower;
    int ended = 0;
    follower.onEnd = [&](scm::TScmBase*) { ++ended; };
    vxtest::ScopedListener listening(GetScriptManager(), &follower);
    BoxAnswers answers([](const QString&) { return QMessageBox::No; });
    window->action("btRunScript")->trigger();
    ASSERT_TRUE(serveWindowUntil([&] { return ended == 1; })) << "the script does not end";
    EXPECT_EQ(answers.asked, std::vector<std::string>{"Save change to experiment?"});
    EXPECT_TRUE(GetExpData()->isModified());
    vxtest::LogCapture log;
    ASSERT_TRUE(GetScriptManager()->run("(start-measuring)\n(wait-for-end-measuring)\n"));
    ASSERT_TRUE(serveWindowUntil([&] { return ended == 2; })) << "the measuring script does not end";
    listening.remove();
    const std::vector<std::string> kept = filesIn(documents);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    EXPECT_EQ(log.count("TExperiment",
                        "MEASURING START -> the unsaved experiment " + archive + " (" + std::to_string(stored) +
                            " frames) is kept in " + kept[0],
                        ko::LOG_WARN),
              1);
}

// A protocol the person typed, replaced by a request that also starts a
// run: a remote client's start with its own text (50), a script's
// load-protocol followed by start-measuring. The typed text goes to a
// recovery file, and the notice that names it is still there once the run
// it came with has started and ended: a run's start clears only what the
// window said of the last run or end.
TEST_F(RunningMeasurement, TheNoticeOfAKeptTextOutlivesTheStartItCameWith) {
    const vxtest::TReplacedProtocolHome ground(dir->path() + "/kept-text-start");
    const std::string &documents = ground.documents, &mine = ground.mine, &theirs = ground.theirs;
    auto window = startedWithCamera();
    const int port = vxtest::remoteControlPort(*window);
    ASSERT_GT(port, 0);
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);

    const struct {
        const char* way;
        std::string whose;
        std::function<void()> startWithTheirs;
    } ways[] = {
        {"a remote client's start with its text (50)", "a remote client's",
         [&] {
             const std::string out = vxtest::remoteClient(port, "start-with '" + theirs + "'");
             EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out;
         }},
        {"a script's load-protocol, then start-measuring", "a script's",
         [&] {
             EXPECT_EQ(vxtest::runScriptToItsEnd("(load-protocol \"" + theirs + "\")\n(start-measuring)\n"
                                                 "(wait-for-end-measuring)\n"),
                       "0");
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const std::string typed = ground.typeInMine(*window);
        ASSERT_FALSE(typed.empty());
        GetExperiment()->newExperiment();
        int started = 0, ended = 0;
        TCameraCallback follower;
        follower.onMeasureStart = [&] { ++started; };
        follower.onMeasureEnd = [&](int) { ++ended; };
        vxtest::ScopedListener listening(camera, &follower);

        w.startWithTheirs();
        // the run has ended and the window offers Start again
        ASSERT_TRUE(serveWindowUntil([&] { return ended == 1 && window->action("btRun")->isEnabled(); }))
            << started << " starts, " << ended << " ends";
        EXPECT_EQ(started, 1);
        EXPECT_NE(GetProtocols()->getSource().find("; their protocol\n"), std::string::npos)
            << GetProtocols()->getSource();
        const std::vector<std::string> kept = filesIn(documents);
        ASSERT_EQ(kept.size(), 1u) << "the typed text was not kept";
        EXPECT_EQ(vxtest::readFile(kept[0]), typed);
        const std::string said =
            "The unsaved protocol " + mine + " is kept in " + kept[0] + ": " + w.whose + " protocol replaces it";
        // whatever the run's start and end still had queued for the window
        for (int round = 0; round < 20; ++round) {
            QApplication::processEvents();
            ko::pumpSyncRequests(5);
        }
        EXPECT_EQ(window->statusNotice(), said);
        auto* notice = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        GetExpData()->setModified(false);
    }
    window->showStatus("");
    ASSERT_TRUE(serveWindowUntil([&] { return window->statusNotice().empty(); }));
}

// The log's line of the program's end says what ended it: Exit's own
// "Exit Verdilux", an end nobody answers "Exit Verdilux -> signal SIGHUP"
// (SIGTERM, SIGINT), also where nothing runs; where a second signal came
// while the end waited for the run's stop, the signal that began the end.
TEST_F(RunningMeasurement, TheLogSaysWhichSignalEndedTheProgram) {
    const std::string documents = dir->path() + "/ended-by";
    vxtest::ScopedEnv folder("XDG_DOCUMENTS_DIR", documents);
    const struct {
        const char* how;
        std::function<void(TfmMain&)> end;
        const char* line;
    } ends[] = {
        {"Exit", [](TfmMain& w) { w.action("meExit")->trigger(); }, "Exit Verdilux"},
        {"SIGHUP", [](TfmMain& w) { w.endBySignal(SIGHUP); }, "Exit Verdilux -> signal SIGHUP"},
        {"SIGTERM", [](TfmMain& w) { w.endBySignal(SIGTERM); }, "Exit Verdilux -> signal SIGTERM"},
        {"SIGINT", [](TfmMain& w) { w.endBySignal(SIGINT); }, "Exit Verdilux -> signal SIGINT"},
    };
    // the lines of the end on the window's channel
    const auto exits = [](vxtest::LogCapture& log) {
        std::vector<std::string> said;
        for (const auto& l : log.lines())
            if (l.name == "TfmMain" && l.level == ko::LOG_USER && l.message.rfind("Exit Verdilux", 0) == 0)
                said.push_back(l.message);
        return said;
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.how);
        auto window = startedWithCamera();
        window->endProgramOnClose();
        GetExperiment()->newExperiment();
        vxtest::LogCapture log;
        QTimer::singleShot(0, window.get(), [&] { e.end(*window); });
        EXPECT_EQ(runApplicationLoop(), 0);
        EXPECT_EQ(exits(log), std::vector<std::string>{e.line});
    }
    // SIGTERM while a run goes, SIGINT at its heels: the end is SIGTERM's
    auto window = startedForARun();
    ASSERT_TRUE(window);
    vxtest::LogCapture log;
    SignalAtFrame signal{*window};
    signal.twice = true;
    signal.second = SIGINT;
    ASSERT_EQ(signal.run(), 0);
    EXPECT_EQ(exits(log), std::vector<std::string>{"Exit Verdilux -> signal SIGTERM"});
    GetExpData()->setModified(false);
    GetExperiment()->newExperiment();
}
