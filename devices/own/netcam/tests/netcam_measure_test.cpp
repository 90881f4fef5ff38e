// Measurements of the network camera on the simulator: protocol upload, the
// step loop with one "RM" per step, both start variants, stop, failures,
// and a run saved to an archive that GNU tar lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/storage/tar_storage.h"
#include "experiment/experiment.h"
#include "netcam_fixture.h"

using namespace vxtest;
using namespace verdilux;

namespace {

uint16_t pixel0(const ko::TFrameData* f) { return uint16_t(f->pixels()[0] | (f->pixels()[1] << 8)); }

class NetcamMeasure : public NetcamEnv {
protected:
    void SetUp() override {
        NetcamEnv::SetUp();
        watch.onMeasureEnd = [this](int s) { status = s; };
        watch.onMeasureProgress = [this](int percent, int remaining) { progress.push_back({percent, remaining}); };
    }
    void TearDown() override {
        if (cam) cam->removeCallback(&watch);
        NetcamEnv::TearDown();
    }
    void open(std::vector<std::string> options = {}, const std::string& extra = "") {
        options.insert(options.end(), {"--frame", "8", "4", "2"});
        openCamera(describe(extra), options);
        cam->addCallback(&watch);
        cam->getPreview().setResolution(0);  // 25 frames per second: 40 ms steps
    }
    int run(TProtocolData& p, TExpData& into) {
        const int r = cam->getMeasure().start(&p, &into);
        if (r == 0) cam->getMeasure().wait();
        // the job ends after the end notification: let it unlock
        pumpUntil([&] { return cam->getLockCount() == 0; }, 3000);
        return r;
    }
    TCameraCallback watch;
    int status = -5;
    std::vector<std::pair<int, int>> progress;
    TExpData doc;
};

TEST_F(NetcamMeasure, VideoModeUploadsTheProtocolAndAsksOneFramePerStep) {
    open();
    TProtocolData p = stepsOf({0x10000, 0x2, 0x10000}, {TVxString("end", 0.12)}, {7, 8, 9});
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(requests("LE"), std::vector<std::string>{"06000000000002000000"});
    EXPECT_EQ(requests("LX"), std::vector<std::string>{"03000000070809"});
    EXPECT_EQ(requests("SR").size(), 1u);
    EXPECT_TRUE(requests("SG").empty());
    EXPECT_EQ(requests("RM").size(), 3u);  // also for the step without a frame
    EXPECT_TRUE(requests("ST").empty());
    // frames of the frame steps: the simulator numbers its "RM" answers
    ASSERT_EQ(doc.Frames.count(), 2);
    EXPECT_EQ(pixel0(doc.Frames.rawFrame(0)), 1);
    EXPECT_EQ(pixel0(doc.Frames.rawFrame(1)), 3);
    ASSERT_EQ(doc.Events.count(), 3);
    EXPECT_EQ(doc.Events.getTime(1), ko::TIME(40000));
    EXPECT_EQ(doc.Events.getTime(2), ko::TIME(80000));
    EXPECT_EQ(doc.Checkpoints.count(), 1);
    // progress: 0, trunc(33.3 + 0.5) = 33, 67 percent of 120 ms
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 120}, {33, 80}, {67, 39}}));
    EXPECT_EQ(cam->getState(), 0);
    EXPECT_EQ(cam->getLockCount(), 0);
}

TEST_F(NetcamMeasure, TriggerModeRepeatsABusyStepUntilTheFrameComes) {
    open({"--busy", "RM", "2"}, "<TRIGGER/>");
    setMeasuringMode(2);
    TProtocolData p = stepsOf({0x10000, 0x10000});
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(requests("SG").size(), 1u);
    EXPECT_TRUE(requests("SR").empty());
    EXPECT_EQ(requests("RM").size(), 4u);
    ASSERT_EQ(doc.Frames.count(), 2);
    // the first step's progress three times, then the second's
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0], progress[2]);
    EXPECT_EQ(progress[3].first, 50);
    // the busy step's event three times; mode 2 without FAST: 100 ms steps
    ASSERT_EQ(doc.Events.count(), 4);
    EXPECT_EQ(doc.Events.getTime(2), ko::TIME(0));
    EXPECT_EQ(doc.Events.getTime(3), ko::TIME(100000));
}

