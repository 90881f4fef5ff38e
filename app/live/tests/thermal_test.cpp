// The thermal view and the thermal capture series, on the in-process
// thermal camera and the program's experiment.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/live/live_controls.h"
#include "app/live/thermal_page.h"
#include "app/live/thermal_series.h"
#include "app/live/thermal_view.h"
#include "app/startup.h"
#include "app/tests/program_objects.h"
#include "base/main_timer.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "devices/device_info.h"
#include "config/registry.h"
#include "devices/other/quanto.h"
#include "devices/other/quanto_sim.h"
#include "devices/own/testcam.h"
#include "experiment/bitmap24.h"
#include "experiment/experiment.h"

using namespace verdilux;

namespace {

// Paint target that keeps its pixels in a bitmap. setSize reallocates only when the size changes,
// and row() hands out the address of the first pixel of a line, so whatever the view paints can be
// read back through bitmap.at(x, y).
struct ThermalSurface : TRgbSurface {
    TBitmap24 bitmap;
    void setSize(int32_t w, int32_t h) override {
        if (w != bitmap.width || h != bitmap.height) bitmap.setSize(w, h);
    }
    uint8_t* row(int32_t y) override { return reinterpret_cast<uint8_t*>(&bitmap.at(0, y)); }
};

// Builds a frame of two bytes per pixel, low byte first: 4201 is stored as 0x69, 0x10. The bits
// argument only declares the depth and does not mask the values, so a caller has to keep them
// within range itself, or pass 16 bits as the test with 65535 does.
ko::TFrameData irFrame(int32_t w, int32_t h, const std::function<uint16_t(int32_t, int32_t)>& value,
                            int32_t bits = 14) {
    ko::TFrameData f(w, h, bits, 2);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = f.getRow(y);
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = value(x, y);
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
        }
    }
    return f;
}

ko::TFrameData irFlat(int32_t w, int32_t h, uint16_t v) {
    return irFrame(w, h, [v](int32_t, int32_t) { return v; });
}

uint16_t irPx(const ko::TFrameData& f, int32_t x, int32_t y) { return uint16_t(f.pixelValue(x, y)); }

// Walks the frame by linear pixel index and stops at the first pixel that is not zero. A frame
// without pixels counts as all zero.
bool irAllZero(const ko::TFrameData& f) {
    for (int64_t k = 0; k < f.pixelCount(); ++k)
        if (f.pixelValue(k) != 0.0f) return false;
    return true;
}

// Gain 0.01 and offset -20: a raw 2000 is 0 degrees. With the view's default emissivity of 0.92 a
// temperature t is then shown as t + (t - 20) * 0.08, which is where the expected numbers below
// come from.
const TIrCalibration kIrCalibrated{true, 0.01f, -20.0f, 0.0f};
const TIrCalibration kIrNone{};

// Holds one set of program objects for a whole suite instead of one per test. What a test changes
// in the experiment, the registry or the calibration folder is therefore still there for the next
// test unless it is put back. Fixtures derived from this class use the same static pointer, set up
// and deleted around each suite.
class ThermalEnv : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vxtest::TProgramObjects([](const std::string& home) { TTestcam::setFrameFolder(home + "/testcam"); });
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        TTestcam::setFrameFolder("");
    }
    static vxtest::TProgramObjects* dir;
};
vxtest::TProgramObjects* ThermalEnv::dir = nullptr;

// ---- view -------------------------------------------------------------------------

TEST(ThermalView, RangeOfTheFrameInPixelsOrTemperatures) {
    // 128 * 128 = 16384 pixels, so each 14-bit value occurs exactly once and the frame's own
    // minimum and maximum are 0 and 16383. That makes the expected range equal with and without
    // subtraction.
    const auto ramp = irFrame(128, 128, [](int32_t x, int32_t y) { return uint16_t(y * 128 + x); });
    struct Case {
        const char* what;
        bool subtracting;
        TIrCalibration calibration;
        // The calibrated ends follow from the default emissivity: 0 gives -20, then -20 + (-20 -
        // 20) * 0.08 = -23.2; 16383 gives 143.83, then 143.83 + 123.83 * 0.08 = 153.7364.
        float lo, hi;
    } cases[] = {
        {"pixels", false, kIrNone, 0.0f, 16383.0f},
        {"calibrated with emissivity", false, kIrCalibrated, -23.2f, 153.7364f},
        {"subtracting: the full bit range", true, kIrNone, 0.0f, 16383.0f},
        {"subtracting, calibrated", true, kIrCalibrated, -23.2f, 153.7364f},
    };
    for (const Case& c : cases) {
        TThermalView v;
        ASSERT_TRUE(v.onThermalFrame(ramp, c.subtracting, c.calibration));
        EXPECT_NEAR(v.thermal.rangeMin, c.lo, 1e-3) << c.what;
        EXPECT_NEAR(v.thermal.rangeMax, c.hi, 1e-3) << c.what;
        // Whatever is done to the range and the display, raw() must keep the camera's values,
        // because the readout and the stored frames depend on them.
        EXPECT_EQ(irPx(v.raw(), 5, 3), 3 * 128 + 5) << c.what;
    }
}

