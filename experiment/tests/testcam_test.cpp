// The simulated camera against the real program folder of the build: frame
// files in playback order, random pixels without files, time steps and
// settings folders per resolution, the forced measuring mode, a stop, an
// unreadable frame file; and the whole chain from a protocol compiled by the
// protocol compiler to an archive that GNU tar lists and that opens again.
#include <sys/wait.h>

#include <cstdio>

#include "base/socket.h"
#include "base/tests/test_util.h"
#include "base/storage/tar_storage.h"
#include "base/thread.h"
#include "config/config_tree.h"
#include "config/typed_vars.h"
#include "devices/own/testcam.h"
#include "devices/tests/testcam_env.h"
#include "experiment/experiment.h"
#include "tools/framegen/frame_gen.h"

using namespace verdilux;

namespace {

using vxtest::stepsOf;

uint16_t pixel0(const ko::TFrameData* f) { return uint16_t(f->pixels()[0] | (f->pixels()[1] << 8)); }

class Testcam : public vxtest::TestcamEnv {
protected:
    int run(TProtocolData& p) {
        const int r = cam->getMeasure().start(&p, &doc);
        if (r == 0) cam->getMeasure().wait();
        // the job ends after the end notification: let it unlock
        for (int i = 0; i < 100 && cam->getLockCount() > 0; ++i) ko::pumpSyncRequests(10);
        return r;
    }
    TExpData doc;
};

TEST_F(Testcam, FramesComeFromTheFilesInPlaybackOrder) {
    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 4, 2, 10);
    vxtest::writeTestcamFrame(dir / "testcam/1.dumm", 4, 2, 11);
    TProtocolData p = stepsOf({0x10000, 0x10000, 0x2, 0x10000, 0x10000, 0x10000},
                              {TVxString("half", 0.06)});
    ASSERT_EQ(run(p), 0);
    ASSERT_EQ(doc.Frames.count(), 5);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) order.push_back(pixel0(doc.Frames.rawFrame(i)));
    EXPECT_EQ(order, (std::vector<int>{10, 11, 10, 10, 11}));
    EXPECT_EQ(doc.Events.count(), 6);
    EXPECT_EQ(doc.Events.getTime(2), ko::TIME(40000));  // 20 ms steps at resolution 0
    EXPECT_EQ(doc.Checkpoints.count(), 1);
    EXPECT_EQ(doc.Checkpoints.getTime(0), ko::TIME(60000));
    // a file of another size than the resolution keeps its own size
    EXPECT_EQ(doc.Frames.width, 4);
    EXPECT_EQ(cam->getState(), 0);
    EXPECT_EQ(cam->getLockCount(), 0);
}

TEST_F(Testcam, WithoutFilesFramesAreRandomPixelsOfTheResolution) {
    cam->setResolution(2);
    TProtocolData p = stepsOf({0x10000, 0x10000});
    ASSERT_EQ(run(p), 0);
    ASSERT_EQ(doc.Frames.count(), 2);
    const ko::TFrameData* f = doc.Frames.rawFrame(1);
    EXPECT_EQ(f->width(), 512);
    EXPECT_EQ(f->bits(), 12);
    uint16_t low = 0, high = 0;
    f->getMinMax(low, high);
    EXPECT_LE(high, 4095);
    EXPECT_GT(high, low);
    EXPECT_EQ(doc.Events.getTime(1), ko::TIME(50000));  // 20 frames per second
}