TEST_F(NetcamMeasure, FailuresAndStopEndWithTheirStatus) {
    {
        open({"--empty-rm", "2"});
        TProtocolData p = stepsOf({0x10000, 0x10000, 0x10000}, {TVxString("end", 0.1)});
        ASSERT_EQ(run(p, doc), 0);
        EXPECT_EQ(status, 12);  // "Camera failure" at the second step
        EXPECT_EQ(requests("ST").size(), 1u);
        EXPECT_EQ(requests("RM").size(), 2u);
        EXPECT_TRUE(doc.isEmpty());  // a failed run keeps nothing
        EXPECT_EQ(cam->getLockCount(), 0);
    }
    cam->removeCallback(&watch);
    cam->close();
    cam = nullptr;
    std::filesystem::remove(log());
    {
        // a stop at the first frame
        open();
        TCameraCallback stopper;
        stopper.onMeasureFrame = [&](int, int, ko::TFrameData*) { cam->getMeasure().stop(); };
        cam->addCallback(&stopper);
        TProtocolData p = stepsOf(std::vector<uint32_t>(50, 0x10000), {TVxString("late", 1.0)});
        TExpData other;
        ASSERT_EQ(run(p, other), 0);
        cam->removeCallback(&stopper);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(requests("ST").size(), 1u);
        EXPECT_LT(requests("RM").size(), 50u);
        EXPECT_EQ(other.Checkpoints.count(), 0);
    }
}

