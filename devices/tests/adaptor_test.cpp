/*
 * Opens a test camera on a small definitions file and checks what the device adaptor makes of it:
 * captions, ranges, interlocks, stored settings and attached equipment. Most checks set a variable
 * and then look at the camera's recorded outputs, the registry or the captured log. Tests that
 * need another description or a restart call close() and open() themselves, and pointers or
 * references taken before that must be fetched again. Time moves only through pass(), on a manual
 * clock.
 */
#include "devices/adaptor.h"

#include <gtest/gtest.h>

#include "base/main_timer.h"
#include "config/registry.h"
#include "device_env.h"
#include "peer_process.h"

using namespace verdilux;

namespace {

class Adaptor : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        // The clock is set before open(), so timers made while opening already run on it.
        // TearDown() closes the camera before taking the clock away again, because the clock is a
        // member of this fixture.
        ko::setTimerClock(&clock);
        vxtest::writeText(dir / "modes.xml", vxtest::TWO_MODES);
        open();
    }
    void TearDown() override {
        close();
        ko::setTimerClock(nullptr);
        DeviceEnv::TearDown();
    }
    void open(const std::string& file = std::string()) {
        // Without a file name the two-mode description written in SetUp() is used. The settings
        // directory stays the same, so a second open() acts as a restart.
        camera = new vxtest::TestCamera(file.empty() ? dir / "modes.xml" : file, dir / "settings");
        hold = camera;
        camera->open(root());
    }
    void close() {
        // Tests may close the camera themselves; the null check makes the second close() from
        // TearDown() do nothing.
        if (!camera) return;
        camera->close();
        // Dropping the counted reference may end the camera, so the plain pointer is cleared with
        // it.
        hold = nullptr;
        camera = nullptr;
    }
    // Lets the time pass and runs the ticks it brings.
    void pass(int ms) {
        clock.advance(ms);
        EXPECT_TRUE(ko::settleTimers(10000));
    }
    TVerdiluxVar& vars() { return camera->getVars(); }

    ko::TManualClock clock;
    vxtest::TestCamera* camera = nullptr;
    ko::iptr<vxtest::TestCamera> hold;
};

TEST_F(Adaptor, ControlsBecomeSwitchesAndLightsWithTheirOutputs) {
    TVerdiluxVar& v = vars();
    EXPECT_EQ(v.flash_on.getCaption(), "Flashes");
    EXPECT_EQ(v.actinic_on.getCaption(), "Act1");
    EXPECT_EQ(v.super_on.getCaption(), "Super");
    EXPECT_TRUE(v.flash_on.isEnabled());
    EXPECT_TRUE(v.super_on.isEnabled());
    // The tag comes from the description, as the captions do, while switches without a control
    // keep the caption "NA" and stay disabled.
    EXPECT_EQ(v.super_on.getTag(), 27);
    EXPECT_EQ(v.switches[0].getCaption(), "NA");
    EXPECT_FALSE(v.switches[0].isEnabled());
    // lights in TRACKBAR order: "actinic" is captioned "Flashes", "super" "Act1"
    EXPECT_EQ(v.actinic.getCaption(), "Flashes");
    EXPECT_EQ(v.findLight("Super"), &v.tracks[0]);
    EXPECT_EQ(v.tracks[0].getMinimum(), 100);
    EXPECT_EQ(v.tracks[0].getMaximum(), 1000);
    // a switch drives its output channel
    camera->outputs.clear();
    v.actinic_on.set(true);
    ASSERT_EQ(camera->outputs.size(), 1u);
    // The pair is channel and value: switching on writes 1.0 to channel 1, and the light below
    // writes its 300 unscaled to channel 16.
    EXPECT_EQ(camera->outputs[0], (std::pair<int, double>(1, 1.0)));
    v.findLight("Act1")->set(300);
    EXPECT_EQ(camera->outputs.back(), (std::pair<int, double>(16, 300.0)));
    // equipment groups and extra lights named from their list
    EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.xy"));
    EXPECT_FALSE(ko::hasVar(var::root(), "verdilux.axio"));
    EXPECT_EQ(v.xy.x.getMaximum(), 50);
    EXPECT_TRUE(v.xy.x.isEnabled());
    EXPECT_FALSE(v.xy.z.isEnabled());
    EXPECT_EQ(v.extra.light[0].getCaption(), "UV");
    EXPECT_EQ(v.extra.lightOn[2].getCaption(), "Red");  // empty fields are skipped
    EXPECT_EQ(v.extra.light[3].getCaption(), "NA");
    EXPECT_TRUE(v.extra.light[5].isEnabled());
}

