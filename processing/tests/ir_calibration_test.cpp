// The infrared calibration on the simulated camera's thermal part: the
// circle mask, the two references, and the 12-byte file read back by Python.
#include "processing/ir_calibration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/tests/python_util.h"
#include "calibration_env.h"
#include "config/folders.h"
#include "devices/other/quanto.h"
#include "devices/other/quanto_sim.h"

using namespace verdilux;

namespace {

// Draws a mask as text so that a mismatch prints as a picture. Any nonzero byte becomes X, so the
// written value itself has to be checked apart from it, as done below with the value 7.
std::vector<std::string> rowsOf(const ko::TByteMatrix& m) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < m.height(); ++y) {
        std::string r;
        for (int32_t x = 0; x < m.width(); ++x) r += *m.at(x, y) ? 'X' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(FillEllipse, FillsTheInscribedEllipseClippedToTheMatrix) {
    ko::TByteMatrix m(5, 5);
    m.fill(0);
    ir::fillEllipse(0, 0, 4, 4, m, 0, 0, 1, 5, 5);
    EXPECT_EQ(rowsOf(m), (std::vector<std::string>{".XXX.", ".XXX.", "XXXXX", ".XXX.", ".XXX."}));
    // the same ellipse seen from the origin (2, 2) in a 3 x 3 window
    ko::TByteMatrix part(3, 3);
    part.fill(0);
    // Cell (0, 0) of the window is picture point (2, 2), so its rows are the right ends of full
    // rows 2 to 4: XXXXX leaves XXX, and .XXX. leaves XX. twice.
    ir::fillEllipse(0, 0, 4, 4, part, 2, 2, 7, 3, 3);
    EXPECT_EQ(rowsOf(part), (std::vector<std::string>{"XXX", "XX.", "XX."}));
    EXPECT_EQ(*part.at(0, 0), 7);
    // larger than the matrix: clipped, never written outside
    ko::TByteMatrix small(3, 2);
    small.fill(0);
    // The box has its centre at (1, 1) and a radius of 11, so all six cells lie inside the
    // ellipse.
    ir::fillEllipse(-10, -10, 12, 12, small, 0, 0, 1, 3, 2);
    EXPECT_EQ(rowsOf(small), (std::vector<std::string>{"XXX", "XXX"}));
    // a flat rectangle fills nothing
    ko::TByteMatrix none(5, 5);
    none.fill(0);
    // First a box without width, then one without height. Both go into the same matrix, since
    // neither may write a cell.
    ir::fillEllipse(2, 0, 2, 4, none, 0, 0, 1, 5, 5);
    ir::fillEllipse(0, 3, 4, 3, none, 0, 0, 1, 5, 5);
    EXPECT_EQ(rowsOf(none), std::vector<std::string>(5, "....."));
}

TEST(MeanInMask, AveragesUnderTheMaskOnly) {
    ko::TFrameData f(4, 1, 12, 2);
    auto* p = reinterpret_cast<uint16_t*>(f.pixels());
    // The pixels under the mask add up to 61. The 1000 is masked out and would lift the mean far
    // above 20.33 if it were counted.
    p[0] = 10, p[1] = 20, p[2] = 31, p[3] = 1000;
    ko::TByteMatrix mask(4, 1);
    mask.fill(1);
    mask.set(3, 0, 0);
    // The comparison is exact: 61 / 3 divided in double differs from the float quotient widened to
    // double, so a change of precision in the mean fails here.
    EXPECT_EQ(ir::TIRCalibration::meanInMask(f, mask), double(61.0f / 3.0f));  // in single precision
    // With no pixel selected there is no mean. NaN says so, where a 0 could be taken for a real
    // raw value.
    mask.fill(0);
    EXPECT_TRUE(std::isnan(ir::TIRCalibration::meanInMask(f, mask)));
}

// The thermal camera shows a uniform scene whose raw value the test sets
// before each reference.
class IRCalibration : public vxtest::CalibrationEnv {
protected:
    // The driver maker is set before the base class sets up its camera, so that the thermal part
    // runs on the simulator. The grabber starts last, when the picture callback is in place.
    void SetUp() override {
        sim = std::make_shared<ko::TQuantoSim::TState>();
        sim->picture = [this](int64_t, uint16_t* pixels, int32_t columns, int32_t rows) {
            // The value is read anew for each picture while the test changes it between
            // references, hence the atomic. The product is taken in 64 bits.
            std::fill_n(pixels, int64_t(columns) * rows, scene.load());
        };
        ko::TQuantoCam::setDriverMaker(ko::TQuantoSim::maker(sim));
        CalibrationEnv::SetUp();
        ko::getIntVar("cfg.live.size-circle")->set(40);
        thermal()->grabber().start();
        // the scene of each reference is on before its snapshot is asked for
        prompts.beforeAnswer = [this](int32_t pass) {
            // Passes count from 1, so pass 1 shows scenes[0] and pass 2 shows scenes[1].
            scene = scenes[size_t(pass - 1)];
            // One frame may already be under way with the old scene when the value changes. With 7
            // frames grabbed the wait lasts until 9: frame 8 may still be old, frame 9 began after
            // the change.
            const int64_t now = grabbed();
            EXPECT_TRUE(vxtest::pumpUntil([&] { return grabbed() >= now + 2; }));
        };
    }
    // Grabbing ends before the fixture goes, because the picture callback reads its members. The
    // driver maker is static and would otherwise stay set for later tests.
    void TearDown() override {
        thermal()->grabber().stop();
        CalibrationEnv::TearDown();
        ko::TQuantoCam::setDriverMaker(nullptr);
    }
    ko::TQuantoCam* thermal() { return cam->getQuantoCam(); }
    int64_t grabbed() {
        std::lock_guard<std::mutex> hold(sim->lock);
        return sim->framesGrabbed;
    }
    std::string file() { return folders().getCalibrationDir() + "/IRcalibration3001"; }
    // run() returns 1 for failed calibrations as well, so the outcome has to be read from the
    // prompts' messages and from the file.
    void calibrate() {
        ir::TIRCalibration calibration(cam.get(), prompts);
        EXPECT_EQ(calibration.run(), 1);
    }

    std::shared_ptr<ko::TQuantoSim::TState> sim;
    std::atomic<uint16_t> scene{0};
    std::vector<uint16_t> scenes{1000, 3000};
};

TEST_F(IRCalibration, TwoReferencesGiveTheTwelveByteFile) {
    ASSERT_TRUE(thermal()->isOpen());
    prompts.temperatures = {20.0, 40.0};
    bool circleShown = false;
    // Wraps the hook set in SetUp: next holds a copy of it and must still be called, otherwise the
    // scene would never change between the two references.
    prompts.beforeAnswer = [this, &circleShown, next = prompts.beforeAnswer](int32_t pass) {
        circleShown = ko::getBoolValue("cfg.live.show-circle");
        // The calibration holds one camera lock while it prompts, and has to give it back on every
        // way out, which the tests check as a count of 0 afterwards.
        EXPECT_EQ(cam->getLockCount(), 1);
        next(pass);
    };
    calibrate();
    EXPECT_EQ(prompts.passes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Successful"});
    EXPECT_TRUE(circleShown);
    EXPECT_FALSE(ko::getBoolValue("cfg.live.show-circle"));
    EXPECT_EQ(cam->getLockCount(), 0);
    ASSERT_EQ(std::filesystem::file_size(file()), 12u);
    // k = (20 - 40) / (1000 - 3000), q = 20 - k x 1000, the simulated
    // camera's focal plane at 25.3 degrees
    EXPECT_EQ(vxtest::runPython("import struct,sys\n"
                                "k,q,t=struct.unpack('<3f',open(sys.argv[1],'rb').read())\n"
                                "print('%.6f %.4f %.4f' % (k,q,t))",
                                {file()}),
              "0.010000 10.0000 25.3000\n");
}

// The warmer reference has the lower raw value here: k = (20 - 40) / (3000 - 1000) = -0.01 and q =
// 20 + 0.01 x 3000 = 50.
TEST_F(IRCalibration, FallingSignalGivesANegativeFactor) {
    prompts.temperatures = {20.0, 40.0};
    scenes = {3000, 1000};
    calibrate();
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Successful"});
    EXPECT_EQ(vxtest::runPython("import struct,sys\n"
                                "k,q,t=struct.unpack('<3f',open(sys.argv[1],'rb').read())\n"
                                "print('%.6f %.4f' % (k,q))",
                                {file()}),
              "-0.010000 50.0000\n");
}

TEST_F(IRCalibration, FailedCalibrationsWriteNoFile) {
    // The limits themselves still fail: temperatures exactly 1 apart and raw means exactly 20
    // apart are too close. A list with a single temperature leaves the second prompt without an
    // answer, which counts as cancel.
    struct Case {
        const char* what;
        std::vector<double> temperatures;
        std::vector<uint16_t> scenes;
        int32_t diameter;
    } cases[] = {
        {"temperatures 0.5 apart", {20.0, 20.5}, {1000, 3000}, 40},
        {"temperatures 1 apart", {20.0, 21.0}, {1000, 3000}, 40},
        {"equal temperatures, different frames", {30.0, 30.0}, {1000, 3000}, 40},
        {"raw means 20 apart", {20.0, 40.0}, {1000, 1020}, 40},
        {"cancel in the second pass", {20.0}, {1000, 3000}, 40},
        {"a circle of diameter 0", {20.0, 40.0}, {1000, 3000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.infos.clear();
        prompts.temperatures = c.temperatures;
        scenes = c.scenes;
        // Set for every case, because the last one replaces the diameter 40 from SetUp.
        ko::getIntVar("cfg.live.size-circle")->set(c.diameter);
        calibrate();
        EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Failed"});
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(cam->getLockCount(), 0);
    }
}

TEST_F(IRCalibration, ACircleLargerThanTheFrameTakesTheWholeFrame) {
    ko::getIntVar("cfg.live.size-circle")->set(1000);
    prompts.temperatures = {20.0, 40.0};
    calibrate();
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Successful"});
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(IRCalibration, AThermalCameraThatDeliversNothingEndsWithTheTimeOut) {
    // TearDown stops the grabber once more, so stop() has to accept a grabber that is already
    // stopped.
    thermal()->grabber().stop();
    setTimeout(300);
    prompts.temperatures = {20.0, 40.0};
    // The hook from SetUp waits for two new frames, which a stopped grabber never delivers, so it
    // has to go.
    prompts.beforeAnswer = nullptr;
    calibrate();
    // The time-out ends the run in the first pass; the second reference is never asked for.
    EXPECT_EQ(prompts.passes, std::vector<int32_t>{1});
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Failed"});
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(cam->getLockCount(), 0);
}

}  // namespace
