// The Result page's small forms with the program's configuration: the
// settings page "Result" and "Select Light".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/gui/analyse_tab.h"
#include "app/gui/select_light_form.h"
#include "gui/layout_check.h"
#include "controls/gui/title_grid.h"
#include <QTabWidget>
#include "app/gui/setting_analyse_form.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/platform.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "config/typed_vars.h"
#include "base/sync.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "experiment/sections/exp_webcam.h"
#include "scripting/script_manager.h"

using namespace verdilux;

namespace {

class ResultForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vxtest::TProgramObjects();
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // the switches the tests write go back to what they were before each
    // test, so no test starts from another's settings
    void SetUp() override {
        for (const char* name : kSwitches) m_kept.emplace_back(name, value(name));
    }
    void TearDown() override {
        for (const auto& [name, v] : m_kept) set(name, v);
    }
    static bool value(const char* name) { return ko::getBoolValue(name); }
    static void set(const char* name, bool v) { ko::getBoolVar(name)->set(v); }

    static constexpr const char* kSwitches[] = {
        "cfg.analyse.separate",          "cfg.analyse.avg-mode",
        "cfg.analyse.show-only-select",  "cfg.analyse.optimal-range",
        "cfg.analyse.optimize-histogram", "cfg.analyse.edit-checkpoint-enabled",
        "cfg.analyse.standard-deviation", "cfg.experiment.objective-calibration",
        "cfg.experiment.chlorophyl-calibration"};
    static vxtest::TProgramObjects* dir;
    std::vector<std::pair<const char*, bool>> m_kept;
};

vxtest::TProgramObjects* ResultForms::dir = nullptr;

// Every switch opens showing its variable, the separate view and the mode
// too; a click writes exactly its own variable.
TEST_F(ResultForms, SettingsPageShowsAndWritesTheVariables) {
    set("cfg.analyse.separate", true);
    set("cfg.analyse.avg-mode", true);
    set("cfg.analyse.show-only-select", true);
    set("cfg.analyse.optimal-range", false);
    auto form = std::make_unique<TfmSettingAnalyse>();
    EXPECT_TRUE(form->cbSeparate->isChecked());
    EXPECT_TRUE(form->rbAvgMode->isChecked());
    EXPECT_FALSE(form->rbFrameMode->isChecked());
    EXPECT_TRUE(form->rbAvgMode->isEnabled());
    EXPECT_TRUE(form->cbShowSelect->isChecked());
    EXPECT_FALSE(form->cbOptimalRange->isChecked());
    // opening wrote nothing back
    EXPECT_TRUE(value("cfg.analyse.avg-mode"));

    form->cbSeparate->click();
    EXPECT_FALSE(value("cfg.analyse.separate"));
    EXPECT_TRUE(value("cfg.analyse.avg-mode")) << "the mode stays";
    EXPECT_FALSE(form->rbAvgMode->isEnabled());
    EXPECT_FALSE(form->rbFrameMode->isEnabled());
    form->cbSeparate->click();
    form->rbFrameMode->click();
    EXPECT_FALSE(value("cfg.analyse.avg-mode"));
    form->rbAvgMode->click();
    EXPECT_TRUE(value("cfg.analyse.avg-mode"));

    const std::pair<QCheckBox*, const char*> plain[] = {{form->cbEditCheckPoint, "cfg.analyse.edit-checkpoint-enabled"},
                                                        {form->cbShowSelect, "cfg.analyse.show-only-select"},
                                                        {form->cbOptimizeHistogram, "cfg.analyse.optimize-histogram"},
                                                        {form->cbOptimalRange, "cfg.analyse.optimal-range"},
                                                        {form->cbDispersion, "cfg.analyse.standard-deviation"}};
    for (auto [box, name] : plain) {
        const bool before = value(name);
        box->click();
        EXPECT_EQ(value(name), !before) << name;
        box->click();
        EXPECT_EQ(value(name), before) << name;
    }
}

TEST_F(ResultForms, SelectLightGrowsWithTheListAndAnswersTheChoice) {
    TfmSelectLight form;
    const char* names[] = {"Actinic", "Saturation", "Far Red"};
    form.setLights([] { return 3; }, [&](int32_t i, TDeviceInfo::PARAM& light) { light.caption = names[i]; });
    // 20 pixels a light at least, more where the font needs it: every light whole
    EXPECT_GE(form.lightGroup()->height(), 80);
    EXPECT_EQ(form.height(), std::max(110, form.lightGroup()->height() + 50));
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(ko::layoutFaults(form), std::vector<std::string>());
    form.hide();
    const QList<QRadioButton*> items = form.lightGroup()->findChildren<QRadioButton*>();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), QStringLiteral("Far Red"));
    EXPECT_EQ(form.getLight(), -1);
    items[1]->click();
    EXPECT_EQ(form.getLight(), 1);

    form.setLights([] { return 0; }, [](int32_t, TDeviceInfo::PARAM&) {});
    EXPECT_EQ(form.height(), 110);
    EXPECT_EQ(form.getLight(), -1);
    EXPECT_TRUE(form.lightGroup()->findChildren<QRadioButton*>().isEmpty());
}

}  // namespace

