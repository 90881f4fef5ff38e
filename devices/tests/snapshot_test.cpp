/*
 * Checks that a snapshot averages ten camera frames into one picture and hands it to its receiver
 * no more than once. The first fixture publishes frames straight into a frame variable that a
 * TSnapshot watches, and the answer comes within the tenth publish. The second goes through a test
 * camera's preview, where a time-out, the measurement end or the camera's close can end the
 * collection early. In both, a frame is written under the variable's lock and announced with
 * raiseChanged after the lock is released. Answers to a time-out or a measurement end arrive only
 * while the test pumps the sync requests.
 */
#include "devices/snapshot.h"

#include <gtest/gtest.h>

#include "base/main_timer.h"
#include "device_env.h"

using namespace verdilux;

namespace {

class Snapshot : public vxtest::DeviceEnv {
protected:
    // Publishes a frame of one value, as a camera does.
    void publish(uint16_t value, int width = 4, int bytes = 2) {
        {
            types::locker hold(&variable);
            // The height is fixed at 2, so the default width of 4 gives 8 pixels and a width of 8
            // gives 16.
            variable.frame.setSize(width, 2, 12, bytes);
            auto* px = variable.frame.pixels();
            for (int64_t i = 0; i < variable.frame.pixelCount(); ++i)
                if (bytes == 2) reinterpret_cast<uint16_t*>(px)[i] = value;
                else px[i] = uint8_t(value);
        }
        variable.raiseChanged();
    }
    void take(int& calls, std::vector<uint16_t>& result) {
        // No pointer is kept: the snapshot stops watching the variable by itself once it has its
        // frames. The receiver holds references to calls and result, so both must live until then.
        new TSnapshot(&variable, [&](ko::TBase* f) {
            ++calls;
            auto* frame = ko::checkedCast<ko::TFrameData>(f);
            const auto* px = reinterpret_cast<const uint16_t*>(frame->pixels());
            result.assign(px, px + frame->pixelCount());
        });
    }
    ko::TFrameVar variable{"frame"};
};

TEST_F(Snapshot, TenFramesAreAveragedAndTheEleventhReachesNoSnapshot) {
    int calls = 0;
    std::vector<uint16_t> result;
    take(calls, result);
    // Were this notice counted as a frame, the answer would come one frame early, after the value
    // 9, with another average.
    variable.notify(ko::VAR_ENABLED, &variable);  // not a frame
    for (uint16_t v = 1; v <= 10; ++v) publish(v);
    EXPECT_EQ(calls, 1);
    // The mean of 5.5 is cut to 5, not rounded up.
    EXPECT_EQ(result, std::vector<uint16_t>(8, 5));  // 55 / 10
    EXPECT_EQ(variable.handlerCount(), 0u);
    publish(11);
    EXPECT_EQ(calls, 1);
}

TEST_F(Snapshot, FullScaleStaysFullScale) {
    int calls = 0;
    std::vector<uint16_t> result;
    take(calls, result);
    // Ten such values add up to 655350, far beyond 16 bits, so a sum kept in the pixel type would
    // wrap.
    for (int i = 0; i < 10; ++i) publish(65535);
    EXPECT_EQ(result, std::vector<uint16_t>(8, 65535));
}

TEST_F(Snapshot, AFrameOfAnotherShapeStartsTheCollectionAgain) {
    int calls = 0;
    std::vector<uint16_t> result;
    take(calls, result);
    for (int i = 0; i < 5; ++i) publish(100);
    // Counts as the first frame of the new collection; the five frames of 100 are thrown away.
    publish(7, 8);  // a resolution change: 8 x 2 from here on
    publish(9, 8, 1);  // 8-bit pixels are not collected
    // These make nine frames with the one at the size change. The 8-bit frame neither counted nor
    // started the collection again, or the next publish would not be the tenth.
    for (int i = 0; i < 8; ++i) publish(7, 8);
    EXPECT_EQ(calls, 0);
    publish(7, 8);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, std::vector<uint16_t>(16, 7));
}

