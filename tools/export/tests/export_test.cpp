// vx-export as a child process: an experiment archive built here (frames,
// two areas, parameter definitions and a thermometer series) gives the
// tables checked in under data/, byte for byte, and looks at no device; a
// missing or unreadable archive, an unwritable folder and an unknown picture
// fail with a message and exit status 1.
#include <fstream>

#include "base/storage/tar_storage.h"
#include "base/tests/test_util.h"
#include "devices/tests/netcam_simulator.h"
#include "experiment/tests/analysis_util.h"

using namespace verdilux;

namespace {

const char* const kDefinitions = R"(<?xml version="1.0"?>
<NUMERIX>
  <ITEM type="none">
    <FORMULA var="Fo" term="frame{0}" accuracy="1"/>
    <FORMULA var="Fm" term="frame{fm}" group="2"/>
    <FORMULA var="Fv/Fm" term="(Fm-Fo)/Fm" group="2"/>
  </ITEM>
</NUMERIX>)";

const char* const kTables[] = {"kinetics.txt",         "numeric_frame_column.txt", "numeric_frame_column_sd.txt",
                               "numeric_frame_row.txt", "numeric_frame_row_sd.txt", "numeric_avg_column.txt",
                               "numeric_avg_row.txt",   "histogram.txt"};

class ExportTool : public vxtest::ExperimentTest {
protected:
    // Four frames of 12 x 6 at 0, 20, 40 and 60 ms (Fo, Fm, then falling);
    // "fm" at 20 ms; the areas "left" and "right"; three thermometer
    // readings spanning the frames.
    void SetUp() override {
        ExperimentTest::SetUp();
        vxtest::keepNetcamSearchOff(dir / "config", "vx-export");
        TExpData doc;
        vxtest::addFrames(doc, 4, 12, 6, [](int32_t i, int32_t x, int32_t y) {
            const int32_t fo = 200 + 15 * x + 9 * y;
            const int32_t fm = 900 + 20 * x + 35 * y + (x * y) % 7;
            return uint16_t(i == 0 ? fo : i == 1 ? fm : fm - 120 * (i - 1) - 3 * x);
        });
        doc.Checkpoints.add(TFsCheck(ko::TIME(20000), "fm"));
        doc.Areas.add(vxtest::rectArea(1, 1, 4, 4, "left"));
        doc.Areas.add(vxtest::rectArea(6, 0, 10, 3, "right"));
        doc.Areas.compute();
        doc.Numerix.setDefinitions(kDefinitions);
        doc.Thermo.add(ko::TIME(0), 21.5);
        doc.Thermo.add(ko::TIME(30000), 22.25);
        doc.Thermo.add(ko::TIME(60000), 24.0);
        ko::TTarStorage tar;
        tar.openWrite(archive);
        doc.save(&tar);
        tar.close();
    }
    // The program's output and error output, with the exit status when not 0.
    // Its settings, data, state and cache folders are the test's own; `more`
    // adds variables ("NAME=value ").
    std::string run(const std::string& args, const std::string& more = "") {
        const std::string env = more + "HOME='" + dir / "home" + "' XDG_CONFIG_HOME='" + dir / "config" +
                                "' XDG_DATA_HOME='" + dir / "data" + "' XDG_STATE_HOME='" + dir / "state" +
                                "' XDG_CACHE_HOME='" + dir / "cache" + "' ";
        return vxtest::shellRun("cd '" + dir.path() + "' && " + env + "'" + std::string(vxBundleDir()) +
                                "/vx-export' " + args + " 2>&1");
    }
    vxtest::TempDir dir;
    const std::string archive = dir / "exp.tar";
};

TEST_F(ExportTool, WritesTheTablesOfTheGoldenFiles) {
    ASSERT_EQ(run("exp.tar out"), "");
    const std::string golden = vxTestDataDir();
    for (const char* table : kTables)
        EXPECT_EQ(vxtest::shellRun("cmp '" + dir / (std::string("out/") + table) + "' '" + golden + "/" + table + "'"), "") << table;
    // Windows-1252 text: the degree sign is one byte
    const std::string head = vxtest::shellRun("iconv -f cp1252 -t utf-8 '" + dir / "out/kinetics.txt" + "' | head -3");
    EXPECT_NE(head.find("[us]\t[\u00b0C]"), std::string::npos) << head;

    // another picture's histogram; the other tables stay the same
    ASSERT_EQ(run("--picture Fv/Fm exp.tar fvfm"), "");
    EXPECT_EQ(vxtest::shellRun("cmp '" + dir / "fvfm/histogram.txt" + "' '" + golden + "/histogram_fvfm.txt'"), "");
    EXPECT_EQ(vxtest::shellRun("cmp '" + dir / "fvfm/kinetics.txt" + "' '" + golden + "/kinetics.txt'"), "");
}

// An export looks at no device. With settings that search the network of a
// camera that would answer, the camera is never asked, not even by the
// search's "PING"; and neither the libraries of the devices (USB, video),
// those of the package installer nor libjpeg (an export without JPEG
// pictures) are loaded (the dynamic loader names every library it loads).
TEST_F(ExportTool, StartsWithoutTheDevicesOrTheirLibraries) {
    std::string out;
    {
        NetcamSimulator sim({"--tcp-address", "127.0.0.2", "--udp", "127.0.0.2", "--log", dir / "requests.log"});
        std::ofstream(dir / "config/OVU/vx-export.ini", std::ios::trunc) << vxtest::loopbackNetcamSearch(sim.port());
        out = run("exp.tar out", "LD_DEBUG=files ");
    }
    EXPECT_EQ(out.find("exit status"), std::string::npos) << out;
    EXPECT_EQ(vxtest::shellRun("cmp '" + dir / "out/kinetics.txt" + "' '" + vxTestDataDir() + "/kinetics.txt'"), "");
    EXPECT_NE(out.find("file=libpng16.so"), std::string::npos) << out;
    for (const char* library : {"libudev.so", "libv4l2.so", "libzip.so", "libcrypto.so", "libjpeg.so"})
        EXPECT_EQ(out.find(library), std::string::npos) << library << "\n" << out;
    ASSERT_TRUE(std::filesystem::exists(dir / "requests.log"));
    EXPECT_EQ(vxtest::readFile(dir / "requests.log"), "");
}

TEST_F(ExportTool, FailuresExitWithAMessage) {
    std::ofstream(dir / "garbage.tar") << "this is no tar archive, only some text that is long enough";
    std::ofstream(dir / "file") << "a file, not a folder";
    struct Case {
        const char* args;
        const char* message;
    };
    for (const Case& c : {Case{"missing.tar out", "vx-export: Can not open"},
                          Case{"garbage.tar out", "vx-export: Can not open"},
                          Case{"exp.tar file", "vx-export: file is no folder"},
                          Case{"exp.tar file/out", "vx-export: file/out is no folder"},
                          // a folder no file can be made in
                          Case{"exp.tar /proc", "/proc/kinetics.txt"},
                          Case{"--picture Nothing exp.tar out", "vx-export: no picture \"Nothing\""},
                          Case{"exp.tar", "usage: vx-export"},
                          Case{"--picture", "usage: vx-export"}}) {
        const std::string out = run(c.args);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
        EXPECT_NE(out.find("exit status"), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out/kinetics.txt"));
}

}  // namespace
