// The own USB camera into the experiment archive: the measurement driver
// finds the controller simulator through the setting "Usb"/"Source", runs a
// protocol of 600 frame steps on it and saves the experiment; GNU tar lists
// the archive, xmllint reads its data.xml, and the simulator's command log
// shows the firmware 1.5.0.52 grabber path.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "base/tests/test_util.h"
#include "base/frame_data.h"
#include "base/stream.h"
#include "devices/tests/device_env.h"
#include "devices/tests/usb_sim_fixture.h"

namespace {

std::string run(const std::string& command) { return vxtest::shellRun(command); }

TEST(UsbcamArchive, A600FrameProtocolOnTheSimulatorEndsInAnArchiveOf600Frames) {
    vxtest::TempDir dir;
    // a settings, state and private temporary folder of the run's own: the
    // driver's settings choose the simulator list, and the simulator
    // publishes itself where that list looks
    const std::string runtime = dir / "run";
    std::filesystem::create_directories(runtime + "/ovutemp/usb");
    ::chmod(runtime.c_str(), 0700);
    ::chmod((runtime + "/ovutemp").c_str(), 0700);
    ::chmod((runtime + "/ovutemp/usb").c_str(), 0700);
    std::filesystem::create_directories(dir / "config/OVU");
    vxtest::writeText(dir / "config/OVU/vx-measure.ini", "[Usb]\nSource=simulator\n");
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    // 600 frame steps of 20 ms
    vxtest::writeText(dir / "p600.p",
                      "include default.inc\ninclude light.inc\nTS=20ms\n<0s..11.98s every 20ms>=>mflash\n");

    vxtest::UsbSim sim(runtime + "/ovutemp/usb", {"--firmware", "1.5.0.52"});
    const std::string bin = VX_BUNDLE_DIR;
    const std::string env = "HOME='" + (dir / "home") + "' XDG_CONFIG_HOME='" + (dir / "config") +
                            "' XDG_RUNTIME_DIR='" + runtime + "' XDG_STATE_HOME='" + (dir / "state") +
                            "' XDG_DATA_HOME='" + (dir / "data") + "' XDG_CACHE_HOME='" + (dir / "cache") + "' ";
    const std::string out =
        run("cd '" + dir.path() + "' && " + env + "'" + bin + "/vx-measure' p600.p exp.tar 2>&1");
    ASSERT_NE(out.find("exp.tar: 600 frames"), std::string::npos) << out;

    // the controller ran the protocol in one go and handed 19 banks of 32
    EXPECT_EQ(sim.count("SetDMA(21)"), 1);
    EXPECT_EQ(sim.count("SBM(0,600,0)"), 1);
    EXPECT_EQ(sim.count("readDMA(8388608)"), 19);
    EXPECT_EQ(sim.count("readDMA("), 19);

    const std::string archive = dir / "exp.tar";
    const std::string list = run("tar -tf '" + archive + "'");
    int frames = 0, dataXml = 0;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(pos, end - pos);
        pos = end + 1;
        if (name == "./data.xml") ++dataXml;
        if (name.rfind("./camera0/", 0) == 0 && name.size() > 15 && name.compare(name.size() - 5, 5, ".dumm") == 0)
            ++frames;
    }
    EXPECT_EQ(dataXml, 1) << list.substr(0, 2000);
    EXPECT_EQ(frames, 600);
    EXPECT_EQ(run("tar -xOf '" + archive + "' ./data.xml | xmllint --xpath 'count(//FRAME)' - | tr -d '\n'"), "600");
    // every frame is the step it was taken at: the simulator writes the step
    // number into the first pixel (the noise bits above 12 masked off)
    for (int i : {0, 31, 32, 599}) {
        const std::string bytes = run("tar -xOf '" + archive + "' ./camera0/" + std::to_string(i) + ".dumm");
        ko::TMStream in(bytes.data(), int32_t(bytes.size()), 4);
        ko::TFrameData f;
        f.load(in);
        ASSERT_EQ(f.width(), 512) << i;
        ASSERT_EQ(f.height(), 256) << i;
        EXPECT_EQ(f.pixels()[0] | (f.pixels()[1] << 8), i) << i;
    }
}

}  // namespace
