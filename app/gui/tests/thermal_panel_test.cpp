// The thermal camera on the Live page widget (offscreen, on the program's
// real start with the in-process thermal camera): its frames painted into
// the thermal view, the "Quanto" controls storing a frame into the
// experiment, and the page kept while an automated series runs; without
// the thermal camera its controls are made when their page first shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "app/gui/fr_view_widget.h"
#include "app/gui/live_controls_panel.h"
#include "app/gui/live_tab.h"
#include "app/gui/thermal_panel.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "gui/numeric_edit.h"
#include "config/folders.h"
#include "devices/other/quanto.h"
#include "experiment/experiment.h"
#include "config/registry.h"

using namespace verdilux;

namespace {

class LiveThermalWidget : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        thermalDir = new vxtest::TProgramObjects();
    }
    static void TearDownTestSuite() {
        delete thermalDir;
        thermalDir = nullptr;
    }
    static vxtest::TProgramObjects* thermalDir;
};
vxtest::TProgramObjects* LiveThermalWidget::thermalDir = nullptr;

void serveUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QApplication::processEvents();
        ko::pumpSyncRequests(10);
    }
}

TEST_F(LiveThermalWidget, QuantoSourceShowsFramesAndStoresThemIntoTheExperiment) {
    ko::TQuantoCam* thermal = GetVerdilux()->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
    ASSERT_TRUE(thermal->GetComm("QUANTO3")) << "the in-process thermal camera must open";
    GetExperiment()->newExperiment();
    {
        auto tab = std::make_unique<TLiveTab>();
        tab->resize(1000, 700);
        tab->show();
        tab->resetView();
        ASSERT_NE(tab->thermalPanel, nullptr);
        TThermalPanel& panel = *tab->thermalPanel;
        const int quanto = tab->ComboBoxSrc->findText(QStringLiteral("QUANTO"));
        ASSERT_GE(quanto, 0);
        tab->ComboBoxSrc->setCurrentIndex(quanto);
        serveUntil([&] { return panel.thermal().view().frameRing.stored() >= 2; });
        ASSERT_GE(panel.thermal().view().frameRing.stored(), 2) << "frames reach the view";
        serveUntil([&] { return tab->FrViewIR->bitmap().width > 0; });
        EXPECT_EQ(tab->FrViewIR->bitmap().width, thermal->frameWidth());
        EXPECT_EQ(panel.CameraTemperature->text(), QStringLiteral("25.3"));
        EXPECT_FALSE(panel.CheckBoxSubtract->isEnabled()) << "no reference yet";
        EXPECT_EQ(panel.Button2->text(), QStringLiteral("Get Referenece"));

        panel.Button11->click();
        EXPECT_EQ(GetExpData()->IrFrames.count(), 1);
        TFsCheck check;
        EXPECT_TRUE(GetExpData()->Checkpoints.findByName("time1", check));

        panel.Button10->click();
        EXPECT_FALSE(panel.Button10->isEnabled()) << "the reference is in the series";
        EXPECT_TRUE(panel.CheckBoxSubtract->isEnabled());

        GetExpData()->setModified(false);
        panel.Button3->click();
        EXPECT_EQ(panel.Button3->text(), QStringLiteral("Stop"));
        EXPECT_FALSE(panel.Button11->isEnabled());
        EXPECT_FALSE(tab->activate(false)) << "an automated series keeps the page";
        panel.Button3->click();
        EXPECT_EQ(panel.Button3->text(), QStringLiteral("Start"));
        EXPECT_TRUE(panel.Button11->isEnabled());
        tab->setSourcePage(0);
    }
    thermal->close();
    GetExperiment()->newExperiment();
}

