// The network camera device on the simulator: what the description gives
// (resolutions, mode, name, version, fast camera, light.inc), its failures,
// the adaptor's commands and the live side (preview, snapshot, modes).
#include <gtest/gtest.h>

#include <algorithm>

#include "base/platform.h"
#include "config/folders.h"
#include "netcam_fixture.h"

using namespace vxtest;
using netcam::TNetAdaptor;

namespace {

class NetcamDevice : public NetcamEnv {};

TEST_F(NetcamDevice, TheDescriptionGivesResolutionsModeNameAndVersion) {
    openCamera(describe());
    EXPECT_EQ(cam->getDeviceName(), "CamA 12");
    EXPECT_EQ(cam->getDeviceId(), "12");
    EXPECT_EQ(cam->getVersion().toString(), "1.15.0.3");
    ASSERT_EQ(cam->getResolutions().size(), 2u);  // the comment is no resolution
    const ko::CAMERA_RESOLUTION& full = cam->getResolutions()[0];
    EXPECT_EQ(std::make_tuple(full.width, full.height, full.bitsPerPixel), std::make_tuple(8, 4, 12));
    EXPECT_EQ(std::make_tuple(full.binningX, full.binningY, full.binned), std::make_tuple(1, 1, false));
    EXPECT_FLOAT_EQ(full.yRatio, 2.0f);
    EXPECT_FLOAT_EQ(full.framesPerSec, 25.0f);
    const ko::CAMERA_RESOLUTION& half = cam->getResolutions()[1];
    EXPECT_FLOAT_EQ(half.yRatio, 1.0f);  // "1.5" reads as its whole number
    EXPECT_EQ(std::make_tuple(half.binningX, half.binningY, half.binned), std::make_tuple(2, 1, true));
    EXPECT_EQ(verdilux::formatResolution(half), "4 x 2 - 0.00 - 2 x 1");

    // one mode: DEVICE with name and id, and copies of the settings
    ASSERT_EQ(cam->getModes().size(), 1u);
    ko::TXmlNode* mode = cam->getModes()[0].getNode();
    EXPECT_EQ(mode->getName(), "DEVICE");
    EXPECT_EQ(mode->attributes()["name"]->asString(), "CamA 12");
    EXPECT_EQ(mode->attributes()["id"]->asString(), "12");
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ((*mode)[0]->getName(), "CHECKBOX");
    EXPECT_EQ((*mode)[1]->attributes()["var"]->asString(), "dac_adr_1_reg_0");
    EXPECT_TRUE(cam->getVars().detected.getValue());

    // no FAST: nothing registered, the time step follows the frame rate
    EXPECT_EQ(cam->lookupNamed("netcam::TFastCamera"), nullptr);
    cam->getPreview().setResolution(0);
    EXPECT_EQ(cam->getTimeStep(), 40);
    EXPECT_EQ(cam->getVars().timeStep.getValue(), 40);
    cam->getPreview().setResolution(1);
    EXPECT_EQ(cam->getTimeStep(), 20);  // no frame rate
    // without LONGSHUTTER or TRIGGER the adaptor, rebuilt on the change,
    // turns the trigger mode off again
    setMeasuringMode(2);
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), 0);
    EXPECT_EQ(cam->getTimeStep(), 20);
    EXPECT_FALSE(ko::getIntVar("cfg.options.measuring-mode")->isEnabled());

    // a resolution change sends the region when there is a choice
    ASSERT_TRUE(pumpUntil([&] { return requests("EC").size() >= 2; }, 3000));
    std::vector<std::string> regions;
    for (const std::string& r : requests("EC"))
        if (r.rfind("1a0000004005", 0) == 0) regions.push_back(r);
    ASSERT_GE(regions.size(), 2u);
    EXPECT_EQ(regions.back(), "1a0000004005000000000000000004000000020000000200000001000000");

    // light.inc of the network camera family in include/NetCam
    EXPECT_EQ(cam->getSettingsDir(), verdilux::joinPath(verdilux::folders().getIncludeDir(), "NetCam"));
    cam->writeLightInc();
    EXPECT_TRUE(ko::fileExists(verdilux::joinPath(cam->getSettingsDir(), "light.inc")));
    EXPECT_TRUE(ko::fileExists(verdilux::joinPath(cam->getSettingsDir(), "default.inc")));
}

