// The LuCam measuring camera as a device: detection, the resolution lists
// and time steps of both measuring modes, the mode switch, the device name,
// the adaptor's shutter and gain, and reconnection after a removal.
#include <gtest/gtest.h>

#include <limits>

#include "devices/other/lucam/detect_drop.h"

#include "tlucam_fixture.h"

using namespace verdilux;

namespace {

class LucamDevice : public vxtest::TLucamEnv {};

TEST_F(LucamDevice, DetectsTheFirstCameraOfModel650AndNothingElse) {
    SEARCH_DEVICE none;
    EXPECT_FALSE(TLucam::detect(none));  // no SDK installed: no LuCam camera
    install({453});
    EXPECT_FALSE(TLucam::detect(none));
    EXPECT_EQ(none.device, nullptr);
    install({453, 650, 650});
    SEARCH_DEVICE search;
    ASSERT_TRUE(TLucam::detect(search));
    ko::iptr<TDevice> device = search.device;
    EXPECT_EQ(search.name, "verdilux");
    EXPECT_EQ(callsOf("openCamera"), std::vector<std::string>{"openCamera(2)"});
    EXPECT_EQ(capture.count("TLucam", "Tlucam::detect -> true", ko::LOG_DEBUG), 1);
    auto* cam = dynamic_cast<TLucam*>(device.get());
    ASSERT_NE(cam, nullptr);
    cam->open(root());
    EXPECT_EQ(cam->getDeviceName(), "Lucam");  // no controller
    // the output lines idle with SCL and SDA high
    EXPECT_EQ(sim->outputs(1), 5);
    cam->close();
    EXPECT_EQ(sim->countCalls("closeCamera"), 1);
    EXPECT_EQ(sim->countCalls("unregisterEventNotification"), 1);
}

TEST_F(LucamDevice, ConstructionFailuresAreRaisedAndAMissingTableOnlyLogged) {
    install({650});
    sim->failCall("openCamera", 1);
    EXPECT_THROW(TLucam(), Exception);
    sim->failCall("LucamRegisterEventNotification", 1);
    EXPECT_THROW(TLucam(), Exception);
    EXPECT_EQ(sim->countCalls("closeCamera"), 1);  // the handle it had opened
    // without "lucam.xml" the camera still comes, with an empty table (a
    // program folder of its own, without the file)
    verdilux::setProgramDir(dir / "program");
    ko::iptr<TLucam> cam = new TLucam;
    verdilux::setProgramDir(VX_BUNDLE_DIR);
    EXPECT_EQ(cam->getShutterTable().rowCount(), 0);
    EXPECT_GE(capture.texts("TShutterValue").size(), 1u);
    cam->close();
}

TEST_F(LucamDevice, EachModeHasItsResolutionListAndTimeStep) {
    install({650});
    openCamera();
    const std::vector<ko::CAMERA_RESOLUTION>& r = camera->getResolutions();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(formatResolution(r[0]), "696 x 520 - 50.00 - 2 x 2");
    EXPECT_EQ(formatResolution(r[1]), "1024 x 768 - 50.00 - 1 x 1");
    EXPECT_EQ(formatResolution(r[2]), "464 x 344 - 25.00 - 3 x 3");
    EXPECT_EQ(formatResolution(r[3]), "348 x 256 - 50.00 - 4 x 4");
    // every format centred on the sensor
    const lucam::LUCAM_FRAME_FORMAT f = TLucam::formatOf(r[2]);
    EXPECT_EQ(f.xOffset, (1392u - 464u * 3u) / 2u);
    EXPECT_EQ(f.yOffset, (1040u - 344u * 3u) / 2u);
    EXPECT_EQ(f.width, 1392u);
    EXPECT_EQ(f.flagsX, 1);
    EXPECT_EQ(camera->getTimeStep(), 20);

    // frame times whose whole ms lie from 245 to 264 give 250, 265 gives 270;
    // a rate of 0 counts as 20 ms
    struct Case {
        double frameTime;
        int step;
    } cases[] = {{245, 250}, {254, 250}, {255, 250}, {260, 250}, {264, 250}, {265, 270}, {20, 20}, {33.3, 30}};
    for (const Case& c : cases) {
        sim->setFrameRates({1, 2, 3, float(1000.0 / c.frameTime)});
        camera->updateResolutionList();
        EXPECT_EQ(camera->getTimeStep(), c.step) << c.frameTime;
    }
    sim->setFrameRates({1, 2, 3, 0});
    camera->updateResolutionList();
    EXPECT_EQ(camera->getFrameTime(), 20.0f);
    EXPECT_EQ(camera->getTimeStep(), 20);
    // an SDK with fewer rates than an entry wants: its fastest
    sim->setFrameRates({5, 10});
    camera->updateResolutionList();
    EXPECT_EQ(camera->getResolutions()[0].framesPerSec, 10.0f);

    setMeasuringMode(1);
    ASSERT_EQ(camera->getResolutions().size(), 5u);
    EXPECT_EQ(formatResolution(camera->getResolutions()[1]), "1392 x 1040 - 2.00 - 1 x 1");
    EXPECT_EQ(camera->getTimeStep(), 100);
    EXPECT_EQ(camera->getFrameTime(), 100.0f);
    EXPECT_EQ(camera->getShutterWord(), 0x4000);
    EXPECT_EQ(sim->propertyValue(0, lucam::PROPERTY_MEASURING), 1.0f);
    EXPECT_EQ(callsOf("setProperty(1,110"), std::vector<std::string>{"setProperty(1,110,1,0x10000000)"});
}

// The SDK's frame rates reach the time step and the drop detector: a rate
// that gives no frame time counts as 0 (20 ms frames), and one so slow that
// its frame time is beyond the integers is held at their limit.
TEST_F(LucamDevice, FrameRatesAtTheEdgesGiveAStepWithinTheIntegers) {
    install({650});
    openCamera();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float rate;
        int step;
        int32_t period;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 20, 20},
        {-25, 20, 20},
        {-inf, 20, 20},
        {inf, 20, 20},
        {1e-30f, INT32_MAX, INT32_MAX},
        {std::numeric_limits<float>::denorm_min(), INT32_MAX, INT32_MAX},
        {1e-7f, INT32_MAX, INT32_MAX},  // 1e10 ms frames
        {0.0004f, 2500000, 2500000},
        {1e6f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        sim->setFrameRates({1, 2, 3, c.rate});
        camera->updateResolutionList();
        EXPECT_EQ(camera->getTimeStep(), c.step);
        verdilux::TDetectDrop drop;
        drop.init(camera->getFrameTime(), true);
        EXPECT_EQ(drop.getPeriod(), c.period);
        // intervals far from the period add up without overflow
        for (int k = 0; k < 3; ++k) drop.check(c.period > 0 ? INT32_MIN : INT32_MAX);
        EXPECT_NE(drop.getDeviation(), 0);
    }
}