TEST_F(Testcam, ResolutionsTimeStepsAndSettingsFolders) {
    const int steps[] = {20, 40, 50, 50, 50};
    for (int i = 0; i < 5; ++i) {
        cam->setResolution(i);
        EXPECT_EQ(cam->getTimeStep(), steps[i]) << i;
    }
    cam->setResolution(0);
    EXPECT_EQ(cam->getSettingsDir(), folders().getIncludeDir());
    cam->setResolution(3);
    EXPECT_EQ(cam->getSettingsDir(), joinPath(folders().getIncludeDir(), "Lucam"));
    EXPECT_EQ(cam->getVersion().toString(), "1.5.0.46");
    EXPECT_FALSE(cam->getDeviceName().empty());
    // the measuring mode is 0 and locked after every rebuild of the adaptor
    ko::getIntVar("cfg.options.measuring-mode")->setEnabled(true);
    cam->rebuildAdaptor();
    EXPECT_EQ(ko::getIntValue("cfg.options.measuring-mode"), 0);
    EXPECT_FALSE(ko::getIntVar("cfg.options.measuring-mode")->isEnabled());
}

TEST_F(Testcam, FrameFilesRestartAtZeroWhenTheNextIsMissing) {
    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 4, 2, 1);
    vxtest::writeTestcamFrame(dir / "testcam/1.dumm", 4, 2, 2);
    vxtest::writeTestcamFrame(dir / "testcam/2.dumm", 4, 2, 3);
    TTestcam::nextFrameFile(true);
    std::string names;
    for (int i = 0; i < 10; ++i) {
        const std::string n = TTestcam::nextFrameFile(false);
        names += n.substr(n.size() - 6, 1);
    }
    EXPECT_EQ(names, "0120012001");
}

TEST_F(Testcam, AStopEndsWithStatusOneAndNoCheckPoints) {
    std::vector<uint32_t> codes(2000, 0x10000);
    TProtocolData p = stepsOf(codes, {TVxString("late", 1.0)});
    // stop as soon as the first frame arrives
    TCameraCallback stopper;
    stopper.onMeasureFrame = [&](int, int, ko::TFrameData*) { cam->getMeasure().stop(); };
    int status = -5;
    stopper.onMeasureEnd = [&](int s) { status = s; };
    cam->addCallback(&stopper);
    ASSERT_EQ(run(p), 0);
    cam->removeCallback(&stopper);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc.name(), "Untitled");
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_EQ(doc.Checkpoints.count(), 0);
}

TEST_F(Testcam, AnUnreadableFrameFileEndsTheRunWithItsOwnStatus) {
    vxtest::writeText(dir / "testcam/0.dumm", "not a frame");
    int status = -5;
    TCameraCallback watch;
    watch.onMeasureEnd = [&](int s) { status = s; };
    cam->addCallback(&watch);
    TProtocolData p = stepsOf({0x10000, 0x10000});
    ASSERT_EQ(run(p), 0);
    cam->removeCallback(&watch);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(cam->getState(), 0);
    EXPECT_EQ(cam->getLockCount(), 0);
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_NE(cam->getErrorText().find("TFrameData::load"), std::string::npos) << cam->getErrorText();
}

TEST_F(Testcam, PreviewShowsTheFilesInTheLiveFrame) {
    vxtest::writeTestcamFrame(dir / "testcam/0.dumm", 4, 2, 7);
    int changes = 0;
    cam->getPreview().start();
    for (int i = 0; i < 100 && changes == 0; ++i) {
        ko::pumpSyncRequests(20);
        types::locker hold(&cam->getVars().frame);
        if (cam->getVars().frame.frame.width() == 4 && cam->getVars().frame.rangeHigh.load() == 7) changes = 1;
    }
    cam->getPreview().stop();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cam->getVars().frame.rangeHigh.load(), 7);
    ko::TFrameData f;
    cam->getPreview().getFrame(&f);
    EXPECT_EQ(pixel0(&f), 7);
}

std::string shell(const std::string& command) { return vxtest::shellRun(command); }

