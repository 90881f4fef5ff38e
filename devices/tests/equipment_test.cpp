/*
 * Tests the laser sorter against variables that stand in for the camera adaptor's: the sorter
 * writes X, Y and Laser1, and the recorded changes show the path the laser took. Settings are
 * written to the registry before a sorter is built, since it reads calibration, speed and zones
 * when it is constructed. Frames go to a background job that finds the cells, and sorting moves
 * the laser to a cell and drags it to a zone. These jobs need the main thread, so the tests pump
 * its calls while they wait.
 */
#include "devices/other/equipment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/raster_canvas.h"
#include "config/registry.h"
#include "config/typed_vars.h"
#include "device_env.h"

namespace {

// The laser's variables below "verdilux.unknown", as a camera adaptor
// publishes them, with every change they report in order ("L1", "X5", ...).
class LaserVars : public ko::TBase {
public:
    LaserVars() {
        // Builds the chain verdilux, unknown and the three variables while it is still detached;
        // attach then hangs the whole of it below the program's root at once.
        unknown.setParent(&verdilux);
        for (ko::TDynVar* v : {static_cast<ko::TDynVar*>(&x), static_cast<ko::TDynVar*>(&y),
                               static_cast<ko::TDynVar*>(&laser)}) {
            v->setParent(&unknown);
            v->subscribe(ko::TVarChange(this, &LaserVars::onChange));
        }
    }
    // The handlers have to be off before the members go: changes is declared last and so destroyed
    // first, and a report from a variable after that would write into a dead vector.
    ~LaserVars() override {
        for (ko::TDynVar* v : {static_cast<ko::TDynVar*>(&x), static_cast<ko::TDynVar*>(&y),
                               static_cast<ko::TDynVar*>(&laser)}) {
            v->unsubscribe(ko::TVarChange(this, &LaserVars::onChange));
            v->setParent(nullptr);
        }
        unknown.setParent(nullptr);
        verdilux.setParent(nullptr);
    }
    void attach(ko::TNamed* root) { verdilux.setParent(root); }
    void onChange(uint8_t code, void* data) {
        if (code != ko::VAR_CHANGED) return;
        // The data is the address of the variable as a TDynVar, so the members are cast to that
        // type before the comparison.
        if (data == static_cast<ko::TDynVar*>(&laser)) changes.push_back(laser.getValue() ? "L1" : "L0");
        if (data == static_cast<ko::TDynVar*>(&x)) changes.push_back("X" + std::to_string(x.getValue()));
        if (data == static_cast<ko::TDynVar*>(&y)) changes.push_back("Y" + std::to_string(y.getValue()));
    }