// The interlock works both ways: a shutter above the limit disables the flash, and a flash that is
// on holds the shutter at the limit.
TEST_F(Adaptor, FlashAndShutterInterlock) {
    TVerdiluxVar& v = vars();
    v.shutter.set(5);  // limit 2
    EXPECT_FALSE(v.flash_on.isEnabled());
    // Setting a disabled switch must leave it off, not merely grey it out.
    v.flash_on.set(true);
    EXPECT_FALSE(v.flash_on.getValue());
    v.shutter.set(1);
    EXPECT_TRUE(v.flash_on.isEnabled());
    v.flash_on.set(true);
    EXPECT_TRUE(v.flash_on.getValue());
    // The flash is on now, so the request for 5 ends at 2 and the flash stays on, whereas the same
    // request at the top of the test was accepted and disabled the flash.
    v.shutter.set(5);
    EXPECT_EQ(v.shutter.getValue(), 2);
    EXPECT_TRUE(v.flash_on.getValue());
}

TEST_F(Adaptor, ShutterTexts) {
    auto* a = dynamic_cast<TDeviceAdaptor*>(camera->getAdaptor());
    ASSERT_NE(a, nullptr);
    // The first argument picks the form: 0 gives name, index and time, 1 the time alone, 2 the
    // index alone.
    EXPECT_EQ(a->getShutterText(0, 2), "El. Shutter(2): 33.33 us");
    EXPECT_EQ(a->getShutterText(2, 2), "2");
    EXPECT_EQ(a->getShutterText(1, 2), "33.33 us");
    vars().shutter.set(12);
    EXPECT_EQ(vars().shutter.asText(1), "20 ms");
}

TEST_F(Adaptor, SuperLightFallsAfterTwoSeconds) {
    TVerdiluxVar& v = vars();
    v.super_on.set(true);
    // One millisecond short of the limit the light must still be on; the next pass(1) makes it
    // 2000 ms and switches it off.
    pass(1999);
    EXPECT_TRUE(v.super_on.getValue());
    pass(1);
    EXPECT_FALSE(v.super_on.getValue());
    // switched off after one second, the timer stops
    v.super_on.set(true);
    pass(1000);
    v.super_on.set(false);
    auto* a = dynamic_cast<TDeviceAdaptor*>(camera->getAdaptor());
    // Checking the timer itself shows that switching off by hand stops it, which the switch's
    // value alone could not tell.
    EXPECT_FALSE(a->getTimer()->isEnabled());
}

TEST_F(Adaptor, SetValueByCaptionInPercent) {
    auto* a = camera->getAdaptor();
    a->setValue("Act1", 50);
    EXPECT_EQ(vars().findLight("Act1")->getValue(), 512);
    a->setValue("Super", 50);
    // The expected 600 equals the minimum 100 plus half of the maximum 1000; the percentage is not
    // taken of the span of 900.
    EXPECT_EQ(vars().findLight("Super")->getValue(), 600);
    // An unknown caption is ignored, and the light set before keeps its 512.
    a->setValue("Nothing", 70);
    EXPECT_EQ(vars().findLight("Act1")->getValue(), 512);
}