TEST_F(NetcamDevice, FastDescriptionRegistersTheFastCameraAndFillsItsVariables) {
    openCamera(describe("<FAST><SHUTTERLIMIT value=\"300\"/></FAST><HDR/><TRIGGER/>"));
    auto* fast = static_cast<netcam::TFastCamera*>(cam->lookupNamed("netcam::TFastCamera"));
    ASSERT_NE(fast, nullptr);
    EXPECT_TRUE(fast->hasHdr());
    verdilux::TVerdiluxVar& v = cam->getVars();
    // properties 4, 3, 7 and 6 of the simulator
    EXPECT_EQ(std::make_pair(v.fast.shutter.getMinimum(), v.fast.shutter.getMaximum()), std::make_pair(10, 1000));
    EXPECT_EQ(v.fast.shutter.getValue(), 500);
    EXPECT_EQ(std::make_pair(v.fast.sensitivity.getMinimum(), v.fast.sensitivity.getMaximum()), std::make_pair(1, 1000));
    EXPECT_EQ(v.fast.sensitivity.getValue(), 100);
    EXPECT_EQ(v.fast.getParent(), v.deviceNode());
    EXPECT_EQ(v.shutter.getParent(), nullptr);
    // with FAST the time step is property 1 as the camera gives it
    EXPECT_EQ(cam->getTimeStep(), 1000);
    EXPECT_TRUE(ko::getIntVar("cfg.options.measuring-mode")->isEnabled());
    auto* a = cam->getNetAdaptor();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getFastShutterLimit(), 300);

    // flashes on: the fast shutter stays at the limit
    v.fast.shutter.set(200);
    v.flash_on.setEnabled(true);
    v.flash_on.set(true);
    ASSERT_TRUE(v.flash_on.getValue());
    v.fast.shutter.set(800);
    EXPECT_EQ(v.fast.shutter.getValue(), 300);
    // flashes off: it goes beyond, and switching the flashes on again fails
    v.flash_on.set(false);
    v.fast.shutter.set(800);
    EXPECT_EQ(v.fast.shutter.getValue(), 800);
    v.flash_on.set(true);
    EXPECT_FALSE(v.flash_on.getValue());
    // every fast shutter value went to property 3
    EXPECT_EQ(cam->getNetAdaptor()->getFastShutter(), 800);
}

TEST_F(NetcamDevice, DescriptionFailuresEndOpenWithTheirReason) {
    struct Case {
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {{"--di", ""}, "TNetcam::run: Command DI return empty string"},
        {{"--di", "<DEVICE><NAME>A</NAME><ID>1</ID></DEVICE>"}, "TNetcam::run: TXMLNode::operator[] node: MODES not exist"},
        {{"--di", "<OTHER/>"}, "TNetcam::run: TXMLNode::operator[] node: DEVICE not exist"},
        {{"--di", "<DEVICE><NAME>A</NAME><ID>1</ID><MODES><M><WIDTH>1</WIDTH></M></MODES></DEVICE>"},
         "TNetcam::run: TXMLNode::operator[] node: HEIGHT not exist"},
        {{"--error", "DI", "no description"}, "TNetcam::run: DI -> no description"},
    };
    for (const Case& c : cases) {
        startSim(c.options);
        ko::iptr<netcam::TNetcam> camera = new netcam::TNetcam(netcam::parseIpv4("127.0.0.1"), sim->port());
        EXPECT_EQ(errorOf([&] { camera->open(root()); }), c.error) << c.error;
        camera->close();
        camera = nullptr;
        sim.reset();
    }
    // nothing listens: the constructor throws
    EXPECT_THROW(netcam::TNetcam(netcam::parseIpv4("127.0.0.1"), 1), std::exception);
}

// The adaptor's output table, sensitivity byte order and shutter, read back
// from the simulator's request log.
TEST_F(NetcamDevice, AdaptorCommandsFollowTheOutputTable) {
    openCamera(describe("", "1.14.2.0"));
    TNetAdaptor* a = cam->getNetAdaptor();
    ASSERT_NE(a, nullptr);
    const size_t before = requests("EC").size();
    const size_t events = requests("SE").size();
    a->setOutput(7, 1);     // event bit 8
    a->setOutput(27, 1);    // nothing
    a->setOutput(31, 5);    // nothing
    a->setOutput(29, 0);    // routed E F 0
    a->setOutput(29, 7);    // routed E O 0
    a->setOutput(28, 300);  // routed E L 11 0x2c 0x01
    a->setOutput(16, 1023); // set5311(1, 1023)
    a->setOutput(35, 512);  // setDac(0, 2, 512)
    a->setOutput(41, 1);    // outside the table
    cam->getVars().sensitivity.set(0x0123);  // version 1.14: high byte first
    cam->getVars().shutter.set(12);          // measuring mode 0: index block
    ASSERT_TRUE(pumpUntil([&] { return requests("EC").size() >= before + 7; }, 3000));
    ASSERT_EQ(requests("SE").size(), events + 1);
    EXPECT_EQ(requests("SE").back(), "0801");
    std::vector<std::string> ec = requests("EC");
    ec.erase(ec.begin(), ec.begin() + long(before));
    const std::vector<std::string> expected = {
        "050000005203454600",           // 'R' 3 'E' 'F' 0
        "05000000520345" "4f00",        // 'R' 3 'E' 'O' 0
        "0700000052054" "54c0b2c01",    // 'R' 5 'E' 'L' 11 0x2c 0x01
        "0500000053031a0ffc",           // set5311
        "06000000530498148000",         // setDac(0, 2, 512)
        "03000000200123",               // sensitivity, high byte first
        "02000000300c",                 // shutter index 12
    };
    std::vector<std::string> clean;
    for (std::string e : expected) {
        e.erase(std::remove(e.begin(), e.end(), ' '), e.end());
        clean.push_back(e);
    }
    EXPECT_EQ(ec, clean);
}