TEST(ThermalView, StretchesContrastUnlessSubtracting) {
    TThermalView v;
    // Values 1000 to 1007 in reading order, a span of 7, so that the stretch to 0..16383 is large
    // and its truncation shows.
    const auto narrow = irFrame(4, 2, [](int32_t x, int32_t y) { return uint16_t(1000 + x + 4 * y); });
    v.onThermalFrame(narrow, false, kIrNone);
    EXPECT_EQ(irPx(v.thermal.display, 0, 0), 0);
    EXPECT_EQ(irPx(v.thermal.display, 3, 1), 16383);
    // trunc((1003 - 1000) * 16383 / 7)
    EXPECT_EQ(irPx(v.thermal.display, 3, 0), 7021);
    EXPECT_EQ(v.thermal.rangeMin, 1000.0f);
    EXPECT_EQ(v.thermal.rangeMax, 1007.0f);

    v.onThermalFrame(narrow, true, kIrNone);
    EXPECT_EQ(irPx(v.thermal.display, 3, 0), 1003) << "while subtracting the display is a plain copy";

    // Minimum and maximum are equal here, so there is no span to divide by; the display has to be
    // zeroed while the range still reports the value itself.
    v.onThermalFrame(irFlat(6, 5, 4321), false, kIrNone);
    EXPECT_TRUE(irAllZero(v.thermal.display)) << "a flat frame becomes all zeros";
    EXPECT_EQ(v.thermal.rangeMin, 4321.0f);
    EXPECT_EQ(v.thermal.rangeMax, 4321.0f);

    // A refused frame must leave the view as it was: raw() still has the width 6 of the flat frame
    // before it.
    ko::TFrameData bytes(4, 4, 8, 1);
    EXPECT_FALSE(v.onThermalFrame(bytes, false, kIrNone)) << "only 2-byte frames are taken";
    EXPECT_EQ(v.raw().width(), 6);
}

// The ring gives a mean only once eight frames of one size are stored; until then, and after a
// change of size, getAverage falls back to the newest frame, and it returns false only while the
// ring is empty. index() is the slot written next and wraps from 7 to 0.
TEST(ThermalView, RingKeepsEightFramesAndAveragesOnlyEightOfOneSize) {
    TCircleBuffer ring;
    ko::TFrameData out;
    EXPECT_FALSE(ring.getAverage(out)) << "nothing stored yet";
    for (int i = 0; i < 7; ++i) ring.add(irFlat(3, 2, uint16_t(10 * i)));
    ASSERT_TRUE(ring.getAverage(out));
    EXPECT_EQ(irPx(out, 0, 0), 60) << "seven frames: the last one";
    ring.add(irFlat(3, 2, 71));
    ASSERT_TRUE(ring.getAverage(out));
    // (0 + 10 + ... + 60 + 71) / 8 = 281 / 8, truncated
    EXPECT_EQ(irPx(out, 2, 1), 35);
    EXPECT_EQ(out.width(), 3);
    EXPECT_EQ(out.bits(), 14);
    EXPECT_EQ(ring.index(), 0);
    // Takes the place of the 0 stored first, so the sum becomes 210 + 71 + 800 = 1081 and the mean
    // 135 after truncation.
    ring.add(irFlat(3, 2, 800));
    EXPECT_EQ(ring.index(), 1) << "the ninth frame overwrites the first";
    ASSERT_TRUE(ring.getAverage(out));
    EXPECT_EQ(irPx(out, 0, 0), (10 + 20 + 30 + 40 + 50 + 60 + 71 + 800) / 8);
    ring.add(irFlat(5, 5, 9));
    ASSERT_TRUE(ring.getAverage(out));
    EXPECT_EQ(out.width(), 5) << "after a size change: the last frame";
    EXPECT_EQ(irPx(out, 4, 4), 9);

    // Each frame the view accepts also goes into its ring; nine frames leave the next slot at 9 -
    // 8 = 1.
    TThermalView v;
    for (int i = 0; i < 9; ++i) v.onThermalFrame(irFlat(2, 2, uint16_t(i)), false, kIrNone);
    EXPECT_EQ(v.frameRing.index(), 1);
}