TEST_F(LucamDevice, AnUnknownModeIsRefusedAndKeepsTheClosuresItHad) {
    install({650});
    openCamera();
    camera->getPreview().start();
    ASSERT_EQ(camera->getState(), 1);
    // the variable's handler logs the refusal; configuring again raises it
    setMeasuringMode(2);
    EXPECT_EQ(capture.count("raiseError", "TLucam::configureMeasuring() -> Unknown Mode", ko::LOG_ERROR), 1);
    EXPECT_THROW(camera->configureMeasuring(), Exception);
    EXPECT_TRUE(camera->getResolutions().empty());
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_THROW(camera->getFrameTime(), Exception);
    // still the Video closures
    camera->getPreview().start();
    EXPECT_TRUE(sim->isStreaming(0));
    camera->getPreview().stop();
}

TEST_F(LucamDevice, AModeSwitchDuringThePreviewRestartsItAtTheNewModesSavedResolution) {
    install({650});
    openCamera();
    camera->getPreview().setResolution(2);
    camera->getPreview().start();
    ASSERT_TRUE(sim->isStreaming(0));
    setMeasuringMode(1);
    // the Video index is saved; Snapshot takes its own (the options' value
    // at construction, 0)
    EXPECT_EQ(camera->getSavedResolution(0), 2);
    EXPECT_EQ(camera->getResolutionIndex(), 0);
    EXPECT_FALSE(sim->isStreaming(0));
    EXPECT_EQ(camera->getState(), 1);  // the Snapshot preview runs
    camera->getPreview().setResolution(3);
    setMeasuringMode(0);
    EXPECT_EQ(camera->getSavedResolution(1), 3);
    EXPECT_EQ(camera->getResolutionIndex(), 2);
    EXPECT_TRUE(sim->isStreaming(0));
    EXPECT_EQ(callsOf("LucamSetFormat(1,").back(), "LucamSetFormat(1,0,4,1392x1032,1,3/3,25.00)");
    camera->getPreview().stop();
}

