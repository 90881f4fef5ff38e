// The Live page's control panel offscreen: a variable's change shows in its
// control without being written back, and the operator's change of a
// control writes its variable once; the header's controls and the
// equipment panels follow their views; an equipment panel's controls, the
// RGB camera's page and the fast camera's are made when first shown, once.
#include "app/gui/live_controls_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "app/gui/stage_panel.h"
#include "app/live/live_controls.h"
#include "app/live/stage_controls.h"
#include "devices/other/laser_sort.h"
#include "base/tests/test_util.h"
#include "devices/tests/device_env.h"
#include "gui/layout_check.h"
#include "gui/numeric_edit.h"

namespace {

class LiveControlsPanelTest : public vxtest::ProgramEnv {
protected:
    // The factories again when a test of this program that ran the whole
    // application start and exit freed them.
    void SetUp() override {
        if (!ko::TFactories::instance()->find("TProtocols")) {
            ko::registerFrameClasses();
            verdilux::registerConfigClasses();
            verdilux::registerProtocolClasses();
            verdilux::registerDeviceClasses();
        }
        freeFactoriesAtEnd = true;
        ProgramEnv::SetUp();
    }
};

// Counts the value changes of the variables it watches.
struct WriteCounter {
    void on(uint8_t code, void*) { writes += code == ko::VAR_CHANGED; }
    int writes = 0;
};

TEST_F(LiveControlsPanelTest, VariableChangesShowAndControlChangesWriteOnce) {
    ko::TDynVar node("verdilux"), extra("extra");
    ko::TIntVar actinic("actinic", 0, 1023), sensitivity("sensitivity", 0, 1023);
    ko::TBoolVar flash("flash_on");
    std::vector<ko::TDynVar*> vars = {&actinic, &sensitivity, &flash};
    node.setEnabled(true);
    node.setParent(root());
    for (ko::TDynVar* v : vars) {
        v->setEnabled(true);
        v->setParent(&node);
    }
    WriteCounter counter;
    {
        verdilux::TLiveControls controls(nullptr);
        // the page's header with the shutter's range and the preview mode
        auto* header = new QWidget;
        auto* layout = new QVBoxLayout(header);
        auto* mode = new QStackedWidget;
        mode->setObjectName("NotebookPreviewMode");
        mode->addWidget(new QWidget);
        mode->addWidget(new QWidget);
        layout->addWidget(mode);
        auto* range = new QLabel;
        range->setObjectName("LabelShMinMax");
        layout->addWidget(range);
        auto* getFrame = new QPushButton("Get Frame");
        getFrame->setObjectName("Button1");
        getFrame->setEnabled(false);  // the page's: a snapshot in progress
        layout->addWidget(getFrame);
        verdilux::TLiveControlsPanel panel(controls, header);
        panel.show();
        controls.bindVariables(true);
        controls.updateControls();
        for (ko::TDynVar* v : vars) v->subscribe(ko::TVarChange(&counter, &WriteCounter::on));

        auto* track = panel.findChild<QSlider*>("trActinic");
        auto* edit = panel.findChild<Lmedit::TIntEdit*>("edActinic");
        auto* sens = panel.findChild<QLabel*>("lbSens");
        auto* box = panel.findChild<QCheckBox*>("chFlashes");
        ASSERT_TRUE(track && edit && sens && box);
        // the layouts pass the panels' sizes up, one level a round
        const auto settle = [] {
            for (int round = 0; round < 16; ++round) {
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
            }
        };
        settle();
        // the camera's width at least, more where its controls need it
        EXPECT_GE(panel.minimumSizeHint().width(), verdilux::TLiveControls::CAMERA_WIDTH + 10);
        const int cameraOnly = panel.minimumSizeHint().width();
        EXPECT_EQ(range->text(), "[0 ms,0 ms]");
        EXPECT_EQ(header->parentWidget() != nullptr, true);
        EXPECT_FALSE(getFrame->isEnabled());  // binding its tag leaves the page's button alone

        // the camera's side
        actinic.set(300);
        sensitivity.set(511);
        flash.set(true);
        EXPECT_EQ(track->value(), 723);
        EXPECT_EQ(edit->text(), "29");
        EXPECT_EQ(sens->text(), "Sensitivity: 49%");
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(counter.writes, 3);  // the three sets, nothing written back
        EXPECT_EQ(actinic.getValue(), 300);

        // the operator's side: one write each
        track->setValue(623);
        EXPECT_EQ(actinic.getValue(), 400);
        EXPECT_EQ(edit->text(), "39");
        EXPECT_EQ(counter.writes, 4);
        box->click();
        EXPECT_FALSE(flash.getValue());
        EXPECT_EQ(counter.writes, 5);
        // a percentage typed into the edit goes in with Enter
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "50");
        EXPECT_EQ(actinic.getValue(), 400);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(actinic.getValue(), 512);  // 1023 x 50 % + 0.5
        EXPECT_EQ(track->value(), 511);
        EXPECT_EQ(counter.writes, 6);
        auto* sensTrack = panel.findChild<QSlider*>("trSens");
        sensTrack->setValue(1023);
        EXPECT_EQ(sensitivity.getValue(), 1023);
        EXPECT_EQ(sens->text(), "Sensitivity: 100%");
        EXPECT_EQ(counter.writes, 7);

        // the extra lights' panel widens the page it asks for: beside the
        // camera's, or under it where the page is narrower, so the least
        // width stays the camera's; the measuring mode picks the header's
        // page
        extra.setEnabled(true);
        extra.setParent(&node);
        ko::getIntVar("cfg.options.measuring-mode")->setEnabled(true);
        ko::getIntVar("cfg.options.measuring-mode")->set(1);
        controls.updateControls();
        settle();
        QWidget* lights = panel.findChild<QWidget*>("pnLights");
        QWidget* camera = panel.findChild<QWidget*>("pnCamera");
        EXPECT_TRUE(lights->isVisible());
        EXPECT_FALSE(panel.findChild<QWidget*>("pnAxio")->isVisible());
        EXPECT_GE(panel.sizeHint().width(),
                  verdilux::TLiveControls::CAMERA_WIDTH + verdilux::TLiveControls::LIGHTS_WIDTH + 10);
        EXPECT_GE(panel.sizeHint().width(), cameraOnly + verdilux::TLiveControls::LIGHTS_WIDTH);
        EXPECT_EQ(panel.minimumSizeHint().width(), cameraOnly);
        // at the width asked for and at the least, as high as it then is, no
        // control is drawn over another or cut
        const struct {
            const char* at;
            int width;
            bool beside;  // the lights right of the camera's panel, else under it
        } sizes[] = {{"the width asked for", panel.sizeHint().width(), true},
                     {"the least width", panel.minimumSizeHint().width(), false}};
        for (const auto& size : sizes) {
            panel.resize(size.width, panel.heightForWidth(size.width));
            settle();
            EXPECT_EQ(ko::layoutFaults(panel), std::vector<std::string>()) << size.at;
            const QRect c = camera->geometry(), l = lights->geometry();
            EXPECT_EQ(size.beside, l.left() > c.right() && l.top() == c.top()) << size.at;
            EXPECT_EQ(!size.beside, l.top() > c.bottom() && l.left() == c.left()) << size.at;
        }
        EXPECT_EQ(mode->currentIndex(), 1);
        EXPECT_FALSE(panel.findChild<QWidget*>("ComboBoxFilter")->isVisible());

        controls.unbindVariables();
    }
    for (ko::TDynVar* v : vars) v->unsubscribe(ko::TVarChange(&counter, &WriteCounter::on));
    extra.setParent(nullptr);
    for (ko::TDynVar* v : vars) v->setParent(nullptr);
    node.setParent(nullptr);
}