// Generated frames, the shipped Fv/Fm protocol compiled by the protocol
// compiler, the simulated camera, the sink and the save: GNU tar lists the
// archive, its frame members are the generated files in playback order, and
// the archive opens again with the same frames, events and signal curves.
TEST_F(Testcam, AProtocolRunsIntoAnArchiveThatOpensAgain) {
    framegen::TSettings s;
    framegen::generate(s, dir / "frames");
    const std::string archive = dir / "out/exp.tar";
    const std::string bin = VX_BUNDLE_DIR;
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    const std::string out = shell("cd '" + dir.path() + "' && '" + bin + "/vx-measure' --frames frames '" + bin +
                                  "/protocols/fvfm.p' out/exp.tar 2>&1");
    ASSERT_NE(out.find("6 frames"), std::string::npos) << out;
    const std::string list = shell("tar -tf '" + archive + "' | sort");
    // the program stores its correction chain's calibrations (empty here),
    // the Numerix definitions, the thermometer series and the export tables
    EXPECT_EQ(list,
              "./badpixels\n./calibrationChlorophyl\n./camera0/0.dumm\n./camera0/1.dumm\n"
              "./data.xml\n./description\n./export/numeric_avgframe.txt\n"
              "./export/numeric_frame.txt\n./protocol\n./protocol.dat\n./result/numerix.nmx\n./thermo/data.csv\n");
    // the protocol averages its five dark frames (files 0 to 4, all at Fo)
    // into member 0; the pulse's frame is file 5
    const int order[] = {0, 5};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(shell("tar -xOf '" + archive + "' ./camera0/" + std::to_string(i) + ".dumm"),
                  vxtest::readFile(dir / ("frames/" + std::to_string(order[i]) + ".dumm")))
            << i;
    EXPECT_EQ(shell("tar -xOf '" + archive + "' ./data.xml | xmllint --noout - && echo ok"), "ok\n");
    const std::string xml = shell("tar -xOf '" + archive + "' ./data.xml");
    for (const char* tag : {"<EVENT ", "<FRAME ", "<CHECK_POINT "}) EXPECT_NE(xml.find(tag), std::string::npos) << tag;
    EXPECT_NE(shell("tar -xOf '" + archive + "' ./protocol").find("Pulse(800ms)"), std::string::npos);
    // VxTarParser reads the archive with its own tar reader: it files the
    // protocol and the numeric export (no areas: no columns)
    const std::string tray = dir / "out/16-12-2026-10-20-30_Pos_A1.tar";
    std::filesystem::copy_file(archive, tray);
    const std::string parsed =
        shell("'" + bin + "/VxTarParser' '" + tray + "' '" + (dir / "parsed") + "' 2>&1; echo rc=$?");
    EXPECT_NE(parsed.find("rc=0"), std::string::npos) << parsed;
    EXPECT_EQ(vxtest::readFile(dir / "parsed/rounds/001/trays/001/vx/protocol.txt"),
              vxtest::readFile(bin + "/protocols/fvfm.p"));

    TExperiment exp;
    ASSERT_TRUE(exp.openFile(archive));
    TExpData& d = exp.document;
    ASSERT_EQ(d.Frames.count(), 6);
    // vx-framegen's frames have square pixels: the camera's mode of their
    // size shows them so, and the archive keeps it
    EXPECT_EQ(d.Frames.yratio, 1);
    ko::CAMERA_RESOLUTION shape;
    d.getResolution(shape);
    EXPECT_EQ(std::make_pair(shape.width, int32_t(float(shape.height) * shape.yRatio)),
              std::make_pair(s.width, s.height));
    EXPECT_EQ(d.Checkpoints.count(), 4);
    TFsCheck fm;
    EXPECT_TRUE(d.Checkpoints.findByName("fm", fm));
    EXPECT_EQ(fm.time, ko::TIME(1400000));
    const auto discs = framegen::layoutDiscs(s);
    ko::TFloatMatrix m;
    d.Frames.getCorrectedFrame(5, m);  // the Fm frame: playback file 5
    EXPECT_FLOAT_EQ(*m.at(discs[0].x, discs[0].y), float(discs[0].fm));
    EXPECT_GT(d.Events.count(), 6);
    ASSERT_GT(d.Signals.count(), 0);
    EXPECT_EQ(d.Signals.getName(0), "Measuring");
    EXPECT_EQ(d.Signals.getTimes().count(), 2 * d.Events.count());
    // the frames carry the "Measuring" bit in their event values
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(d.Frames.eventValue(i) & 0x10000) << i;
}

