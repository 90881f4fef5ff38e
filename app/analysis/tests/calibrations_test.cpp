#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/analysis/calibrations.h"
#include "app/analysis/tests/analysis_fixture.h"
#include "experiment/frame_chain.h"
#include "processing/frame_transform.h"

using namespace verdilux;

namespace {

class CalibrationStatesTest : public vxanalysis::AnalysisTest {
protected:
    void TearDown() override {
        calibrated.reset();
        setFrameChainMaker(nullptr);  // the plain chain again for the other tests
        AnalysisTest::TearDown();
    }
    std::unique_ptr<TExpData> calibrated;
};

// The boxes are offered as the experiment's correction chain holds valid
// calibrations; the plain chain holds none.
TEST_F(CalibrationStatesTest, FollowTheValidCalibrationsOfTheChain) {
    TCalibrationStates plain = calibrationStates(*doc);
    EXPECT_FALSE(plain.objective || plain.chlorophyl);

    installFrameChain();
    calibrated = std::make_unique<TExpData>();
    TCalibrationStates none = calibrationStates(*calibrated);
    EXPECT_FALSE(none.objective || none.chlorophyl);

    ko::TFloatMatrix factors(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) *factors.at(x, y) = 1.0f;
    calibrated->Frames.chain().setChlorophylMatrix(factors);
    TCalibrationStates chlorophyl = calibrationStates(*calibrated);
    EXPECT_FALSE(chlorophyl.objective);
    EXPECT_TRUE(chlorophyl.chlorophyl);

    // a light frame with no value from 512 up gives no factors: not valid
    ko::TFrameData dark(4, 4, 12, 2);
    std::memset(dark.pixels(), 0, size_t(dark.byteCount()));
    calibrated->Frames.chain().addLightTransform(dark, 1);
    EXPECT_FALSE(calibrationStates(*calibrated).objective);
    ko::TFrameData light(4, 4, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(light.pixels());
    for (int32_t i = 0; i < 16; ++i) p[i] = uint16_t(1000 + 10 * i);
    calibrated->Frames.chain().addLightTransform(light, 1);
    EXPECT_TRUE(calibrationStates(*calibrated).objective);
}

}  // namespace