TEST_F(LiveControlsPanelTest, TheLaserSortPageReachesAnOpenSorter) {
    ko::TLaserSort sorter;
    sorter.open();
    verdilux::TLiveControls controls(nullptr);
    controls.laserSort = [&sorter] { return &sorter; };
    verdilux::TLiveControlsPanel panel(controls, nullptr);
    panel.show();
    controls.updateControls();
    ASSERT_TRUE(panel.findChild<QWidget*>("pnLaserSort")->isVisible());
    auto* threshold = panel.findChild<QSlider*>("TrackBar1");
    auto* speed = panel.findChild<Lmedit::TIntEdit*>("IntEdit1");
    auto* setSpeed = panel.findChild<QPushButton*>("Button7");
    auto* run = panel.findChild<QPushButton*>("Button9");
    ASSERT_TRUE(threshold && speed && setSpeed && run);
    EXPECT_EQ(threshold->maximum(), 1000);
    EXPECT_EQ(threshold->value(), 800);
    EXPECT_EQ(panel.findChild<QPushButton*>("Button8")->text(), "Set Size && Avg");  // one "&" shown

    threshold->setValue(500);
    EXPECT_DOUBLE_EQ(sorter.levelDetect.percent, 50.0);
    speed->setFocus();
    speed->selectAll();
    QTest::keyClicks(speed, "25");
    setSpeed->click();
    EXPECT_EQ(sorter.getSpeed(), 25);
    run->click();
    EXPECT_TRUE(sorter.isSorting());
    EXPECT_EQ(run->text(), "Stop");
    run->click();
    EXPECT_FALSE(sorter.isSorting());
    EXPECT_EQ(run->text(), "Start");
}

