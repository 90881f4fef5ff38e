// The main window's script commands on its real Pre-Processing and Result
// pages (offscreen, the program's own objects): on an archive the console
// programs record from generated discs, a script switches the selection
// mode, excludes the background and waits for the detection, analyses,
// reads the results, and loads selections and intervals the page saved.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/main_form.h"
#include "app/gui/preproc_tab.h"
#include "app/tests/program_objects.h"
#include "base/error_show.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "experiment/experiment.h"
#include "imaging/detectors.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace scriptwindow_test {

struct Ends : TScriptCallback {
    Ends() {
        onEnd = [this](scm::TScmBase* r) { results.push_back(r ? r->toString() : "<error>"); };
    }
    std::vector<std::string> results;
};

class ScriptCommandsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { GetScriptManager()->addCallback(&ends); }
    void TearDown() override { GetScriptManager()->removeCallback(&ends); }

    // Runs the text to its end while the window serves its calls; the
    // printed value, or "<error>".
    std::string run(const std::string& text) {
        // a script's error shows in the test's output, not in a box
        setErrorShow([text](const std::string& error) { ADD_FAILURE() << text << "\n" << error; });
        return runToEnd(text);
    }
    // The same for a text whose error is expected: the error shown into `error`.
    std::string runRefused(const std::string& text, std::string& error) {
        setErrorShow([&error](const std::string& shown) { error += shown; });
        return runToEnd(text);
    }
    std::string runToEnd(const std::string& text) {
        const size_t before = ends.results.size();
        EXPECT_TRUE(GetScriptManager()->run(text));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ends.results.size() == before) {
            if (std::chrono::steady_clock::now() > until) return "<timeout>";
            QApplication::processEvents();
            ko::pumpSyncRequests(5);
        }
        return ends.results.back();
    }

    static vxtest::TProgramObjects* dir;
    Ends ends;
};

vxtest::TProgramObjects* ScriptCommandsWindow::dir = nullptr;

TEST_F(ScriptCommandsWindow, AScriptDrivesThePagesOfARecordedExperiment) {
    const std::string bin = VX_BUNDLE_DIR;
    const std::string sample = dir->path() + "/sample";
    vxtest::keepNetcamSearchOff(dir->path() + "/config", "vx-measure");
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               sample + "/frames --area " + sample + "/frames/disc0.mask --definitions " + bin +
                               "/protocols/fvfm.nmx " + bin + "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null"),
              "");
    auto window = std::make_unique<TfmMain>();
    // before the pages exist the page commands do nothing
    EXPECT_EQ(run("(list (set-selection-manual) (shapes-load \"/etc/hostname\") (vx:shapes-pixel-ps))"),
              "(void #f 0)");
    window->show();
    window->applicationActivated();
    ASSERT_TRUE(GetExperiment()->openFile(sample + "/exp.tar"));
    auto* page = dynamic_cast<TPreprocTab*>(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")));
    ASSERT_NE(page, nullptr);

    // the selection mode's buttons
    EXPECT_EQ(run("(set-selection-manual)"), "void");
    EXPECT_TRUE(page->btManual->isChecked());
    EXPECT_TRUE(page->page().manual());
    EXPECT_EQ(run("(set-selection-auto)"), "void");
    EXPECT_TRUE(page->btAuto->isChecked());
    EXPECT_FALSE(page->page().manual());

    // background exclusion ends with its detection, the analysis with the
    // detected areas in the document
    EXPECT_EQ(run("(background-exclusion)"), "void");
    auto* areas = dynamic_cast<TAreaDetResult*>(TDetectors::instance()->getResult(1));
    ASSERT_NE(areas, nullptr);
    EXPECT_TRUE(areas->valid);
    EXPECT_EQ(areas->count(), 4);
    EXPECT_EQ(run("(exp-analyse)"), "void");
    TExpData& doc = *GetExpData();
    ASSERT_EQ(doc.Areas.count(), 4);
    ASSERT_GT(doc.Pictures.count(), 0);

    // the results as the Result page reads them
    const std::string picture = doc.Pictures.getName(0);
    const ko::TAreaResult r = doc.Pictures.getAreaResult(0, 1);
    ASSERT_FALSE(r.flags & 1);
    EXPECT_EQ(std::stod(run("(analyse-get-value \"size\" 2)")), double(doc.Areas.getPixelCount(2)));
    EXPECT_NEAR(std::stod(run("(analyse-get-value \"" + picture + "\" 1.7)")), double(r.mean), 1e-6);
    EXPECT_EQ(run("(list (analyse-get-value \"nosuch\" 0) (analyse-get-value \"size\" 4))"), "(0 0)");

    // a selection the page saved, from its file and through a port
    const std::string selection = sample + "/discs.xsel";
    EXPECT_EQ(run("(exp-set-pixel-ps 2.5)"), "void");
    EXPECT_EQ(doc.PixelPS.getPixelSize(), 2.5);
    page->page().saveSelectionFile(selection);
    page->page().shapes().pixelSize = 7;
    EXPECT_EQ(run("(list (shapes-load \"" + selection + "\") (vx:shapes-pixel-ps) (shapes-load \"" + sample +
                  "/none.xsel\"))"),
              "(#t 2.5 #f)");
    page->page().shapes().pixelSize = 7;
    EXPECT_EQ(run("(define p (open-input-file \"" + selection + "\")) (list (vx:shapes-load p) (vx:shapes-pixel-ps))"),
              "(void 2.5)");
    // a file that is no selection stops the script with the page's words
    // and leaves the shapes as they were
    const std::string notes = sample + "/notes.xsel";
    std::ofstream(notes) << "Two leaves and a stem\n";
    const int32_t shapes = page->page().shapes().getAt(1)->count() + page->page().shapes().getAt(0)->count();
    std::string refused;
    EXPECT_EQ(runRefused("(shapes-load \"" + notes + "\")", refused), "<error>");
    EXPECT_NE(refused.find("'" + notes + "' is no selection file"), std::string::npos) << refused;
    EXPECT_EQ(page->page().shapes().getAt(1)->count() + page->page().shapes().getAt(0)->count(), shapes);

    // intervals the page saved; a missing file leaves them as they are
    const std::string intervals = sample + "/discs.ivl";
    page->page().saveIntervalsFile(intervals);
    ko::TIntervals& a = page->page().intervals(0);
    ASSERT_GT(a.count(), 1);
    const double boundary = a.getBoundary(0);
    const double moved = boundary > 0.5 ? boundary - 0.25 : boundary + 0.25;
    a.setBoundary(0, moved);
    EXPECT_EQ(run("(intervals-load \"" + sample + "/none.ivl\")"), "#f");
    EXPECT_DOUBLE_EQ(a.getBoundary(0), moved);
    EXPECT_EQ(run("(intervals-load \"" + intervals + "\")"), "#t");
    EXPECT_DOUBLE_EQ(a.getBoundary(0), boundary);

    GetExperiment()->newExperiment();
}

}  // namespace scriptwindow_test