TEST(ThermalView, ColourTableIsClampedAndBuiltWithSixteenThousandEntries) {
    TThermalView v;
    ThermalSurface s;
    v.onThermalFrame(irFrame(2, 1, [](int32_t x, int32_t) { return uint16_t(x ? 16383 : 0); }), true, kIrNone);
    v.paintThermal(s);
    EXPECT_EQ(s.bitmap.at(1, 0).red, 0) << "no table yet: black";

    // A table of four entries is far shorter than the 14-bit display values, which index it
    // directly. 16383 must therefore be held to entry 3 instead of reading past the end, and 0
    // picks entry 0.
    v.thermal.irColorTable.assign(4, ko::RGB_PIXEL());
    v.thermal.irColorTable[3].red = 200;
    v.thermal.irColorTable[0].blue = 7;
    v.paintThermal(s);
    EXPECT_EQ(s.bitmap.at(1, 0).red, 200) << "above the table: its last entry";
    EXPECT_EQ(s.bitmap.at(0, 0).blue, 7);
    ko::TFrameData wide = irFrame(1, 1, [](int32_t, int32_t) { return uint16_t(65535); }, 16);
    // Subtracting is set so that the display is a plain copy. Otherwise this single pixel would
    // count as a flat frame, become 0 and pick entry 0, and the clamping of 65535 would not be
    // tested.
    v.onThermalFrame(wide, true, kIrNone);
    v.paintThermal(s);
    EXPECT_EQ(s.bitmap.at(0, 0).red, 200);

    v.updateThermalColorTable(-1);
    EXPECT_EQ(v.thermal.irColorTable.size(), 4u) << "no palette selected: unchanged";
}

TEST(ThermalView, DifferenceSubtractsOnlyAReferenceOfTheSameSize) {
    TThermalView v;
    ThermalSurface s;
    v.thermal.irColorTable.resize(TThermalView::kTableSize);
    // The shift by 6 takes 0..16383 to 0..255, so green rises evenly over the 14-bit range.
    for (size_t i = 0; i < v.thermal.irColorTable.size(); ++i) v.thermal.irColorTable[i].green = uint8_t(i >> 6);
    const auto scene = irFrame(8, 4, [](int32_t x, int32_t y) { return uint16_t(3000 + 17 * x + y); });
    v.thermal.reference = irFrame(8, 4, [](int32_t x, int32_t y) { return uint16_t(2900 + 17 * x + y); });
    v.onThermalFrame(scene, true, kIrNone);
    // The shown range is static, shared by all views, and moves only a tenth of the way to the new
    // range at each paint. It has to start from a known value or the result would depend on the
    // tests that ran before.
    TThermalView::shownLo = TThermalView::shownHi = 0.0f;
    // Scene minus reference is 100 at every pixel, so the shown range becomes 0.9 * 0 + 0.1 * 100
    // = 10.
    TThermalRange r = v.paintThermalDifference(s, kIrNone);
    for (int16_t d : v.thermal.difference) ASSERT_EQ(d, 0) << "a flat difference becomes all zeros";
    EXPECT_NEAR(r.low, 10.0f, 1e-4) << "a tenth of the way to 100";
    EXPECT_NEAR(r.high, 10.0f, 1e-4);
    // Continues from the 10 left by the paint above, so the two calls cannot be swapped. The
    // difference of 100 counts as 100 * 0.01 = 1; the offset of -20 is not applied, since it
    // cancels out between two frames. Result: 9.1.
    r = v.paintThermalDifference(s, kIrCalibrated);
    EXPECT_NEAR(r.low, 0.9f * 10.0f + 0.1f * 1.0f, 1e-4) << "gain only";

    // a stepped difference spreads over the bit range
    v.thermal.reference = irFlat(8, 4, 3000);
    v.paintThermalDifference(s, kIrNone);
    EXPECT_EQ(v.thermal.difference.front(), 0);
    EXPECT_EQ(v.thermal.difference.back(), 16383);

    // a reference of another size (kept over a mode change) is not read
    v.thermal.reference = irFlat(3, 3, 1);
    // Remembered because painting the plain picture must not move the smoothed range of the
    // difference picture.
    const float lo = TThermalView::shownLo;
    r = v.paint(s, true, kIrNone);
    EXPECT_EQ(r.low, v.thermal.rangeMin) << "painted as the plain picture";
    EXPECT_EQ(TThermalView::shownLo, lo);
    EXPECT_EQ(s.bitmap.width, 8);
    v.thermal.reference.clear();
    EXPECT_NO_FATAL_FAILURE(v.paint(s, true, kIrNone));
}

TEST(ThermalView, ReadoutOfThePixelUnderTheMouse) {
    TThermalView v;
    // Leaves 1 - 0.9 = 0.1 as the factor of the correction against 20 degrees. The pixel read
    // below at (2, 1) holds 4000 + 200 + 1 = 4201.
    v.thermal.emissivity = 0.9;
    v.onThermalFrame(irFrame(4, 4, [](int32_t x, int32_t y) { return uint16_t(4000 + x * 100 + y); }), false,
                     kIrCalibrated);
    // t = 4201 * 0.01 - 20 = 22.01; v = t + (t - 20) * 0.1
    EXPECT_EQ(v.readout(2, 1, false, kIrCalibrated), "Value: 22.2");
    EXPECT_EQ(v.readout(2, 1, false, kIrNone), "Value: 4619.1") << "4201 + 4181 * 0.1";
    EXPECT_FALSE(v.readout(4, 0, false, kIrNone)) << "outside the frame: unchanged";
    EXPECT_FALSE(v.readout(0, -1, false, kIrNone));
    // For a difference only the gain counts, neither the offset nor the emissivity: -99 * 0.01 =
    // -0.99, shown as -1.0.
    v.thermal.reference = irFlat(4, 4, 4300);
    EXPECT_EQ(v.readout(2, 1, true, kIrCalibrated), "Value: -1.0") << "(4201 - 4300) * 0.01";
    v.thermal.reference = irFlat(2, 2, 4300);
    EXPECT_EQ(v.readout(2, 1, true, kIrCalibrated), "Value: 22.2") << "a reference of another size is not read";
}