namespace {

// "Separate View Numeric" with "Avg Mode": only " Numeric Avg" has its tab,
// and it is the current sheet; without separation both, "Numeric" current.
TEST_F(ResultForms, SeparateViewShowsOneNumericSheet) {
    TAnalyseTab tab;
    auto* pages = tab.findChild<QTabWidget*>(QStringLiteral("pgResult"));
    ASSERT_NE(pages, nullptr);
    const int numeric = pages->indexOf(tab.numericGrid());
    const int average = pages->indexOf(tab.avgNumericGrid());
    set("cfg.analyse.separate", true);
    set("cfg.analyse.avg-mode", true);
    tab.updateControls();
    EXPECT_FALSE(pages->isTabVisible(numeric));
    EXPECT_TRUE(pages->isTabVisible(average));
    EXPECT_EQ(pages->currentIndex(), average);
    EXPECT_TRUE(pages->isTabVisible(0));  // "Graph" stays
    set("cfg.analyse.avg-mode", false);
    tab.updateControls();
    EXPECT_TRUE(pages->isTabVisible(numeric));
    EXPECT_FALSE(pages->isTabVisible(average));
    EXPECT_EQ(pages->currentIndex(), numeric);
    set("cfg.analyse.separate", false);
    tab.updateControls();
    EXPECT_TRUE(pages->isTabVisible(numeric) && pages->isTabVisible(average));
    EXPECT_EQ(pages->currentIndex(), numeric);
}

}  // namespace

namespace {

// The page follows the settings it watches at once, and no longer once it
// is gone.
TEST_F(ResultForms, ThePageFollowsItsSettingsWhileItLives) {
    // both off first, so each setting below is a change the page hears
    set("cfg.analyse.separate", false);
    set("cfg.analyse.avg-mode", false);
    {
        TAnalyseTab tab;
        auto* pages = tab.findChild<QTabWidget*>(QStringLiteral("pgResult"));
        const int average = pages->indexOf(tab.avgNumericGrid());
        set("cfg.analyse.separate", true);
        set("cfg.analyse.avg-mode", true);
        EXPECT_EQ(pages->currentIndex(), average);
        EXPECT_FALSE(pages->isTabVisible(pages->indexOf(tab.numericGrid())));
        set("cfg.analyse.separate", false);
        EXPECT_TRUE(pages->isTabVisible(pages->indexOf(tab.numericGrid())));
    }
    set("cfg.analyse.avg-mode", false);  // reaches no page
    set("cfg.analyse.show-only-select", true);
    set("cfg.analyse.show-only-select", false);
}

}  // namespace

namespace {

// At a script's end the page computes the web-camera pictures' plant areas
// and shows the first of them; a page that is gone hears no more scripts.
TEST_F(ResultForms, AScriptsEndShowsTheWebCameraPictures) {
    TExpData* doc = GetExpData();
    doc->IrFrames.addFrame(ko::TIME(0), new ko::TFrameData(8, 8, 12, 2), 0);
    // the script's end reaches the main thread through its queue
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline) ko::pumpSyncRequests(5);
        return done();
    };
    auto waitForEnd = [&] { ASSERT_TRUE(waitFor([] { return !GetScriptManager()->isRunning(); })); };
    {
        TAnalyseTab tab;
        tab.resetView();
        EXPECT_EQ(tab.webCam().index(), -1);
        auto* picture = new ko::TFrameData(4, 2, 24, 3);
        for (int64_t i = 0; i < picture->byteCount(); ++i) picture->pixels()[i] = uint8_t(i % 3 == 1 ? 200 : 10);
        doc->WebCam.add(picture, "top");
        ASSERT_TRUE(GetScriptManager()->run("1"));
        EXPECT_TRUE(waitFor([&] { return tab.webCam().index() == 0; }));
        waitForEnd();
        EXPECT_EQ(tab.webCam().counterText(), "1 / 1");
        EXPECT_NE(doc->WebCam.getArea(0), nullptr);
    }
    ASSERT_TRUE(GetScriptManager()->run("2"));
    waitForEnd();
    doc->newExperiment();
}

}  // namespace

namespace {

// "Obj. Calibration" and "Chlorophyll" show their settings and write them;
// each is offered only while the experiment holds a valid calibration of
// its kind.
TEST_F(ResultForms, CalibrationBoxesFollowTheSettingsAndTheExperimentsCalibrations) {
    set("cfg.experiment.objective-calibration", true);
    set("cfg.experiment.chlorophyl-calibration", false);
    TAnalyseTab tab;
    auto* objective = tab.findChild<QCheckBox*>(QStringLiteral("CheckBoxCalibration"));
    auto* chlorophyl = tab.findChild<QCheckBox*>(QStringLiteral("CheckBoxChlorophyl"));
    ASSERT_TRUE(objective && chlorophyl);
    EXPECT_TRUE(objective->isChecked());
    EXPECT_FALSE(chlorophyl->isChecked());
    set("cfg.experiment.chlorophyl-calibration", true);
    EXPECT_TRUE(chlorophyl->isChecked());

    tab.updateControls();
    EXPECT_FALSE(objective->isEnabled());
    EXPECT_FALSE(chlorophyl->isEnabled());
    ko::TFloatMatrix factors(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) *factors.at(x, y) = 1.0f;
    GetExpData()->Frames.chain().setChlorophylMatrix(factors);
    tab.updateControls();
    EXPECT_FALSE(objective->isEnabled());
    ASSERT_TRUE(chlorophyl->isEnabled());
    chlorophyl->click();
    EXPECT_FALSE(value("cfg.experiment.chlorophyl-calibration"));
    EXPECT_TRUE(value("cfg.experiment.objective-calibration"));
    GetExpData()->newExperiment();
    set("cfg.experiment.objective-calibration", false);
}

}  // namespace
