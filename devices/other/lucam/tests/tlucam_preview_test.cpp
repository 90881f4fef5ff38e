// The LuCam camera's live picture on the simulated SDK: the Video preview
// handed to the main thread, the Snapshot preview, snapshot requests and the
// I2C bus on the camera's lines.
#include <gtest/gtest.h>

#include "tlucam_fixture.h"

using namespace verdilux;

namespace {

class LucamPreview : public vxtest::TLucamEnv {
protected:
    void SetUp() override {
        TLucamEnv::SetUp();
        install({650});
    }
    // Counts the frame variable's change events.
    struct FrameWatch {
        explicit FrameWatch(ko::TFrameVar& v) : var(v) { var.subscribe(ko::TVarChange(this, &FrameWatch::on)); }
        ~FrameWatch() { var.unsubscribe(ko::TVarChange(this, &FrameWatch::on)); }
        void on(uint8_t code, void*) {
            if (code != ko::VAR_CHANGED) return;
            types::locker hold(&var);
            ++frames;
            width = var.frame.width();
            first = var.frame.pixels()[0] | (var.frame.pixels()[1] << 8);
        }
        ko::TFrameVar& var;
        int frames = 0, width = 0, first = -1;
    };
};

TEST_F(LucamPreview, TheVideoPreviewShowsEverySecondFrameShiftedToTwelveBits) {
    openCamera();
    camera->getPreview().setResolution(3);
    FrameWatch watch(camera->getVars().frame);
    camera->getPreview().start();
    EXPECT_EQ(camera->getState(), 1);
    camera->getPreview().start();  // a second start only logs
    EXPECT_EQ(capture.count("TLucam", "TLucam startPreview"), 2);
    EXPECT_EQ(callsOf("LucamStreamVideoControl(1,1)").size(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return watch.frames >= 4; }, 10000));
    EXPECT_EQ(watch.width, 348);
    EXPECT_LT(watch.first, 4096);
    camera->getPreview().stop();
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_FALSE(sim->isStreaming(0));
    EXPECT_EQ(sim->callbackCount(0), 0);
    // stopping a preview that does not run calls nothing in the SDK
    sim->clearCalls();
    camera->getPreview().stop();
    EXPECT_TRUE(sim->calls().empty());
}

TEST_F(LucamPreview, AFailedVideoStartLeavesTheCameraIdleWithTheReason) {
    openCamera();
    sim->failCall("LucamSetFormat", 1);
    camera->getPreview().start();
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_EQ(camera->getErrorText(), "LucamSetFormat -> failed");
    EXPECT_EQ(capture.count("TLucam", "TLucam startPreview .. failed", ko::LOG_ERROR), 1);
    camera->getPreview().start();
    EXPECT_EQ(camera->getState(), 1);
    camera->getPreview().stop();
}

TEST_F(LucamPreview, AShortPreviewBufferIsSkipped) {
    openCamera();
    camera->getPreview().setResolution(3);
    for (int n = 0; n < 40; ++n) sim->shortFrame(n);
    FrameWatch watch(camera->getVars().frame);
    camera->getPreview().start();
    for (int i = 0; i < 40; ++i) ko::pumpSyncRequests(10);
    EXPECT_EQ(watch.frames, 0);
    ASSERT_TRUE(pumpUntil([&] { return watch.frames >= 1; }, 10000));
    EXPECT_GE(watch.first, 40);
    camera->getPreview().stop();
}

TEST_F(LucamPreview, StoppingThePreviewDuringAMeasurementKeepsItsState) {
    startUsb();
    openCamera();
    camera->getPreview().setResolution(3);
    TProtocolData p = steps(200);
    vxtest::LucamDocument doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    ASSERT_EQ(camera->getState(), 2);
    camera->getPreview().stop();
    EXPECT_EQ(camera->getState(), 2);
    // a second start is refused while the first runs
    vxtest::LucamDocument second;
    EXPECT_EQ(camera->getMeasure().start(&p, &second), 5);
    camera->getMeasure().stop();
    camera->getMeasure().wait();
    EXPECT_EQ(doc.ends, std::vector<int>{1});
}