TEST_F(NetcamDevice, SensitivityGoesLowByteFirstFromVersion15AndNothingAfterDisconnect) {
    openCamera(describe("", "1.15.0.0"));
    const size_t before = requests("EC").size();
    cam->getVars().sensitivity.set(0x0123);
    ASSERT_TRUE(pumpUntil([&] { return requests("EC").size() >= before + 1; }, 3000));
    EXPECT_EQ(requests("EC").back(), "03000000202301");
    cam->getAdaptor()->connect(false);
    cam->getVars().sensitivity.set(0x0200);
    cam->getVars().shutter.set(3);
    // a direct output still goes
    const size_t events = requests("SE").size();
    cam->getNetAdaptor()->setOutput(3, 1);
    ASSERT_TRUE(pumpUntil([&] { return requests("SE").size() == events + 1; }, 3000));
    EXPECT_EQ(requests("EC").size(), before + 1);
    cam->getAdaptor()->connect(true);
}

TEST_F(NetcamDevice, ShutterTexts) {
    openCamera(describe());
    TNetAdaptor* a = cam->getNetAdaptor();
    EXPECT_EQ(a->getShutterText(0, 20), "El. Shutter(12): 20 ms");
    EXPECT_EQ(a->getShutterText(0, -3), "El. Shutter(0): 10 us");
    EXPECT_EQ(a->getShutterText(1, 7), "7 [ms]");
    EXPECT_EQ(a->getShutterText(2, 2500), "2500");
    EXPECT_EQ(a->getShutterText(3, 1), "");
}

TEST_F(NetcamDevice, PreviewPublishesLiveFramesAndRestartsAcrossAModeChange) {
    openCamera(describe("<LONGSHUTTER/><TRIGGER/>"), {"--frame", "6", "2", "2"});
    int published = 0;
    struct Counter {
        int* n;
        void on(uint8_t code, void*) {
            if (code == ko::VAR_CHANGED) ++*n;
        }
    } c{&published};
    cam->getVars().frame.subscribe(ko::TVarChange(&c, &Counter::on));
    cam->getPreview().start();
    EXPECT_EQ(cam->getState(), 1);
    ASSERT_TRUE(pumpUntil([&] { return published >= 2; }, 5000));
    {
        types::locker hold(&cam->getVars().frame);
        EXPECT_EQ(cam->getVars().frame.frame.width(), 6);
    }
    // trigger mode: the preview stops and starts again, the job still runs
    setMeasuringMode(2);
    EXPECT_EQ(cam->getBoundMode(), 2);
    EXPECT_TRUE(cam->previewRunning());
    const int seen = published;
    ASSERT_TRUE(pumpUntil([&] { return published > seen; }, 5000));
    // snapshot mode: no job, the state alone says "running"
    setMeasuringMode(1);
    EXPECT_FALSE(cam->previewRunning());
    EXPECT_EQ(cam->getState(), 1);
    cam->getPreview().stop();
    EXPECT_EQ(cam->getState(), 0);
    // a mode outside 0..2 keeps the closures of mode 1
    setMeasuringMode(5);
    cam->getPreview().start();
    EXPECT_FALSE(cam->previewRunning());
    cam->getPreview().stop();
    cam->getVars().frame.unsubscribe(ko::TVarChange(&c, &Counter::on));

    // a single frame on request; none during a measurement
    ko::TFrameData frame;
    cam->getPreview().getFrame(&frame);
    EXPECT_EQ(frame.width(), 6);
    ko::TFrameData untouched;
    cam->setState(2);
    const size_t rf = requests("RF").size();
    cam->getPreview().getFrame(&untouched);
    cam->setState(0);
    EXPECT_EQ(untouched.width(), 0);
    EXPECT_EQ(requests("RF").size(), rf);
}

