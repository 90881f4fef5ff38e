// The stage panels on the USB camera with the controller simulator: the
// table's door bit, polled by the adaptor, opens the door window.
#include <gtest/gtest.h>

#include "app/live/stage_controls.h"
#include "devices/own/usb_adaptor.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usbcam.h"
#include "devices/tests/device_env.h"
#include "devices/tests/usb_sim_fixture.h"

namespace {

ko::TUsbDevices* g_stageUsbDevices = nullptr;

// "TUsbDevices" while a test of this file has its list (other files of the
// program register their own).
class StageUsbFactory : public ko::TFactory {
public:
    ko::TBase* create(const std::string&) override { return g_stageUsbDevices; }
    bool matches(const std::string& name) const override {
        return name == "TUsbDevices" && g_stageUsbDevices != nullptr;
    }
};

class StageOnUsbSim : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        registerProgramClasses();
        ProgramEnv::SetUp();
        const std::string folder = dir / "usb";
        ko::makeDirs(folder, 0700);
        sim = std::make_unique<vxtest::UsbSim>(folder, std::vector<std::string>{"--stage", "0,0,1"});
        g_stageUsbDevices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(folder));
        // registered when no list answers: at the first test, and again
        // after an earlier test of the process freed the class factories
        if (!ko::TFactories::instance()->find("TUsbDevices")) ko::registerFactory(new StageUsbFactory);
        ASSERT_EQ(g_stageUsbDevices->count(), 1);
        ASSERT_EQ(ko::TFactories::instance()->create("TUsbDevices"), g_stageUsbDevices)
            << "another file's device list answers first";
        camera = new verdilux::TUsbcam;
        camera->open(root());
    }
    void TearDown() override {
        stage.reset();
        if (camera) camera->close();
        camera = nullptr;
        delete g_stageUsbDevices;
        g_stageUsbDevices = nullptr;
        sim.reset();
        ProgramEnv::TearDown();
    }

    std::unique_ptr<vxtest::UsbSim> sim;
    ko::iptr<verdilux::TUsbcam> camera;
    std::unique_ptr<verdilux::TStageControls> stage;
};

TEST_F(StageOnUsbSim, TheDoorBitOpensTheDoorWindowAfterTwoReads) {
    auto* adaptor = dynamic_cast<verdilux::TUsbAdaptor*>(camera->getAdaptor());
    ASSERT_NE(adaptor, nullptr);
    ASSERT_NE(adaptor->getXYTimer(), nullptr) << "the mode has no XY table";
    // the test ticks the table itself, on its own clock
    adaptor->getXYTimer()->setEnabled(false);
    int64_t now = 100000;
    adaptor->clock = [&now] { return now; };

    verdilux::TLiveControls binder(camera.get());
    stage = std::make_unique<verdilux::TStageControls>(&binder);
    binder.bindVariables(true);
    binder.updateControls();
    EXPECT_TRUE(binder.control("pnXY").visible);
    EXPECT_FALSE(stage->doorVisible());

    const size_t from = sim->log().size();
    int polls = 0;
    for (; polls < 40 && !stage->doorVisible(); ++polls) {
        now += 200;
        adaptor->onXYTimer();
        if (polls == 0) {
            EXPECT_FALSE(stage->doorVisible()) << "one read of the door bit is not enough";
        }
    }
    EXPECT_TRUE(stage->doorVisible());
    // the table's position and state read twice by the ticks (every fifth)
    int reads = 0;
    const auto log = sim->log();
    for (size_t i = from; i < log.size(); ++i) reads += log[i].find("\tI2CW(80 52 01)") != std::string::npos;
    EXPECT_EQ(reads, 2) << polls << " ticks";
    EXPECT_EQ(stage->doorLabel(), "Door Opened");
    binder.bindVariables(false);
    stage.reset();
}

}  // namespace
