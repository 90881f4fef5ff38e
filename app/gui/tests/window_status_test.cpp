// What the main window says (offscreen, the simulated camera): the status
// bar's notice (a Stop that dropped the frames, an end that could not keep
// the work) is one line high while its text fits the window's width, more
// lines only where it wraps, and the Live page's controls stay whole under
// it (heights compared with the notice font's line spacing, so the checks
// hold in any font); after a person's Stop the caption follows the emptied
// experiment and the log says the person ended the run; a typed protocol
// that a script's or a remote client's replaces is kept in a recovery file
// that the notice names. The Live page's check runs again in each sans-serif
// family the layout tests show the forms in (the test program run once more
// in that family), as a desktop's fonts may be taller than the machine's.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/live_tab.h"
#include "app/gui/tab_form.h"
#include "app/gui/tests/window_program.h"
#include "app/gui/tests/window_suite.h"
#include "base/tests/test_util.h"
#include "config/registry.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "gui/sync_bridge.h"
#include "gui/tests/modal.h"
#include "protocol/protocol_manager.h"
#include "protocol/tests/protocol_test_util.h"
#include "scripting/msgbus/remote_control.h"
#include "scripting/script_manager.h"

using namespace verdilux;
using vxtest::serveWindowUntil;

namespace {

class WindowStatus : public vxtest::WindowSuite {
protected:
    // the workers' calls on the main thread come through the application's
    // loop, as in the program
    void SetUp() override { bridge = std::make_unique<ko::TQtSyncBridge>(); }
    void TearDown() override { bridge.reset(); }
    std::unique_ptr<ko::TQtSyncBridge> bridge;
};

// the layouts pass the sizes up to the window, one level a round
void settle() {
    for (int round = 0; round < 16; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// What of the camera sheet lies below the part its box shows, by name.
std::vector<std::string> belowTheBox(QScrollArea& sheet) {
    std::vector<std::string> below;
    QWidget* box = sheet.viewport();
    for (QWidget* control : sheet.widget()->findChildren<QWidget*>()) {
        if (!control->isVisible()) continue;
        if (control->mapTo(box, QPoint(0, control->height() - 1)).y() > box->height() - 1)
            below.push_back(control->objectName().toStdString());
    }
    return below;
}

}  // namespace

TEST_F(WindowStatus, TheNoticeIsOneLineHighAndTheLivePageStaysWhole) {
    auto window = started();
    TLiveTab* live = vxtest::liveWithPanels(*window);
    ASSERT_NE(live, nullptr);
    auto* sheet = live->findChild<QScrollArea*>(QStringLiteral("scControls"));
    ASSERT_NE(sheet, nullptr);

    const std::string stopped = "Measurement stopped: its frames were not kept, the experiment is empty";
    const std::string notKept =
        "The program was asked to end, but its unsaved work could not be kept (No space left on device): it runs "
        "on. Save the work, or end it once more when the documents folder /home/someone/Documents can take it";
    for (const QSize size : {QSize(1280, 1024), QSize(1600, 1000)}) {
        const std::string at = std::to_string(size.width()) + " x " + std::to_string(size.height());
        SCOPED_TRACE(at);
        window->showStatus("");
        ASSERT_TRUE(serveWindowUntil([&] { return window->statusNotice().empty(); }));
        window->resize(size);
        settle();
        // the page shows its controls whole without the notice (in a font
        // too large for that the notice has nothing to keep whole)
        if (sheet->verticalScrollBar()->isVisible()) {
            ADD_FAILURE() << "the Live page scrolls without a notice, by " << sheet->verticalScrollBar()->maximum()
                          << " px";
            continue;
        }
        for (const std::string& text : {stopped, notKept}) {
            SCOPED_TRACE(text);
            window->showStatus(text);
            ASSERT_TRUE(serveWindowUntil([&] { return window->statusNotice() == text; }));
            settle();
            auto* notice = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
            ASSERT_NE(notice, nullptr);
            ASSERT_TRUE(notice->isVisible());
            const int line = notice->fontMetrics().lineSpacing();
            const int room = notice->contentsRect().width();
            // the lines the text needs at the notice's width, one more for
            // where the words break
            const int advance = notice->fontMetrics().horizontalAdvance(QString::fromStdString(text));
            const int lines = advance <= room ? 1 : advance / room + 2;
            EXPECT_LT(notice->height(), (lines + 1) * line) << "a notice of at most " << lines << " lines";
            EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the notice is cut";
            if (advance <= room) {
                EXPECT_LT(notice->height(), 2 * line) << "a line that fits is one line";
            }
            // the bar is the notice and its frame
            EXPECT_LT(window->statusBar()->height(), notice->height() + line);
            EXPECT_FALSE(sheet->verticalScrollBar()->isVisible())
                << "the Live page scrolls under the notice, by " << sheet->verticalScrollBar()->maximum() << " px";
            EXPECT_EQ(belowTheBox(*sheet), std::vector<std::string>());
        }
    }

    // narrower than its text, the notice wraps into the lines it needs,
    // whole
    window->resize(640, 1024);
    settle();
    auto* notice = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
    ASSERT_NE(notice, nullptr);
    const int line = notice->fontMetrics().lineSpacing();
    ASSERT_GT(notice->fontMetrics().horizontalAdvance(QString::fromStdString(notKept)),
              notice->contentsRect().width());
    EXPECT_GE(notice->height(), 2 * line);
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the notice is cut";
    window->showStatus("");
    ASSERT_TRUE(serveWindowUntil([&] { return window->statusNotice().empty(); }));
}

// The check above in each family: this test program once more, only that
// check, its forms' fonts in the family (gui/testing/qt_test_main.cpp).
class WindowStatusInFamily : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowStatusInFamily, TheNoticeIsOneLineHighAndTheLivePageStaysWhole) {
    const std::string family = GetParam();
    ASSERT_TRUE(QFontDatabase::hasFamily(QString::fromStdString(family)))
        << family << " is not installed (scripts/setup installs it)";
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    ASSERT_FALSE(ec) << "this program's file: " << ec.message();
    int status = 0;
    const std::string out =
        vxtest::shellOutput("VX_TEST_SANS_FAMILY='" + family + "' timeout 300 '" + self +
                                "' --gtest_filter=WindowStatus.TheNoticeIsOneLineHighAndTheLivePageStaysWhole 2>&1",
                            status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " in " << family << ":\n"
                                                               << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

// DejaVu Sans, Liberation Sans and Nimbus Sans, as the form layout test
// (form_layout_test.cpp) shows every form
INSTANTIATE_TEST_SUITE_P(InFamily, WindowStatusInFamily,
                         ::testing::Values("DejaVu Sans", "Liberation Sans", "Nimbus Sans"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (*c != ' ') name += *c;
                             return name;
                         });

// An archive is open; a measurement runs and the person stops it at its
// second frame: the run keeps nothing, the experiment is empty, and the
// caption no longer names the archive ("VerdiLux 7.0 - Untitled"). The log
// says the person ended it, the status bar that nothing was kept.
TEST_F(WindowStatus, AStopThatEmptiesTheExperimentTakesTheArchivesNameFromTheCaption) {
    auto window = started();
    TVerdilux* camera = GetVerdilux("verdilux");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(serveWindowUntil([camera] { return camera->getState() == 1; })) << "the live page shows no preview";
    const std::string home = dir->path() + "/stop-caption";
    const std::string archive = vxtest::openUnsavedWork(*window, home);
    ASSERT_FALSE(archive.empty());
    GetExpData()->setModified(false);
    ASSERT_TRUE(serveWindowUntil([&] { return window->windowTitle().toStdString() == "VerdiLux 7.0 - " + archive; }))
        << window->windowTitle().toStdString();
    const std::string protocol = home + "/long.p";
    vxtest::writeBytes(protocol, vxtest::kLongRunProtocol);
    ASSERT_TRUE(GetProtocols()->loadFromFile(protocol));

    int frames = 0, status = -1;
    TCameraCallback follower;
    follower.onMeasureFrame = [&](int, int, ko::TFrameData*) {
        if (++frames == 2) QTimer::singleShot(0, window.get(), [&] { window->action("btStop")->trigger(); });
    };
    follower.onMeasureEnd = [&](int s) { status = s; };
    camera->addCallback(&follower);
    struct Gone {
        TVerdilux* camera;
        TCameraCallback* follower;
        ~Gone() { camera->removeCallback(follower); }
    } gone{camera, &follower};
    vxtest::LogCapture log;
    ASSERT_TRUE(serveWindowUntil([&] { return window->action("btRun")->isEnabled(); }));
    window->action("btRun")->trigger();
    ASSERT_TRUE(serveWindowUntil([&] { return status >= 0 && window->action("btRun")->isEnabled(); }))
        << "the run did not end";
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(GetExpData()->isEmpty());
    EXPECT_TRUE(serveWindowUntil([&] { return window->windowTitle() == QStringLiteral("VerdiLux 7.0 - Untitled"); }))
        << window->windowTitle().toStdString();
    EXPECT_EQ(log.count("TfmMain", "MEASURING END -> terminated by user", ko::LOG_INFO), 1);
    EXPECT_TRUE(serveWindowUntil([&] {
        return window->statusNotice() == "Measurement stopped: its frames were not kept, the experiment is empty";
    })) << window->statusNotice();
}

// A protocol the person typed in the window's editor, over which a script's
// open-protocol (the file chosen in the window's dialog), a script's
// load-protocol and a remote client's protocol text come: each keeps the
// typed text in a recovery file of the documents folder, and the window's
// status notice says so and names the file, whichever page is shown.
TEST_F(WindowStatus, ATypedTextKeptInARecoveryFileIsNamedInTheNotice) {
    namespace fs = std::filesystem;
    const vxtest::TReplacedProtocolHome ground(dir->path() + "/kept-text-notice");
    const std::string &home = ground.home, &documents = ground.documents, &mine = ground.mine,
                      &theirs = ground.theirs;
    auto window = started();
    const int port = vxtest::remoteControlPort(*window);
    ASSERT_GT(port, 0);

    const struct {
        const char* way;
        std::string whose;
        std::function<void()> give;
    } ways[] = {
        {"open-protocol", "a script's",
         [&] {
             onNextModal([&](QWidget* modal) {
                 auto* files = qobject_cast<QFileDialog*>(modal);
                 ASSERT_NE(files, nullptr) << vxtest::describeModal(modal);
                 files->setDirectory(QString::fromStdString(home));
                 files->selectFile(QString::fromStdString(theirs));
                 static_cast<QDialog*>(files)->accept();
             });
             EXPECT_EQ(vxtest::runScriptToItsEnd("(empty-protocol? (open-protocol))"), "#f");
         }},
        {"load-protocol", "a script's",
         [&] { EXPECT_EQ(vxtest::runScriptToItsEnd("(empty-protocol? (load-protocol \"" + theirs + "\"))"), "#f"); }},
        {"a remote client", "a remote client's",
         [&] {
             const std::string out = vxtest::remoteClient(port, "protocol '" + theirs + "'");
             EXPECT_NE(out.find("failures: 0\n"), std::string::npos) << out;
         }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const std::string typed = ground.typeInMine(*window);
        ASSERT_FALSE(typed.empty());
        // the person looks at the Live page
        window->setPage(pgLive);

        w.give();
        EXPECT_NE(GetProtocols()->getSource().find("; their protocol\n"), std::string::npos)
            << GetProtocols()->getSource();
        const std::vector<std::string> kept = vxtest::filesIn(documents);
        ASSERT_EQ(kept.size(), 1u) << "the typed text was not kept";
        EXPECT_EQ(vxtest::readFile(kept[0]), typed);
        const std::string said =
            "The unsaved protocol " + mine + " is kept in " + kept[0] + ": " + w.whose + " protocol replaces it";
        EXPECT_TRUE(serveWindowUntil([&] { return window->statusNotice() == said; })) << window->statusNotice();
        auto* notice = window->findChild<QLabel*>(QStringLiteral("MainStatus"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
    }
    window->showStatus("");
    ASSERT_TRUE(serveWindowUntil([&] { return window->statusNotice().empty(); }));
}