    ko::TDynVar verdilux{"verdilux"};
    ko::TDynVar unknown{"unknown"};
    ko::TIntVar x{"X", 0, 100000};
    ko::TIntVar y{"Y", 0, 100000};
    ko::TBoolVar laser{"Laser1"};
    std::vector<std::string> changes;
};

class LaserSortFake : public vxtest::ProgramEnv {
protected:
    void SetUp() override {
        ProgramEnv::SetUp();
        vars.attach(root());
    }
    void TearDown() override {
        // The variables are a member of the fixture and outlive TearDown, so they are taken out of
        // the tree by hand before the environment ends.
        vars.verdilux.setParent(nullptr);
        ProgramEnv::TearDown();
    }
    LaserVars vars;
};

TEST_F(LaserSortFake, CoordinatesFollowTheStoredCalibration) {
    {
        ko::TLaserSort blank;
        EXPECT_EQ(blank.ax(), 0.0f);
        EXPECT_EQ(blank.getSpeed(), 10);
        // A scale of 0 can't be divided by, so without a calibration both coordinates come out as
        // 0.
        EXPECT_EQ(blank.pixelToLaser(300, 200), (TPoint{0, 0}));  // no calibration yet
        EXPECT_FALSE(blank.isEnabled());
    }
    verdilux::TRegIniFile reg;
    // The settings hold the calibration in millionths: 1500000 is a scale of 1.5 and -10000000 an
    // offset of -10. A pixel is scale times laser position plus offset.
    reg.WriteInteger("LaserSort", "ax", 1500000);
    reg.WriteInteger("LaserSort", "bx", -10000000);
    reg.WriteInteger("LaserSort", "ay", 0);
    reg.WriteInteger("LaserSort", "by", 7000000);
    reg.WriteInteger("LaserSort", "speed", 4);
    // Only y is stored for this zone; the missing x reads as 0.
    reg.WriteInteger("ZoneB", "y", 33);
    ko::TLaserSort sorter;
    EXPECT_FLOAT_EQ(sorter.ax(), 1.5f);
    EXPECT_EQ(sorter.getSpeed(), 4);
    EXPECT_EQ(sorter.zoneB(), (TPoint{0, 33}));
    // Pixel 50 gives (50 + 10) / 1.5 = 40, and -20 gives -6.67, cut toward zero to -6. The y scale
    // is 0, so y stays 0 whatever the pixel.
    const struct {
        int32_t px, py, lx, ly;
    } cases[] = {{50, 9, 40, 0}, {-20, 100, -6, 0}, {-10, 0, 0, 0}, {11, 5, 14, 0}};
    for (const auto& c : cases) EXPECT_EQ(sorter.pixelToLaser(c.px, c.py), (TPoint{c.lx, c.ly})) << c.px;
    // The way back is 1.5 * 40 - 10 = 50 for x. For y the scale of 0 leaves the offset alone, 7.
    EXPECT_EQ(sorter.laserToPixel(40, 5), (TPoint{50, 7}));
    EXPECT_EQ(sorter.laserToPixel(-7, 0), (TPoint{-20, 7}));  // -20.5 toward zero
}

TEST_F(LaserSortFake, GuidedCalibrationSetsTheMapsAndZonesAndStoresThem) {
    ko::TLaserSort sorter;
    ko::TLaserSortCalib& dialog = sorter.calibrationDialog();
    sorter.calibrationClick(5, 5, false);  // before "Calibration XY": nothing
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.step(), 0);

    std::vector<std::string> pages;
    sorter.calibrationClick(0, 0, true);
    pages.push_back(ko::TLaserSortCalib::pageCaption(dialog.page()));
    // The laser's position at the time of a click is what the calibration pairs with the clicked
    // pixel, so it is set before the click.
    sorter.setLaser(1000, 2000, false);
    sorter.calibrationClick(100, 50, false);
    pages.push_back(ko::TLaserSortCalib::pageCaption(dialog.page()));
    sorter.calibrationClick(0, 0, true);  // restarts at the first step
    EXPECT_EQ(dialog.page(), 0);
    sorter.calibrationClick(100, 50, false);
    sorter.setLaser(3000, 4000, false);
    sorter.calibrationClick(600, 550, false);
    pages.push_back(ko::TLaserSortCalib::pageCaption(dialog.page()));
    // Two pairs fix each axis. For x, pixels 100 and 600 at laser 1000 and 3000 give 500 / 2000 =
    // 0.25 and the offset 100 - 0.25 * 1000 = -150. For y, 50 and 550 at 2000 and 4000 give 0.25
    // and 50 - 0.25 * 2000 = -450.
    EXPECT_FLOAT_EQ(sorter.ax(), 0.25f);
    EXPECT_FLOAT_EQ(sorter.bx(), -150.0f);
    EXPECT_FLOAT_EQ(sorter.ay(), 0.25f);
    EXPECT_FLOAT_EQ(sorter.by(), -450.0f);
    verdilux::TRegIniFile reg;
    EXPECT_EQ(reg.ReadInteger("LaserSort", "ax", 0), 250000);
    EXPECT_EQ(reg.ReadInteger("LaserSort", "bx", 0), -150000000);
    EXPECT_EQ(reg.ReadInteger("LaserSort", "ay", 0), 250000);
    EXPECT_EQ(reg.ReadInteger("LaserSort", "by", 0), -450000000);
    // The maps are stored as soon as they are computed, while the zones still wait for their own
    // clicks.
    EXPECT_FALSE(reg.ValueExists("ZoneA", "x"));

