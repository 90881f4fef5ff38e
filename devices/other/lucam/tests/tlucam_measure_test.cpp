// LuCam measurements on the simulated SDK with the controller simulator
// UsbSim running the lights: both measuring modes, the upload checks, stop,
// drop-outs, late, missing, short and failed frames.
#include <gtest/gtest.h>

#include <limits>

#include "experiment/exp_data.h"
#include "tlucam_fixture.h"

using namespace verdilux;

namespace {

class LucamMeasure : public vxtest::TLucamEnv {
protected:
    void SetUp() override {
        TLucamEnv::SetUp();
        install({650});
        startUsb();
    }
    void setInt(const char* name, int value) { ko::getIntVar(name)->set(value); }
    void setBool(const char* name, bool value) { ko::getBoolVar(name)->set(value); }
};

TEST_F(LucamMeasure, AVideoRunGivesAnEventPerStepAndAFramePerMeasuredStep) {
    openCamera();
    camera->getPreview().setResolution(3);  // 348 x 256 at 50 frames a second
    TProtocolData p = steps(30, 3);
    TVxString fm("Fm", 0.2);
    p.setStrings({&fm});
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0) << camera->getErrorText();
    EXPECT_EQ(doc.starts, 1);
    ASSERT_EQ(doc.events.size(), 30u);
    EXPECT_EQ(doc.events[4], (std::pair<int, int>(80, 4)));
    EXPECT_EQ(doc.frameTimes.size(), 10u);
    EXPECT_EQ(doc.frameTimes[1], 60);
    EXPECT_EQ(doc.width, 348);
    // with no frames dropped the 11th streamed frame (number 10) is step 0,
    // and the measured pixels come shifted down to their 12 bits
    ASSERT_FALSE(doc.firstPixels.empty());
    EXPECT_EQ(doc.firstPixels[0], 10);
    EXPECT_EQ(doc.firstPixels[1], 13);
    EXPECT_EQ(doc.checkpoints, std::vector<std::string>{"Fm"});
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_EQ(camera->getLockCount(), 0);
    EXPECT_FALSE(sim->isStreaming(0));
    EXPECT_EQ(sim->callbackCount(0), 0);
    EXPECT_TRUE(usbLogged("LDEM(60)", 1));
    EXPECT_TRUE(usbLogged("SBML(0,30,0)", 1));
    EXPECT_EQ(usb->count("SPM()"), 0);
    EXPECT_EQ(capture.count("TLucamAllocator", "TLucamAllocator::alloc .. error"), 0);
}

TEST_F(LucamMeasure, DroppedFramesDelayStepZeroAndTheTimeOffsetDelaysTheController) {
    setInt("cfg.lucam.drop-frames", 3);
    setInt("cfg.lucam.time-offset", 30);
    openCamera();
    camera->getPreview().setResolution(3);
    TProtocolData p = steps(5);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0) << camera->getErrorText();
    // the 14th streamed frame (number 13) is step 0
    EXPECT_EQ(doc.firstPixels, (std::vector<int>{13, 14, 15, 16, 17}));
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_EQ(capture.count("TLucam", "LUCAM -> TimeOffset:30"), 1);
}

TEST_F(LucamMeasure, ALateFrameIsADropOutThatStopsTheControllerWithFour) {
    setBool("cfg.lucam.detect-drop-frame", true);
    openCamera();
    camera->getPreview().setResolution(3);
    // ten periods late, and every frame after it: a loaded machine delays
    // callbacks too, but not by that much all at once
    sim->delayFrame(15, 200);
    TProtocolData p = steps(40);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(doc.ends, std::vector<int>{4});
    EXPECT_LT(doc.events.size(), 40u);
    EXPECT_TRUE(usbLogged("SPM()", 1));
    EXPECT_GE(capture.count("TDetectDrop", "drop frame detected", ko::LOG_ERROR), 1);
}

TEST_F(LucamMeasure, AShortFrameIsADropOut) {
    openCamera();
    camera->getPreview().setResolution(3);
    sim->shortFrame(12);
    TProtocolData p = steps(20);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(doc.ends, std::vector<int>{4});
    for (int pixel : doc.firstPixels) EXPECT_NE(pixel, 12);
}

