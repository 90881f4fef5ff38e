// The Live page's device controls on the real camera classes: the USB camera
// on the controller simulator (sensitivity and shutter rows) and the network
// camera on its simulator (the fast camera's page, its sensitivity and
// shutter, "Use"), the colour camera on the simulated LuCam SDK (its light
// and exposure), and the PLC position page on an in-process PLC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/live/live_controls.h"
#include "base/main_timer.h"
#include "config/registry.h"
#include "devices/other/lucam/rgbcam.h"
#include "devices/other/lucam/tests/lucam_fixture.h"
#include "devices/own/netcam/tests/netcam_fixture.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usbcam.h"
#include "devices/tests/peer_process.h"
#include "devices/tests/usb_sim_fixture.h"
#include "protocol/tests/protocol_test_util.h"

using verdilux::TLiveControls;

namespace {

// The factories the tests need, made again when a test of the same program
// that ran the whole application start and exit freed them.
void registerLiveFactories() {
    if (ko::TFactories::instance()->find("TProtocols")) return;
    ko::registerFrameClasses();
    verdilux::registerConfigClasses();
    verdilux::registerProtocolClasses();
    verdilux::registerDeviceClasses();
}

ko::TUsbDevices* g_liveUsbDevices = nullptr;

// "TUsbDevices" while a test of this file has its list (another file of the
// program answers with its own list while its tests run).
class LiveUsbFactory : public ko::TFactory {
public:
    ko::TBase* create(const std::string&) override { return g_liveUsbDevices; }
    bool matches(const std::string& name) const override {
        return name == "TUsbDevices" && g_liveUsbDevices != nullptr;
    }
};

class LiveUsbControls : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        registerLiveFactories();
        ProgramEnv::SetUp();
        const std::string folder = dir / "usb";
        ko::makeDirs(folder, 0700);
        sim = std::make_unique<vxtest::UsbSim>(folder, std::vector<std::string>{"--firmware", "1.5.0.52"});
        g_liveUsbDevices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(folder));
        // registered when no list answers: at the first test, and again
        // after an earlier test of the process freed the class factories
        if (!ko::TFactories::instance()->find("TUsbDevices")) ko::registerFactory(new LiveUsbFactory);
        ASSERT_EQ(ko::TFactories::instance()->create("TUsbDevices"), g_liveUsbDevices);
        ASSERT_EQ(g_liveUsbDevices->count(), 1);
        camera = new verdilux::TUsbcam;
        camera->open(root());
        controls = std::make_unique<TLiveControls>(camera.get());
    }
    void TearDown() override {
        controls.reset();
        if (camera) camera->close();
        camera = nullptr;
        delete g_liveUsbDevices;
        g_liveUsbDevices = nullptr;
        sim.reset();
        ProgramEnv::TearDown();
    }
    // Waits up to 5 s for a line of the controller's log that starts so.
    bool logged(const std::string& start, size_t from) {
        for (int i = 0; i < 500; ++i) {
            auto log = sim->log();
            for (size_t k = from; k < log.size(); ++k)
                if (log[k].rfind(start, 0) == 0) return true;
            ::usleep(10000);
        }
        return false;
    }

    std::unique_ptr<vxtest::UsbSim> sim;
    ko::iptr<verdilux::TUsbcam> camera;
    std::unique_ptr<TLiveControls> controls;
};