// The emissivity box shows the page's setting, not the form's 0.6, so
// "Add Frame" stores the emissivity the view computes with; what the
// operator types stays in the box while frames come in.
TEST_F(LiveThermalWidget, TheEmissivityBoxShowsTheSettingTheViewComputesWith) {
    ko::TQuantoCam* thermal = GetVerdilux()->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
    ASSERT_TRUE(thermal->GetComm("QUANTO3")) << "the in-process thermal camera must open";
    verdilux::TRegIniFile().WriteString("Live", "Epsct", "0.95");
    GetExperiment()->newExperiment();
    {
        auto tab = std::make_unique<TLiveTab>();
        tab->resize(1000, 700);
        tab->show();
        tab->resetView();
        ASSERT_NE(tab->thermalPanel, nullptr);
        TThermalPanel& panel = *tab->thermalPanel;
        EXPECT_DOUBLE_EQ(panel.thermal().view().thermal.emissivity, 0.95);
        EXPECT_NEAR(double(panel.Epsct->GetValue()), 0.95, 1e-9);
        tab->ComboBoxSrc->setCurrentIndex(tab->ComboBoxSrc->findText(QStringLiteral("QUANTO")));
        serveUntil([&] { return panel.thermal().view().frameRing.stored() >= 2; });
        ASSERT_GE(panel.thermal().view().frameRing.stored(), 2);
        panel.Button11->click();
        ASSERT_EQ(GetExpData()->IrFrames.count(), 1);
        EXPECT_NEAR(GetExpData()->IrFrames.c, 0.95, 1e-9) << "the view's emissivity, not 0.6";
        // typed, not yet taken with Ctrl+A: the refreshes leave it in the box
        panel.Epsct->SetValue(0.8L);
        std::atomic<int> frames{0};
        int key = 0;
        thermal->addFrameListener(&key, [&](const ko::TFrameData&) { ++frames; });
        serveUntil([&] { return frames.load() >= 3; });
        thermal->removeFrameListener(&key);
        EXPECT_GE(frames.load(), 3);
        EXPECT_NEAR(double(panel.Epsct->GetValue()), 0.8, 1e-9);
        EXPECT_DOUBLE_EQ(panel.thermal().view().thermal.emissivity, 0.95);
        tab->setSourcePage(0);
    }
    thermal->close();
    verdilux::TRegIniFile().WriteString("Live", "Epsct", "0.92");
    GetExperiment()->newExperiment();
}

// A station without the thermal camera makes its "Quanto" controls when
// their page is first shown (as the thermal source shows it), once; they
// take the page's settings as made at the start would have.
TEST_F(LiveThermalWidget, WithoutTheThermalCameraItsControlsAreMadeWhenTheirPageFirstShows) {
    ko::TQuantoCam* thermal = GetVerdilux()->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    ASSERT_FALSE(thermal->isOpen());
    verdilux::TRegIniFile().WriteString("Live", "Epsct", "0.95");
    {
        auto tab = std::make_unique<TLiveTab>();
        tab->resize(1000, 700);
        tab->show();
        tab->resetView();
        EXPECT_EQ(tab->thermalPanel, nullptr);
        QWidget* quanto = tab->pgControls->findChild<QWidget*>(QStringLiteral("Quanto"));
        ASSERT_NE(quanto, nullptr);
        EXPECT_EQ(quanto->findChildren<QWidget*>().size(), 0);

        tab->setCameraPage(cpQuanto);
        ASSERT_NE(tab->thermalPanel, nullptr);
        TThermalPanel* panel = tab->thermalPanel;
        EXPECT_TRUE(quanto->isAncestorOf(panel));
        EXPECT_TRUE(panel->isVisible());
        EXPECT_NEAR(double(panel->Epsct->GetValue()), 0.95, 1e-9);
        EXPECT_DOUBLE_EQ(panel->thermal().view().thermal.emissivity, 0.95);
        EXPECT_EQ(panel->Button3->text(), QStringLiteral("Start"));

        tab->setCameraPage(cpDefault);
        tab->setCameraPage(cpQuanto);
        EXPECT_EQ(tab->thermalPanel, panel);
        EXPECT_EQ(quanto->findChildren<QWidget*>(QStringLiteral("ThermalPanel")).size(), 1);
        tab->setCameraPage(cpDefault);
    }
    verdilux::TRegIniFile().WriteString("Live", "Epsct", "0.92");
}

}  // namespace