// A stopped run tells every check point of the protocol too: a Stop's end
// drops them with the frames, a run cut by a signal (the document keeps the
// cut run) keeps those its last kept frame reaches, not the later ones.
TEST_F(NetcamMeasure, AStoppedRunTellsItsCheckPointsAndACutRunKeepsThoseItsFramesReach) {
    const struct {
        const char* what;
        bool cut;
        std::vector<std::string> kept;
    } cases[] = {{"stopped", false, {}}, {"cut", true, {"early"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        TExpData into;
        std::vector<std::string> told;
        TCameraCallback stopper;
        stopper.onMeasureFrame = [&](int, int, ko::TFrameData*) {
            if (c.cut) into.keepCutRun();
            cam->getMeasure().stop();
        };
        stopper.onMeasureCheckpoint = [&](double, const std::string& name) { told.push_back(name); };
        cam->addCallback(&stopper);
        // 40 ms steps: "late" lies a second after the run's first frame
        TProtocolData p =
            stepsOf(std::vector<uint32_t>(50, 0x10000), {TVxString("early", 0.0), TVxString("late", 1.0)});
        status = -5;
        ASSERT_EQ(run(p, into), 0);
        cam->removeCallback(&stopper);
        EXPECT_EQ(status, 1);
        EXPECT_LT(requests("RM").size(), 25u);
        EXPECT_EQ(told, (std::vector<std::string>{"early", "late"}));
        std::vector<std::string> kept;
        for (int32_t i = 0; i < into.Checkpoints.count(); ++i) kept.push_back(into.Checkpoints.getName(i));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(into.Frames.count() > 0, c.cut);
        cam->removeCallback(&watch);
        cam->close();
        cam = nullptr;
        sim.reset();
        std::filesystem::remove(log());
    }
}

// The preview stopped while a measurement runs (the live view closing, a
// mode switch) leaves the measurement's activity state, so the stop that
// follows still stops the run: "ST" goes out and the end status is 1.
TEST_F(NetcamMeasure, APreviewStopDuringAMeasurementKeepsItStoppable) {
    const struct {
        int mode;
        const char* extra;
    } cases[] = {{0, ""}, {1, "<LONGSHUTTER/>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        open({}, c.extra);
        setMeasuringMode(c.mode);
        status = -5;
        int8_t during = -1;
        TCameraCallback stopper;
        stopper.onMeasureFrame = [&](int, int, ko::TFrameData*) {
            if (during >= 0) return;
            cam->getPreview().stop();
            during = cam->getState();
            cam->getMeasure().stop();
        };
        cam->addCallback(&stopper);
        cam->getPreview().start();  // the live view runs when the measurement starts
        TProtocolData p = stepsOf(std::vector<uint32_t>(50, 0x10000));
        TExpData other;
        ASSERT_EQ(run(p, other), 0);
        cam->removeCallback(&stopper);
        EXPECT_EQ(during, 2);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(requests("ST").size(), 1u);
        EXPECT_LT(requests("RM").size(), 50u);
        EXPECT_EQ(cam->getState(), 0);
        cam->removeCallback(&watch);
        cam->close();
        cam = nullptr;
        sim.reset();
        std::filesystem::remove(log());
    }
}

TEST_F(NetcamMeasure, StartFailuresLeaveTheirReason) {
    open({"--error", "LE", "no room"});
    TProtocolData empty = stepsOf({});
    EXPECT_EQ(cam->getMeasure().start(&empty, &doc), 2);
    EXPECT_EQ(cam->getErrorText(), "Protocol contains no valid measure events - no frames to capture");
    TProtocolData p = stepsOf({0x10000});
    EXPECT_EQ(cam->getMeasure().start(&p, &doc), 12);
    EXPECT_EQ(cam->getErrorText(), "Protocol upload failed: LE -> no room");
    EXPECT_TRUE(requests("SR").empty());
}

TEST_F(NetcamMeasure, ProtocolConstantsFollowTheMeasuringMode) {
    open({}, "<LONGSHUTTER/>");
    TProtocolData p = stepsOf({0x10000});
    TVxVar shutter("Shutter", 5), sensitivity("Sensitivity", 50);
    p.setVariables({&shutter, &sensitivity});
    cam->getVars().sensitivity.setRange(0, 255);
    ASSERT_EQ(run(p, doc), 0);
    EXPECT_EQ(cam->getVars().shutter.getValue(), 5);
    EXPECT_EQ(cam->getVars().sensitivity.getValue(), 128);
}

// A long protocol's remaining time is more milliseconds than the progress
// report's integer holds: it is reported at the integer's limit. The last
// step still starts within the event times' 32 bits, so the run goes.
TEST_F(NetcamMeasure, ARemainingTimeBeyondTheIntegerIsHeldAtItsLimit) {
    open({"--time-step", "100000"}, "<FAST/>");
    ASSERT_EQ(cam->getTimeStep(), 100000);
    TCameraCallback stopper;
    stopper.onMeasureProgress = [&](int, int) { cam->getMeasure().stop(); };
    cam->addCallback(&stopper);
    TProtocolData p = stepsOf(std::vector<uint32_t>(21475, 0x10000));  // 2147.5e6 ms
    ASSERT_EQ(run(p, doc), 0);
    cam->removeCallback(&stopper);
    EXPECT_EQ(status, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0], std::make_pair(0, INT32_MAX));
}

// The camera's own time step is read at the start: one no run can go by is
// refused with the reason before the protocol goes out, and so is a
// protocol whose last step starts later than an event's time can hold.
TEST_F(NetcamMeasure, AStepOrLengthNoRunCanGoByIsRefused) {
    const struct {
        const char* extra;  // the description's mode
        int mode;
        std::vector<std::string> options;
        size_t steps;
        const char* reason;  // empty: the run goes
    } cases[] = {
        {"<FAST/>", 0, {"--time-step", "0"}, 1, "time step of 0 ms is not within 1 to 100000 ms"},
        {"<FAST/>", 0, {"--time-step", "-1"}, 1, "time step of -1 ms is not within"},
        {"<FAST/>", 0, {"--time-step", "-2147483648"}, 1, "time step of -2147483648 ms is not within"},
        {"<FAST/>", 0, {"--time-step", "2147483647"}, 1, "time step of 2147483647 ms is not within"},
        {"<FAST/>", 0, {"--time-step", "1073741824"}, 1, "time step of 1073741824 ms is not within"},
        {"<FAST/>", 0, {"--time-step", "100001"}, 1, "time step of 100001 ms is not within"},
        {"<FAST/>", 0, {"--time-step", "100000"}, 2, ""},
        {"<FAST/>", 0, {"--time-step", "1"}, 2, ""},
        // snapshot mode: the property counts microseconds
        {"<LONGSHUTTER/>", 1, {"--time-step", "999"}, 1, "time step of 0 ms is not within"},
        {"<LONGSHUTTER/>", 1, {"--time-step", "-2147483648"}, 1, "time step of -2147483 ms is not within"},
        {"<LONGSHUTTER/>", 1, {"--time-step", "2147483647"}, 1, "time step of 2147483 ms is not within"},
        {"<LONGSHUTTER/>", 1, {"--time-step", "1000"}, 2, ""},
        {"<FAST/>", 0, {"--time-step", "100000"}, 21476, "21476 steps of 100000 ms last longer than the 2147483647 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extra) + " " + c.options[1] + " " + std::to_string(c.steps));
        open(c.options, c.extra);
        setMeasuringMode(c.mode);
        status = -5;
        TProtocolData p = stepsOf(std::vector<uint32_t>(c.steps, 0x10000));
        TExpData other;
        if (*c.reason) {
            EXPECT_EQ(cam->getMeasure().start(&p, &other), 12);
            EXPECT_NE(cam->getErrorText().find(c.reason), std::string::npos) << cam->getErrorText();
            EXPECT_NE(cam->getErrorText().find("the measurement is not started"), std::string::npos);
            EXPECT_TRUE(requests("LE").empty());
            EXPECT_TRUE(requests("RM").empty());
            // what the protocols are compiled against stays a step that makes sense
            EXPECT_GE(cam->getTimeStep(), 1);
            EXPECT_LE(cam->getTimeStep(), 100000);
        } else {
            ASSERT_EQ(run(p, other), 0);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(requests("RM").size(), c.steps);
        }
        cam->removeCallback(&watch);
        cam->close();
        cam = nullptr;
        sim.reset();
        std::filesystem::remove(log());
    }
}

// In video mode the step comes from the resolution's frame rate in the
// camera's description: a rate that gives no usable step is refused too.
TEST_F(NetcamMeasure, AFrameRateThatGivesNoStepIsRefused) {
    for (const char* fps : {"-25", "2147483647", "-2147483648"}) {
        SCOPED_TRACE(fps);
        std::string di = describe();
        const std::string rate = "<FRAMEPERSEC>25</FRAMEPERSEC>";
        di.replace(di.find(rate), rate.size(), std::string("<FRAMEPERSEC>") + fps + "</FRAMEPERSEC>");
        openCamera(di, {"--frame", "8", "4", "2"});
        cam->getPreview().setResolution(0);
        TProtocolData p = stepsOf({0x10000});
        EXPECT_EQ(cam->getMeasure().start(&p, &doc), 12);
        EXPECT_NE(cam->getErrorText().find("time step of"), std::string::npos) << cam->getErrorText();
        EXPECT_TRUE(requests("LE").empty());
        cam->close();
        cam = nullptr;
        sim.reset();
        std::filesystem::remove(log());
    }
}

// The whole chain: a run on the simulator into the experiment, saved as a
// tar archive that GNU tar lists and whose data.xml xmllint reads.
TEST_F(NetcamMeasure, ARunIsSavedToAnArchiveThatTarLists) {
    open();
    TExperiment exp;
    exp.setStorage(new ko::TTarStorage);
    TProtocolData p = stepsOf({0x10000, 0x1, 0x10000, 0x10000}, {TVxString("fm", 0.12)});
    ASSERT_EQ(run(p, exp.document), 0);
    ASSERT_EQ(status, 0);
    const std::string archive = dir / "netcam.tar";
    exp.setFileName(archive);
    ASSERT_TRUE(exp.save());
    const std::string list = shellRun("tar -tf '" + archive + "' | sort");
    for (const char* member : {"./camera0/0.dumm\n", "./camera0/1.dumm\n", "./camera0/2.dumm\n", "./data.xml\n"})
        EXPECT_NE(list.find(member), std::string::npos) << member << list;
    EXPECT_EQ(list.find("./camera0/3.dumm"), std::string::npos) << list;
    EXPECT_EQ(shellRun("tar -xOf '" + archive + "' ./data.xml | xmllint --xpath 'count(//FRAME)' - | tr -d '\\n'"),
              "3");
    EXPECT_EQ(shellRun("tar -xOf '" + archive + "' ./data.xml | xmllint --xpath 'count(//EVENT)' - | tr -d '\\n'"),
              "4");
    // the third frame is the answer to the fourth "RM"
    const std::string bytes = shellRun("tar -xOf '" + archive + "' ./camera0/2.dumm");
    ko::TMStream in(bytes.data(), int32_t(bytes.size()), 4);
    ko::TFrameData f;
    f.load(in);
    EXPECT_EQ(f.width(), 8);
    EXPECT_EQ(pixel0(&f), 4);
}

}  // namespace