    sorter.calibrationClick(350, 300, false);
    pages.push_back(ko::TLaserSortCalib::pageCaption(dialog.page()));
    // The click goes through the new maps: (350 + 150) / 0.25 = 2000 and (300 + 450) / 0.25 =
    // 3000.
    EXPECT_EQ(sorter.zoneA(), (TPoint{2000, 3000}));
    sorter.calibrationClick(100, 50, false);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(sorter.zoneB(), (TPoint{1000, 2000}));
    EXPECT_EQ(reg.ReadInteger("ZoneA", "x", 0), 2000);
    EXPECT_EQ(reg.ReadInteger("ZoneA", "y", 0), 3000);
    EXPECT_EQ(reg.ReadInteger("ZoneB", "x", 0), 1000);
    EXPECT_EQ(reg.ReadInteger("ZoneB", "y", 0), 2000);
    EXPECT_EQ(pages, (std::vector<std::string>{"Step1", "Step3", "Destination A", "Destination B"}));
    sorter.calibrationClick(7, 7, false);  // hidden again: ignored
    EXPECT_EQ(sorter.zoneB(), (TPoint{1000, 2000}));
    // a new sorter starts from what was stored
    ko::TLaserSort next;
    EXPECT_EQ(next.pixelToLaser(350, 300), (TPoint{2000, 3000}));
}

TEST_F(LaserSortFake, ALaserThatDidNotMoveKeepsThatAxisCalibration) {
    verdilux::TRegIniFile().WriteInteger("LaserSort", "ax", 2000000);
    ko::TLaserSort sorter;
    vxtest::LogCapture log;
    sorter.calibrationClick(0, 0, true);
    sorter.setLaser(10, 10, false);
    sorter.calibrationClick(100, 100, false);
    // Only y moves between the two clicks, from 10 to 30 while the pixel goes from 100 to 140, so
    // its scale becomes 40 / 20 = 2. For x the laser distance is 0 and there is nothing to divide
    // by.
    sorter.setLaser(10, 30, false);
    sorter.calibrationClick(200, 140, false);
    EXPECT_FLOAT_EQ(sorter.ax(), 2.0f);
    EXPECT_FLOAT_EQ(sorter.ay(), 2.0f);
    const std::string said = "The laser did not move along x: its old calibration is kept";
    EXPECT_EQ(log.count("TLaserSort", "computeCalibration -> " + said), 1);
    EXPECT_EQ(sorter.calibrationDialog().message(), said);
    EXPECT_EQ(verdilux::TRegIniFile().ReadInteger("LaserSort", "ax", 0), 2000000) << "the kept calibration";
    // both axes
    sorter.calibrationClick(0, 0, true);
    // A new start clears the message of the run before.
    EXPECT_EQ(sorter.calibrationDialog().message(), "");
    // Both clicks are made with the laser at (10, 30), so neither axis has a distance to compute
    // from.
    sorter.calibrationClick(100, 100, false);
    sorter.calibrationClick(300, 300, false);
    EXPECT_EQ(sorter.calibrationDialog().message(),
              "The laser did not move along x and y: its old calibration is kept");
    EXPECT_FLOAT_EQ(sorter.ay(), 2.0f);
    EXPECT_TRUE(std::isfinite(sorter.bx()) && std::isfinite(sorter.by()));
}

