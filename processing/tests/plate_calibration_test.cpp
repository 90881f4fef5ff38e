// The plate calibrations on the simulated camera: the exposure control's
// steps, the smoothing, the pixel count, and whole runs through the camera's
// lock and its averaged snapshot.
#include "processing/plate_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "imaging/histogram.h"

#include "calibration_env.h"

using namespace verdilux;

namespace {

// Repeats the given values in row order until the frame is full, so {1234} makes a constant frame
// and an empty list makes a black one. The frame holds 12-bit values in two bytes per pixel.
ko::TFrameData frameOf(int32_t w, int32_t h, const std::vector<uint16_t>& pixels) {
    ko::TFrameData f(w, h, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    for (int64_t i = 0; i < f.pixelCount(); ++i) p[i] = pixels.empty() ? 0 : pixels[size_t(i) % pixels.size()];
    return f;
}

// Copies the pixels out as 16-bit values, so it fits only frames with two bytes per pixel.
std::vector<uint16_t> pixelsOf(const ko::TFrameData& f) {
    const auto* p = reinterpret_cast<const uint16_t*>(f.pixels());
    return std::vector<uint16_t>(p, p + f.pixelCount());
}

class PlateCalibration : public vxtest::CalibrationEnv {
protected:
    // A live frame with its brightest pixel, as the preview publishes it.
    void publish(int32_t level, int32_t bits = 12) {
        ko::TFrameVar& var = cam->getVars().frame;
        {
            // The hold covers the resize only and ends with the block, so the handlers that
            // raiseChanged calls run without it. The pixels are not written; the level reaches the
            // exposure control through rangeHigh.
            types::locker hold(&var);
            var.frame.setSize(4, 2, bits, 2);
        }
        var.rangeHigh = level;
        var.raiseChanged();
    }
    TVerdiluxVar& vars() { return cam->getVars(); }
};

// ---- the exposure control ------------------------------------------------------

TEST_F(PlateCalibration, PrepareSetsTheStartExposureAndSwitchesThePlateLightOn) {
    TDeviceControl control(cam.get(), "event_bit0");
    // The constructor alone takes the camera's lock, before prepare is called.
    EXPECT_EQ(cam->getLockCount(), 1);
    ASSERT_EQ(vars().switches[0].getCaption(), "Plate");
    control.prepare();
    EXPECT_EQ(vars().shutter.getValue(), 2);
    EXPECT_EQ(vars().sensitivity.getValue(), 511);
    EXPECT_TRUE(vars().switches[0].getValue());
}

TEST_F(PlateCalibration, OnlyEveryFourthFrameMovesTheExposure) {
    // The exposure state is shared by all controls and outlives them, so each test that depends on
    // it sets it first; otherwise the count and goal of an earlier test would leak in.
    TDeviceControl::exposureState() = {};
    TDeviceControl control(cam.get(), "event_bit0");
    control.prepare();
    vars().sensitivity.set(400);
    for (int i = 0; i < 3; ++i) publish(0);
    EXPECT_EQ(vars().sensitivity.getValue(), 400);
    publish(0);  // goal 200 + 400, halved with the last goal 0
    EXPECT_EQ(vars().sensitivity.getValue(), 300);
    // The state keeps the averaged 300, not the raw goal of 600, so the next step is damped
    // against what was really set.
    EXPECT_EQ(TDeviceControl::exposureState().lastGoal, 300);
    EXPECT_EQ(TDeviceControl::exposureState().frames, 4);
}

// One step from a given state; 12-bit frames, so the target is 3072.
TEST_F(PlateCalibration, ExposureSteps) {
    // The goals follow from averaging with lastGoal: (500 + 100) / 2 = 300 at the target, (0 + 40)
    // / 2 = 20 at zero, and (300 + 100) / 2 = 200 for the dark picture, whose goal is 100 + 200.
    // For the shorter shutter a goal of 255 gives (255 + 45) / 2 = 150, for the longer one 767
    // gives (767 + 233) / 2 = 500.
    struct Case {
        const char* what;
        int32_t shutter, sensitivity, lastGoal, level;
        int32_t shutterAfter, sensitivityAfter;
    } cases[] = {
        {"level at 75 %: the goal is the sensitivity, averaged with the last", 5, 500, 100, 3072, 5, 300},
        {"saturated at sensitivity 0 and shutter 0: goal 0", 0, 0, 40, 4095, 0, 20},
        {"below range: one shutter step shorter, 25 % of the range", 5, 10, 45, 4095, 4, 150},
        {"above range: one shutter step longer, 75 % of the range", 3, 1000, 233, 0, 4, 500},
        {"above range at the longest shutter: still 75 %", 12, 1000, 233, 0, 12, 500},
        {"dark picture: up to 200 steps more", 6, 100, 100, 0, 6, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a 1 in front the very first published frame moves the exposure, where the default
        // state waits for the fourth.
        TDeviceControl::exposureState() = {1, c.lastGoal};
        TDeviceControl control(cam.get(), "event_bit0");
        control.prepare();
        // The case's values go in after prepare, which would overwrite them with shutter 2 and
        // sensitivity 511.
        vars().shutter.set(c.shutter);
        vars().sensitivity.set(c.sensitivity);
        publish(c.level);
        EXPECT_EQ(vars().shutter.getValue(), c.shutterAfter);
        EXPECT_EQ(vars().sensitivity.getValue(), c.sensitivityAfter);
    }
}

TEST_F(PlateCalibration, AFrameWithoutSignificantBitsIsLeftAlone) {
    TDeviceControl::exposureState() = {1, 0};
    TDeviceControl control(cam.get(), "event_bit0");
    control.prepare();
    // Zero bits give no full scale to derive a target from. The state lets the first frame act, so
    // an unchanged 511 is not just the wait for a fourth frame.
    publish(100, 0);
    EXPECT_EQ(vars().sensitivity.getValue(), 511);
}

TEST_F(PlateCalibration, ReleaseStopsTheExposureControlAndTheEndUnlocksAndSwitchesOff) {
    const size_t handlers = vars().frame.handlerCount();
    {
        TDeviceControl control(cam.get(), "event_bit0");
        control.prepare();
        EXPECT_EQ(vars().frame.handlerCount(), handlers + 1);
        control.releaseControl();
        EXPECT_EQ(vars().frame.handlerCount(), handlers);
        // Any frame would now move the sensitivity if the handler were still attached, so the
        // unchanged 511 shows that releaseControl really detached it.
        TDeviceControl::exposureState() = {1, 0};
        publish(0);
        EXPECT_EQ(vars().sensitivity.getValue(), 511);
    }
    // Checked after the block because the lock and the light are given back by the end of the
    // control's life.
    EXPECT_EQ(cam->getLockCount(), 0);
    EXPECT_FALSE(vars().switches[0].getValue());
}

TEST_F(PlateCalibration, AnOutputTheCameraDoesNotHaveSwitchesNothing) {
    {
        TDeviceControl control(cam.get(), "event_bit9");
        control.prepare();
        // An unknown output does not stop prepare: the exposure is still set, and the lock is
        // still returned at the end.
        EXPECT_EQ(vars().shutter.getValue(), 2);
    }
    EXPECT_EQ(cam->getLockCount(), 0);
}

// ---- smoothing and counting -----------------------------------------------------

TEST(CalibrationSmoothing, BorderRowsRepeatAndBorderColumnsMirror) {
    ko::TFrameData out;
    // a single 900 at (0, 0): the repeated top row counts it twice
    smoothCalibrationFrame(frameOf(4, 3, {900, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), out);
    // In the top row the 900 counts twice, 1800 / 9 = 200. In the second row it counts once, 900 /
    // 9 = 100, and the third row no longer reaches it.
    EXPECT_EQ(pixelsOf(out), (std::vector<uint16_t>{200, 200, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0}));
    // a constant stays constant, borders included
    smoothCalibrationFrame(frameOf(5, 4, {1234}), out);
    EXPECT_EQ(pixelsOf(out), std::vector<uint16_t>(20, 1234));
    // The same output frame is used for every call, so the smoothing has to give it the size and
    // bits of its input each time.
    EXPECT_EQ(out.width(), 5);
    EXPECT_EQ(out.bits(), 12);
    // wider than high: the last column takes the border formula of column
    // W - 1 (its mirror counts twice), the one before it the box
    std::vector<uint16_t> wide(6 * 2, 0);
    wide[5] = 900;
    smoothCalibrationFrame(frameOf(6, 2, wide), out);
    EXPECT_EQ(pixelsOf(out), (std::vector<uint16_t>{0, 0, 0, 0, 200, 200, 0, 0, 0, 0, 100, 100}));
    // rounding: 5/9 rounds up, 4/9 down
    smoothCalibrationFrame(frameOf(3, 1, {5, 0, 0}), out);
    // In a frame of one row each column counts three times, which is why a single 5 adds up to 15.
    EXPECT_EQ(pixelsOf(out)[1], 2);  // (5 + 5 + 5) / 9 = 1.67
    smoothCalibrationFrame(frameOf(3, 1, {1, 0, 0}), out);
    EXPECT_EQ(pixelsOf(out)[1], 0);  // 3 / 9
    smoothCalibrationFrame(frameOf(3, 1, {2, 0, 0}), out);
    EXPECT_EQ(pixelsOf(out)[1], 1);  // 6 / 9
    // full scale stays full scale
    ko::TFrameData full(3, 3, 16, 2);
    // Nine times 65535 is 589815, far beyond 16 bits, and the rounding must not carry the result
    // past 65535 to 0.
    std::fill_n(reinterpret_cast<uint16_t*>(full.pixels()), 9, uint16_t(65535));
    smoothCalibrationFrame(full, out);
    EXPECT_EQ(pixelsOf(out), std::vector<uint16_t>(9, 65535));
}

TEST(CalibrationSmoothing, FramesUnderThreePixelsWideAreRefused) {
    ko::TFrameData out;
    for (int32_t w : {0, 1, 2}) {
        ko::TFrameData narrow(w, 4, 12, 2);
        try {
            smoothCalibrationFrame(narrow, out);
            ADD_FAILURE() << w;
        } catch (const Exception& e) {
            EXPECT_NE(e.Message.find("at least 3"), std::string::npos) << e.Message;
        }
    }
    // This frame is wide enough, so it is the single byte per pixel that gets it refused.
    ko::TFrameData bytes(8, 4, 8, 1);
    EXPECT_THROW(smoothCalibrationFrame(bytes, out), Exception);
}

// Both ways of the smoothing (12-bit values in 16-bit sums, wider ones in
// floats) against the rounding as written, (S x 1/9 + 0.5) truncated in
// extended precision; and the pixel count against the general histogram.
TEST(CalibrationSmoothing, MatchesTheRoundedNinthsOnRandomFrames) {
    std::mt19937 rng(11);
    // Nine values of 4095 add up to 36855, which a 16-bit sum still holds; 4096 is the first value
    // beyond 12 bits.
    for (uint32_t top : {255u, 4095u, 4096u, 65535u}) {
        SCOPED_TRACE(top);
        const int32_t w = 37, h = 23;
        ko::TFrameData f(w, h, 16, 2);
        auto* p = reinterpret_cast<uint16_t*>(f.pixels());
        for (int64_t i = 0; i < f.pixelCount(); ++i) p[i] = uint16_t(rng() % (top + 1));
        // Random values might miss the maximum, so it is planted to make sure each round contains
        // its top value.
        p[5] = uint16_t(top);
        ko::TFrameData out;
        smoothCalibrationFrame(f, out);
        const auto* o = reinterpret_cast<const uint16_t*>(out.pixels());
        // Only the row is clamped, which repeats the border rows. The column must already be
        // inside the frame, so the border columns get their own formula below.
        auto at = [&](int32_t x, int32_t y) { return uint32_t(p[std::clamp(y, 0, h - 1) * w + x]); };
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                auto col = [&](int32_t c) { return at(c, y - 1) + at(c, y) + at(c, y + 1); };
                // Each branch adds up nine pixels, the border ones by counting the inner neighbour
                // column twice, so a constant frame keeps its value.
                const uint32_t s = x == 0       ? col(0) + 2 * col(1)
                                   : x == w - 1 ? col(w - 1) + 2 * col(w - 2)
                                                : col(x - 1) + col(x) + col(x + 1);
                // A ninth never ends in exactly one half, so no tie can make two correct roundings
                // differ.
                const auto expected = uint16_t(std::trunc(s * (1.0L / 9) + 0.5L));
                ASSERT_EQ(o[y * w + x], expected) << x << "," << y;
            }
    }
}

TEST(SizeCalibrationNumber, CountsAsTheGeneralHistogramDoes) {
    std::mt19937 rng(5);
    for (uint32_t top : {4095u, 16383u, 16384u, 65535u}) {
        SCOPED_TRACE(top);
        ko::TFrameData f(120, 90, 16, 2);
        auto* p = reinterpret_cast<uint16_t*>(f.pixels());
        for (int32_t y = 0; y < 90; ++y)
            for (int32_t x = 0; x < 120; ++x) {
                // A disc of radius 30 around the middle. For a top of 4095 it spans 3071 to 3582
                // and the background 204 to 715, so the noise never mixes the two groups.
                const bool plate = (x - 60) * (x - 60) + (y - 45) * (y - 45) < 900;
                const uint32_t base = plate ? top * 3 / 4 : top / 20;
                p[y * 120 + x] = uint16_t(std::min<uint32_t>(top, base + uint32_t(rng() % (top / 8 + 1))));
            }
        ko::THistogram h;
        h.compute(f, ko::THistogram::suggestBinCount(f.pixelCount()));
        // The job's own count must agree with the slower way: find the level in a general
        // histogram, then add up the bins from there.
        EXPECT_EQ(TSizeCalibrationNumber::countPixels(f),
                  THistogramAnalyzer::sumFrom(h, THistogramAnalyzer::findLevel(h)));
    }
    // one value only: all in the first bin
    ko::TFrameData flat(10, 10, 12, 2);
    std::fill_n(reinterpret_cast<uint16_t*>(flat.pixels()), 100, uint16_t(700));
    EXPECT_EQ(TSizeCalibrationNumber::countPixels(flat), 100);
}

TEST(SizeCalibrationNumber, CountsTheBrightFigureAndDividesByWholeMillimetres) {
    // the valley bin's one pixel counts with the plate
    EXPECT_EQ(TSizeCalibrationNumber::countPixels(vxtest::plateFigure()), 301);
    // two values only: no lower bin follows the dark peak, so the count
    // starts at the peak and takes every pixel
    ko::TFrameData two(64, 64, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(two.pixels());
    std::fill_n(p, 4096, uint16_t(100));
    // Overwrites the first 200 of the 4096 dark pixels; the count below is still 4096, not 200.
    std::fill_n(p, 200, uint16_t(3000));
    EXPECT_EQ(TSizeCalibrationNumber::countPixels(two), 4096);
    EXPECT_FLOAT_EQ(TSizeCalibrationNumber::compute(301, 2), 150.5f);
}

// ---- whole runs on the simulated camera -------------------------------------------

TEST_F(PlateCalibration, LightCalibrationSmoothsTheSnapshotWhileTheExposureControlRunsAtThePrompt) {
    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 512, 256, 1000);
    cam->getPreview().start();
    TDeviceControl::exposureState() = {4, 0};
    bool steered = false;
    prompts.onAsk = [&](const std::string&) {
        // the box is open: the live frames keep moving the sensitivity
        steered = vxtest::pumpUntil([&] { return vars().sensitivity.getValue() != 511; });
        return true;
    };
    {
        TLightCalibration light(cam.get(), "event_bit0", prompts);
        ASSERT_EQ(light.run(), 0);
        EXPECT_EQ(prompts.asked, std::vector<std::string>{"Insert calibration plate and wait 30 seconds"});
        EXPECT_TRUE(steered);
        // The light is still on after run has returned; only the end of the calibration object
        // switches it off.
        EXPECT_TRUE(vars().switches[0].getValue());
        EXPECT_EQ(light.getFrame().width(), 512);
        EXPECT_EQ(light.getFrame().height(), 256);
        // The snapshot is constant, so averaging and smoothing must both return exactly 1000,
        // borders included.
        EXPECT_EQ(pixelsOf(light.getFrame()), std::vector<uint16_t>(512 * 256, 1000));
    }
    EXPECT_EQ(cam->getLockCount(), 0);
    EXPECT_FALSE(vars().switches[0].getValue());
    cam->getPreview().stop();
}

TEST_F(PlateCalibration, CancelAtThePlatePromptTakesNoSnapshot) {
    prompts.onAsk = [](const std::string&) { return false; };
    const size_t handlers = vars().frame.handlerCount();
    {
        TLightCalibration light(cam.get(), "event_bit0", prompts);
        EXPECT_EQ(light.run(), -1);
        EXPECT_EQ(light.getFrame().pixelCount(), 0);
        // The calibration object still exists here, so the cancelled run itself has detached the
        // exposure control.
        EXPECT_EQ(vars().frame.handlerCount(), handlers);
    }
    EXPECT_EQ(cam->getLockCount(), 0);
    EXPECT_FALSE(vars().switches[0].getValue());
}

TEST_F(PlateCalibration, SizeCalibrationCountsThePlateAndTakesTheAreaInWholeMillimetres) {
    vxtest::writeFrameFile(dir / "testcam/0.dumm", vxtest::plateFigure());
    cam->getPreview().start();
    prompts.onArea = [](int32_t, double& area) {
        // The fraction is dropped before dividing: 301 / 2 = 150.5, where 2.9 would give about
        // 103.8.
        area = 2.9;
        return true;
    };
    TSizeCalibration size(cam.get(), prompts);
    ASSERT_EQ(size.run(), 0);
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"Insert Calibration Plate"});
    EXPECT_EQ(prompts.shownPixels, std::vector<int32_t>{301});
    EXPECT_FLOAT_EQ(size.getResult(), 150.5f);  // 2.9 mm2 counts as 2
    cam->getPreview().stop();
}

TEST_F(PlateCalibration, SizeCalibrationCancelledInItsDialogHasNoResult) {
    vxtest::writeFrameFile(dir / "testcam/0.dumm", vxtest::plateFigure());
    cam->getPreview().start();
    TSizeCalibration size(cam.get(), prompts);  // no area answer: Cancel
    EXPECT_EQ(size.run(), -1);
    EXPECT_EQ(size.getResult(), -1.0f);
    // The dialog was shown once with a pixel count, so the snapshot and the count come before the
    // cancel.
    EXPECT_EQ(prompts.shownPixels.size(), 1u);
    cam->getPreview().stop();
}

TEST_F(PlateCalibration, ASnapshotThatDoesNotComeEndsWithTheTimeOut) {
    setTimeout(300);  // the preview is not running: no frame comes
    {
        TLightCalibration light(cam.get(), "event_bit0", prompts);
        try {
            light.run();
            ADD_FAILURE() << "no time-out";
        } catch (const Exception& e) {
            // The text names the grab, so the run got past the prompt. The exception is caught
            // while the calibration object is alive, and the lock and light are checked after its
            // end.
            EXPECT_EQ(e.Message, "TDeviceControl::grabFrame -> Timeout detected");
        }
    }
    EXPECT_EQ(cam->getLockCount(), 0);
    EXPECT_FALSE(vars().switches[0].getValue());
}

}  // namespace
