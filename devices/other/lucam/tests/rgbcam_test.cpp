// The colour snapshot camera "rgbcam" on the simulated SDK.
#include "devices/other/lucam/rgbcam.h"
#include "devices/other/lucam/tlucam.h"

#include <gtest/gtest.h>

#include "lucam_fixture.h"

namespace {

using vxtest::LucamEnv;

class RgbCam : public LucamEnv {};

// The output-line writes the simulator saw, as their values.
std::vector<std::string> outputs(const std::vector<std::string>& calls) {
    // Writes and snapshots go into one list, so their order to each other can be checked.
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        // Takes what lies between the first comma and the closing bracket: "writeOutputLines(1,0)"
        // has 21 characters with the comma at 18, so one character from 19 on, "0".
        if (c.rfind("writeOutputLines(", 0) == 0) out.push_back(c.substr(c.find(',') + 1, c.size() - c.find(',') - 2));
        if (c.rfind("takeSnapshot(", 0) == 0) out.push_back("snap");
    }
    return out;
}

TEST_F(RgbCam, TakesTheFirstColourCameraAndIsNoneWithoutOne) {
    // The first colour camera is second in the list, hence openCamera(2) below; the other 453 must
    // stay unopened.
    install({650, 453, 453});
    verdilux::SEARCH_DEVICE search;
    ASSERT_TRUE(rgbcam::TRgbCam::detect(search));
    ko::iptr<verdilux::TDevice> device = search.device;
    EXPECT_EQ(search.name, "rgbcam");
    auto* cam = dynamic_cast<rgbcam::TRgbCam*>(device.get());
    ASSERT_TRUE(cam && cam->isOpen());
    EXPECT_EQ(callsOf("openCamera"), std::vector<std::string>{"openCamera(2)"});
    // The device is let go while its simulator is still installed; the next install puts another
    // in its place.
    device = nullptr;

    install({650, 650});
    verdilux::SEARCH_DEVICE none;
    EXPECT_FALSE(rgbcam::TRgbCam::detect(none));
    EXPECT_EQ(none.device, nullptr);
    // Without a colour camera the constructor still yields an object, only a closed one, so
    // callers must ask isOpen.
    ko::iptr<rgbcam::TRgbCam> closed = new rgbcam::TRgbCam;
    EXPECT_FALSE(closed->isOpen());

    // the device manager's colour slot: with no colour camera there is none
    verdilux::setDetectFunction(verdilux::DETECT_RGBCAM, &rgbcam::TRgbCam::detect);
    {
        ko::iptr<verdilux::TDeviceManager> manager = new verdilux::TDeviceManager;
        EXPECT_EQ(manager->find("rgbcam"), nullptr);
        manager->closeAll();
    }
    install({453});
    {
        // A new manager for the new simulator, so that nothing the first one found, or failed to
        // find, carries over.
        ko::iptr<verdilux::TDeviceManager> manager = new verdilux::TDeviceManager;
        EXPECT_NE(manager->find("rgbcam"), nullptr);
        manager->closeAll();
    }
    // The detect function is set globally and would otherwise stay in force for later tests.
    verdilux::setDetectFunction(verdilux::DETECT_RGBCAM, nullptr);
}

TEST_F(RgbCam, GrabImageLightsLineZeroAroundTheSnapshotAlsoWhenItFails) {
    install({453});
    ko::iptr<rgbcam::TRgbCam> cam = new rgbcam::TRgbCam;
    ASSERT_TRUE(cam->isOpen());
    // Drops the calls made while opening, so only those of grabImage are compared.
    sim->clearCalls();
    // Deliberately the wrong size: grabImage has to reshape the frame to the sensor's 2592 x 1944.
    ko::TFrameData frame(640, 480, 24, 3);
    ASSERT_TRUE(cam->grabImage(frame, 30.0, true));
    EXPECT_EQ(outputs(sim->calls()), (std::vector<std::string>{"1", "snap", "0"}));
    EXPECT_EQ(frame.width(), 2592);
    EXPECT_EQ(frame.height(), 1944);
    EXPECT_EQ(frame.bytesPerPixel(), 3);
    EXPECT_EQ(callsOf("takeSnapshot"), std::vector<std::string>{"takeSnapshot(1,30.0,1.000,0)"});

    sim->clearCalls();
    sim->failCall("takeSnapshot", 1);
    // The light must go off on the failure path too, or it would stay on after a lost snapshot.
    EXPECT_FALSE(cam->grabImage(frame, 30.0, true));
    EXPECT_EQ(outputs(sim->calls()), (std::vector<std::string>{"1", "snap", "0"}));
    EXPECT_EQ(capture.count("TLucam", "takeSnapshot error: 1", ko::LOG_ERROR), 1);

    sim->clearCalls();
    // Without the light flag no output line is written at all, not even to switch it off.
    EXPECT_TRUE(cam->grabImage(frame, 30.0, false));
    EXPECT_EQ(outputs(sim->calls()), std::vector<std::string>{"snap"});
    // The snapshot alone is not enough: the grab also fails when the format needed for the
    // conversion cannot be read.
    sim->failCall("readStillFormat", 1);
    EXPECT_FALSE(cam->grabImage(frame, 30.0, false));
}