// vx-measure reads the user's session as the window does: a setting whose
// value does not read whole as its kind (an integer beyond 32 bits or with
// an exponent, a real setting that is no finite number) ends the run before
// anything is measured, naming the setting, the session file and the value;
// the session stays as the user wrote it and no archive is made.
TEST_F(Testcam, VxMeasureRefusesASessionNumberItsSettingCannotHold) {
    framegen::TSettings s;
    framegen::generate(s, dir / "frames");
    vxtest::keepNetcamSearchOff(dir / "config", "vx-measure");
    const std::string bin = VX_BUNDLE_DIR;
    const std::string session = dir / "data/OVU/vx-measure/config/verdilux.session";
    const struct {
        const char* entry;
        const char* value;
        const char* refusal;
    } cases[] = {
        {"options.measuring-mode", "1e308", "is not an integer, as its installed default 0 is"},
        {"options.measuring-mode", "2147483648", "is not an integer of 32 bits, as its installed default 0 is"},
        {"options.measuring-mode", "99999999999", "is not an integer of 32 bits, as its installed default 0 is"},
        {"lucam.exposure-delay", "nan", "is not a finite number, as its installed default 0.0 is"},
        {"lucam.exposure-delay", "abc", "is not a finite number, as its installed default 0.0 is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string text = std::string(c.entry) + "=" + c.value + "\r\n";
        vxtest::writeText(session, text);
        const std::string out = shell("cd '" + dir.path() + "' && '" + bin + "/vx-measure' --frames frames '" + bin +
                                      "/protocols/fvfm.p' exp.tar 2>&1; echo rc=$?");
        EXPECT_EQ(out, "vx-measure: Config entry " + std::string(c.entry) + " in " + session + ": the value '" +
                           c.value + "' " + c.refusal + "\nrc=1\n");
        EXPECT_EQ(vxtest::readFile(session), text);
        EXPECT_FALSE(std::filesystem::exists(dir / "exp.tar"));
    }
}

// A start whose network camera search gets no answer: "PING" goes to the
// one loopback network of the settings, where a silent peer holds the camera
// port; after the quiet second the simulated camera, tried last, is the
// camera and measures the generated frames.
TEST_F(Testcam, WithoutAnAnsweringNetworkCameraTheSimulatedCameraMeasures) {
    framegen::TSettings s;
    framegen::generate(s, dir / "frames");
    ko::iptr<ko::TUdpSocket> silent = new ko::TUdpSocket();
    silent->bind(0);
    vxtest::addProgramSettings(dir / "config", "vx-measure", vxtest::loopbackNetcamSearch(silent->localPort()));
    const std::string bin = VX_BUNDLE_DIR;
    const std::string out = shell("cd '" + dir.path() + "' && '" + bin + "/vx-measure' --frames frames '" + bin +
                                  "/protocols/fvfm.p' exp.tar 2>&1");
    EXPECT_NE(out.find("exp.tar: 6 frames"), std::string::npos) << out;
    EXPECT_EQ(shell("tar -xOf '" + dir / "exp.tar" + "' ./camera0/1.dumm | cmp - '" + dir / "frames/5.dumm" + "'"), "");

    char ping[16] = {};
    uint32_t from = 0;
    ASSERT_EQ(silent->readFrom(ping, sizeof ping, from), 4);
    EXPECT_EQ(std::string(ping, 4), "PING");
    EXPECT_EQ(silent->readFrom(ping, sizeof ping, from), -1);  // one network, one request
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir / "state/OVU/vx-measure/log"))
        log += vxtest::readFile(e.path().string());
    EXPECT_NE(log.find("[TNetcam] - DEBUG - broadcast :127.0.0.2\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[TNetcam] - DEBUG - 127.0.0.2\n"), std::string::npos) << log;  // no answer taken
}

}  // namespace