TEST(ThermalView, SnapshotFrameAndRange) {
    TThermalView v;
    const auto f = irFrame(4, 2, [](int32_t x, int32_t) { return uint16_t(2000 + 10 * x); });
    // The frame is passed in and the view has not seen any before, so the range has to come from
    // this frame and not from the view's last one.
    TThermalShot s = v.snapshot(f, false, kIrCalibrated);
    EXPECT_EQ(s.resolution.width, 4);
    EXPECT_EQ(s.resolution.bitsPerPixel, 14);
    EXPECT_FALSE(s.automaticRange);
    // 2000 * 0.01 - 20 = 0; 0 + (0 - 20) * 0.08
    EXPECT_NEAR(s.range.low, -1.6f, 1e-4);
    // Subtracting 1990 from 2000..2030 leaves 10..40, and the shot then carries that range and is
    // marked automatic.
    v.thermal.reference = irFlat(4, 2, 1990);
    s = v.snapshot(f, true, kIrNone);
    EXPECT_TRUE(s.automaticRange);
    EXPECT_EQ(irPx(s.frame, 0, 0), 10);
    EXPECT_EQ(s.range.low, 10.0f);
    EXPECT_EQ(s.range.high, 40.0f);
    v.thermal.reference = irFlat(9, 9, 1990);
    s = v.snapshot(f, true, kIrNone);
    EXPECT_EQ(irPx(s.frame, 0, 0), 2000) << "a reference of another size is not subtracted";
}

TEST_F(ThermalEnv, ColourTableOfTheSelectedPalette) {
    TThermalView v;
    v.updateThermalColorTable(0);
    EXPECT_EQ(v.thermal.irColorTable.size(), size_t(TThermalView::kTableSize));
    // An index far beyond the palettes must still leave a table of full size, since painting
    // indexes it with 14-bit values.
    v.updateThermalColorTable(100000);
    EXPECT_EQ(v.thermal.irColorTable.size(), size_t(TThermalView::kTableSize));
}

TEST_F(ThermalEnv, RangeWithTheModesInfraredCalibration) {
    EXPECT_FALSE(currentIrCalibration().exists) << "the test mode has none at first";
    TDeviceInfo mode;
    ASSERT_TRUE(GetVerdilux()->getMode(-2, mode));
    // Writes a calibration for the mode to the shared calibration folder; currentIrCalibration
    // then finds it without being told.
    ASSERT_TRUE(mode.setIRCalibration(0.01f, -20.0f, 0.0f));
    const TIrCalibration c = currentIrCalibration();
    // The files are removed before the first check on the calibration, so that a failing ASSERT
    // cannot leave them behind for other tests. rfind with position 0 is a test for the prefix.
    // The last check of this test shows that the calibration is looked up anew at each call.
    for (const auto& e : std::filesystem::directory_iterator(folders().getCalibrationDir()))
        if (e.path().filename().string().rfind("IRcalibration", 0) == 0) std::filesystem::remove(e.path());
    ASSERT_TRUE(c.exists);
    TThermalView v;
    v.onThermalFrame(irFrame(128, 128, [](int32_t x, int32_t y) { return uint16_t(y * 128 + x); }), false, c);
    EXPECT_NEAR(v.thermal.rangeMin, -23.2f, 1e-4);
    EXPECT_NEAR(v.thermal.rangeMax, 153.7364f, 1e-3);
    EXPECT_FALSE(currentIrCalibration().exists);
}

// ---- series -------------------------------------------------------------------------

struct IrSeriesView : TThermalSeriesView {
    // The state the series pushed last; the tests read captions, texts and enabled flags here
    // instead of from a window.
    TThermalControls shown;
    std::vector<std::string> asked, errors;
    // Reply to the save question. Yes makes the series save first and go on only if that worked;
    // No drops the data.
    bool answer = true;
    void showControls(const TThermalControls& c) override { shown = c; }
    bool askYesNo(const std::string& text) override {
        asked.push_back(text);
        return answer;
    }
    void showError(const std::string& text) override { errors.push_back(text); }
};

// Stands in for the experiment's own dialogs: a file choice is always cancelled, so a save works
// only with a file name set beforehand, and error texts are collected for the test to look at.
struct IrNoDialogs : TExperimentDialogs {
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
};