TEST_F(LaserSortFake, MovesGoInStepsOfTheSpeedAndEndWithTheLaserOff) {
    ko::TLaserSort sorter;
    sorter.moveTo(15, 20);  // distance 25 at speed 10: three steps
    EXPECT_EQ(sorter.moveTarget(), (TPoint{15, 20}));
    sorter.waitMove();
    EXPECT_FALSE(sorter.isMoving());
    // Each step covers a third of the way: x goes 5, 10, 15 and y 6.67, 13.33, 20, rounded to 7,
    // 13, 20. The laser goes on before the first step and off after the last.
    EXPECT_EQ(vars.changes, (std::vector<std::string>{"L1", "X5", "Y7", "X10", "Y13", "X15", "Y20", "L0"}));
    vars.changes.clear();
    sorter.moveTo(17, 22);  // distance 2.8: no step, only the laser off there
    sorter.waitMove();
    // The laser is off already, so switching it off again reports no change and no "L0" follows.
    EXPECT_EQ(vars.changes, (std::vector<std::string>{"X17", "Y22"}));
    EXPECT_EQ(sorter.getLaserPosition(), (TPoint{17, 22}));
    vars.changes.clear();
    // a speed below 1 is refused: the speed stays
    vxtest::LogCapture log;
    for (int32_t speed : {0, -3}) sorter.setSpeed(speed);
    EXPECT_EQ(sorter.getSpeed(), 10);
    EXPECT_EQ(log.count("TLaserSort", "setSpeed -> 0 is refused: the speed stays 10"), 1);
    sorter.setSpeed(30);
    sorter.moveTo(17, 52);  // 30 at speed 30: one step
    sorter.waitMove();
    // x is 17 at both ends of the move, so it reports nothing.
    EXPECT_EQ(vars.changes, (std::vector<std::string>{"L1", "Y52", "L0"}));
}

TEST_F(LaserSortFake, WithoutItsVariablesTheLaserStaysAtZero) {
    // Taken out of the tree before the sorter is built, so there is nothing to drive. The calls
    // still have to return, waitMove included.
    vars.verdilux.setParent(nullptr);
    ko::TLaserSort sorter;
    sorter.setLaser(5, 6, true);
    sorter.moveTo(100, 100);
    sorter.waitMove();
    EXPECT_EQ(sorter.getLaserPosition(), (TPoint{0, 0}));
    EXPECT_FALSE(sorter.isLaserOn());
    EXPECT_TRUE(vars.changes.empty());
}

TEST_F(LaserSortFake, KeepsWhatThePageSetsAndTellsItsListenersWhenClosed) {
    ko::TLaserSort sorter;
    EXPECT_TRUE(sorter.open());
    EXPECT_TRUE(sorter.isEnabled());
    sorter.setSortRule(new ko::TSortRule(250, 1234));
    EXPECT_EQ(sorter.getSortRule().minSize, 250);
    EXPECT_EQ(sorter.getSortRule().minMean, 1234);
    sorter.levelDetect.setPercent(20.5);
    sorter.solidDetect.setMinSize(40);
    EXPECT_EQ(sorter.levelDetect.percent, 20.5);
    EXPECT_EQ(sorter.solidDetect.minSize, 40);
    sorter.startSorting();
    EXPECT_TRUE(sorter.isSorting());
    sorter.stopSorting();
    EXPECT_FALSE(sorter.isSorting());
    // a speed below 1 in the settings is refused too
    verdilux::TRegIniFile().WriteInteger("LaserSort", "speed", 0);
    // The refused 0 leaves the speed that a sorter without settings has.
    EXPECT_EQ(ko::TLaserSort().getSpeed(), 10);

    std::vector<std::string> told;
    int first = 0, second = 0, third = 0;
    // This listener takes itself off the list while the list is being called and then throws. The
    // second must still be told, unlike in the device list, where an exception ends the event.
    sorter.OnDispose.add(&first, [&](ko::TLaserSort* s) {
        told.push_back(s == &sorter ? "first" : "?");
        sorter.OnDispose.remove(&first);
        throw std::runtime_error("gone");
    });
    sorter.OnDispose.add(&second, [&](ko::TLaserSort*) { told.push_back("second"); });
    sorter.OnDispose.add(&third, [&](ko::TLaserSort*) { told.push_back("third"); });
    sorter.OnDispose.remove(&third);
    vxtest::LogCapture log;
    sorter.close();
    EXPECT_FALSE(sorter.isEnabled());
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
    // Only the first listener threw, so there is one error; the third was removed before the close
    // and isn't called.
    EXPECT_EQ(log.count("TLaserSort", "OnDispose() -> exception", ko::LOG_ERROR), 1);
}

