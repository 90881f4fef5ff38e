// The stage panels' widgets offscreen inside the Live control panel: the
// XY track and edit write their variable, the variable moves them back, the
// list buttons reach the position file, the knob widget turns the
// microscope's axis, and the door window shows its label.
#include "app/gui/stage_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <fstream>
#include <sstream>

#include "app/gui/door_form.h"
#include "app/gui/live_controls_panel.h"
#include "app/live/stage_controls.h"
#include "config/tconfig.h"
#include "controls/gui/knob_widget.h"
#include "devices/tests/device_env.h"

namespace {

class StagePanelTest : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        registerProgramClasses();
        freeFactoriesAtEnd = true;
        ProgramEnv::SetUp();
        verdilux::GetConfig()->options.us.set(false);
    }
};

TEST_F(StagePanelTest, WidgetsWriteAndFollowTheStageVariables) {
    ko::TDynVar node("verdilux"), xy("xy"), axio("axio");
    ko::TIntVar x("x", 0, 7600), y("y", 0, 5000), ax("x", 0, 25000);
    ko::TBoolVar door("door");
    for (ko::TDynVar* v : {&node, &xy, &axio, static_cast<ko::TDynVar*>(&x), static_cast<ko::TDynVar*>(&y),
                           static_cast<ko::TDynVar*>(&ax), static_cast<ko::TDynVar*>(&door)})
        v->setEnabled(true);
    node.setParent(root());
    xy.setParent(&node);
    axio.setParent(&node);
    x.setParent(&xy);
    y.setParent(&xy);
    door.setParent(&xy);
    ax.setParent(&axio);
    x.set(100);
    ax.set(12340);
    {
        verdilux::TLiveControls controls(nullptr);
        verdilux::TLiveControlsPanel panel(controls, nullptr);
        verdilux::TStageControls stages(&controls);
        stages.loadXYPositions();
        stages.loadAxioPositions();
        verdilux::TStagePanel widgets(stages, &panel);
        panel.show();
        controls.bindVariables(true);
        stages.setDisplayUnits();
        controls.updateControls();

        auto* track = panel.findChild<QSlider*>("trXYx");
        auto* edit = panel.findChild<QLineEdit*>("edXYx");
        ASSERT_TRUE(track && edit);
        EXPECT_EQ(track->maximum(), 7600);
        EXPECT_EQ(track->value(), 7500);
        EXPECT_EQ(edit->text(), "100");
        track->setValue(7000);
        EXPECT_EQ(x.getValue(), 600);
        edit->setText("250");
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(x.getValue(), 250);
        x.set(1000);
        EXPECT_EQ(track->value(), 6600);
        EXPECT_EQ(edit->text(), "1000");

        // the list: a typed name stored into "XY.ini"
        auto* list = panel.findChild<QComboBox*>("cbPositionXY");
        ASSERT_NE(list, nullptr);
        list->setEditText("Corner");
        panel.findChild<QPushButton*>("btStoreXY")->click();
        EXPECT_EQ(list->count(), 2);
        std::ifstream in(stages.xyFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "[position]\r\nitem0=HOME,0,0,0\r\nitem1=Corner,1000,0,0\r\n");

        // the knob widget of the X sheet adds single units
        auto* knob = panel.findChild<ko::TKnobWidget*>("KnobX");
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(&stages.knob(verdilux::TStageControls::AXIO, 1), static_cast<ko::TKnob*>(knob));
        EXPECT_EQ(panel.findChild<QLabel*>("stAxioX")->text(), "12.340");
        knob->DoMouseWheelDown();
        EXPECT_EQ(ax.getValue(), 12340 + knob->Position);
        EXPECT_NE(knob->Position, 0);

        // the door window
        door.set(true);
        EXPECT_TRUE(widgets.door()->isVisible());
        EXPECT_EQ(widgets.door()->Label1->text(), "Door Opened");
        door.set(false);
        EXPECT_FALSE(widgets.door()->isVisible());
        controls.bindVariables(false);
    }
    for (ko::TDynVar* v : {static_cast<ko::TDynVar*>(&x), static_cast<ko::TDynVar*>(&y),
                           static_cast<ko::TDynVar*>(&ax), static_cast<ko::TDynVar*>(&door), &xy, &axio, &node})
        v->setParent(nullptr);
}

}  // namespace