class ThermalSeriesTest : public ThermalEnv {
protected:
    // The manual clock goes in before the series is created, so that its timers and its time
    // stamps run on the same clock. The camera function returns null, which stands for a program
    // without a thermal part, and the flat frame gives the series something to store.
    void SetUp() override {
        ko::setTimerClock(&clock);
        GetExperiment()->setDialogs(&dialogs);
        GetExperiment()->newExperiment();
        series = std::make_unique<TThermalSeries>(view, out, &clock);
        series->camera = [] { return static_cast<ko::TQuantoCam*>(nullptr); };
        view.onThermalFrame(irFlat(16, 8, 5000), false, kIrNone);
    }
    // The series goes first because it refers to the view, the output and the clock. The
    // experiment and the timers outlive this fixture, so the pointers to its dialogs and its clock
    // have to be taken back before the members are destroyed.
    void TearDown() override {
        series.reset();
        GetExperiment()->setDialogs(nullptr);
        GetExperiment()->newExperiment();
        ko::setTimerClock(nullptr);
    }
    // Moves the clock on and serves the timer ticks that come due.
    void advance(int64_t ms) {
        // The clock moves in one jump, then the due timers are served, and the sync requests are
        // drained until none is left, so the effects of a tick are complete when this returns.
        clock.advance(ms);
        EXPECT_TRUE(ko::settleTimers(10000));
        while (ko::pumpSyncRequests(0) > 0) {
        }
    }
    // Name and time in microseconds of each check point, in stored order, so a test can compare
    // the whole list at once.
    std::vector<std::pair<std::string, int64_t>> checks() {
        std::vector<std::pair<std::string, int64_t>> r;
        const TExpCheckpoints& c = GetExpData()->Checkpoints;
        for (int32_t i = 0; i < c.count(); ++i) r.emplace_back(c.getName(i), c.getTime(i).microseconds());
        return r;
    }

    ko::TManualClock clock;
    IrNoDialogs dialogs;
    TThermalView view;
    IrSeriesView out;
    std::unique_ptr<TThermalSeries> series;
};

TEST_F(ThermalSeriesTest, AutomatedSeriesTakesAFramePerPeriodUntilTheDuration) {
    series->controls.periodSeconds = 1;
    series->controls.durationSeconds = 3;
    // The same button starts and stops. The start stores a frame at time 0 at once, so 3 seconds
    // with a period of 1 second give four frames, not three.
    series->Button3Click();
    EXPECT_TRUE(series->automatedRunning());
    EXPECT_EQ(out.shown.startCaption, "Stop");
    EXPECT_FALSE(out.shown.addFrameEnabled);
    EXPECT_FALSE(out.shown.avgExpEnabled);
    EXPECT_EQ(out.shown.statusText, "Measuring: 0%  Remain: 3s");
    // Ten steps of 100 ms make one of the three seconds: 33 percent done, 2 s left.
    for (int i = 0; i < 10; ++i) advance(100);
    EXPECT_EQ(out.shown.statusText, "Measuring: 33%  Remain: 2s");
    // At most 20 more steps, which reach 3 seconds exactly; the series has to stop by itself on
    // that last tick.
    for (int i = 0; i < 20 && series->automatedRunning(); ++i) advance(100);
    EXPECT_FALSE(series->automatedRunning()) << "the duration ends the series";
    EXPECT_EQ(out.shown.startCaption, "Start");
    EXPECT_EQ(out.shown.statusText, "");
    EXPECT_TRUE(out.shown.addFrameEnabled);
    EXPECT_EQ(checks(), (std::vector<std::pair<std::string, int64_t>>{
                            {"time1", 0}, {"time2", 1000000}, {"time3", 2000000}, {"time4", 3000000}}));
    const TExpIrFrames& ir = GetExpData()->IrFrames;
    ASSERT_EQ(ir.count(), 4);
    EXPECT_EQ(ir.getTime(3).microseconds(), 3000000);
    EXPECT_EQ(ir.c, 0.6) << "the emissivity edit's value, not the view's";

    // the archive holds the frames and check points and reads back
    const std::string path = dir->path() + "/series.vxt";
    GetExperiment()->setFileName(path);
    ASSERT_TRUE(GetExperiment()->save());
    const std::string listing = vxtest::shellRun("tar -tvf '" + path + "'");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(listing.find("quanto/" + std::to_string(i) + ".dumm"), std::string::npos) << listing;
    // Empties the experiment first, so that the frames and check points found afterwards can only
    // come from the file.
    GetExperiment()->newExperiment();
    ASSERT_TRUE(GetExperiment()->openFile(path));
    EXPECT_EQ(GetExpData()->IrFrames.count(), 4);
    EXPECT_EQ(checks().size(), 4u);
    EXPECT_EQ(irPx(GetExpData()->IrFrames.frame(2), 3, 3), 5000);
}