// A stopped sorting job may still be in its body, reading the sorter's
// cells: the sorter waits for it before it goes (under the sanitizers a
// sorter that did not would show here).
TEST_F(LaserSortFake, ASortingJobStoppedRightBeforeTheSorterGoesIsWaitedFor) {
    // Whether a job is still in its body when the sorter goes is a matter of timing, so the
    // sequence is repeated to meet that moment.
    for (int i = 0; i < 100; ++i) {
        ko::TLaserSort sorter;
        sorter.open();
        sorter.startSorting();
        sorter.stopSorting();
        if (i % 2 == 0) {
            // started and stopped again: both stopped jobs are waited for
            sorter.startSorting();
            sorter.stopSorting();
        }
    }
}

TEST_F(LaserSortFake, OverlayMarksTheLaserTheZonesAndTheEntryLine) {
    verdilux::TRegIniFile reg;
    // With both scales at 1 and no offsets, laser positions and pixels are the same numbers, so
    // the marks can be looked for at the stored coordinates.
    reg.WriteInteger("LaserSort", "ax", 1000000);
    reg.WriteInteger("LaserSort", "ay", 1000000);
    reg.WriteInteger("ZoneA", "x", 30);
    reg.WriteInteger("ZoneA", "y", 30);
    reg.WriteInteger("ZoneB", "x", 150);
    reg.WriteInteger("ZoneB", "y", 30);
    ko::TLaserSort sorter;
    sorter.setLaser(60, 80, true);
    ko::TRasterCanvas canvas(200, 120);
    sorter.paintOverlay(canvas, 120);
    // Looks for one pixel of the colour in a rectangle, edges included. A few columns around the
    // expected edge will do, so the test doesn't hang on how the circle is rasterised.
    auto colourIn = [&](int x0, int y0, int x1, int y1, ko::TColor colour) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (canvas.pixel(x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(colourIn(49, 75, 52, 85, ko::clWhite));   // the laser's circle, left edge
    EXPECT_FALSE(colourIn(55, 75, 65, 85, ko::clWhite));  // hollow
    EXPECT_TRUE(colourIn(19, 25, 22, 35, 0x008000));      // zone A, green
    EXPECT_TRUE(colourIn(139, 25, 142, 35, ko::clRed));   // zone B, red
    // The entry line runs the full height at column 100, the column left of which cells aren't
    // sorted.
    for (int y = 0; y < 120; ++y) ASSERT_EQ(canvas.pixel(100, y), ko::clWhite) << y;
}

// The calibration and zones read from the settings may be any integers: a
// point they map beyond the integers is held at the limits, a move to a
// zone at the far end of them goes without overflow, and the overlay paints.
TEST_F(LaserSortFake, ACalibrationAtTheIntegersLimitsMapsWithinThem) {
    // The same numbers serve both axes. A scale of 1 millionth puts pixel 2147483647 at about
    // 2.1e15, held at INT32_MAX. With scale and offset both at INT32_MAX, pixel 1 gives (1 -
    // 2147.48) / 2147.48 = -0.9995, cut to 0. With both at INT32_MIN, pixel 0 gives 2147.48 /
    // -2147.48 = -1.
    const struct {
        int32_t ax, bx;
        int32_t px, lx;  // pixelToLaser(px) and laserToPixel(lx) held or not
        int32_t toLaser, toPixel;
    } cases[] = {
        {1, 0, INT32_MAX, 0, INT32_MAX, 0},                // 1e-6 pixels per step
        {-1, 0, INT32_MAX, 0, INT32_MIN, 0},
        {1, INT32_MIN, INT32_MAX, 0, INT32_MAX, -2147},
        {INT32_MAX, 0, 1, INT32_MAX, 0, INT32_MAX},        // 2147 pixels per step
        {INT32_MAX, INT32_MAX, 1, INT32_MIN, 0, INT32_MIN},
        {INT32_MIN, INT32_MIN, 0, INT32_MAX, -1, INT32_MIN},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN, 1, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ax) + " " + std::to_string(c.bx));
        verdilux::TRegIniFile reg;
        reg.WriteInteger("LaserSort", "ax", c.ax);
        reg.WriteInteger("LaserSort", "bx", c.bx);
        reg.WriteInteger("LaserSort", "ay", c.ax);
        reg.WriteInteger("LaserSort", "by", c.bx);
        ko::TLaserSort sorter;
        EXPECT_EQ(sorter.pixelToLaser(c.px, c.px), (TPoint{c.toLaser, c.toLaser}));
        EXPECT_EQ(sorter.laserToPixel(c.lx, c.lx), (TPoint{c.toPixel, c.toPixel}));
    }
    verdilux::TRegIniFile reg;
    // The offsets aren't written here, so they keep the INT32_MAX of the last case above.
    reg.WriteInteger("LaserSort", "ax", INT32_MAX);
    reg.WriteInteger("LaserSort", "ay", INT32_MIN);
    reg.WriteInteger("LaserSort", "speed", INT32_MAX);
    for (const char* zone : {"ZoneA", "ZoneB"}) {
        // The zones lie at opposite corners, A at (INT32_MIN, INT32_MAX) and B at (INT32_MAX,
        // INT32_MIN). From one to the other is 4294967295 along each axis, more than a 32-bit
        // difference can hold.
        reg.WriteInteger(zone, "x", std::string(zone) == "ZoneA" ? INT32_MIN : INT32_MAX);
        reg.WriteInteger(zone, "y", std::string(zone) == "ZoneA" ? INT32_MAX : INT32_MIN);
    }
    ko::TLaserSort sorter;
    sorter.setLaser(100000, 0, true);
    sorter.moveTo(sorter.zoneA().x, sorter.zoneA().y);  // 3e9 away: one step at that speed
    sorter.waitMove();
    EXPECT_FALSE(sorter.isMoving());
    sorter.moveTo(sorter.zoneB().x, sorter.zoneB().y);
    sorter.waitMove();
    ko::TRasterCanvas canvas(200, 120);
    sorter.paintOverlay(canvas, 120);
    for (int y = 0; y < 120; ++y) ASSERT_EQ(canvas.pixel(100, y), ko::clWhite) << y;
}

