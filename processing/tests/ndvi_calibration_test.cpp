// The NDVI calibration's job against a plate whose picture follows the
// simulated camera's shutter, sensitivity and lights.
#include "processing/ndvi_calibration.h"

#include <gtest/gtest.h>

#include <memory>

#include "calibration_env.h"

using namespace verdilux;

namespace {

class NdviCalibration : public vxtest::CalibrationEnv {
protected:
    void SetUp() override {
        CalibrationEnv::SetUp();
        cam->getMode(-2, info);
        handlers = vars().frame.handlerCount();
        plate = std::make_unique<vxtest::Plate>(cam.get(), vxtest::Plate::ndviPlate);
    }
    void TearDown() override {
        plate.reset();
        CalibrationEnv::TearDown();
    }
    TVerdiluxVar& vars() { return cam->getVars(); }
    void expectReleased() {
        EXPECT_FALSE(vars().flash_on.getValue());    // "Red"
        EXPECT_FALSE(vars().actinic_on.getValue());  // "FarRed"
        EXPECT_EQ(cam->getLockCount(), 0);
        EXPECT_EQ(vars().frame.handlerCount(), handlers);
    }

    TDeviceInfo info;
    size_t handlers = 0;
    vxtest::ScriptedProgress progress;
    std::unique_ptr<vxtest::Plate> plate;
};

TEST_F(NdviCalibration, BothLightsReachThreeQuartersOfFullScaleAndEndSwitchedOff) {
    bool redOnAlone = false, farRedOnAlone = false, locked = false;
    progress.cancelWhen = [&](vxtest::ScriptedProgress&) {
        // the first light alone while the sensitivity is tuned, the second
        // alone at the end
        if (progress.sawText("Calibrating ... sensitivity") && vars().flash_on.getValue() &&
            !vars().actinic_on.getValue())
            redOnAlone = true;
        if (vars().actinic_on.getValue() && !vars().flash_on.getValue()) farRedOnAlone = true;
        if (cam->getLockCount() == 1) locked = true;
        return false;
    };
    ndvi::TNDVICalibration calibration(cam.get(), info, progress);
    calibration.run();
    EXPECT_EQ(progress.shown, 1);
    EXPECT_FLOAT_EQ(calibration.getFullScale(), 4095.0f);
    EXPECT_FLOAT_EQ(calibration.getTarget(), 3071.25f);
    EXPECT_NEAR(calibration.getMean(), 3071.25, 1.0);
    EXPECT_TRUE(redOnAlone);
    EXPECT_TRUE(farRedOnAlone);
    EXPECT_TRUE(locked);
    EXPECT_EQ(progress.texts.front(), "Calibrating ...");
    for (const char* text : {"Calibrating ... shutter", "Calibrating ... sensitivity", "Calibrating ... light"})
        EXPECT_TRUE(progress.sawText(text)) << text;
    for (int32_t p : progress.positions) EXPECT_LE(p, 100);
    // what was found stays in the camera's variables: far red tuned to the
    // same signal at the same shutter and sensitivity
    const double farRed = 3.0 * vars().super.getValue() * vars().sensitivity.getValue() *
                          (vars().shutter.getValue() + 1) / 3000.0;
    EXPECT_NEAR(std::trunc(farRed), 3071.25, 1.0);
    expectReleased();
}

// Descriptions whose lights the camera cannot drive fail before any step.
TEST_F(NdviCalibration, CalibrationDataTheCameraDoesNotMatchFailsAtOnce) {
    const struct {
        int mode;
        const char* text;
    } cases[] = {
        {1, "Mishmash in calibration data"},
        {2, "Mishmash in calibration data: invalid type"},
        {3, "Mishmash in calibration data: invalid name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDeviceInfo description;
        ASSERT_TRUE(cam->getMode(c.mode, description));
        vxtest::ScriptedProgress window;
        ndvi::TNDVICalibration calibration(cam.get(), description, window);
        try {
            calibration.run();
            ADD_FAILURE() << "no failure";
        } catch (const ndvi::CancelException&) {
            ADD_FAILURE() << "cancelled";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, c.text);
        }
        EXPECT_FALSE(window.sawText("Calibrating ... shutter"));
        expectReleased();
    }
}

// The sensitivity step on plates that ignore the lights: one exactly at
// the target ends at its first evaluation; one that moves 20 per step of
// sensitivity keeps flipping around the target and ends after 41 moves of
// exactly 1 (40 made, the 41st ends the step).
TEST_F(NdviCalibration, SensitivityStepEndsAtTheTargetOrAfterFortyOneMinimalMoves) {
    const struct {
        const char* what;
        uint16_t (*model)(TVerdiluxVar&);
        int passes;
    } cases[] = {
        {"at the target", [](TVerdiluxVar& v) { return uint16_t(v.sensitivity.getValue() == 153 ? 3071 : 4095); }, 0},
        {"flipping", [](TVerdiluxVar& v) { return uint16_t(std::min(4095, 20 * v.sensitivity.getValue())); }, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plate.reset();
        plate = std::make_unique<vxtest::Plate>(cam.get(), c.model);
        vxtest::ScriptedProgress window;
        int sensitivitySets = 0;
        window.cancelWhen = [&](vxtest::ScriptedProgress& p) {
            sensitivitySets = 0;
            bool inStep = false;
            for (const std::string& t : p.texts) {
                if (t == "Calibrating ... sensitivity") {
                    if (inStep) ++sensitivitySets;
                    inStep = true;
                } else if (t != "Calibrating ...") {
                    inStep = false;
                }
            }
            return false;
        };
        ndvi::TNDVICalibration calibration(cam.get(), info, window);
        try {
            calibration.run();
        } catch (const Exception&) {
            // the light steps cannot move a plate that ignores the lights
        }
        EXPECT_EQ(sensitivitySets, c.passes);
        EXPECT_EQ(vars().shutter.getValue(), 12);  // below the target at once
        expectReleased();
    }
}

TEST_F(NdviCalibration, CancelDuringTheSensitivityStepChangesNothingAfterwards) {
    progress.cancelWhen = [](vxtest::ScriptedProgress& p) { return p.sawText("Calibrating ... sensitivity"); };
    ndvi::TNDVICalibration calibration(cam.get(), info, progress);
    EXPECT_THROW(calibration.run(), ndvi::CancelException);
    const int32_t sensitivity = vars().sensitivity.getValue(), shutter = vars().shutter.getValue();
    const int64_t seen = plate->published();
    EXPECT_TRUE(vxtest::pumpUntil([&] { return plate->published() > seen + 20; }));
    EXPECT_EQ(vars().sensitivity.getValue(), sensitivity);
    EXPECT_EQ(vars().shutter.getValue(), shutter);
    expectReleased();
}

TEST_F(NdviCalibration, CancelWhileTheCameraIsSilentEndsTheJob) {
    setTimeout(600000);  // far beyond the test's own time limit
    plate->pause(true);
    auto shownAt = std::chrono::steady_clock::now();
    progress.cancelWhen = [&](vxtest::ScriptedProgress&) {
        return std::chrono::steady_clock::now() - shownAt > std::chrono::milliseconds(300);
    };
    ndvi::TNDVICalibration calibration(cam.get(), info, progress);
    EXPECT_THROW(calibration.run(), ndvi::CancelException);
    expectReleased();
}

TEST_F(NdviCalibration, ACameraThatStopsDeliveringEndsWithTheTimeOut) {
    setTimeout(500);
    progress.cancelWhen = [this](vxtest::ScriptedProgress& p) {
        if (p.sawText("Calibrating ... sensitivity")) plate->pause(true);
        return false;
    };
    ndvi::TNDVICalibration calibration(cam.get(), info, progress);
    try {
        calibration.run();
        ADD_FAILURE() << "no failure";
    } catch (const ndvi::CancelException&) {
        ADD_FAILURE() << "cancelled";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "NDVI Calibrating failed\nTimeout detected");
    }
    expectReleased();
}

}  // namespace