// Most stations have few of the equipment panels: each is there from the
// start, empty and hidden, and gets its controls (a microscope's and the XY
// table's also the stage panel's) when its equipment first shows it; hidden
// and shown again, it keeps the ones it got. The others stay empty.
TEST_F(LiveControlsPanelTest, AnEquipmentPanelGetsItsControlsWhenItsEquipmentFirstShowsIt) {
    const char* const panels[] = {"pnXY", "pnAxio", "pnZeiss", "pnLights", "pnLaserSort", "pnPlcPosition"};
    const struct {
        const char* panel;
        const char* node;     // the equipment's node below "verdilux"; null: the laser sorter
        const char* control;  // one of the panel's own controls, or null
        const char* stage;    // one of the stage panel's, or null
    } cases[] = {
        {"pnXY", "xy", nullptr, "trXYx"},
        {"pnAxio", "axio", "trLampIntens", "KnobX"},
        {"pnZeiss", "zeiss", "trLamp", "ZeissKnobX"},
        {"pnLights", "extra", "LightTrack0", nullptr},
        {"pnLaserSort", nullptr, "TrackBar1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        ko::TDynVar node("verdilux");
        ko::TDynVar equipment(c.node ? c.node : "none");
        node.setEnabled(true);
        node.setParent(root());
        equipment.setEnabled(true);
        ko::TLaserSort sorter;
        {
            verdilux::TLiveControls controls(nullptr);
            controls.laserSort = [&sorter] { return &sorter; };
            verdilux::TLiveControlsPanel panel(controls, nullptr);
            verdilux::TStageControls stages(&controls);
            verdilux::TStagePanel widgets(stages, &panel);
            panel.show();
            const auto made = [&](const char* name) { return panel.findChildren<QWidget*>(name).size(); };
            const auto present = [&](bool on) {
                if (!c.node) {
                    if (on) sorter.open();
                    else sorter.close();
                } else {
                    equipment.setParent(on ? &node : nullptr);
                }
                controls.updateControls();
            };
            controls.updateControls();
            for (const char* name : panels) {
                QWidget* w = panel.findChild<QWidget*>(name);
                ASSERT_NE(w, nullptr) << name;
                EXPECT_FALSE(w->isVisible()) << name;
                EXPECT_EQ(w->findChildren<QWidget*>().size(), 0) << name << " has controls at the start";
                EXPECT_FALSE(panel.panelMade(name)) << name;
            }

            present(true);
            QWidget* shown = panel.findChild<QWidget*>(c.panel);
            EXPECT_TRUE(shown->isVisible());
            EXPECT_TRUE(panel.panelMade(c.panel));
            for (const char* name : {c.control, c.stage}) {
                if (!name) continue;
                ASSERT_EQ(made(name), 1) << name;
                EXPECT_TRUE(panel.findChild<QWidget*>(name)->isVisible()) << name;
                EXPECT_TRUE(shown->isAncestorOf(panel.findChild<QWidget*>(name))) << name;
            }
            if (c.stage) {
                EXPECT_NE(widgets.widget(c.stage), nullptr);
            }
            const int controlsMade = int(shown->findChildren<QWidget*>().size());
            EXPECT_GT(controlsMade, 0);
            for (const char* name : panels) {
                if (std::string(name) == c.panel) continue;
                EXPECT_EQ(panel.findChild<QWidget*>(name)->findChildren<QWidget*>().size(), 0) << name;
            }
            QWidget* first = c.control ? panel.findChild<QWidget*>(c.control) : nullptr;

            // gone and back: the same controls, none made twice
            present(false);
            EXPECT_FALSE(shown->isVisible());
            present(true);
            EXPECT_TRUE(shown->isVisible());
            EXPECT_EQ(int(shown->findChildren<QWidget*>().size()), controlsMade);
            if (first) {
                EXPECT_EQ(panel.findChild<QWidget*>(c.control), first);
            }
            for (const char* name : {c.control, c.stage}) {
                if (name) {
                    EXPECT_EQ(made(name), 1) << name;
                }
            }
            present(false);
        }
        equipment.setParent(nullptr);
        node.setParent(nullptr);
    }
}

// The RGB camera's page gets its controls when it is first shown (as the
// RGB camera's source shows it), showing their views, and keeps them.
TEST_F(LiveControlsPanelTest, TheRgbCameraPageIsMadeWhenFirstShown) {
    verdilux::TLiveControls controls(nullptr);
    verdilux::TLiveControlsPanel panel(controls, nullptr);
    panel.show();
    controls.updateControls();
    auto* notebook = panel.findChild<QStackedWidget*>("NotebookCamera");
    ASSERT_NE(notebook, nullptr);
    QWidget* page = panel.findChild<QWidget*>("RGB Lucam");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(notebook->indexOf(page), 2);
    EXPECT_EQ(panel.findChild<QWidget*>("Button13"), nullptr);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), 0);

    notebook->setCurrentIndex(2);
    auto* button = panel.findChild<QPushButton*>("Button13");
    auto* exposure = panel.findChild<Lmedit::TIntEdit*>("IntEdit4");
    ASSERT_TRUE(button && exposure);
    EXPECT_TRUE(page->isAncestorOf(button));
    EXPECT_EQ(button->text(), "Set Exposure");
    EXPECT_EQ(exposure->GetValue(), 20);
    EXPECT_TRUE(button->isVisible());
    const auto made = page->findChildren<QWidget*>().size();
    notebook->setCurrentIndex(0);
    notebook->setCurrentIndex(2);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), made);
    EXPECT_EQ(panel.findChild<QPushButton*>("Button13"), button);
}

