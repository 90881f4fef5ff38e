// The network camera device on the simulator: what the description gives
// (resolutions, mode, name, version, fast camera, light.inc), its failures,
// the adaptor's commands and the live side (preview, snapshot, modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/platform.h"
#include "config/folders.h"
#include "config/registry.h"
#include "config/tconfig.h"
#include "devices/own/netcam/netcam_settings.h"
#include "devices/tests/instrument_peer.h"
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

// A network camera whose open fails after its adaptor is bound to its
// variables (the simulator refuses the region the open sets) goes without
// leaving a handler of that adaptor on its variables: closed as the device
// manager closes a camera whose open failed, the close disconnects the
// adaptor; never closed (an owner that ends without closing it), the
// camera's own destructor releases it while the camera is still a network
// camera, before the client and the description the adaptor uses go. The
// adaptor's disconnect disables the shutter; a watcher on it sees when, and
// what the camera is then (typeid names the class whose destructor runs).
TEST_F(NetcamDevice, ACameraWhoseOpenFailsLeavesNoAdaptorOnItsVariablesAsItGoes) {
    struct Watcher {
        verdilux::TVerdilux* camera = nullptr;
        bool going = false;
        std::vector<std::string> disconnects;  // the camera's class at each, "+" while it goes
        void on(uint8_t code, void* data) {
            if (code != ko::VAR_ENABLED || static_cast<ko::TDynVar*>(data)->getEnabled()) return;
            disconnects.push_back(std::string(going ? "+" : "") + typeid(*camera).name());
        }
    };
    const std::string network = typeid(netcam::TNetcam).name();
    const struct {
        const char* name;
        bool closed;
        std::vector<std::string> disconnects;
    } cases[] = {
        {"closed after the failed open", true, {network}},
        {"never closed", false, {"+" + network}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startSim({"--di", describe(), "--error", "EC", "the region is refused"});
        Watcher watcher;
        {
            ko::iptr<netcam::TNetcam> camera = new netcam::TNetcam(netcam::parseIpv4("127.0.0.1"), sim->port());
            watcher.camera = camera.get();
            ko::TDynVar& shutter = camera->getVars().shutter;
            shutter.subscribe(ko::TVarChange(&watcher, &Watcher::on));
            EXPECT_EQ(errorOf([&] { camera->open(root()); }), "TNetcam::run: EC -> the region is refused");
            ASSERT_NE(camera->getAdaptor(), nullptr) << "the open failed before its adaptor was bound";
            ASSERT_GT(shutter.handlerCount(), 1u) << "the adaptor is not bound to the shutter";
            EXPECT_EQ(watcher.disconnects, std::vector<std::string>{});
            if (c.closed) {
                camera->close();
                EXPECT_EQ(shutter.handlerCount(), 1u) << "a handler of the adaptor stays after the close";
            }
            watcher.going = true;
        }
        EXPECT_EQ(watcher.disconnects, c.disconnects);
        EXPECT_FALSE(ko::hasVar(var::root(), "verdilux"));
        sim.reset();
    }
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

// A measuring mode the camera does not have, stored before it opens or
// chosen while it is open, falls back to video; one it has stays. The mode
// bound and the item "Net Camera" shows follow the setting.
TEST_F(NetcamDevice, AModeTheCameraDoesNotHaveFallsBackToVideo) {
    const char* const mode = "cfg.options.measuring-mode";
    struct Case {
        const char* nodes;
        int wanted;
        int kept;
    } cases[] = {
        {"<LONGSHUTTER/>", 2, 0},           {"<LONGSHUTTER/>", 1, 1}, {"<TRIGGER/>", 1, 0},
        {"<TRIGGER/>", 2, 2},               {"<LONGSHUTTER/><TRIGGER/>", 2, 2},
        {"<LONGSHUTTER/><TRIGGER/>", 1, 1},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.nodes) + " mode " + std::to_string(c.wanted);
        setMeasuringMode(c.wanted);
        openCamera(describe(c.nodes));
        EXPECT_EQ(ko::getIntValue(mode), c.kept) << what << " stored";
        EXPECT_TRUE(ko::getIntVar(mode)->isEnabled()) << what;
        EXPECT_EQ(cam->getBoundMode(), c.kept) << what << " stored";
        setMeasuringMode(0);
        setMeasuringMode(c.wanted);
        EXPECT_EQ(ko::getIntValue(mode), c.kept) << what << " chosen";
        EXPECT_EQ(cam->getBoundMode(), c.kept) << what << " chosen";
        netcam::TNetcamSettings settings;
        const netcam::TNetcamSettings::TView view = settings.setDevice(cam.get());
        EXPECT_EQ(view.modes[size_t(view.selected)].value, c.kept) << what;
        cam->close();
        cam = nullptr;
        sim.reset();
    }
}

// A measuring mode the camera has no way for (outside 0 to 2), stored
// before it opens (a session's value) or chosen while it is open (a
// script's), is refused with a warning that names it and the modes there
// are: the camera opens in video, or stays in the mode it is in, the
// setting says that mode, and the preview and the measurement work.
TEST_F(NetcamDevice, AModeTheCameraHasNoWayForIsRefusedAndTheModeInUseKept) {
    const char* const mode = "cfg.options.measuring-mode";
    const std::string modes = "the modes are 0 (Video), 1 (Snapshot), 2 (Trigger): ";
    for (const int refused : {3, 7, 99, -1, INT32_MIN}) {
        SCOPED_TRACE(refused);
        const std::string warning = "the measuring mode " + std::to_string(refused) +
                                    " (cfg.options.measuring-mode) is none the network camera has; " + modes;
        LogCapture said;
        setMeasuringMode(refused);
        openCamera(describe("<LONGSHUTTER/><TRIGGER/>"), {"--frame", "8", "4", "2"});
        EXPECT_EQ(said.count("TCamera", warning + "0 (Video) taken", ko::LOG_WARN), 1);
        EXPECT_EQ(ko::getIntValue(mode), 0);
        EXPECT_EQ(cam->getBoundMode(), 0);
        cam->getPreview().start();
        EXPECT_TRUE(cam->previewRunning());
        cam->getPreview().stop();
        EXPECT_EQ(cam->getState(), 0);
        struct : verdilux::TSinkOnlyDocument {
            void getSink(verdilux::TCameraCallback&) override {}
        } doc;
        verdilux::TProtocolData p = stepsOf({0x10000});
        ASSERT_EQ(cam->getMeasure().start(&p, &doc), 0) << cam->getErrorText();
        cam->getMeasure().wait();
        EXPECT_EQ(requests("SR").size(), 1u);
        ASSERT_TRUE(pumpUntil([&] { return cam->getLockCount() == 0; }, 3000));

        // chosen in the trigger mode: the trigger mode stays
        setMeasuringMode(2);
        setMeasuringMode(refused);
        EXPECT_EQ(said.count("TCamera", warning + "2 (Trigger) taken", ko::LOG_WARN), 1);
        EXPECT_EQ(ko::getIntValue(mode), 2);
        EXPECT_EQ(cam->getBoundMode(), 2);
        ASSERT_EQ(cam->getMeasure().start(&p, &doc), 0) << cam->getErrorText();
        cam->getMeasure().wait();
        EXPECT_EQ(requests("SG").size(), 1u);
        ASSERT_TRUE(pumpUntil([&] { return cam->getLockCount() == 0; }, 3000));
        cam->close();
        cam = nullptr;
        sim.reset();
        std::filesystem::remove(log());
    }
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
    // a mode outside 0..2 keeps the closures of mode 1, and the setting says so
    setMeasuringMode(5);
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), 1);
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