TEST_F(LucamDevice, TheAdaptorMapsShutterAndSensitivityOntoTheSdkInVideoMode) {
    install({650});
    openCamera();
    TLucamAdaptor* a = camera->getLucamAdaptor();
    ASSERT_NE(a, nullptr);
    // gain range 0..8 with default 2: sensitivity 256 (the stored setting
    // read after it wins); 512 is gain 4
    EXPECT_EQ(a->getGainMinimum(), 0.0f);
    EXPECT_EQ(a->getGainMaximum(), 8.0f);
    EXPECT_EQ(TLucamAdaptor::sensitivityFromGain(2.0, 0.0, 8.0), 256);
    EXPECT_EQ(camera->getVars().sensitivity.getMaximum(), 1024);
    camera->getVars().sensitivity.set(512);
    EXPECT_EQ(sim->propertyValue(0, lucam::PROPERTY_GAIN), 4.0f);
    EXPECT_EQ(TLucamAdaptor::sensitivityFromGain(3.0, 1.0, 1.0), 0);
    EXPECT_EQ(TLucamAdaptor::sensitivityFromGain(-1.0, 0.0, 8.0), 0);
    EXPECT_EQ(TLucamAdaptor::sensitivityFromGain(9.0, 0.0, 8.0), 1024);
    // an SDK's range or gain that is no number, or a range without end
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double gain, minimum, maximum;
        int sensitivity;
    } edges[] = {
        {nan, 0.0, 8.0, 0},   {2.0, nan, 8.0, 0},     {2.0, 0.0, nan, 0},   {inf, 0.0, inf, 0},
        {2.0, -inf, 8.0, 0},  {-inf, -inf, inf, 0},   {1e308, 0.0, 8.0, 1024}, {-1e308, -1e308, 1e308, 0},
        {2.0, 8.0, 0.0, 1024}, {2.0, 0.0, 4.9e-324, 1024},
    };
    for (const auto& e : edges)
        EXPECT_EQ(TLucamAdaptor::sensitivityFromGain(e.gain, e.minimum, e.maximum), e.sensitivity)
            << e.gain << " in " << e.minimum << ".." << e.maximum;
    EXPECT_FLOAT_EQ(a->gainFromPercent(50), 4.0f);

    // the shutter step's exposure from the current resolution's row
    camera->getVars().shutter.set(3);
    EXPECT_FLOAT_EQ(sim->propertyValue(0, lucam::PROPERTY_EXPOSURE), 0.13f);
    EXPECT_EQ(camera->getVars().shutter.asText(0), "El. Shutter(3): 100 us");
    EXPECT_EQ(camera->getVars().shutter.asText(1), "100 us");
    EXPECT_EQ(camera->getVars().shutter.asText(2), "3");

    // a row of 10 steps: step 12 is not in it (logged, 20 ms); -1 takes the default
    ko::TXmlTree tree;
    tree.loadFromString("<TABLE><MODE><VALUE>1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE>"
                        "<VALUE>-1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE><VALUE>1</VALUE></MODE></TABLE>");
    camera->getShutterTable().load(*tree[0]);
    camera->getPreview().setResolution(0);
    camera->getVars().shutter.set(12);
    EXPECT_EQ(sim->propertyValue(0, lucam::PROPERTY_EXPOSURE), 20.0f);
    EXPECT_EQ(capture.count("TShutterValue", "unknown shutter index", ko::LOG_ERROR), 1);
    camera->getVars().shutter.set(5);
    EXPECT_FLOAT_EQ(sim->propertyValue(0, lucam::PROPERTY_EXPOSURE), 0.565f);
    EXPECT_EQ(capture.count("TShutterValue", "unknown shutter index"), 1);
    // a resolution beyond the table's rows
    camera->getPreview().setResolution(1);
    camera->getVars().shutter.set(6);
    EXPECT_EQ(capture.count("TShutterValue", "unknown video mode", ko::LOG_ERROR), 1);
    EXPECT_EQ(sim->propertyValue(0, lucam::PROPERTY_EXPOSURE), 1.0f);
}

