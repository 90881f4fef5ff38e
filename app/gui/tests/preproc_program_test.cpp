// The Pre-Processing page in the program's main window (offscreen, the
// program's own objects): an archive the console programs record from
// generated discs, opened through the experiment, fills the page; the page
// finds the discs, and saving the experiment writes the page's selection
// into the archive the program keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/gui/main_form.h"
#include "app/gui/preproc_tab.h"
#include "app/tests/program_objects.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/typed_vars.h"
#include "experiment/experiment.h"
#include "gui/tests/modal.h"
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


// What a person does in a window just started, whose Pre-Processing page is
// made at the experiment's first work: Experiment > Open of an archive
// holding a selection, then Save As under a new name. The page made by the
// open takes the archive's selection, and the save writes it again as it
// came: the new archive holds the intervals, and the shapes and detected
// areas of the opened one byte for byte.
TEST_F(PreprocProgram, AFreshWindowsOpenAndSaveAsKeepTheSelectionOfTheArchive) {
    const std::string bin = VX_BUNDLE_DIR;
    const std::string sample = dir->path() + "/fresh";
    vxtest::keepNetcamSearchOff(dir->path() + "/config", "vx-measure");
    ASSERT_EQ(vxtest::shellRun(bin + "/vx-framegen " + sample + "/frames >/dev/null && " + bin + "/vx-measure --frames " +
                               sample + "/frames --area " + sample + "/frames/disc0.mask --definitions " + bin +
                               "/protocols/fvfm.nmx " + bin + "/protocols/fvfm.p " + sample + "/exp.tar >/dev/null"),
              "");
    const std::string opened = sample + "/exp.tar";
    const std::string saved = sample + "/again.tar";
    const vxtest::AtScopeEnd emptied([] { GetExperiment()->newExperiment(); });
    // the archive's selection: the discs found in an earlier window
    {
        auto window = started();
        ASSERT_TRUE(GetExperiment()->openFile(opened));
        auto* page = dynamic_cast<TPreprocTab*>(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")));
        ASSERT_NE(page, nullptr);
        page->btAdjustIntervalsClick();
        ASSERT_TRUE(waitFor([&] { return page->btAnalyse->isEnabled(); }));
        ASSERT_TRUE(GetExperiment()->save());
        GetExperiment()->newExperiment();
    }
    const char* const members[] = {"./visual/intervalsA.sel", "./visual/intervalsB.sel", "./visual/shapes.sel",
                                   "./visual/shapes.xsel"};
    const auto member = [](const std::string& archive, const char* name) {
        return vxtest::shellRun("tar -xOf '" + archive + "' '" + name + "' | od -An -tx1 -v");
    };
    for (const char* name : members) ASSERT_NE(member(opened, name), "") << name;

    auto window = started();
    ASSERT_EQ(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")), nullptr) << "the page is made already";
    const auto choose = [](const std::string& path) {
        onNextModal([path](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(files, nullptr) << vxtest::describeModal(modal);
            files->setDirectory(QString::fromStdString(std::filesystem::path(path).parent_path().string()));
            files->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(files)->accept();
        });
    };
    choose(opened);
    window->action("meOpenTar")->trigger();
    ASSERT_EQ(GetExperiment()->getFileName(), opened);
    auto* page = dynamic_cast<TPreprocTab*>(window->findChild<QWidget*>(QStringLiteral("TPreprocTab")));
    ASSERT_NE(page, nullptr) << "the open made no Pre-Processing page";
    EXPECT_EQ(page->cbDataSource->count(), 1 + GetExpData()->Pictures.count());
    choose(saved);
    window->action("meSaveAsTar")->trigger();
    ASSERT_EQ(GetExperiment()->getFileName(), saved);
    // the intervals keep their values over the range the page shows now,
    // which may differ from the one they were stored over: their bytes may
    // differ, the areas' may not
    for (const char* name : members) {
        const std::string bytes = member(saved, name);
        EXPECT_NE(bytes, "") << name;
        if (std::string(name).find("shapes") != std::string::npos) {
            EXPECT_EQ(bytes, member(opened, name)) << name;
        }
    }
}

}  // namespace preprocprogram_test