TEST_F(RgbCam, LiveFramesReachTheCallbackAndAFailedSnapshotIsRetriedOnceAfterAReset) {
    install({453});
    ko::iptr<rgbcam::TRgbCam> cam = new rgbcam::TRgbCam;
    std::atomic<int> frames{0}, second{0};
    cam->startLive([&](ko::TFrameData& f) {
        if (f.width() == 2592 && f.bytesPerPixel() == 3) ++frames;
    });
    cam->startLive([&](ko::TFrameData&) { ++second; });  // a running live view stays as it is
    ASSERT_TRUE(pumpUntil([&] { return frames >= 2; }, 20000));
    sim->failCall("takeSnapshot", 1);
    // Two more frames are awaited because one may already have been under way when the failure was
    // set; the second must come after the failed snapshot.
    const int before = frames;
    ASSERT_TRUE(pumpUntil([&] { return frames >= before + 2; }, 20000));
    EXPECT_EQ(sim->countCalls("resetCamera"), 2);  // one at open, one after the failure
    EXPECT_EQ(second, 0);
    cam->light = true;
    // The running job picks up the changed light flag without a restart.
    ASSERT_TRUE(pumpUntil([&] { return sim->outputs(0) == 1; }, 20000));
    cam->stopLive();
    EXPECT_FALSE(cam->isLive());
    EXPECT_EQ(sim->outputs(0), 0);
    EXPECT_EQ(capture.count("TRgbCam", "job terminated"), 1);

    // two failures in a row end the job, with the lines off
    cam->startLive([&](ko::TFrameData&) { ++frames; });
    // Now every snapshot fails, so the retry after the reset fails as well.
    sim->failCall("takeSnapshot", -1);
    // Two resets were counted before, so the third is the one between the failure and its retry.
    ASSERT_TRUE(pumpUntil([&] { return sim->countCalls("resetCamera") == 3; }, 20000));
    // One error is left from the single failure above; the failed snapshot and its failed retry
    // make three.
    ASSERT_TRUE(pumpUntil([&] { return capture.count("TLucam", "takeSnapshot error: 1") >= 3; }, 20000));
    cam->stopLive();
    sim->failCall("takeSnapshot", 0);
}

TEST_F(RgbCam, DestroyingALiveCameraEndsItsJobFirst) {
    install({453});
    std::atomic<int> frames{0};
    {
        ko::iptr<rgbcam::TRgbCam> cam = new rgbcam::TRgbCam;
        cam->startLive([&](ko::TFrameData&) { ++frames; });
        // Waits for a frame so that the job is surely running when the camera goes out of scope.
        ASSERT_TRUE(pumpUntil([&] { return frames >= 1; }, 20000));
    }
    const int seen = frames;
    // Several frames' chance for a job left behind to call back; the count must not move.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(frames, seen);
    EXPECT_EQ(sim->countCalls("closeCamera"), 1);
}

}  // namespace

namespace {

// The program's device manager with the LuCam detect functions installed:
// a model-650 camera takes the first camera slot, and without a model-453
// camera there is no colour camera.
TEST_F(RgbCam, TheProgramsManagerTakesTheLucamFirstAndHasNoColourCameraWithoutOne) {
    install({650});
    lucam::installDetectFunctions();
    verdilux::TVerdilux* camera = verdilux::GetVerdilux("verdilux");
    // Both camera kinds come back as the same base pointer, so the cast tells which driver took
    // the slot.
    EXPECT_NE(dynamic_cast<verdilux::TLucam*>(camera), nullptr);
    EXPECT_EQ(verdilux::GetRgbCam(), nullptr);
    // Closes the cameras while the simulator still exists; TearDown removes it afterwards. The
    // detect functions are then cleared for later tests.
    verdilux::GetDeviceManager()->closeAll();
    verdilux::setDetectFunction(verdilux::DETECT_LUCAM, nullptr);
    verdilux::setDetectFunction(verdilux::DETECT_RGBCAM, nullptr);
}

}  // namespace