TEST_F(LucamDevice, InSnapshotModeTheShutterIsMillisecondsAndTheSdkIsLeftAlone) {
    install({650});
    setMeasuringMode(1);
    openCamera();
    TLucamAdaptor* a = camera->getLucamAdaptor();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(camera->getVars().shutter.getMaximum(), 3600000);
    sim->clearCalls();
    camera->getVars().shutter.set(250);
    camera->getVars().sensitivity.set(100);
    EXPECT_EQ(sim->countCalls("setProperty"), 0);
    EXPECT_EQ(camera->getVars().shutter.asText(0), "El. Shutter(250.00) [ms]");
    EXPECT_EQ(a->getShutterText(2, 7), "250.00ms");
    EXPECT_EQ(a->getShutterText(1, 7), "El. Shutter(250.000000)");
    EXPECT_EQ(a->getShutter(), 250.0f);
}

TEST_F(LucamDevice, UnplugAndReturnRestartThePreviewAndResendShutterAndSensitivity) {
    install({650});
    openCamera();
    camera->getPreview().start();
    ASSERT_TRUE(sim->isStreaming(0));
    sim->clearCalls();
    sim->unplug(0);
    ASSERT_TRUE(pumpUntil([&] { return camera->getHandle() == 0; }, 5000));
    EXPECT_EQ(camera->getState(), 0);
    sim->plugIn(0);
    // the line is logged after the preview is back on
    ASSERT_TRUE(pumpUntil(
        [&] {
            return sim->isStreaming(0) && camera->getState() == 1 &&
                   capture.count("TLucam", "Reconect succesful") == 1;
        },
        10000));
    EXPECT_NE(camera->getHandle(), 0u);
    EXPECT_GE(sim->countCalls("setProperty"), 2);
    bool exposure = false, gain = false;
    for (const std::string& c : callsOf("setProperty(")) {
        exposure |= c.find(",20,") != std::string::npos;
        gain |= c.find(",40,") != std::string::npos;
    }
    EXPECT_TRUE(exposure && gain);
    camera->getPreview().stop();

    // an idle camera comes back idle
    sim->unplug(0);
    ASSERT_TRUE(pumpUntil([&] { return camera->getHandle() == 0; }, 5000));
    sim->plugIn(0);
    ASSERT_TRUE(pumpUntil([&] { return capture.count("TLucam", "Reconect succesful") == 2; }, 10000));
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_FALSE(sim->isStreaming(0));
}

TEST_F(LucamDevice, WithTheControllerTheNameComesFromTheModeAndTheShutterWordIsSent) {
    install({650});
    startUsb({"--device", "LuCam Sim"});
    openCamera();
    ASSERT_NE(camera->getController(), nullptr);
    EXPECT_NE(camera->getDeviceName(), "Lucam");
    EXPECT_TRUE(pumpUntil([&] { return usb->count("setCXD(0)") >= 1; }, 5000));
    setMeasuringMode(1);
    EXPECT_TRUE(pumpUntil([&] { return usb->count("setCXD(16384)") >= 1; }, 5000));
    // with the flash on, the low byte carries 1000 x the shutter, at most 255
    camera->getVars().shutter.set(100);
    camera->getVars().flash_on.set(true);
    camera->configureMeasuring();
    EXPECT_TRUE(usbLogged("setCXD(16639)", 1));
    EXPECT_EQ(camera->getShutterWord(), 0x4000 + 255);
}

}  // namespace

namespace {

class LucamAutodetect : public vxtest::TLucamEnv {};

TEST_F(LucamAutodetect, TheControllersCodeChoosesTheDescribedModeOnlyWhenItIsANumber) {
    install({650});
    startUsb({"--user", "2002"});
    openCamera();
    EXPECT_EQ(camera->getModeIndex(), 1);
    EXPECT_TRUE(camera->getVars().detected.getValue());
    EXPECT_EQ(camera->getDeviceName(), "Imager");
    camera->close();
    camera = nullptr;
    usb.reset();
    delete vxtest::lucamDevices();
    vxtest::lucamDevices() = nullptr;
    // a code that is no number looks for the mode 2000, which is not described
    startUsb({"--user", "x002"});
    openCamera();
    EXPECT_EQ(camera->getModeIndex(), verdilux::GetConfig()->options.mode.value);
    EXPECT_FALSE(camera->getVars().detected.getValue());
}

}  // namespace