// Pumps the main thread's calls until the condition holds (at most 10 s).
template <class Condition>
bool sorterWaitUntil(Condition condition) {
    // Measured on the steady clock, which a change of the system time doesn't move.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Sleeping here instead would hold up the very jobs waited for, as they hand calls to this
        // thread.
        ko::pumpSyncRequests(10);
    }
    return true;
}

// A 400 x 150 frame of three cells: a bright one left of column 100 (never
// sorted), one of 25 x 10 pixels at centre (120, 40) with the mean 1234.5
// (group 1) and a dark one of 20 x 20 at centre (299, 59) (group 2).
ko::TFrameData threeCells() {
    // Two bytes per pixel, which is what lets the pixels be written as uint16_t below.
    ko::TFrameData f(400, 150, 12, 2);
    auto* px = reinterpret_cast<uint16_t*>(f.pixels());
    std::fill(px, px + f.pixelCount(), uint16_t(100));
    // Fills a rectangle with a value computed from frame coordinates; rows are 400 pixels apart,
    // with no padding between them.
    auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t h, auto value) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) px[y * 400 + x] = uint16_t(value(x, y));
    };
    fill(40, 30, 15, 15, [](int32_t, int32_t) { return 2000; });
    // Rows 36 to 40 hold 1234 and rows 41 to 45 hold 1235, five of each, which makes the mean
    // 1234.5. The middle of the rows is 40.5, reported as 40.
    fill(108, 36, 25, 10, [](int32_t, int32_t y) { return y < 41 ? 1234 : 1235; });
    fill(290, 50, 20, 20, [](int32_t, int32_t) { return 900; });
    return f;
}