TEST_F(LucamMeasure, AMissingFrameEndsTheRunAsAFailure) {
    openCamera();
    camera->getPreview().setResolution(3);
    sim->stopFramesFrom(13);  // steps 0 to 2, then nothing
    TProtocolData p = steps(10);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_EQ(doc.frameTimes.size(), 3u);
    EXPECT_EQ(doc.events.size(), 4u);  // the step whose frame never came is still announced
    EXPECT_EQ(capture.count("TLucam", "Grabber failure", ko::LOG_ERROR), 1);
    EXPECT_TRUE(usbLogged("SPM()", 1));
}

// A stop ends the run with 1 and stops the controller. The stopped run tells
// every check point of the protocol too: a Stop's end drops them with the
// frames, a run cut by a signal (the document keeps the cut run) keeps
// those its last kept frame reaches, not the later ones.
TEST_F(LucamMeasure, AStopEndsWithOneAndStopsTheController) {
    openCamera();
    camera->getPreview().setResolution(3);
    const struct {
        const char* what;
        bool cut;
        std::vector<std::string> kept;
    } cases[] = {{"stopped", false, {}}, {"cut", true, {"early"}}};
    int stops = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // a run far longer than the test waits, however slow the machine:
        // the stop comes while it runs. Every 100th step is measured: the
        // run takes a frame of its pool for each measured step, allocated
        // at the start (one for each of 20,000 steps held gigabytes).
        // "late" lies 100 s after the first frame.
        TProtocolData p = steps(20000, 100);
        TVxString early("early", 0.0), late("late", 100.0);
        p.setStrings({&early, &late});
        TExpData doc;
        int frames = 0, status = -5;
        std::vector<std::string> told;
        TCameraCallback watch;
        watch.onMeasureFrame = [&](int, int, ko::TFrameData*) { ++frames; };
        watch.onMeasureCheckpoint = [&](double, const std::string& name) { told.push_back(name); };
        watch.onMeasureEnd = [&](int s) { status = s; };
        camera->addCallback(&watch);
        ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
        const bool framed = pumpUntil([&] { return frames >= 1; }, 60000);
        if (c.cut) doc.keepCutRun();
        camera->getMeasure().stop();
        camera->getMeasure().wait();
        camera->removeCallback(&watch);
        vxtest::forgetMeasureDocument(camera);
        EXPECT_TRUE(framed);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(camera->getState(), 0);
        ++stops;
        EXPECT_TRUE(pumpUntil([&] { return usb->count("SPM()") >= stops; }, 30000));
        EXPECT_EQ(told, (std::vector<std::string>{"early", "late"}));
        std::vector<std::string> kept;
        for (int32_t i = 0; i < doc.Checkpoints.count(); ++i) kept.push_back(doc.Checkpoints.getName(i));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(doc.Frames.count() > 0, c.cut);
        ASSERT_TRUE(pumpUntil([&] { return camera->getLockCount() == 0; }, 5000));
    }
}

TEST_F(LucamMeasure, AVideoStartThatFailsInTheSdkReturns11AndItsJobEndsAtOnce) {
    openCamera();
    camera->getPreview().setResolution(3);
    sim->failCall("LucamStreamVideoControl", 1);
    TProtocolData p = steps(10);
    vxtest::LucamDocument doc;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 11);
    EXPECT_EQ(camera->getErrorText(), "LucamStreamVideoControl -> failed");
    // the end came with the failed start, not five seconds later
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_EQ(camera->getLockCount(), 0);
    // and the next run measures
    vxtest::LucamDocument again;
    ASSERT_EQ(run(p, again), 0) << camera->getErrorText();
    EXPECT_EQ(again.ends, std::vector<int>{0});
}