TEST_F(LiveUsbControls, SensitivityAndShutterRowsDriveTheCamera) {
    verdilux::TVerdiluxVar& vars = camera->getVars();
    // the page's camera listener goes with the bindings, once
    verdilux::TCameraCallback listener;
    controls->deviceCallback = &listener;
    auto listed = [&] {
        const auto& all = camera->getCallbacks();
        return std::count(all.begin(), all.end(), &listener);
    };
    controls->bindVariables(true);
    controls->bindVariables(true);
    EXPECT_EQ(listed(), 1);
    controls->unbindVariables();
    EXPECT_EQ(listed(), 0);
    controls->bindVariables(true);
    controls->updateControls();
    // the newer firmware's sensitivity range comes through the variable
    const verdilux::TControlView& sens = controls->control("trSens");
    EXPECT_EQ(std::make_pair(sens.minimum, sens.maximum), std::make_pair(0, 1000));
    EXPECT_EQ(controls->control("trShutter").tag, &vars.shutter);
    EXPECT_EQ(controls->control("Button1").tag, &vars.shutter);
    EXPECT_EQ(controls->control("trShutter").maximum, 12);
    EXPECT_EQ(controls->control("lbShutter").text,
              vars.shutter.asText(TLiveControls::measuringMode()));

    // the operator's sensitivity reaches the controller
    const size_t from = sim->log().size();
    controls->userTrack("trSens", 0x123);
    EXPECT_EQ(vars.sensitivity.getValue(), 0x123);
    camera->applyProtocolConstants();
    EXPECT_TRUE(logged("11 02 03 20 23 01\t", from));
    EXPECT_EQ(controls->control("lbSens").text, "Sensitivity: 29%");  // 291 of 0..1000

    // the camera's change reaches the control, and nothing is written back
    vars.sensitivity.set(500);
    EXPECT_EQ(controls->control("trSens").position, 500);
    EXPECT_EQ(controls->control("lbSens").text, "Sensitivity: 50%");
    controls->userTrack("trShutter", 7);
    EXPECT_EQ(vars.shutter.getValue(), 7);
    EXPECT_EQ(controls->control("lbShutter").text, vars.shutter.asText(TLiveControls::measuringMode()));
    controls->unbindVariables();  // the listener goes before the camera
}

class LiveFastCamera : public vxtest::NetcamEnv {
protected:
    void SetUp() override {
        registerLiveFactories();
        NetcamEnv::SetUp();
        verdilux::GetProtocols()->setEditor(&editor, nullptr);
        editor.setText("TS=20ms\nShutter=1");
        openCamera(vxtest::describe("<FAST><SHUTTERLIMIT value=\"300\"/></FAST><HDR/><TRIGGER/>"));
        controls = std::make_unique<TLiveControls>(cam.get());
        fast = static_cast<netcam::TFastCamera*>(cam->lookupNamed("netcam::TFastCamera"));
        ASSERT_NE(fast, nullptr);
    }
    void TearDown() override {
        controls.reset();
        verdilux::GetProtocols()->setEditor(nullptr, nullptr);
        NetcamEnv::TearDown();
    }
    std::string protocolValue(const std::string& name) {
        for (const std::string& l : editor.lines)
            if (l.rfind(name + "=", 0) == 0) return l.substr(name.size() + 1);
        return "(none)";
    }
    const verdilux::TControlView& view(const std::string& name) { return controls->control(name); }

    vxtest::FakeEditor editor;
    std::unique_ptr<TLiveControls> controls;
    netcam::TFastCamera* fast = nullptr;
};

TEST_F(LiveFastCamera, ThePageShowsTheCameraAndWritesThePeriodInMilliseconds) {
    controls->bindVariables(true);
    controls->updateControls();
    controls->updateFastControls(true);
    EXPECT_EQ(view("NotebookCameraCtrls").itemIndex, 1);
    // properties 5, 2, 1, 4, 3 and 8 of the simulator
    EXPECT_EQ(view("IntEditLeft").value, 0);
    EXPECT_EQ(view("IntEditTop").value, 0);
    EXPECT_GT(view("IntEditWidth").value, 0);
    EXPECT_FALSE(view("chBinning").checked);
    EXPECT_EQ(view("stMinTS").text, "10 [us]");
    EXPECT_EQ(view("stMaxTS").text, "100000 [us]");
    EXPECT_EQ(view("IntEditTS").value, 1000);
    EXPECT_EQ(protocolValue("TS"), "1ms");  // 1000 us
    EXPECT_EQ(view("stMinShutter").text, "10 [us]");
    EXPECT_EQ(view("stMaxShutter").text, "1000 [us]");
    EXPECT_EQ(view("IntEditFastShutter").value, 500);
    EXPECT_TRUE(view("CheckBoxHDR").visible);
    EXPECT_FALSE(view("CheckBoxHDR").checked);
    // the fast sensitivity row
    EXPECT_EQ(std::make_pair(view("trFastSens").minimum, view("trFastSens").maximum), std::make_pair(1, 1000));
    EXPECT_EQ(view("lbFastSens").text, "Sensitivity: 9%");  // 99 x 100 / 999

    // a new period goes to the camera and, in ms, into the protocol
    controls->userEdit("IntEditTS", 25000);
    controls->userClick("Button17");
    EXPECT_EQ(fast->getTimeStep(), 25000);
    EXPECT_EQ(view("IntEditTS").value, 25000);
    EXPECT_EQ(protocolValue("TS"), "25ms");

    // the fast shutter through its variable
    controls->userEdit("IntEditFastShutter", 400);
    controls->userClick("Button18");
    EXPECT_EQ(cam->getVars().fast.shutter.getValue(), 400);
    EXPECT_EQ(fast->getShutter(), 400);
    EXPECT_EQ(view("IntEditFastShutter").value, 400);

    // a region with binning
    controls->userEdit("IntEditLeft", 2);
    controls->userEdit("IntEditTop", 1);
    controls->userEdit("IntEditWidth", 4);
    controls->userEdit("IntEditHeight", 2);
    controls->userCheck("chBinning", true);
    controls->userClick("btSetRegion");
    int left = 0, top = 0, width = 0, height = 0, bx = 0, by = 0;
    fast->getRegion(left, top, width, height, bx, by);
    EXPECT_EQ(std::vector<int>({left, top, width, height, bx, by}), std::vector<int>({2, 1, 4, 2, 2, 2}));
    EXPECT_TRUE(view("chBinning").checked);

    // HDR on
    controls->userCheck("CheckBoxHDR", true);
    EXPECT_EQ(fast->getHdr(), 1);

    // "Default" fills the current resolution, sends nothing
    controls->userClick("btReadDefault");
    ko::CAMERA_RESOLUTION r;
    cam->getPreview().getResolution(-1, r);
    EXPECT_EQ(view("IntEditWidth").value, r.width);
    EXPECT_EQ(view("IntEditHeight").value, r.height);
    EXPECT_EQ(view("IntEditLeft").value, 0);
    fast->getRegion(left, top, width, height, bx, by);
    EXPECT_EQ(left, 2);
}