TEST_F(LaserSortFake, DetectsTracksSortsAndPaintsCells) {
    verdilux::TRegIniFile reg;
    reg.WriteInteger("LaserSort", "ax", 1000000);
    reg.WriteInteger("LaserSort", "ay", 1000000);
    // Faster than the longest way in this test, so a move reaches its end in one change per
    // coordinate and the list of moves below is exact.
    reg.WriteInteger("LaserSort", "speed", 1000);
    reg.WriteInteger("ZoneA", "x", 500);
    reg.WriteInteger("ZoneA", "y", 10);
    reg.WriteInteger("ZoneB", "x", 600);
    reg.WriteInteger("ZoneB", "y", 20);
    ko::TLaserSort sorter;
    sorter.open();
    // Cell numbers run on from one sorter to the next, so the names are compared relative to the
    // next free one.
    const int32_t first = ko::TCompareDetect::nextCellNumber();
    sorter.processFrame(threeCells());
    // Had this small frame been taken, the three cells counted below would not be there.
    sorter.processFrame(ko::TFrameData(2, 2, 12, 2));  // dropped: a frame job runs
    ASSERT_TRUE(sorterWaitUntil([&] { return !sorter.isProcessing(); }));
    sorter.refreshCells();
    ko::iptr<ko::TAreaList> cells = sorter.displayCells();
    ASSERT_EQ(cells->count(), 3);
    std::vector<std::string> seen;
    for (const auto& c : *cells)
        seen.push_back(c->getName() + " " + std::to_string(c->group) + " " + std::to_string(c->getCenter().x) + "," +
                       std::to_string(c->getCenter().y));
    EXPECT_EQ(seen, (std::vector<std::string>{"Cell:" + std::to_string(first) + " 0 47,37",
                                              "Cell:" + std::to_string(first + 1) + " 1 120,40",
                                              "Cell:" + std::to_string(first + 2) + " 2 299,59"}));
    // 25 x 10 pixels are 250, and the mean of 1234.5 is shown rounded up.
    EXPECT_EQ(ko::TLaserSort::cellInfo(*cells->get(1)), "Size:250  Avg:1235 Group:1");

    // painted on the picture: outlines in red, the names on blue
    ko::TRasterCanvas canvas(400, 150);
    // Painted black first, so red and blue can come only from paintCells. At a scale of 1 the
    // canvas pixels are the frame's.
    canvas.Brush.Color = ko::clBlack;
    canvas.fillRect(TRect{0, 0, 400, 150});
    sorter.paintCells(canvas, 1.0, 1.0, 100);
    // The corner, a pixel down the left edge and one along the top edge of the cell that starts at
    // (108, 36).
    EXPECT_EQ(canvas.pixel(108, 36), ko::clRed);
    EXPECT_EQ(canvas.pixel(108, 40), ko::clRed);
    EXPECT_EQ(canvas.pixel(115, 36), ko::clRed);
    EXPECT_EQ(canvas.pixel(121, 40), ko::clBlue) << "the name's mark at the centre";

    // the cell furthest right goes first (group 2: zone B), then the other
    // (group 1: zone A), each jumped to with the frame's row doubled
    sorter.startSorting();
    {
        vxtest::LogCapture log;
        sorter.startSorting();  // running: ignored
        EXPECT_EQ(log.count("TLaserSort", "startSorting -> already sorting"), 1);
    }
    // Zone A is the last stop, and 500 occurs as an x nowhere else on the way. X is written before
    // Y, so the end of the move is waited for too.
    ASSERT_TRUE(sorterWaitUntil([&] { return vars.x.getValue() == 500 && !sorter.isMoving(); }));
    sorter.stopSorting();
    EXPECT_FALSE(sorter.isSorting());
    std::vector<std::string> moves;
    // The laser's switching is left out, as only the order of the positions counts here.
    for (const std::string& c : vars.changes)
        if (c[0] != 'L') moves.push_back(c);
    // The dark cell at (299, 59) is met at row 118 and taken to zone B at (600, 20), then the one
    // at (120, 40) is met at row 80 and taken to zone A at (500, 10).
    EXPECT_EQ(moves, (std::vector<std::string>{"X299", "Y118", "X600", "Y20", "X120", "Y80", "X500", "Y10"}));
    cells = sorter.compareDetect.getAreas();
    // The bright cell lies left of the entry line, so it was not sent and carries no flag.
    EXPECT_FALSE(cells->get(0)->flag);
    EXPECT_TRUE(cells->get(1)->flag && cells->get(2)->flag) << "sent once";

    // the next frame carries the flags: nothing is sent again
    vars.changes.clear();
    // The same picture again: its cells are matched with the known ones and take over their flags.
    sorter.processFrame(threeCells());
    ASSERT_TRUE(sorterWaitUntil([&] { return !sorter.isProcessing(); }));
    sorter.startSorting();
    sorter.stopSorting();
    EXPECT_TRUE(vars.changes.empty());
    EXPECT_TRUE(sorter.compareDetect.getAreas()->get(2)->flag);

    // a frame of another pixel size ends its job; the next frame runs
    sorter.processFrame(ko::TFrameData(8, 8, 8, 1));
    ASSERT_TRUE(sorterWaitUntil([&] { return !sorter.isProcessing(); }));
    // The refused frame leaves the cells of the last good one in place.
    EXPECT_EQ(sorter.compareDetect.getAreas()->count(), 3);
    // Shows that the failed job did not leave the sorter marked as busy, which would drop the
    // frames after it.
    sorter.processFrame(ko::TFrameData(8, 8, 12, 2));
    ASSERT_TRUE(sorterWaitUntil([&] { return !sorter.isProcessing(); }));
    sorter.close();
}