TEST_F(LucamMeasure, TheUploadIsCheckedBeforeAnythingStarts) {
    openCamera();
    vxtest::LucamDocument doc;
    TProtocolData empty = vxtest::stepsOf({});
    EXPECT_EQ(camera->getMeasure().start(&empty, &doc), 2);
    EXPECT_EQ(camera->getErrorText(), "Protocol contains no valid measure events - no frames to capture");
    // 2 x words + macro bytes: 479999 is uploaded, 480000 refused
    std::vector<uint32_t> codes(200000, 0);
    TProtocolData large = vxtest::stepsOf(codes, {}, std::vector<uint8_t>(80000, 1));
    EXPECT_EQ(camera->setProtocol(&large), 3);
    EXPECT_EQ(camera->getErrorText(), "Protocol is large");
    TProtocolData fits = vxtest::stepsOf(codes, {}, std::vector<uint8_t>(79999, 1));
    EXPECT_EQ(camera->setProtocol(&fits), 0);
    // the simulator logs a transfer once it has taken it
    EXPECT_TRUE(usbLogged("LDXM(79999)", 1));
    EXPECT_TRUE(usbLogged("LDEM(400000)", 1));
    EXPECT_TRUE(doc.ends.empty());
}

// A run goes by the step of the SDK's frame rate: a step no run can go by,
// or a protocol whose last step starts later than an event's 32-bit time,
// is refused with the reason before anything is uploaded.
TEST_F(LucamMeasure, AStepOrLengthNoRunCanGoByIsRefusedBeforeTheUpload) {
    openCamera();
    const struct {
        float rate;
        size_t steps;
        const char* reason;  // empty: the protocol goes out
    } cases[] = {
        {0.0004f, 1, "The camera's time step of 2500000 ms is not within 1 to 100000 ms: the measurement is not started"},
        {1e-7f, 1, "The camera's time step of 2147483647 ms is not within 1 to 100000 ms: the measurement is not started"},
        {1e6f, 1, "The camera's time step of 0 ms is not within 1 to 100000 ms: the measurement is not started"},
        {0.01f, 21476,
         "The protocol's 21476 steps of 100000 ms last longer than the 2147483647 ms an event's time can hold: the "
         "measurement is not started"},
        {0.01f, 21475, ""},  // the last step starts at 2147400000 ms
        {50.0f, 3, ""},
    };
    int uploads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.steps));
        sim->setFrameRates({1, 2, 3, c.rate});
        camera->updateResolutionList();
        camera->getPreview().setResolution(3);
        TProtocolData p = vxtest::stepsOf(std::vector<uint32_t>(c.steps, 0x10000));
        if (*c.reason) {
            EXPECT_EQ(camera->setProtocol(&p), 12);
            EXPECT_EQ(camera->getErrorText(), c.reason);
        } else {
            EXPECT_EQ(camera->setProtocol(&p), 0) << camera->getErrorText();
            ++uploads;
            EXPECT_TRUE(usbLogged("LDEM(" + std::to_string(2 * c.steps) + ")", 1));
        }
    }
    EXPECT_EQ(usb->count("LDEM("), uploads);
}

TEST_F(LucamMeasure, WithoutTheControllerOrOnUsb1NothingIsMeasured) {
    usb.reset();
    delete vxtest::lucamDevices();
    vxtest::lucamDevices() = nullptr;
    openCamera();
    TProtocolData p = steps(5);
    vxtest::LucamDocument doc;
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 8);
    EXPECT_EQ(camera->getErrorText(), "Camera not opened");
    camera->close();
    camera = nullptr;
    startUsb({"--fault", "usb1"});
    openCamera();
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 10);
    EXPECT_EQ(camera->getErrorText(), "Can not run measure in the USB 1.0 mode");
    EXPECT_TRUE(doc.ends.empty());
}

TEST_F(LucamMeasure, ASnapshotRunTakesATriggeredFastFramePerMeasuredStep) {
    setMeasuringMode(1);
    openCamera();
    camera->getPreview().setResolution(4);  // 348 x 256, binning 4
    TProtocolData p = steps(12, 4);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0) << camera->getErrorText();
    EXPECT_EQ(doc.events.size(), 12u);
    EXPECT_EQ(doc.frameTimes, (std::vector<int>{0, 400, 800}));
    EXPECT_EQ(doc.firstPixels, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_TRUE(usbLogged("SBML(0,12,0)", 1));
    EXPECT_EQ(sim->countCalls("LucamTakeFastFrame"), 3);
    EXPECT_EQ(sim->countCalls("endFastFrames"), 1);
    ASSERT_EQ(callsOf("LucamEnableFastFrames").size(), 1u);
    EXPECT_EQ(callsOf("LucamEnableFastFrames")[0], "LucamEnableFastFrames(1,0.0,0.00,1,1392x1024)");
}