TEST_F(ThermalSeriesTest, DurationZeroStopsAtTheFirstTickAndStopEndsBeforeIt) {
    series->controls.durationSeconds = 0;
    // The frame at time 0 is still stored before the series ends, hence one check point.
    series->Button3Click();
    EXPECT_FALSE(series->automatedRunning());
    EXPECT_EQ(checks().size(), 1u);
    EXPECT_EQ(out.shown.statusText, "");

    // Without this the next start would find unsaved data and put the save question first.
    GetExpData()->setModified(false);
    series->controls.durationSeconds = 10;
    series->controls.periodSeconds = 0;
    series->Button3Click();
    // The new series has dropped the old frame and stored one at its start; two ticks add two
    // more, which makes three.
    advance(10);
    advance(10);
    EXPECT_EQ(checks().size(), 3u) << "period 0: a frame on every tick";
    series->Button3Click();
    EXPECT_FALSE(series->automatedRunning());
    advance(100);
    EXPECT_EQ(checks().size(), 3u);
}

TEST_F(ThermalSeriesTest, ManualSeriesWithReference) {
    // Takes the current frame as reference and stores it as "reftime" at time 0. The later frames
    // are timed from here, and their numbering starts at time1 without counting the reference.
    series->Button10Click();
    EXPECT_TRUE(view.thermal.hasReference);
    EXPECT_FALSE(out.shown.addReferenceEnabled);
    EXPECT_TRUE(out.shown.subtractEnabled);
    advance(500);
    series->Button11Click();
    advance(700);
    series->Button11Click();
    EXPECT_EQ(checks(), (std::vector<std::pair<std::string, int64_t>>{
                            {"reftime", 0}, {"time1", 500000}, {"time2", 1200000}}));
    EXPECT_EQ(out.shown.timeText, "1.2 s");
    EXPECT_EQ(GetExpData()->IrFrames.getTemperature(0), 0.0) << "no thermal part: 0";

    // after "Get Referenece" "Add Reference" only starts the clock display
    out.answer = false;
    series->Button4Click();
    EXPECT_EQ(out.asked, std::vector<std::string>{TThermalSeries::kSaveQuestion});
    series->onReferenceTaken(irFlat(16, 8, 10));
    series->Button10Click();
    EXPECT_EQ(GetExpData()->IrFrames.count(), 0);
    EXPECT_TRUE(series->manualTimer().isEnabled());
}

TEST_F(ThermalSeriesTest, AFailedSaveKeepsTheSeries) {
    // a plain file stands where the archive's folder should be
    const std::string blocker = dir->path() + "/not-a-folder";
    { std::ofstream(blocker) << "x"; }
    // The name is set directly, so saving does not ask for one and fails only when it tries to
    // write below the plain file.
    GetExperiment()->setFileName(blocker + "/x.vxt");
    series->Button11Click();
    series->Button11Click();
    ASSERT_TRUE(GetExperiment()->isModified());
    // Yes leads to the save, which fails; the reset must then be given up as a whole, with the
    // frames and the frame counter unchanged and the error passed to the experiment's dialogs.
    out.answer = true;
    series->Button4Click();
    EXPECT_EQ(out.asked.size(), 1u);
    EXPECT_EQ(GetExpData()->IrFrames.count(), 2) << "the unsaved frames stay";
    EXPECT_EQ(view.thermal.frameNumber, 2);
    EXPECT_FALSE(dialogs.errors.empty());
    series->Button3Click();
    EXPECT_FALSE(series->automatedRunning()) << "nor does an automated series start over them";
    EXPECT_EQ(GetExpData()->IrFrames.count(), 2);

    out.answer = false;
    series->Button4Click();
    EXPECT_EQ(GetExpData()->IrFrames.count(), 0) << "No: the data go";
    EXPECT_EQ(out.shown.timeText, "0 s");
    // Forgets the earlier questions, so that a new one would be noticed.
    out.asked.clear();
    series->Button4Click();
    EXPECT_TRUE(out.asked.empty()) << "an empty experiment asks nothing";
}

