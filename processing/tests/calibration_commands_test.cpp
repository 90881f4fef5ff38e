// The calibrations as the Setup menu runs them: live source, prompts,
// results stored, and what the operator reads when they fail.
#include "processing/calibration_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "calibration_env.h"
#include "config/folders.h"

using namespace verdilux;

namespace {

// Adds three recorders to the simulated camera and the scripted prompts: the live sources a
// command asked for, the progress window, and the log. The cases read them after the command
// returns, to see how far it got and what the operator was told.
class CalibrationCommands : public vxtest::CalibrationEnv {
protected:
    TShowLiveSource live() {
        return [this](int32_t source) { sources.push_back(source); };
    }
    int countMain(const std::string& message, int level) { return log.count("TfmMain", message, level); }

    std::vector<int32_t> sources;
    vxtest::ScriptedProgress progress;
    vxtest::LogCapture log;
};

// A null camera has to be noticed before the live source is switched or a prompt appears, hence
// the empty lists.
TEST_F(CalibrationCommands, WithoutACameraNothingHappens) {
    EXPECT_FALSE(runSizeCalibration(nullptr, live(), prompts));
    EXPECT_FALSE(runLightCalibration(nullptr, live(), prompts));
    EXPECT_FALSE(runNdviCalibration(nullptr, live(), prompts, progress));
    runIrCalibration(nullptr, live(), prompts);
    EXPECT_TRUE(sources.empty());
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_TRUE(prompts.errors.empty());
    EXPECT_TRUE(prompts.infos.empty());
}

TEST_F(CalibrationCommands, SizeCalibrationSetsThePixelSize) {
    vxtest::writeFrameFile(dir / "testcam/0.dumm", vxtest::plateFigure());
    // The snapshot is taken from the live picture, so the preview has to run before the
    // calibration starts; otherwise grabFrame would time out.
    cam->getPreview().start();
    cam->getVars().ps.set(7.0);
    // cancelled in its dialog: "ps" keeps its value
    EXPECT_FALSE(runSizeCalibration(cam.get(), live(), prompts));
    // With no onArea closure the area prompt answers false, which is the cancel.
    EXPECT_EQ(cam->getVars().ps.getValue(), 7.0);
    prompts.onArea = [](int32_t, double& area) {
        area = 2.0;
        return true;
    };
    EXPECT_TRUE(runSizeCalibration(cam.get(), live(), prompts));
    // The figure has 300 bright pixels, and the single pixel in the valley bin counts too: 301 /
    // 2.0 = 150.5. A float holds this value exactly, so the comparison needs no wider tolerance.
    EXPECT_DOUBLE_EQ(cam->getVars().ps.getValue(), 150.5);
    // The source was switched in the cancelled run as well, because that happens before the
    // prompts.
    EXPECT_EQ(sources, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(cam->getLockCount(), 0);
    cam->getPreview().stop();
}

TEST_F(CalibrationCommands, FlatFieldCancelledInTheLightChooserRunsNothing) {
    prompts.chosenLight = -1;
    EXPECT_FALSE(runLightCalibration(cam.get(), live(), prompts));
    // The live picture is switched before the light is chosen, so a cancel there leaves one entry
    // here but no plate prompt.
    EXPECT_EQ(sources, std::vector<int32_t>{0});
    EXPECT_EQ(prompts.lightsOffered, 2);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(cam->getLockCount(), 0);
}

TEST_F(CalibrationCommands, FlatFieldStoresTheSmoothedPictureOfTheChosenLight) {
    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 32, 16, 2000);
    cam->getPreview().start();
    prompts.chosenLight = 1;  // "Far red light" on "event_bit2"
    EXPECT_TRUE(runLightCalibration(cam.get(), live(), prompts));
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration done"});
    // The name joins the device id of mode 0, 3001, and the chosen light's output, so the lights
    // of one device get separate files.
    const std::string file = folders().getCalibrationDir() + "/calibration3001event_bit2.mtx";
    ASSERT_TRUE(std::filesystem::exists(file));
    TDeviceInfo info;
    cam->getMode(-2, info);
    ko::TFrameData stored;
    ASSERT_TRUE(info.calibration(stored, "event_bit2"));
    EXPECT_EQ(stored.width(), 32);
    // Pixel 100 is row 3, column 4 of the 32 pixel wide picture (3 * 32 + 4), clear of the border
    // that the smoothing handles separately.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(stored.pixels())[100], 2000);
    EXPECT_FALSE(cam->getVars().actinic_on.getValue());
    cam->getPreview().stop();
}

TEST_F(CalibrationCommands, APlateSnapshotThatDoesNotComeEndsInTheErrorBox) {
    // No preview is started here, so no snapshot can arrive and the short limit keeps the wait
    // brief.
    setTimeout(300);
    prompts.chosenLight = 0;
    EXPECT_FALSE(runLightCalibration(cam.get(), live(), prompts));
    EXPECT_EQ(prompts.errors, std::vector<std::string>{"TDeviceControl::grabFrame -> Timeout detected"});
    EXPECT_FALSE(runSizeCalibration(cam.get(), live(), prompts));
    // The size calibration also fails at the snapshot: had it reached the area prompt, that would
    // have cancelled without an error. The lock is released although both runs ended by an
    // exception.
    EXPECT_EQ(prompts.errors.size(), 2u);
    EXPECT_TRUE(prompts.infos.empty());
    EXPECT_EQ(cam->getLockCount(), 0);
}

TEST_F(CalibrationCommands, NdviCompletes) {
    // The plate publishes frames from its own thread in place of the preview, and they follow the
    // shutter, sensitivity and lights that the calibration sets.
    vxtest::Plate plate(cam.get(), vxtest::Plate::ndviPlate);
    EXPECT_TRUE(runNdviCalibration(cam.get(), live(), prompts, progress));
    EXPECT_EQ(sources, std::vector<int32_t>{-1});
    EXPECT_EQ(prompts.asked, std::vector<std::string>{"Insert Calibration Plate"});
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"NDVI calibration completed"});
    EXPECT_TRUE(prompts.errors.empty());
}