// The protocol's time step takes whole milliseconds of at least 1 ms: a
// period it cannot hold is refused with the reason, before the camera gets
// it, and a period the camera holds from elsewhere leaves "TS" as it was.
TEST_F(LiveFastCamera, APeriodTheProtocolCannotHoldIsRefused) {
    controls->bindVariables(true);
    controls->updateFastControls(true);
    controls->userEdit("IntEditTS", 3000);
    controls->userClick("Button17");
    ASSERT_EQ(protocolValue("TS"), "3ms");
    struct Case {
        int period;
        bool taken;
        const char* ts;
    } cases[] = {{500, false, "3ms"}, {1500, false, "3ms"}, {999, false, "3ms"}, {1000, true, "1ms"},
                 {40000, true, "40ms"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        const int before = fast->getTimeStep();
        controls->userEdit("IntEditTS", c.period);
        if (c.taken) {
            controls->userClick("Button17");
            EXPECT_EQ(fast->getTimeStep(), c.period);
        } else {
            try {
                controls->userClick("Button17");
                ADD_FAILURE() << "taken";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("whole milliseconds, at least 1 ms"), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(fast->getTimeStep(), before) << "the camera keeps its period";
        }
        EXPECT_EQ(protocolValue("TS"), c.ts);
    }
    // a period set elsewhere that TS cannot hold is shown, TS stays
    fast->setTimeStep(250);
    controls->updateFastControls(false);
    EXPECT_EQ(view("IntEditTS").value, 250);
    EXPECT_EQ(protocolValue("TS"), "40ms");
}

TEST_F(LiveFastCamera, UseLeavesTheFastSensitivity) {
    verdilux::TVerdiluxVar& vars = cam->getVars();
    controls->bindVariables(true);
    controls->updateControls();
    // both sensitivities in the tree: the plain one at 50 %, the fast one at 20 %
    if (!vars.sensitivity.getParent()) vars.sensitivity.setParent(vars.deviceNode());
    vars.sensitivity.setRange(0, 1000);
    vars.sensitivity.set(500);
    controls->userTrack("trFastSens", 200);
    EXPECT_EQ(vars.fast.sensitivity.getValue(), 200);
    controls->userClick("btStoreFast");
    EXPECT_EQ(protocolValue("Sensitivity"), "20");
}

TEST_F(LiveFastCamera, NoFastCameraLeavesThePageAlone) {
    cam->close();
    cam = nullptr;
    sim.reset();
    openCamera(vxtest::describe());
    controls = std::make_unique<TLiveControls>(cam.get());
    controls->updateFastControls(true);
    controls->userEdit("IntEditTS", 5);
    controls->userClick("Button17");
    EXPECT_EQ(view("stMinTS").text, "");
    EXPECT_EQ(protocolValue("TS"), "20ms");
    // "Default" without a fast camera still reads the resolution
    controls->userClick("btReadDefault");
    EXPECT_EQ(view("IntEditWidth").value, 8);
    EXPECT_EQ(view("IntEditHeight").value, 4);
    // and with no camera at all it gives the record's defaults
    TLiveControls none(nullptr);
    none.userClick("btReadDefault");
    EXPECT_EQ(std::make_pair(none.control("IntEditWidth").value, none.control("IntEditHeight").value),
              std::make_pair(512, 512));
}

class LiveRgbLight : public vxtest::LucamEnv {
protected:
    void SetUp() override {
        registerLiveFactories();
        LucamEnv::SetUp();
        install({453});
        rgb = new rgbcam::TRgbCam;
        ASSERT_TRUE(rgb->isOpen());
        controls = std::make_unique<TLiveControls>(nullptr);
        controls->rgbCam = [this] { return rgb.get(); };
    }
    void TearDown() override {
        controls.reset();
        rgb = nullptr;
        ko::setTimerClock(nullptr);
        LucamEnv::TearDown();
    }
    ko::TManualClock clock;  // outlives its installation
    ko::iptr<rgbcam::TRgbCam> rgb;
    std::unique_ptr<TLiveControls> controls;
};

TEST_F(LiveRgbLight, TheLightSwitchesItselfOffAfterItsTicks) {
    controls->userCheck("CheckBoxRgbLight", true);
    EXPECT_TRUE(rgb->light.load());
    EXPECT_TRUE(controls->rgbLightTimerOn());
    EXPECT_EQ(controls->rgbLightCountdown(), TLiveControls::RGB_LIGHT_TICKS);
    for (int i = 0; i < 50; ++i) controls->TimerRgbLightTimer();
    // switched on again: the countdown starts over
    controls->userCheck("CheckBoxRgbLight", true);
    EXPECT_EQ(controls->rgbLightCountdown(), TLiveControls::RGB_LIGHT_TICKS);
    for (int i = 0; i < TLiveControls::RGB_LIGHT_TICKS - 1; ++i) controls->TimerRgbLightTimer();
    EXPECT_TRUE(rgb->light.load());
    EXPECT_TRUE(controls->control("CheckBoxRgbLight").checked);
    controls->TimerRgbLightTimer();
    EXPECT_FALSE(rgb->light.load());
    EXPECT_FALSE(controls->control("CheckBoxRgbLight").checked);
    EXPECT_FALSE(controls->rgbLightTimerOn());

    // switched off by the operator: off at once, the timer left as it is
    controls->userCheck("CheckBoxRgbLight", true);
    controls->userCheck("CheckBoxRgbLight", false);
    EXPECT_FALSE(rgb->light.load());
}

TEST_F(LiveRgbLight, TheTimerTicksOnTheMainThreadEverySecond) {
    ko::setTimerClock(&clock);
    controls = std::make_unique<TLiveControls>(nullptr);
    controls->rgbCam = [this] { return rgb.get(); };
    controls->userCheck("CheckBoxRgbLight", true);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1000);
        ko::wakeTimers();
        const int expected = TLiveControls::RGB_LIGHT_TICKS - 1 - i;
        ASSERT_TRUE(pumpUntil([&] { return controls->rgbLightCountdown() == expected; }, 5000)) << i;
    }
}