TEST_F(ThermalSeriesTest, EnablingRules) {
    struct Case {
        bool reference, automated, added;
        // Subtracting needs a reference; subtracting in the stored frames also needs that no
        // automated series runs. Adding a reference is possible until one was added or a series
        // runs, and adding a frame whenever no series runs.
        bool subtract, expSubtract, addReference, addFrame;
    } cases[] = {
        {false, false, false, false, false, true, true},
        {true, false, false, true, true, true, true},
        {true, false, true, true, true, false, true},
        {true, true, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        view.thermal.hasReference = c.reference;
        view.thermal.automatedRunning = c.automated;
        view.thermal.referenceAdded = c.added;
        // Ticked again for each case, because a case without a reference clears the ticks and the
        // next one would inherit that.
        series->controls.subtractChecked = series->controls.expSubtractChecked = true;
        series->updateThermalControls();
        const TThermalControls& s = out.shown;
        EXPECT_EQ(s.subtractEnabled, c.subtract);
        EXPECT_EQ(s.subtractChecked, c.reference) << "unchecked without a reference";
        EXPECT_EQ(s.expSubtractEnabled, c.expSubtract);
        EXPECT_EQ(s.addReferenceEnabled, c.addReference);
        EXPECT_EQ(s.addFrameEnabled, c.addFrame);
        EXPECT_EQ(s.frameTimesEnabled, !c.automated);
        EXPECT_FALSE(s.getReferenceEnabled) << "no thermal part";
        EXPECT_FALSE(s.ffcEnabled) << "no thermal part";
    }
    // The last case left the flag set. Below, the key 'a' leaves the default emissivity of 0.92
    // alone, while the character with code 1 takes over the edit's 0.75.
    view.thermal.automatedRunning = false;
    series->controls.epsct = 0.75;
    series->EpsctKeyPress('a');
    EXPECT_EQ(view.thermal.emissivity, 0.92);
    series->EpsctKeyPress(1);
    EXPECT_EQ(view.thermal.emissivity, 0.75);
}

TEST_F(ThermalSeriesTest, AveragingStoresTheRingMean) {
    // Eight frames push the 5000 of SetUp out of the ring. The mean of 100..107 is 828 / 8 =
    // 103.5, stored as 103; a single frame would have given 107.
    for (int i = 0; i < 8; ++i) view.onThermalFrame(irFlat(16, 8, uint16_t(100 + i)), false, kIrNone);
    series->controls.avgExpChecked = true;
    series->Button11Click();
    ASSERT_EQ(GetExpData()->IrFrames.count(), 1);
    EXPECT_EQ(irPx(GetExpData()->IrFrames.frame(0), 0, 0), (800 + 28) / 8);
}

TEST_F(ThermalSeriesTest, ReferenceFfcAndTemperatureFromTheThermalCamera) {
    // Shared between the test and the simulated driver, so the test can set the picture and later
    // see which commands arrived. The maker has to be set before GetComm, which opens the camera
    // through it.
    auto state = std::make_shared<ko::TQuantoSim::TState>();
    state->framesPerSecond = 200;
    state->picture = [](int64_t, uint16_t* p, int32_t c, int32_t r) {
        for (int32_t k = 0; k < c * r; ++k) p[k] = 1234;
    };
    ko::TQuantoCam::setDriverMaker(ko::TQuantoSim::maker(state));
    ko::TQuantoCam cam;
    ASSERT_TRUE(cam.GetComm("QUANTO3")) << "the in-process thermal camera must open";
    series->camera = [&cam] { return &cam; };
    series->updateThermalControls();
    EXPECT_TRUE(out.shown.getReferenceEnabled);
    EXPECT_TRUE(out.shown.ffcEnabled);

    EXPECT_NEAR(series->readCameraTemperature(), 25.3, 1e-9);
    EXPECT_EQ(out.shown.cameraTemperature, "25.3");
    series->Button12Click();
    series->controls.autoFfcChecked = false;
    series->CheckBox1Click();
    {
        // The simulator's state has its own lock, which must be held while the counters are read.
        // Unticking the automatic mode is expected to arrive as mode 0.
        std::lock_guard<std::mutex> g(state->lock);
        EXPECT_EQ(state->ffcTriggers, 1);
        ASSERT_FALSE(state->ffcModes.empty());
        EXPECT_EQ(state->ffcModes.back(), 0);
    }

    cam.grabber().start();
    // Asks for a reference made of ten frames, so the camera has to be grabbing already. The
    // frames arrive through sync requests that this thread must pump, and the loop is bounded so
    // that a missing frame fails the test instead of hanging it.
    series->Button2Click();
    EXPECT_TRUE(series->busy());
    for (int i = 0; i < 400 && series->busy(); ++i) ko::pumpSyncRequests(10);
    cam.grabber().stop();
    EXPECT_FALSE(series->busy()) << "the ten-frame snapshot completes";
    EXPECT_TRUE(view.thermal.hasReference);
    EXPECT_EQ(irPx(view.thermal.reference, 0, 0), 1234);
    EXPECT_TRUE(out.shown.subtractEnabled);
    // The camera is closed before the maker is cleared. The maker is static and would otherwise
    // stay in force for later tests.
    cam.close();
    ko::TQuantoCam::setDriverMaker(nullptr);
}

// ---- the page -----------------------------------------------------------------------

struct IrPageView : TLivePageView {
    std::vector<std::string> items;
    // The page asked for by the live page. Nothing switches here by itself, so the test passes
    // this number back through notebookPageChanged.
    int sourcePage = -1;
    ThermalSurface surface;
    void showSources(const std::vector<std::string>& i, int, bool) override { items = i; }
    void setSourcePage(int p) override { sourcePage = p; }
    void setCameraPage(int) override {}
    void enableButtons(bool, bool, bool) override {}
    void setStatusPanel(int, const std::string&) override {}
    void setGauge(int) override {}
    void setOverflowText(const std::string&) override {}
    TRgbSurface& picture() override { return surface; }
    void setViewResolution(const ko::CAMERA_RESOLUTION&) override {}
    void redrawView() override {}
    void setPaletteRange(double, double) override {}
    void selectPalettes(int, int) override {}
    void showRgbFrame(const ko::TFrameData&) override {}
    void openSnapshot(const ko::TFrameData&, int, const ko::CAMERA_RESOLUTION&, double, double) override {}
    void saveWebCamPicture(const ko::TFrameData&) override {}
    void setBusyCursor(bool) override {}
    bool confirm(TBox, const std::string&) override { return true; }
    void inform(TBox, const std::string&) override {}
    void waitForBadPixels(int) override {}
};

struct IrView : TThermalPageView {
    ThermalSurface surface;
    ko::CAMERA_RESOLUTION resolution;
    int repaints = 0;
    int palette = 0;
    // Starts at -1 so that a range that was never passed on can be told from one starting at 0.
    double low = -1, high = -1;
    std::map<int, std::string> panels;
    int shots = 0;
    TThermalShot shot;
    TRgbSurface& irPicture() override { return surface; }
    void setIrResolution(const ko::CAMERA_RESOLUTION& r) override { resolution = r; }
    void repaintIr() override { ++repaints; }
    int irPaletteIndex() override { return palette; }
    void setIrPaletteRange(double l, double h) override {
        low = l;
        high = h;
    }
    void setIrStatusPanel(int panel, const std::string& text) override { panels[panel] = text; }
    void openThermalSnapshot(const TThermalShot& s, int) override {
        ++shots;
        shot = s;
    }
};

TEST_F(ThermalEnv, PageShowsTheThermalCameraFramesAndItsSnapshot) {
    ko::TQuantoCam* thermal = GetVerdilux()->getQuantoCam();
    ASSERT_NE(thermal, nullptr);
    // Has to be written before GetComm, which then opens the in-process camera.
    verdilux::TRegIniFile().WriteInteger("Quanto", "Simulated", 1);
    ASSERT_TRUE(thermal->GetComm("QUANTO3")) << "the in-process thermal camera must open";
    IrPageView pageView;
    IrView view;
    {
        // The page, the thermal page and the binder live in an inner block, so they are gone
        // before the camera they listen to is closed.
        TLivePage page(pageView);
        page.resetView();
        TThermalPage ir(page, view);
        ir.updateThermalColorTable();
        EXPECT_EQ(ir.view().thermal.irColorTable.size(), size_t(TThermalView::kTableSize));

        // the binder's row adds the listener once and removes it again
        TLiveControls controls(GetVerdilux());
        // Counted first because the camera may already have other listeners; only the change by
        // one matters.
        const size_t before = thermal->frameListenerCount();
        controls.addRow(ir.bindRow(), true);
        controls.bindVariables(true);
        controls.bindVariables(true);
        EXPECT_EQ(thermal->frameListenerCount(), before + 1);

        page.fillSources();
        ASSERT_EQ(pageView.items, (std::vector<std::string>{"OVU", "QUANTO"}));
        // Selecting the source alone is not enough: the page number it asks for has to come back
        // before grabbing is checked.
        page.sourceSelected(1);
        page.notebookPageChanged(pageView.sourcePage);
        ASSERT_TRUE(thermal->isGrabbing());
        for (int i = 0; i < 500 && ir.view().frameRing.stored() < 3; ++i) ko::pumpSyncRequests(10);
        ASSERT_GE(ir.view().frameRing.stored(), 3) << "frames reach the page";
        EXPECT_GT(view.repaints, 0);
        EXPECT_EQ(view.resolution.width, thermal->frameWidth());
        EXPECT_EQ(view.resolution.bitsPerPixel, 14);
        EXPECT_EQ(view.surface.bitmap.width, thermal->frameWidth());
        EXPECT_EQ(view.low, ir.view().thermal.rangeMin);
        EXPECT_EQ(view.panels[2].rfind("Value: ", 0), 0u) << view.panels[2];
        EXPECT_EQ(ir.series().controls.cameraTemperature, "25.3");


        // The page stays busy until ten frames are collected, which again needs the pumping below;
        // the window opens exactly once.
        page.snapshotClick();
        EXPECT_TRUE(page.busy());
        for (int i = 0; i < 500 && view.shots == 0; ++i) ko::pumpSyncRequests(10);
        EXPECT_EQ(view.shots, 1) << "the ten-frame snapshot opens the window";
        EXPECT_FALSE(page.busy());
        EXPECT_EQ(view.shot.frame.width(), thermal->frameWidth());

        // Unbinding while the page still exists takes its listener off the camera, so no later
        // frame can reach a destroyed object.
        controls.bindVariables(false);
        EXPECT_EQ(thermal->frameListenerCount(), before);
        page.setSource(-1);
    }
    thermal->close();
}

}  // namespace
