// "Net Camera" on a network camera found the way the program finds it: the
// simulator answers on a loopback address the "NetCam" settings name, and
// its description decides the measuring modes the form offers.
#include "devices/own/netcam/gui/netcam_form.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "base/exception.h"
#include "base/factory.h"
#include "config/registry.h"
#include "devices/own/netcam/tests/netcam_fixture.h"
#include "devices/own/testcam.h"

namespace {

class NetcamForm : public vxtest::NetcamEnv {
protected:
    // The simulator with the description's extra nodes, found through the
    // settings and opened.
    void findCamera(const std::string& extra) {
        startSim({"--tcp-address", "127.0.0.7", "--udp", "127.0.0.7", "--di", vxtest::describe(extra)});
        verdilux::TRegIniFile reg;
        reg.WriteInteger("NetCam", "Port", sim->port());
        reg.WriteInteger("NetCam", "AnswerPort", 0);
        reg.WriteString("NetCam", "Networks", "127.0.0.7/255.255.255.255");
        verdilux::SEARCH_DEVICE found;
        ASSERT_TRUE(netcam::TNetcam::detect(found));
        cam = dynamic_cast<netcam::TNetcam*>(found.device);
        ASSERT_NE(cam, nullptr);
        cam->open(root());
    }
    static std::vector<std::string> items(netcam::TNetcamForm& form) {
        std::vector<std::string> out;
        for (QAbstractButton* b : form.rgMeasuringModeItems->buttons()) out.push_back(b->text().toStdString());
        return out;
    }
    static int checked(netcam::TNetcamForm& form) { return form.rgMeasuringModeItems->checkedId(); }
    int mode() { return ko::getIntValue("cfg.options.measuring-mode"); }
};

TEST_F(NetcamForm, ACameraWithoutLongShutterOrTriggerOffersOnlyVideoAndAStoredTriggerModeSelectsIt) {
    setMeasuringMode(2);
    findCamera("");
    netcam::TNetcamForm form;
    form.setDevice(cam.get());
    EXPECT_EQ(form.windowTitle(), "Net Camera");
    EXPECT_EQ(items(form), std::vector<std::string>{"Video"});
    EXPECT_EQ(checked(form), 0);
    // the camera takes the setting away: the group is greyed
    EXPECT_FALSE(form.rgMeasuringMode->isEnabled());
    EXPECT_EQ(mode(), 0);
}

TEST_F(NetcamForm, TheDescriptionDecidesTheModesAndAModeNotOfferedSelectsTheFirst) {
    struct Case {
        const char* extra;
        int stored;
        std::vector<std::string> items;
        int checked;
        int mode;  // the measuring mode then: one the camera lacks falls back to video
    };
    const Case cases[] = {
        {"<LONGSHUTTER/>", 1, {"Video", "Snapshot"}, 1, 1},
        {"<LONGSHUTTER/>", 2, {"Video", "Snapshot"}, 0, 0},
        {"<TRIGGER/>", 2, {"Video", "Trigger"}, 1, 2},
        {"<LONGSHUTTER/><TRIGGER/>", 2, {"Video", "Snapshot", "Trigger"}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra + std::string(" ") + std::to_string(c.stored));
        setMeasuringMode(c.stored);
        findCamera(c.extra);
        netcam::TNetcamForm form;
        form.setDevice(cam.get());
        EXPECT_EQ(items(form), c.items);
        EXPECT_EQ(checked(form), c.checked);
        EXPECT_TRUE(form.rgMeasuringMode->isEnabled());
        EXPECT_EQ(mode(), c.mode);
        cam->close();
        cam = nullptr;
        sim.reset();
    }
}

TEST_F(NetcamForm, TriggerSetsTheMeasuringModeToTwoAndTheCameraFollows) {
    findCamera("<LONGSHUTTER/><TRIGGER/>");
    netcam::TNetcamForm form;
    form.setDevice(cam.get());
    ASSERT_EQ(items(form), (std::vector<std::string>{"Video", "Snapshot", "Trigger"}));
    EXPECT_EQ(checked(form), 0);
    form.rgMeasuringModeItems->button(2)->click();
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(cam->getBoundMode(), 2);
    form.rgMeasuringModeItems->button(1)->click();
    EXPECT_EQ(mode(), 1);
    EXPECT_EQ(cam->getBoundMode(), 1);
}

TEST_F(NetcamForm, ClicksBeforeTheCameraIsSetChangeNothing) {
    setMeasuringMode(1);
    netcam::TNetcamSettings settings;
    EXPECT_TRUE(settings.updating());
    settings.selectItem(0);
    EXPECT_EQ(mode(), 1);
    // without a camera only "Video" is there, and nothing else is clicked
    const netcam::TNetcamSettings::TView view = settings.setDevice(nullptr);
    EXPECT_TRUE(view.resolutions.items.empty());
    EXPECT_FALSE(settings.updating());
    settings.selectItem(1);
    EXPECT_EQ(mode(), 1);
    settings.selectItem(0);
    EXPECT_EQ(mode(), 0);
}

TEST_F(NetcamForm, ListsTheResolutionsAndSetsTheChosenOne) {
    findCamera("");
    netcam::TNetcamForm form;
    form.setDevice(cam.get());
    // 8 x 4 at y ratio 2, and 4 x 2 at y ratio 1.5 (read as 1)
    ASSERT_EQ(form.cbResolution->count(), 2);
    EXPECT_EQ(form.cbResolution->itemText(0), "8 x 8 x 12");
    EXPECT_EQ(form.cbResolution->itemText(1), "4 x 2 x 12");
    EXPECT_EQ(form.cbResolution->currentIndex(), cam->getResolutionIndex());
    form.cbResolution->setCurrentIndex(1);
    form.btSetResolution->click();
    EXPECT_EQ(cam->getResolutionIndex(), 1);
    // nothing selected: the camera keeps its resolution
    form.cbResolution->setCurrentIndex(-1);
    form.btSetResolution->click();
    EXPECT_EQ(cam->getResolutionIndex(), 1);
}

TEST_F(NetcamForm, TheDialogIsFoundByTheCamerasClassNameAndTakesOnlyANetworkCamera) {
    findCamera("<TRIGGER/>");
    // the device factories stay for the next tests: the dialog's is made once
    if (!ko::TFactories::instance()->find("TNetcamDlg")) netcam::registerNetcamDlg();
    std::unique_ptr<ko::TDialog> dialog(ko::createDialog(ko::TBase::shortClassName(cam.get())));
    ASSERT_NE(dialog, nullptr);
    dialog->setObject(cam.get());
    EXPECT_EQ(dialog->getObject(), nullptr);
    auto* form = static_cast<netcam::TNetcamForm*>(static_cast<QDialog*>(dialog->getForm()));
    EXPECT_EQ(items(*form), (std::vector<std::string>{"Video", "Trigger"}));

    ko::iptr<verdilux::TTestcam> other(new verdilux::TTestcam);
    try {
        dialog->setObject(other.get());
        FAIL() << "a simulated camera was taken";
    } catch (const EInvalidCast& e) {
        EXPECT_EQ(std::string(e.what()), "Can not cast from: TTestcam to: netcam::TNetcam");
    }
}

}  // namespace