TEST_F(LiveRgbLight, SetExposureAndNoColourCamera) {
    controls->userEdit("IntEdit4", 35);
    controls->userClick("Button13");
    EXPECT_DOUBLE_EQ(rgb->exposure.load(), 35.0);
    // without a colour camera nothing happens
    controls->rgbCam = [] { return static_cast<rgbcam::TRgbCam*>(nullptr); };
    controls->userCheck("CheckBoxRgbLight", true);
    EXPECT_FALSE(controls->rgbLightTimerOn());
    controls->userEdit("IntEdit4", 50);
    controls->userClick("Button13");
    EXPECT_DOUBLE_EQ(rgb->exposure.load(), 35.0);
}

// A camera whose description names a PLC with a position panel and the
// laser sorter.
class LivePlc : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        registerLiveFactories();
        ProgramEnv::SetUp();
        ko::setTimerClock(&clock);
        ASSERT_TRUE(plc.start({std::string(VX_BUNDLE_DIR) + "/fins-sim", "--log", dir / "fins.log"}));
        const std::string first = plc.line();
        ASSERT_EQ(first.rfind("port ", 0), 0u) << "the FINS responder did not start";
        port = std::stoi(first.substr(5));
        // the tries of a silent PLC, quickly
        verdilux::TRegIniFile().WriteInteger("PLC", "Pause", 1);
        verdilux::TRegIniFile().WriteInteger("PLC", "ReplyTimeout", 200);
        vxtest::writeText(dir / "plc.xml", R"(<DEVICES><DEVICE name="p" id="9">
            <plc addr="127.0.0.1:)" + std::to_string(port) + R"(" type="1"/><LaserSort type="ovu"/></DEVICE></DEVICES>)");
        camera = new vxtest::TestCamera(dir / "plc.xml", dir / "settings");
        camera->open(root());
        ASSERT_TRUE(camera->getPlc()->isConnected());
        controls = std::make_unique<TLiveControls>(camera.get());
    }
    void TearDown() override {
        controls.reset();
        if (camera) camera->close();
        camera = nullptr;
        verdilux::TRegIniFile().EraseSection("PLC");
        ko::setTimerClock(nullptr);
        ProgramEnv::TearDown();
    }
    std::string ask(const std::string& text) { return vxpeer::udpAsk("127.0.0.1", port, "CTL " + text); }
    // Ticks of the panel's timer until the text shows `value`; each tick
    // shows what the read of the one before found.
    bool ticksShow(const char* text, const std::string& value) {
        for (int i = 0; i < 500; ++i) {
            controls->TimerPLCTimer();
            if (controls->control(text).text == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ko::TManualClock clock;
    vxpeer::TPeerProcess plc;
    int port = 0;
    ko::iptr<vxtest::TestCamera> camera;
    std::unique_ptr<TLiveControls> controls;
};

TEST_F(LivePlc, PositionPageSetsAndReadsTheWords) {
    controls->laserSort = [this] { return camera->getLaserSort(); };
    controls->updateControls();
    EXPECT_TRUE(controls->control("pnPlcPosition").visible);
    EXPECT_TRUE(controls->control("pnLaserSort").visible);
    // the PLC's panel decides the width, after the sorter's
    EXPECT_EQ(controls->control("pgControls").width, TLiveControls::CAMERA_WIDTH + TLiveControls::PLC_WIDTH + 8);
    EXPECT_TRUE(controls->plcTimerOn());

    // a measurement has the PLC to itself: the reads pause, also over the
    // update the camera's locked tree asks for, and go on at its end
    controls->measurementRuns(true);
    EXPECT_FALSE(controls->plcTimerOn());
    controls->updateControls();
    EXPECT_FALSE(controls->plcTimerOn());
    controls->measurementRuns(false);
    EXPECT_TRUE(controls->plcTimerOn());

    controls->userEdit("IntEditPlcX", 120);
    controls->userEdit("IntEditPlcY", 340);
    controls->userEdit("IntEditPlcZ", 7);
    controls->userClick("Button14");
    EXPECT_EQ(ask("get 4010"), "120");
    EXPECT_EQ(ask("get 4011"), "340");
    EXPECT_EQ(ask("get 4012"), "7");

    ASSERT_EQ(ask("set 4020 11"), "OK");
    ASSERT_EQ(ask("set 4021 22"), "OK");
    ASSERT_EQ(ask("set 4022 65535"), "OK");
    EXPECT_TRUE(ticksShow("StaticTextPlcZ", "65535"));
    EXPECT_EQ(controls->control("StaticTextPlcX").text, "11");
    EXPECT_EQ(controls->control("StaticTextPlcY").text, "22");
    // a PLC that does not answer leaves the positions shown, and the ticks
    // do not wait for it
    ASSERT_EQ(ask("silent 1"), "OK");
    ASSERT_EQ(ask("set 4020 99"), "OK");
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        controls->TimerPLCTimer();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(controls->control("StaticTextPlcX").text, "11");

    // a PLC of another kind shows no panel and takes no position
    ASSERT_EQ(ask("silent 0"), "OK");
    camera->getPlc()->type = 2;
    controls->updateControls();
    EXPECT_FALSE(controls->control("pnPlcPosition").visible);
    controls->measurementRuns(true);
    controls->measurementRuns(false);
    EXPECT_FALSE(controls->plcTimerOn()) << "no reads without the panel";
    controls->userEdit("IntEditPlcX", 5);
    controls->userClick("Button14");
    EXPECT_EQ(ask("get 4010"), "120");
}

}  // namespace
