// The Pre-Processing page in the program's main window (offscreen, the
// program's own objects): an archive the console programs record from
// generated discs, opened through the experiment, fills the page; the page
// finds the discs, and saving the experiment writes the page's selection
// into the archive the program keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <thread>

#include "app/gui/main_form.h"
#include "app/gui/preproc_tab.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "imaging/detectors.h"

using namespace verdilux;

namespace preprocprogram_test {

class PreprocProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new vxtest::TProgramObjects(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    std::unique_ptr<TfmMain> started() {
        auto window = std::make_unique<TfmMain>();
        window->show();
        window->applicationActivated();
        return window;
    }
    template <class F>
    static bool waitFor(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents();
            ko::pumpSyncRequests(5);
        }
        return done();
    }
    static vxtest::TProgramObjects* dir;
};

vxtest::TProgramObjects* PreprocProgram::dir = nullptr;

TEST_F(PreprocProgram, TheWindowsPageFollowsTheProgramsExperiment) {
    const std::string bin = VX_BUNDLE_DIR;
    const std::string sample = dir->path() + "/sample";
    vxtest::keepNetcamSearchOff(dir->path() + "/config", "vx-measure");
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               sample + "/frames --area " + sample + "/frames/disc0.mask --definitions " + bin +
                               "/protocols/fvfm.nmx " + bin + "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null"),
              "");
    auto window = started();
    // the page comes with the experiment's first work, and follows it
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")), nullptr);
    const std::string path = sample + "/exp.tar";
    ASSERT_TRUE(GetExperiment()->openFile(path));
    auto* page = dynamic_cast<TPreprocTab*>(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Pre-Processing");
    ASSERT_GT(GetExpData()->Pictures.count(), 0);
    EXPECT_EQ(page->cbDataSource->count(), 1 + GetExpData()->Pictures.count());
    EXPECT_EQ(page->cbDataSource->itemText(0), "Measuring");
    EXPECT_EQ(page->cbDataSource->itemText(1), QString::fromStdString(GetExpData()->Pictures.getName(0)));

    page->btAdjustIntervalsClick();
    ASSERT_TRUE(waitFor([&] { return page->btAnalyse->isEnabled(); }));
    auto* areas = dynamic_cast<TAreaDetResult*>(TDetectors::instance()->getResult(1));
    ASSERT_NE(areas, nullptr);
    EXPECT_EQ(areas->count(), 4);

    // the program's save writes the page's selection into its archive
    ASSERT_TRUE(GetExperiment()->save());
    EXPECT_EQ(vxtest::shellRun("tar -tf '" + path + "' | grep visual/ | sort"),
              "./visual/intervalsA.sel\n./visual/intervalsB.sel\n./visual/shapes.sel\n./visual/shapes.xsel\n");
    // "Obj. Calibration" follows its configuration switch both ways
    ko::TDVar<bool>* calibration = ko::getBoolVar("cfg.experiment.objective-calibration");
    const bool was = calibration->getValue();
    calibration->set(!was);
    QApplication::processEvents();
    EXPECT_EQ(page->CheckBoxCalibration->isChecked(), !was);
    page->CheckBoxCalibration->setChecked(was);
    EXPECT_EQ(calibration->getValue(), was);

    GetExperiment()->newExperiment();
    EXPECT_EQ(page->cbDataSource->count(), 0);
    EXPECT_FALSE(page->btAuto->isEnabled());
}

}  // namespace preprocprogram_test