// The XY stage behind the camera's I2C bus, on the stage of the simulator
// (address 0x80). Each case drives the adaptor's tick with its own clock.
class NetcamStage : public NetcamEnv {
protected:
    void openStage(const std::string& xy, std::vector<std::string> options) {
        verdilux::TOvuXYAdaptor::resetShared();
        std::string di = describe();
        di.replace(di.find("<SETTINGS>"), 10, "<SETTINGS>" + xy);
        openCamera(di, options);
        adaptor = cam->getNetAdaptor();
        ASSERT_NE(adaptor, nullptr);
        ASSERT_GE(adaptor->xyKind, 0);
        stage = &adaptor->getXY();
        stage->stop();  // the test ticks itself
        stage->clock = [this] { return now; };
        // the open's refresh of the whole tree marks both axes changed: the
        // first tick sends what differs from the values last sent (0 at start)
        tick();
        first = moves().size();
    }
    // One tick a full period after the last.
    void tick() {
        now += 250;
        stage->tick();
    }
    // The moves logged since the stage was opened and ticked once.
    std::vector<std::string> moves() {
        std::vector<std::string> out;
        for (const std::string& l : fileLines(log()))
            if (l.rfind("STAGE ", 0) == 0) out.push_back(l);
        out.erase(out.begin(), out.begin() + long(std::min(first, out.size())));
        return out;
    }
    // Reads of five bytes at 0x80, and I2C writes to 0x80.
    int stageReads() {
        const std::vector<std::string> ec = requests("EC");
        return int(std::count(ec.begin(), ec.end(), std::string("03000000570580")));
    }
    int stageWrites() {
        int n = 0;
        for (const std::string& r : requests("EC")) n += r.size() >= 14 && r.substr(8, 2) == "53" && r.substr(12, 2) == "80";
        return n;
    }
    verdilux::XYVar& xy() { return cam->getVars().xy; }

