// The program's start with a simulated LuCam camera of model 650 and the
// controller simulator: the measurement driver takes the LuCam slot first,
// measures a protocol in the Video mode and saves the experiment archive,
// which GNU tar lists.
#include <sys/stat.h>

#include <filesystem>

#include "base/frame_data.h"
#include "base/stream.h"
#include "base/tests/test_util.h"
#include "devices/tests/device_env.h"
#include "devices/tests/usb_sim_fixture.h"

namespace {

std::string run(const std::string& command) { return vxtest::shellRun(command); }

TEST(LucamProgram, TheMeasurementDriverMeasuresOnTheSimulatedLucamIntoAnArchive) {
    vxtest::TempDir dir;
    const std::string runtime = dir / "run";
    std::filesystem::create_directories(runtime + "/ovutemp/usb");
    ::chmod(runtime.c_str(), 0700);
    ::chmod((runtime + "/ovutemp").c_str(), 0700);
    ::chmod((runtime + "/ovutemp/usb").c_str(), 0700);
    vxtest::addProgramSettings(dir / "config", "vx-measure",
                               "[Usb]\nSource=simulator\n[Lucam]\nSource=simulator\nCameras=453,650\n");
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    // 50 steps of 20 ms, every second one measured
    vxtest::writeText(dir / "p50.p", "include default.inc\ninclude light.inc\nTS=20ms\n"
                                     "<0s..0.98s every 40ms>=>mflash\n");

    vxtest::UsbSim sim(runtime + "/ovutemp/usb");
    const std::string bin = VX_BUNDLE_DIR;
    const std::string env = "HOME='" + (dir / "home") + "' XDG_CONFIG_HOME='" + (dir / "config") +
                            "' XDG_RUNTIME_DIR='" + runtime + "' XDG_STATE_HOME='" + (dir / "state") +
                            "' XDG_DATA_HOME='" + (dir / "data") + "' XDG_CACHE_HOME='" + (dir / "cache") + "' ";
    const std::string out = run("cd '" + dir.path() + "' && " + env + "'" + bin + "/vx-measure' p50.p exp.tar 2>&1");
    ASSERT_NE(out.find("exp.tar: 25 frames"), std::string::npos) << out;

    // the LuCam camera measured, the controller ran the lights
    const std::string logs = run("cat '" + (dir / "state") + "'/OVU/vx-measure/log/* 2>/dev/null");
    EXPECT_NE(logs.find("Tlucam::detect -> true"), std::string::npos);
    EXPECT_EQ(sim.count("LDEM("), 1);
    EXPECT_EQ(sim.count("SBML(0,"), 1);
    // (the camera's close stops the controller once more: SPM comes after)

    const std::string archive = dir / "exp.tar";
    const std::string list = run("tar -tf '" + archive + "'");
    EXPECT_NE(list.find("./data.xml\n"), std::string::npos) << list.substr(0, 2000);
    EXPECT_EQ(run("tar -xOf '" + archive + "' ./data.xml | xmllint --xpath 'count(//FRAME)' - | tr -d '\n'"), "25");
    // 696 x 520 frames whose first pixel is the streamed frame's number
    // (the 11th frame is step 0), down to their 12 significant bits
    const std::string bytes = run("tar -xOf '" + archive + "' ./camera0/0.dumm");
    ko::TMStream in(bytes.data(), int32_t(bytes.size()), 4);
    ko::TFrameData f;
    f.load(in);
    EXPECT_EQ(f.width(), 696);
    EXPECT_EQ(f.height(), 520);
    EXPECT_EQ(f.pixels()[0] | (f.pixels()[1] << 8), 10);
}

}  // namespace