TEST_F(LaserSortFake, StoppingEndsTheSortingAfterItsMoveAndTheSorterWaitsForItsJobs) {
    verdilux::TRegIniFile reg;
    reg.WriteInteger("LaserSort", "ax", 1000000);
    reg.WriteInteger("LaserSort", "ay", 1000000);
    // The slowest speed accepted, so the drag from x 299 to 3000 takes thousands of steps and can
    // be caught on its way.
    reg.WriteInteger("LaserSort", "speed", 1);
    reg.WriteInteger("ZoneB", "x", 3000);
    // Held by pointer so that the test can destroy the sorter in the middle of a move and still
    // read the variables afterwards.
    auto sorter = std::make_unique<ko::TLaserSort>();
    sorter->processFrame(threeCells());
    ASSERT_TRUE(sorterWaitUntil([&] { return !sorter->isProcessing(); }));
    sorter->startSorting();
    // a long drag to zone B, one laser unit per step
    ASSERT_TRUE(sorterWaitUntil([&] { return sorter->isMoving() && vars.x.getValue() > 310; }));
    sorter->stopSorting();  // returns at once: the move needs this thread
    EXPECT_FALSE(sorter->isSorting());
    // The stop does not change the target: it is still zone B, whose y was not stored and reads as
    // 0.
    EXPECT_EQ(sorter->moveTarget(), (TPoint{3000, 0}));
    EXPECT_TRUE(sorter->isMoving()) << "the running move goes on";
    // A new move takes the place of the running one, so waiting ends at 301 and not at 3000.
    sorter->moveTo(301, 0);  // replaces it
    sorter->waitMove();
    EXPECT_EQ(sorter->getLaserPosition(), (TPoint{301, 0}));
    EXPECT_FALSE(vars.laser.getValue());
    sorter->moveTo(2000, 0);
    sorter.reset();  // cancels the move and waits for it
    // Still short of the target: the destructor cut the move off and did not let it run to its
    // end.
    EXPECT_LT(vars.x.getValue(), 2000);
}

}  // namespace