TEST_F(Adaptor, SettingsReturnAfterARestart) {
    TVerdiluxVar& v = vars();
    EXPECT_EQ(v.cds_gain.getValue(), 63);  // defaults
    EXPECT_EQ(v.clamp.getValue(), 0);
    v.cds_gain.set(10);
    v.shutter.set(4);
    v.sensitivity.set(300);
    v.findLight("Act1")->set(222);
    v.extra.light[7].set(100);
    // The registry is read only after close(), when the settings have been written. The default of
    // -1 tells a missing key from a stored value.
    close();
    TRegIniFile reg;
    EXPECT_EQ(reg.ReadInteger("Settings", "CDSgain", -1), 10);
    EXPECT_EQ(reg.ReadInteger("Settings", "Act1", -1), 222);
    EXPECT_EQ(reg.ReadInteger("Extra", "Value7", -1), 100);
    open();
    // open() made another camera, so the variables are fetched again instead of reusing v.
    TVerdiluxVar& w = vars();
    EXPECT_EQ(w.cds_gain.getValue(), 10);
    EXPECT_EQ(w.shutter.getValue(), 4);
    EXPECT_EQ(w.sensitivity.getValue(), 300);
    EXPECT_EQ(w.findLight("Act1")->getValue(), 222);
    EXPECT_EQ(w.extra.light[7].getValue(), 100);
}

TEST_F(Adaptor, ReleasingPutsTheCaptionsBackAndDisables) {
    camera->getAdaptor()->connect(false);
    for (int i = 0; i < TVerdiluxVar::switchCount(); ++i) {
        EXPECT_EQ(vars().getSwitch(i)->getCaption(), "NA");
        EXPECT_FALSE(vars().getSwitch(i)->isEnabled());
    }
    EXPECT_FALSE(vars().shutter.isEnabled());
    // The list is emptied after the release, so anything found in it below would come from the
    // switch, which must no longer reach an output.
    camera->outputs.clear();
    vars().actinic_on.set(true);
    EXPECT_TRUE(camera->outputs.empty());
    // Connected again so that TearDown() closes the camera in its usual state.
    camera->getAdaptor()->connect(true);
}

TEST_F(Adaptor, PixelSizeIsKeptPerDevice) {
    vars().ps.set(5.5);
    TDeviceInfo info;
    // The size is checked twice: at once in the mode's description, then through the variable
    // after a restart.
    camera->getMode(-2, info);
    double size = 0;
    EXPECT_TRUE(info.pixelPS(size));
    EXPECT_EQ(size, 5.5);
    close();
    open();
    EXPECT_EQ(vars().ps.getValue(), 5.5);
}

TEST_F(Adaptor, OutsideEquipmentOnlyFromTheLocalFile) {
    vxtest::writeText(dir / "plc.xml", R"(<DEVICES><DEVICE name="p" id="9">
        <plc addr="127.0.0.1:502" type="3"/><rfid port="/dev/null"/><LaserSort type="ovu"/><WebCam/>
        </DEVICE></DEVICES>)");
    vxtest::LogCapture log;
    verdilux::TRegIniFile().WriteInteger("PLC", "Pause", 0);  // nobody at that port: fail at once
    // The camera in use is closed first, since open() simply overwrites the pointers. The log
    // capture already exists, so it sees what the opening logs.
    close();
    open(dir / "plc.xml");
    // Removes the pause setting again once the opening that needed it is over.
    verdilux::TRegIniFile().EraseSection("PLC");
    EXPECT_EQ(camera->getPlc()->type, 3);
    EXPECT_EQ(log.count("TPlcDevice", "open(127.0.0.1:502) .. False"), 1);
    EXPECT_EQ(log.count("TCobaltHF", "init(/dev/null)"), 1);
    EXPECT_TRUE(camera->getLaserSort()->isEnabled());
    EXPECT_EQ(camera->getAdaptor()->webCamIndex, 0);
    ko::TFrameData frame(2, 2, 8, 1);
    camera->getWebCam()->snapshot(frame, 5);  // no such camera: untouched
    EXPECT_EQ(frame.width(), 2);

    // the same description from a network camera's answer opens nothing
    TDeviceInfo remote;
    camera->getMode(-2, remote);
    // This flag is the only change to the description, so the PLC type of 0 below, instead of 3,
    // is due to it alone.
    remote.setLocal(false);
    // Emptied so that the zero counts at the end cover the second adaptor only.
    log.clear();
    {
        TDeviceAdaptor a(camera->getVars(), remote);
        EXPECT_EQ(a.getPlc()->type, 0);
    }
    EXPECT_EQ(log.count("TPlcDevice", "open(127.0.0.1:502) .. False"), 0);
    EXPECT_EQ(log.count("TCobaltHF", "init(/dev/null)"), 0);
}