// The fast camera's page (a camera with a fast shutter) gets its controls
// when a camera that has one first shows it, showing their views, and
// follows its variable from then on; a camera without one leaves it
// unmade, and showing it again makes nothing anew.
TEST_F(LiveControlsPanelTest, TheFastCameraPageIsMadeWhenACameraWithAFastShutterShowsIt) {
    verdilux::TLiveControls controls(nullptr);
    verdilux::TLiveControlsPanel panel(controls, nullptr);
    panel.show();
    controls.updateControls();
    auto* ctrls = panel.findChild<QStackedWidget*>("NotebookCameraCtrls");
    QWidget* page = panel.findChild<QWidget*>("Fast");
    ASSERT_TRUE(ctrls && page);
    ASSERT_EQ(ctrls->indexOf(page), 1);
    EXPECT_EQ(ctrls->currentIndex(), 0);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), 0) << "the start made the fast camera's controls";
    EXPECT_EQ(panel.findChild<QWidget*>("IntEditFastShutter"), nullptr);

    ko::TDynVar node("verdilux"), fast("fast");
    ko::TIntVar shutter("shutter", 10, 1000);
    for (ko::TDynVar* v : std::vector<ko::TDynVar*>{&node, &fast, &shutter}) v->setEnabled(true);
    node.setParent(root());
    fast.setParent(&node);
    shutter.setParent(&fast);
    const vxtest::AtScopeEnd detach([&] {
        controls.bindVariables(false);
        node.setParent(nullptr);
    });
    controls.bindVariables(true);
    // the camera's value before the page shows reaches its control
    shutter.set(500);
    controls.updateControls();
    // the controls a shown page gets show with the next round of events
    QApplication::processEvents();
    EXPECT_EQ(ctrls->currentIndex(), 1);
    auto* edit = panel.findChild<Lmedit::TIntEdit*>("IntEditFastShutter");
    auto* set = panel.findChild<QPushButton*>("Button18");
    ASSERT_TRUE(edit && set);
    EXPECT_TRUE(page->isAncestorOf(edit));
    EXPECT_EQ(edit->GetValue(), 500);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(set->text(), "Set");
    shutter.set(400);
    EXPECT_EQ(edit->GetValue(), 400);

    const auto made = page->findChildren<QWidget*>().size();
    ctrls->setCurrentIndex(0);
    ctrls->setCurrentIndex(1);
    EXPECT_EQ(page->findChildren<QWidget*>().size(), made);
    EXPECT_EQ(panel.findChild<Lmedit::TIntEdit*>("IntEditFastShutter"), edit);
}

}  // namespace