// A camera's snapshot that does not get its ten frames still answers once:
// at the time-out and at the camera's close with null (no frame came), at
// the measurement end with the average of the frames that came. Afterwards
// it watches neither the frame nor the camera.
class CameraSnapshot : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        camera = new vxtest::TestCamera(dir / "none.xml", dir / "settings");
        // The number of listeners before any snapshot, which expectNothingWatched compares with
        // afterwards.
        listeners = camera->getCallbacks().size();
    }
    void TearDown() override {
        // Takes away the manual clock that a test may have set, before the camera is closed.
        ko::setTimerClock(nullptr);
        camera->close();
        camera = nullptr;
        DeviceEnv::TearDown();
    }
    void publish(uint16_t value) {
        ko::TFrameVar& frame = camera->getVars().frame;
        {
            types::locker hold(&frame);
            frame.frame.setSize(4, 2, 12, 2);
            for (int64_t i = 0; i < frame.frame.pixelCount(); ++i)
                reinterpret_cast<uint16_t*>(frame.frame.pixels())[i] = value;
        }
        frame.raiseChanged();
    }
    void take() {
        camera->getPreview().snapshot([this](ko::TBase* f) {
            ++calls;
            auto* frame = dynamic_cast<ko::TFrameData*>(f);
            // Null is recorded as -1, which no 16-bit pixel can give.
            first = frame ? reinterpret_cast<const uint16_t*>(frame->pixels())[0] : -1;
        });
    }
    bool pumpUntilAnswered() {
        for (int i = 0; i < 200 && calls == 0; ++i) ko::pumpSyncRequests(10);
        // Comparing with 1 also catches a second answer delivered in the same round.
        return calls == 1;
    }
    void expectNothingWatched() {
        EXPECT_EQ(camera->getVars().frame.handlerCount(), 0u);
        EXPECT_EQ(camera->getCallbacks().size(), listeners);
    }

    ko::iptr<vxtest::TestCamera> camera;
    size_t listeners = 0;
    int calls = 0;
    // -2 means that no answer has come yet, as against -1 for an answer of null.
    int first = -2;
};

TEST_F(CameraSnapshot, WithoutFramesTheTimeOutAnswersNull) {
    vxtest::LogCapture log;
    ko::TManualClock clock;
    ko::setTimerClock(&clock);
    take();
    publish(7);  // one frame gives no average
    EXPECT_EQ(camera->snapshotTimeout(), 10000 + 2 * 10 * 20);
    // The time-out is 10400, so at 10399 there must be no answer yet; the single step that follows
    // brings it.
    clock.advance(camera->snapshotTimeout() - 1);
    ASSERT_TRUE(ko::settleTimers(10000));
    EXPECT_EQ(calls, 0);
    clock.advance(1);
    ASSERT_TRUE(pumpUntilAnswered());
    EXPECT_EQ(first, -1);
    expectNothingWatched();
    EXPECT_EQ(log.count("TSnapshot", "snapshot ended by the time-out after 1 of 10 frames", ko::LOG_WARN), 1);
    // Neither a late frame nor a second full time-out may bring another answer.
    publish(8);
    clock.advance(camera->snapshotTimeout());
    ASSERT_TRUE(ko::settleTimers(10000));
    EXPECT_EQ(calls, 1);
}

TEST_F(CameraSnapshot, TheMeasurementEndAnswersWithTheFramesThatCame) {
    take();
    publish(4);
    publish(6);
    publish(8);
    TVerdilux::TSyncData end;
    camera->raiseMeasureEnd(&end);
    EXPECT_EQ(calls, 0);  // answered after the listeners' pass
    ASSERT_TRUE(pumpUntilAnswered());
    // The average is taken over the three frames that came, 18 / 3 = 6, not over ten.
    EXPECT_EQ(first, 6);
    expectNothingWatched();
}

TEST_F(CameraSnapshot, TheCameraClosingAnswersAndADroppedCameraTakesItsSnapshotsAlong) {
    take();
    publish(4);
    camera->close();
    // The answer is there without pumping, so it was given within close, and it is null although
    // one frame had come.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first, -1);
    expectNothingWatched();
    // a snapshot of a camera that goes without close is dropped unanswered
    take();
    camera = nullptr;
    EXPECT_EQ(calls, 1);
    // TearDown closes the camera, so there has to be one again.
    camera = new vxtest::TestCamera(dir / "none.xml", dir / "settings");
}

TEST_F(Snapshot, AThrowingReceiverIsLogged) {
    vxtest::LogCapture log;
    // The exception must stay inside the snapshot; if it escaped, it would come out of the tenth
    // publish and fail the test.
    new TSnapshot(&variable, [](ko::TBase*) { throw std::runtime_error("no"); });
    for (int i = 0; i < 10; ++i) publish(1);
    EXPECT_EQ(log.count("TSnapshot", "doFinish -> exception", ko::LOG_ERROR), 1);
}

}  // namespace