TEST_F(LucamMeasure, ALongSnapshotExposureWaitsInHalfSecondsWithProgress) {
    setMeasuringMode(1);
    openCamera();
    camera->getPreview().setResolution(4);
    TProtocolData p = steps(1);
    TVxVar shutter("ElectronicShutter", 1.7), sensitivity("Sensitivity", 50);
    p.setVariables({&shutter, &sensitivity});
    vxtest::LucamDocument doc;
    std::vector<int> remaining;
    TCameraCallback listener;
    listener.onMeasureProgress = [&](int, int left) { remaining.push_back(left); };
    camera->addCallback(&listener);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(p, doc), 0) << camera->getErrorText();
    camera->removeCallback(&listener);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(camera->getExposureMs(), 1700.0f);
    // the step's own, then one after each half second: 1200, 700 and 200 ms
    // left of the exposure on top of the protocol's 100 ms
    EXPECT_EQ(remaining, (std::vector<int>{100, 1300, 800, 300}));
    EXPECT_EQ(capture.count("TLucam", "jobInvoking - wait time: 1700"), 1);
    EXPECT_EQ(callsOf("LucamEnableFastFrames")[0], "LucamEnableFastFrames(1,1700.0,4.00,1,1392x1024)");
    EXPECT_EQ(doc.ends, std::vector<int>{0});
}

// A protocol's shutter and sensitivity are any doubles: in video mode one
// that gives no setting within the integers leaves the setting as it was
// (NaN counts as 0); in snapshot mode an exposure that is no number or below
// 0 leaves the exposure as it was.
TEST_F(LucamMeasure, ProtocolSettingsBeyondTheIntegersLeaveTheSettingsOrWaitNoLonger) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    openCamera();
    const struct {
        double value;
        int shutter, sensitivity;  // after, from 5 and 300
    } video[] = {
        {nan, 0, 0},      {inf, 5, 300},  {-inf, 5, 300}, {1e308, 5, 300}, {-1e308, 5, 300}, {2147483648.0, 5, 300},
        {-2147483649.0, 5, 300}, {7.9, 7, 80},
    };
    for (const auto& c : video) {
        SCOPED_TRACE(c.value);
        camera->getVars().shutter.set(5);
        camera->getVars().sensitivity.set(300);
        TProtocolData p = steps(1);
        TVxVar shutter("Shutter", c.value), sensitivity("Sensitivity", c.value);
        p.setVariables({&shutter, &sensitivity});
        ASSERT_EQ(camera->setProtocol(&p), 0) << camera->getErrorText();
        camera->applyProtocolConstants();
        EXPECT_EQ(camera->getVars().shutter.getValue(), c.shutter);
        EXPECT_EQ(camera->getVars().sensitivity.getValue(), c.sensitivity);
    }
    camera->close();
    setMeasuringMode(1);
    openCamera();
    camera->getPreview().setResolution(4);
    for (const double exposure : {0.0004, nan, inf, -inf, 1e308, -1e308, -2147483649.0, -0.001}) {
        SCOPED_TRACE(exposure);
        TProtocolData p = steps(1);
        TVxVar shutter("ElectronicShutter", exposure);
        p.setVariables({&shutter});
        vxtest::LucamDocument doc;
        ASSERT_EQ(run(p, doc), 0) << camera->getErrorText();
        EXPECT_EQ(doc.ends, std::vector<int>{0});
        EXPECT_EQ(camera->getExposureMs(), 0.4f);
    }
    // the SDK got that exposure for each run
    ASSERT_EQ(callsOf("LucamEnableFastFrames").size(), 8u);
    for (const std::string& call : callsOf("LucamEnableFastFrames"))
        EXPECT_NE(call.find(",0.4,0.00,1,1392x1024)"), std::string::npos) << call;
}

TEST_F(LucamMeasure, AFailedFastFrameEndsTheRunAsAFailureWithoutAFrame) {
    setMeasuringMode(1);
    openCamera();
    camera->getPreview().setResolution(4);
    sim->failCall("LucamTakeFastFrame", 1);
    TProtocolData p = steps(6, 2);
    vxtest::LucamDocument doc;
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_TRUE(doc.frameTimes.empty());
    EXPECT_TRUE(usbLogged("SPM()", 1));
}

}  // namespace