TEST_F(NetcamDevice, SnapshotHandsTheFrameOrNothing) {
    openCamera(describe("<LONGSHUTTER/>"), {"--frame", "4", "4", "2", "--drop", "RF", "1"});
    setMeasuringMode(1);
    cam->getVars().shutter.set(1000);
    int calls = 0;
    int width = -1;
    auto done = [&](ko::TBase* f) {
        ++calls;
        width = f ? dynamic_cast<ko::TFrameData*>(f)->width() : 0;
    };
    // the first "RF" is dropped: the time-out gives no frame
    cam->getPreview().snapshot(done);
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }, 8000));
    EXPECT_EQ(width, 0);
    cam->getPreview().snapshot(done);
    ASSERT_TRUE(pumpUntil([&] { return calls == 2; }, 8000));
    EXPECT_EQ(width, 4);
    ASSERT_TRUE(pumpUntil([&] { return cam->getLockCount() == 0; }, 3000));
}

TEST_F(NetcamDevice, LensCorrectionOnlyWithEveryConstantSet) {
    openCamera(describe());
    ko::getBoolVar("cfg.fish-eye.enabled")->set(true);
    ko::TFrameData frame(8, 4, 12, 2);
    for (int64_t k = 0; k < frame.pixelCount(); ++k) frame.pixels()[2 * k] = 100;
    verdilux::FishConst::save(verdilux::formatResolution(cam->getResolutions()[0]), -0.2, 0.001, 0.0);
    cam->getPreview().setResolution(0);
    cam->correctLens(frame);
    EXPECT_EQ(cam->getLens().builds(), 0);  // k2 = 0: left as it is
    verdilux::FishConst::save(verdilux::formatResolution(cam->getResolutions()[0]), -0.2, 0.001, 2.5);
    cam->getPreview().setResolution(0);
    cam->correctLens(frame);
    EXPECT_EQ(cam->getLens().builds(), 1);
    ko::getBoolVar("cfg.fish-eye.enabled")->set(false);
}

TEST_F(NetcamDevice, DetectedFollowsTheConnection) {
    openCamera(describe());
    EXPECT_TRUE(cam->getVars().detected.getValue());
    const int port = sim->port();
    sim->kill();
    ASSERT_TRUE(pumpUntil([&] { return !cam->getVars().detected.getValue(); }, 8000));
    sim = std::make_unique<NetcamSimulator>(std::vector<std::string>{"--log", log(), "--di", describe()}, port);
    ASSERT_TRUE(pumpUntil([&] { return cam->getVars().detected.getValue(); }, 8000));
}

}  // namespace

namespace {

// The XY stage behind the camera's I2C bus: its position read at open, a
// move sent once the value stayed for a tick, nothing after disconnecting.
TEST_F(NetcamDevice, XYStageMovesOverTheCamerasI2CBus) {
    std::string di = describe();
    di.replace(di.find("<SETTINGS>"), 10,
               "<SETTINGS><XY minX=\"0\" maxX=\"60000\" minY=\"0\" maxY=\"60000\" mask=\"3\"/>");
    openCamera(di);
    TNetAdaptor* a = cam->getNetAdaptor();
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->xyKind, 0);
    // the simulator answers a read of n bytes at 0x80 with 0x80, 0x81, ...
    EXPECT_EQ(cam->getVars().xy.x.getValue(), 0x8180);
    EXPECT_EQ(cam->getVars().xy.y.getValue(), 0x8382);
    std::vector<std::string> ec = requests("EC");
    ASSERT_GE(ec.size(), 2u);
    EXPECT_NE(std::find(ec.begin(), ec.end(), "050000005303805201"), ec.end());
    EXPECT_NE(std::find(ec.begin(), ec.end(), "03000000570580"), ec.end());

    // the test's clock, for the timer's ticks too; put back before it goes
    auto now = std::make_shared<int64_t>(0);
    verdilux::TOvuXYAdaptor& xy = a->getXY();
    const std::function<int64_t()> steady = xy.clock;
    xy.clock = [now] { return *now; };
    cam->getVars().xy.x.set(1000);
    *now = 1000;
    xy.onTimer();  // the value is new: wait one tick
    *now = 1300;
    xy.onTimer();  // unchanged: sent
    auto moves = [&](const std::string& bytes) {
        const std::vector<std::string> all = requests("EC");
        return std::count(all.begin(), all.end(), bytes);
    };
    ASSERT_TRUE(pumpUntil([&] { return moves("0600000053048058e803") == 1; }, 3000));
    a->connect(false);
    pumpUntil([] { return false; }, 300);  // what was on its way is logged
    const size_t before = requests("EC").size();
    cam->getVars().xy.y.set(2000);
    *now = 2000;
    xy.onTimer();
    *now = 2300;
    xy.onTimer();
    a->connect(true);
    xy.clock = steady;
    EXPECT_EQ(requests("EC").size(), before);
}

}  // namespace