    TNetAdaptor* adaptor = nullptr;
    verdilux::TOvuXYAdaptor* stage = nullptr;
    int64_t now = 0;
    size_t first = 0;
};

// Open reads the stage with a plain read of five bytes at 0x80, no request
// written first; the read position fills "x" and "y".
TEST_F(NetcamStage, ReadsCarryNoRequestAndFillThePosition) {
    openStage("<XY minX=\"0\" maxX=\"60000\" minY=\"0\" maxY=\"60000\" mask=\"7\"/>", {"--stage-pos", "300", "400"});
    EXPECT_EQ(xy().x.getValue(), 300);
    EXPECT_EQ(xy().y.getValue(), 400);
    const int reads = stageReads();
    EXPECT_GE(reads, 3) << "open, refresh and the first tick";
    tick();
    EXPECT_EQ(stageReads(), reads + 1) << "a read every accepted tick";
    stage->tick();  // 0 ms later: not accepted
    now += 150;
    stage->tick();  // 150 ms after the last accepted one: not accepted either
    EXPECT_EQ(stageReads(), reads + 1);
    verdilux::TOvuXYAdaptor::resetShared();
    const int writes = stageWrites();
    xy().x.set(301);
    tick();
    EXPECT_EQ(stageWrites(), writes + 1) << "a move, and never an 'R' request before a read";
}

// A changed value goes out on the next accepted tick, once; the value last
// sent is not sent again.
TEST_F(NetcamStage, ChangedValuesAreSentOnTheNextTick) {
    openStage("<XY minX=\"0\" maxX=\"60000\" minY=\"0\" maxY=\"60000\" mask=\"7\"/>", {"--stage-pos", "10", "20"});
    xy().x.set(1000);
    EXPECT_TRUE(moves().empty()) << "not before the tick";
    tick();
    ASSERT_TRUE(pumpUntil([&] { return moves().size() == 1; }, 3000));
    EXPECT_EQ(moves(), std::vector<std::string>{"STAGE X 1000"});
    EXPECT_EQ(requests("EC").back(), "03000000570580");
    EXPECT_NE(std::find(requests("EC").begin(), requests("EC").end(), std::string("0600000053048058e803")),
              requests("EC").end());
    xy().x.set(1000);  // the same value: no change event
    xy().y.set(2000);
    tick();
    xy().x.set(999);
    xy().x.set(1000);  // back to the value last sent
    tick();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(moves(), (std::vector<std::string>{"STAGE X 1000", "STAGE Y 2000"}));
    EXPECT_EQ(xy().x.getValue(), 1000) << "the stage's position read back";
}

// Status bits count from their second tick in a row: manual mode disables
// "verdilux.xy"; the door keeps the read position out of "x" and "y".
TEST_F(NetcamStage, StatusBitsCountFromTheirSecondTick) {
    openStage("<XY minX=\"0\" maxX=\"60000\" minY=\"0\" maxY=\"60000\" mask=\"7\"/>",
              {"--stage-pos", "50", "60", "--stage-status", "5"});
    verdilux::TOvuXYAdaptor::resetShared();  // the bits counted from here
    xy().node.setEnabled(true);
    xy().x.set(7);
    xy().y.set(8);
    tick();
    EXPECT_TRUE(xy().node.getEnabled()) << "one tick with the manual bit";
    EXPECT_FALSE(xy().manual.getValue());
    EXPECT_FALSE(xy().door.getValue());
    tick();
    EXPECT_FALSE(xy().node.getEnabled()) << "two ticks in a row";
    EXPECT_TRUE(xy().manual.getValue());
    EXPECT_TRUE(xy().door.getValue());
    EXPECT_EQ(xy().x.getValue(), 7) << "door set: the position is not copied";
    EXPECT_EQ(xy().y.getValue(), 8);
}