TEST_F(CalibrationCommands, NdviCancelledAtThePlatePromptDoesNothing) {
    prompts.onAsk = [](const std::string&) { return false; };
    EXPECT_FALSE(runNdviCalibration(cam.get(), live(), prompts, progress));
    // The window is never opened, and the loop below makes sure that nothing was logged under the
    // main form's name either.
    EXPECT_EQ(progress.shown, 0);
    for (const auto& line : log.lines()) EXPECT_NE(line.name, "TfmMain") << line.message;
    EXPECT_TRUE(prompts.infos.empty());
}

TEST_F(CalibrationCommands, NdviCancelledInTheProgressWindowOnlyLogs) {
    vxtest::Plate plate(cam.get(), vxtest::Plate::ndviPlate);
    // Waiting for this text makes the cancel fall in the middle of the work, with lights and lock
    // in use. Both have to be given back, as the last two checks show.
    progress.cancelWhen = [](vxtest::ScriptedProgress& p) { return p.sawText("Calibrating ... shutter"); };
    EXPECT_FALSE(runNdviCalibration(cam.get(), live(), prompts, progress));
    EXPECT_EQ(countMain("Calibration was canceled by user\n", ko::LOG_USER), 1);
    EXPECT_TRUE(prompts.errors.empty());
    EXPECT_TRUE(prompts.infos.empty());
    EXPECT_FALSE(cam->getVars().flash_on.getValue());
    EXPECT_EQ(cam->getLockCount(), 0);
}

TEST_F(CalibrationCommands, NdviFailuresShowTheirTextAndLogIt) {
    struct Case {
        const char* what;
        int mode;
        int32_t timeout;
        std::string text;
    } cases[] = {
        {"one calibration light", 1, 30000, "Mishmash in calibration data"},
        {"a camera that stops delivering", 0, 400, "NDVI Calibrating failed\nTimeout detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cam->setMode(c.mode);
        setTimeout(c.timeout);
        prompts.errors.clear();
        vxtest::Plate plate(cam.get(), vxtest::Plate::ndviPlate);
        // A fresh window for each case: texts and the closed flag stay set in a used one, and
        // showModal would return at once.
        vxtest::ScriptedProgress window;
        window.cancelWhen = [&](vxtest::ScriptedProgress& p) {
            // The closure serves as a hook here and never cancels. Once the sensitivity step is
            // announced the plate stops publishing, so the calibration runs into its 400 ms limit.
            if (p.sawText("Calibrating ... sensitivity")) plate.pause(true);
            return false;
        };
        EXPECT_FALSE(runNdviCalibration(cam.get(), live(), prompts, window));
        EXPECT_EQ(prompts.errors, std::vector<std::string>{c.text});
        EXPECT_EQ(countMain("Exception in NVDI calibration :" + c.text + "\n", ko::LOG_ERROR), 1);
        EXPECT_EQ(cam->getLockCount(), 0);
    }
}

TEST_F(CalibrationCommands, IrCalibrationShowsTheThermalSource) {
    setTimeout(300);  // the thermal camera is not grabbing: nothing comes
    prompts.temperatures = {20.0, 40.0};
    runIrCalibration(cam.get(), live(), prompts);
    EXPECT_EQ(sources, std::vector<int32_t>{3});
    // A failed thermal calibration is told through the info box, not the error box, and the camera
    // is unlocked all the same.
    EXPECT_EQ(prompts.infos, std::vector<std::string>{"Calibration Failed"});
    EXPECT_EQ(cam->getLockCount(), 0);
}

}  // namespace