TEST_F(LucamPreview, ASnapshotRequestInVideoIsAnsweredWithTheNextFrame) {
    openCamera();
    camera->getPreview().setResolution(3);
    std::vector<int> widths;
    camera->getPreview().snapshot([&](ko::TBase* f) { widths.push_back(dynamic_cast<ko::TFrameData*>(f)->width()); });
    camera->getPreview().start();
    ASSERT_TRUE(pumpUntil([&] { return !widths.empty(); }, 10000));
    for (int i = 0; i < 20; ++i) ko::pumpSyncRequests(10);
    EXPECT_EQ(widths, std::vector<int>{348});
    camera->getPreview().stop();
}

TEST_F(LucamPreview, TheSnapshotPreviewTakesAPictureOnRequestAndShowsOnlyGoodOnes) {
    setMeasuringMode(1);
    openCamera();
    camera->getPreview().setResolution(4);
    camera->getVars().shutter.set(40);
    camera->getVars().sensitivity.set(64);  // gain 0.5 of 0..8
    FrameWatch watch(camera->getVars().frame);
    std::vector<int> answered;
    // asked before the preview runs: the picture comes once it does
    camera->getPreview().snapshot([&](ko::TBase* f) { answered.push_back(f ? 1 : 0); });
    for (int i = 0; i < 10; ++i) ko::pumpSyncRequests(10);
    EXPECT_TRUE(answered.empty());
    camera->getPreview().start();
    ASSERT_TRUE(pumpUntil([&] { return answered.size() == 1; }, 10000));
    EXPECT_EQ(watch.frames, 1);
    EXPECT_EQ(watch.width, 348);
    EXPECT_EQ(callsOf("takeSnapshot"), std::vector<std::string>{"takeSnapshot(1,40.0,0.500,1)"});
    // a picture the camera failed to take is not shown
    sim->failCall("takeSnapshot", 1);
    camera->getPreview().snapshot([&](ko::TBase* f) { answered.push_back(f ? 2 : 3); });
    ASSERT_TRUE(pumpUntil([&] { return capture.count("TLucam", "error 1", ko::LOG_ERROR) == 1; }, 10000));
    for (int i = 0; i < 10; ++i) ko::pumpSyncRequests(10);
    EXPECT_EQ(watch.frames, 1);
    camera->getPreview().stop();
    EXPECT_EQ(camera->getState(), 0);
    // the request still open is answered with nothing when the camera closes
    camera->close();
    EXPECT_EQ(answered, (std::vector<int>{1, 3}));
}

TEST_F(LucamPreview, I2cTransfersAreBitBangedOnTheCameraLinesAndANackFailsThem) {
    openCamera();
    sim->setI2cSlave(0, 70, {0x12, 0x34, 0x56});
    uint8_t buffer[3] = {};
    ASSERT_TRUE(camera->getI2C().read(70, 3, buffer));
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[2], 0x56);
    // the address byte 71, then the master acknowledges 0, 0 and 1 (the
    // lines set idle at construction look like a stop to the bus)
    EXPECT_EQ(sim->i2cLog(0), (std::vector<std::string>{"P", "S", "W:47:A", "R:12:0", "R:34:0", "R:56:1", "P"}));
    const uint8_t data[2] = {0xA5, 0x01};
    ASSERT_TRUE(camera->getI2C().write(71, 2, data));
    const std::vector<std::string> log = sim->i2cLog(0);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 7, log.end()),
              (std::vector<std::string>{"S", "W:46:A", "W:A5:A", "W:01:A", "P"}));
    // nobody answers at 80: both directions fail
    EXPECT_FALSE(camera->getI2C().read(80, 1, buffer));
    EXPECT_FALSE(camera->getI2C().write(80, 2, data));
    EXPECT_EQ(sim->i2cLog(0).back(), "P");
    // the lines idle high again
    EXPECT_EQ(sim->outputs(0) & 5, 5);
}

}  // namespace