TEST_F(NetcamStage, TheMaskHidesBitsAndZDrivesTheMotor) {
    openStage("<XY minX=\"0\" maxX=\"100\" minY=\"0\" maxY=\"100\" minZ=\"0\" maxZ=\"2\" mask=\"3\"/>",
              {"--stage-pos", "150", "20", "--stage-status", "4"});
    EXPECT_EQ(xy().x.getValue(), 100) << "a read X of 150 with \"x\" at most 100";
    EXPECT_EQ(xy().y.getValue(), 20);
    xy().node.setEnabled(true);
    tick();
    tick();
    EXPECT_TRUE(xy().node.getEnabled()) << "the manual bit is masked off";
    xy().z.set(1);
    xy().z.set(2);
    xy().z.set(0);
    ASSERT_TRUE(pumpUntil([&] { return moves().size() == 3; }, 3000));
    EXPECT_EQ(moves(), (std::vector<std::string>{"STAGE Z U", "STAGE Z D", "STAGE Z S"}));
    const std::vector<std::string> ec = requests("EC");
    EXPECT_NE(std::find(ec.begin(), ec.end(), std::string("050000005303804255")), ec.end()) << "80 42 55";
}

// A stage that stops answering: the tick logs the camera's error and keeps
// the variables.
TEST_F(NetcamStage, AFailingReadKeepsTheVariables) {
    openStage("<XY minX=\"0\" maxX=\"60000\" minY=\"0\" maxY=\"60000\" mask=\"7\"/>", {"--stage-pos", "10", "20"});
    vxtest::LogCapture capture;
    sim->kill();
    tick();
    EXPECT_EQ(xy().x.getValue(), 10);
    int errors = 0;
    for (const auto& l : capture.lines()) errors += l.name == "TOvuXYAdaptor" && l.level == ko::LOG_ERROR;
    EXPECT_EQ(errors, 1);
}

}  // namespace

namespace {

// The Axio stand beside the network camera: opened from the "Axio" "Port"
// setting, its variables moving the stand, the router's 'A' frames read by
// the stand's adaptor.
TEST_F(NetcamStage, AxioStandAndRouterBesideTheCamera) {
    vxtest::PtyPair standPair(dir.path(), "stand"), routerPair(dir.path(), "router");
    vxtest::InstrumentPeer stand("stand", {standPair.peerEnd}, dir / "stand.log");
    verdilux::TRegIniFile().WriteString("Axio", "Port", standPair.driverEnd);
    verdilux::GetConfig()->axio.enableCalibrate.value = false;
    ko::getStringVar("cfg.ovu-router.port")->set(routerPair.driverEnd);
    std::string di = describe();
    di.replace(di.find("<SETTINGS>"), 10, "<SETTINGS><Axio type=\"axio_imager\"/>");
    openCamera(di);
    ASSERT_NE(cam->getNetAdaptor(), nullptr);
    ASSERT_EQ(cam->getNetAdaptor()->microscope, 0);
    EXPECT_TRUE(ko::getIntVar("verdilux.axio.x")->isEnabled());
    EXPECT_EQ(ko::getIntValue("verdilux.axio.x"), 10000);
    ko::getIntVar("verdilux.axio.x")->set(10);
    ASSERT_TRUE(vxtest::waitUntil([&] { return stand.log("MOVE X").size() >= 2; }));
    EXPECT_EQ(stand.log("MOVE X"), (std::vector<std::string>{"MOVE X 10000000", "MOVE X 10000"}));
    vxtest::InstrumentPeer writer("router", {routerPair.peerEnd}, dir / "router.log", {"4141310300C409"});
    ASSERT_TRUE(vxtest::waitUntil([&] { return !stand.log("MOVE X 32500").empty(); }));
    cam->close();
    cam = nullptr;
}

}  // namespace
