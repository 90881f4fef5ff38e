// The device set-up host with the camera's mode pages: a mode change swaps
// the pages the host shows (the filter unit's ports, the Zeiss microscope's
// three ports, a hidden tab for a mode without equipment), "Set" writes the
// ports and an edited filter name is stored for the mode.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>

#include "app/gui/settings_forms.h"
#include "config/typed_vars.h"
#include "devices/gui/camera_dialogs.h"
#include "devices/gui/comm_forms.h"
#include "devices/serial_ports.h"
#include "devices/tests/device_env.h"
#include "devices/tests/pty_links.h"

using namespace verdilux;

namespace device_setup_tests {

const char* const SETUP_MODES = R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="Olympus" id="401"><Filter type="olympus" value="Red,Green,Blue"/></DEVICE>
  <DEVICE name="Zeiss" id="402"><Axio type="zeiss_imager"/></DEVICE>
  <DEVICE name="Plain" id="403"/>
</DEVICES>
)";

class DeviceSetup : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        // again when a test of this program that ran the application's
        // start and exit freed the factories
        registerProgramClasses();
        freeFactoriesAtEnd = true;
        ProgramEnv::SetUp();
        dev = dir / "dev";
        std::filesystem::create_directories(dev);
        ptys.pair(dev + "/ttyUSB0", dev + "/ttyUSB1");
        setSerialPorts([this] { return TPortSource(dev, dir / "sys").ports(); });
        vxtest::writeText(dir / "modes.xml", SETUP_MODES);
        camera = new vxtest::TestCamera(dir / "modes.xml", dir / "settings");
        hold = camera;
        camera->open(root());
    }
    void TearDown() override {
        setSerialPorts(nullptr);
        camera->close();
        hold = nullptr;
        ProgramEnv::TearDown();
    }
    std::string dev;
    vxtest::PtyLinks ptys;
    vxtest::TestCamera* camera = nullptr;
    ko::iptr<vxtest::TestCamera> hold;
};

TEST_F(DeviceSetup, ModeChangesSwapThePagesTheHostShows) {
    const std::string usb0 = dev + "/ttyUSB0", usb1 = dev + "/ttyUSB1";
    TfmSetup host;
    // as "Device" builds it: the camera's own dialog, then the mode pages
    auto* own = new TVerdiluxDlg;
    own->setObject(camera);
    host.addDialog(own);
    auto* param = new TParamDlg;
    param->setObject(camera);
    host.addDialog(param);
    auto* filter = new TFilterDlg;
    filter->setObject(camera);
    host.addDialog(filter);
    host.show();

    // filter kind 1: the filter unit's port page
    ASSERT_EQ(host.MainPage->count(), 3);
    EXPECT_EQ(host.MainPage->tabText(0), "Test Device");
    EXPECT_TRUE(host.tabShown(1));
    EXPECT_EQ(host.MainPage->tabText(1), "Communication");
    auto* olympus = static_cast<TCommForm*>(param->getForm());
    ASSERT_NE(olympus, nullptr);
    EXPECT_EQ(olympus->parentWidget(), host.MainPage->widget(1));
    EXPECT_FALSE(olympus->isHidden());  // shown when its tab is
    olympus->ComboBoxPort->setCurrentIndex(1);
    olympus->ComboBoxDRV->setCurrentIndex(0);
    olympus->Button1->click();
    EXPECT_EQ(ko::getStringValue("cfg.olympus.port"), usb1);
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), usb0);
    EXPECT_TRUE(host.tabShown(2));
    EXPECT_EQ(host.MainPage->tabText(2), "Filter");

    // microscope kind 1, chosen on the camera's own page: three ports; the
    // filter tab hidden
    TVerdiluxForm& device = *own->form();
    ASSERT_EQ(device.cbMode->count(), 4);
    EXPECT_EQ(device.cbMode->itemText(2), "Zeiss 402");
    device.cbMode->setCurrentIndex(2);
    device.btSetDevice->click();
    EXPECT_EQ(camera->getModeIndex(), 1);
    auto* zeiss = dynamic_cast<TZeissCommForm*>(static_cast<QDialog*>(param->getForm()));
    ASSERT_NE(zeiss, nullptr);
    EXPECT_EQ(zeiss->parentWidget(), host.MainPage->widget(1));
    EXPECT_TRUE(host.tabShown(1));
    EXPECT_FALSE(host.tabShown(2));
    EXPECT_EQ(host.MainPage->widget(1)->findChildren<QDialog*>().size(), 1);  // the old page has gone
    zeiss->ComboBoxMCX->setCurrentIndex(0);
    zeiss->ComboBoxAXN->setCurrentIndex(1);
    zeiss->ComboBoxDRV->setCurrentIndex(1);
    zeiss->Button1->click();
    EXPECT_EQ(GetConfig()->zeiss.mcx.value, usb0);
    EXPECT_EQ(GetConfig()->zeiss.axn.value, usb1);
    EXPECT_EQ(GetConfig()->zeiss.drv.value, usb1);
    EXPECT_EQ(ko::getStringValue("cfg.ovu-router.port"), usb1);

    // no equipment: both mode tabs hidden
    camera->setMode(2);
    EXPECT_EQ(param->getForm(), nullptr);
    EXPECT_TRUE(host.tabShown(0));
    EXPECT_FALSE(host.tabShown(1));
    EXPECT_FALSE(host.tabShown(2));
    EXPECT_TRUE(host.MainPage->widget(1)->findChildren<QDialog*>().isEmpty());

    // back to the filter unit: "Red,Green,Blue" with row 2 edited to Yellow
    camera->setMode(0);
    EXPECT_TRUE(host.tabShown(1));
    EXPECT_TRUE(host.tabShown(2));
    auto* names = static_cast<TFilterForm*>(filter->getForm());
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->NameGrid->rowCount(), 3);
    names->NameGrid->item(1, 0)->setText(QStringLiteral("Yellow"));
    names->btSetFilterName->click();
    TDeviceInfo mode;
    ASSERT_TRUE(camera->getMode(-2, mode));
    std::string stored;
    mode.filter(stored);
    EXPECT_EQ(stored, "Red,Yellow,Blue");
    const ko::TListVar& items = camera->getVars().filter;
    ASSERT_EQ(items.itemCount(), 3);
    EXPECT_EQ(items.getItem(1), "Yellow");
}

}  // namespace device_setup_tests
