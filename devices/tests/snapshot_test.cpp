#include "devices/snapshot.h"

#include <gtest/gtest.h>

#include "device_env.h"

using namespace verdilux;

namespace {

class Snapshot : public vxtest::DeviceEnv {
protected:
    // Publishes a frame of one value, as a camera does.
    void publish(uint16_t value, int width = 4, int bytes = 2) {
        {
            types::locker hold(&variable);
            variable.frame.setSize(width, 2, 12, bytes);
            auto* px = variable.frame.pixels();
            for (int64_t i = 0; i < variable.frame.pixelCount(); ++i)
                if (bytes == 2) reinterpret_cast<uint16_t*>(px)[i] = value;
                else px[i] = uint8_t(value);
        }
        variable.raiseChanged();
    }
    void take(int& calls, std::vector<uint16_t>& result) {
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
    variable.notify(ko::VAR_ENABLED, &variable);  // not a frame
    for (uint16_t v = 1; v <= 10; ++v) publish(v);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, std::vector<uint16_t>(8, 5));  // 55 / 10
    EXPECT_EQ(variable.handlerCount(), 0u);
    publish(11);
    EXPECT_EQ(calls, 1);
}

TEST_F(Snapshot, FullScaleStaysFullScale) {
    int calls = 0;
    std::vector<uint16_t> result;
    take(calls, result);
    for (int i = 0; i < 10; ++i) publish(65535);
    EXPECT_EQ(result, std::vector<uint16_t>(8, 65535));
}

TEST_F(Snapshot, AFrameOfAnotherShapeStartsTheCollectionAgain) {
    int calls = 0;
    std::vector<uint16_t> result;
    take(calls, result);
    for (int i = 0; i < 5; ++i) publish(100);
    publish(7, 8);  // a resolution change: 8 x 2 from here on
    publish(9, 8, 1);  // 8-bit pixels are not collected
    for (int i = 0; i < 8; ++i) publish(7, 8);
    EXPECT_EQ(calls, 0);
    publish(7, 8);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, std::vector<uint16_t>(16, 7));
}

TEST_F(Snapshot, AThrowingReceiverIsLogged) {
    vxtest::LogCapture log;
    new TSnapshot(&variable, [](ko::TBase*) { throw std::runtime_error("no"); });
    for (int i = 0; i < 10; ++i) publish(1);
    EXPECT_EQ(log.count("TSnapshot", "doFinish -> exception", ko::LOG_ERROR), 1);
}

}  // namespace