TEST_F(Adaptor, AThermalCameraNamedByTheDescriptionIsOpened) {
    vxtest::writeText(dir / "quanto.xml", R"(<DEVICES><DEVICE name="q" id="9"><Quanto type="QUANTO3"/></DEVICE></DEVICES>)");
    {
        // without the setting the description's camera does not open
        close();
        vxtest::LogCapture log;
        open(dir / "quanto.xml");
        EXPECT_FALSE(camera->getQuantoCam()->isOpen());
        EXPECT_EQ(log.count("TQuantoCam", "init -> CoQuantoCam::Create .. Failed"), 1);
    }
    // This setting is what lets the same description open a thermal camera; it is read on opening,
    // hence the restart.
    verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
    close();
    open(dir / "quanto.xml");
    ko::TQuantoCam* thermal = camera->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    EXPECT_TRUE(thermal->isOpen());
    EXPECT_EQ(camera->getAdaptor()->thermoIndex, 0);
    EXPECT_EQ(thermal->frameWidth(), 320);
    EXPECT_EQ(thermal->frameHeight(), 240);
    EXPECT_DOUBLE_EQ(thermal->GetFPATemp(), 25.3);

    close();
    open();  // a mode without one
    EXPECT_FALSE(camera->getQuantoCam()->isOpen());
    // The index goes from 0 back to -1, which stands for no thermal camera.
    EXPECT_EQ(camera->getAdaptor()->thermoIndex, -1);
}

TEST_F(Adaptor, APlcOnTheLoopbackAndTheLaserSorterComeFromTheDescription) {
    vxpeer::TPeerProcess peer;
    ASSERT_TRUE(peer.start({std::string(VX_BUNDLE_DIR) + "/fins-sim"}));
    const std::string first = peer.line();
    // The responder prints its port as "port N". rfind with position 0 tests that prefix, and
    // substr(5) below skips its five characters.
    ASSERT_EQ(first.rfind("port ", 0), 0u) << "the FINS responder did not start";
    const std::string address = "127.0.0.1:" + first.substr(5);
    vxtest::writeText(dir / "plc.xml", R"(<DEVICES><DEVICE name="p" id="9"><plc addr=")" + address +
                                           R"(" type="1"/><LaserSort type="ovu"/></DEVICE>
        <DEVICE name="q" id="8"><plc addr=")" + address + R"("/></DEVICE></DEVICES>)");
    vxtest::LogCapture log;
    close();
    open(dir / "plc.xml");
    EXPECT_TRUE(camera->getPlc()->isConnected());
    EXPECT_EQ(camera->getPlc()->type, 1);
    ko::TLaserSort* sorter = camera->getLaserSort();
    ASSERT_TRUE(sorter->isEnabled());
    int told = 0;
    // The listener captures the local counter by reference, so the camera must be closed before
    // this test returns.
    sorter->OnDispose.add(this, [&](ko::TLaserSort* s) { told += s == sorter; });
    // a "plc" without a type opens too: no position panel, but a PLC
    TDeviceInfo untyped;
    // Index 1 is the second device of the file, the one whose plc has no type.
    ASSERT_TRUE(camera->getMode(1, untyped));
    {
        TDeviceAdaptor a(camera->getVars(), untyped);
        EXPECT_TRUE(a.getPlc()->isConnected());
        EXPECT_EQ(a.getPlc()->type, 0);
    }
    // Two openings are expected: one by the camera's own adaptor and one by the local adaptor
    // above.
    EXPECT_EQ(log.count("TPlcDevice", "open(" + address + ") .. True"), 2);
    // The sorter pointer must not be used after this; only the counter is read.
    close();  // the adaptor goes: the sorter tells its listeners
    EXPECT_EQ(told, 1);
}

}  // namespace
