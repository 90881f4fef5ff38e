// The document: skeleton, archive round trip (checked with GNU tar and
// xmllint), migration of the older layout, listeners and the sections'
// stored forms.
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "base/storage/tar_storage.h"
#include "base/text.h"
#include "exp_test_util.h"
#include "base/tests/test_util.h"
#include "config/folders.h"
#include "devices/tests/device_env.h"
#include "experiment/experiment.h"
#include "experiment/frame_chain.h"
#include "processing/frame_transform.h"

using namespace verdilux;
using vxtest::attrOf;
using vxtest::flatFrame;
using vxtest::pixelOf;

namespace {

std::string run(const std::string& command) { return vxtest::shellRun(command); }

class DocumentTest : public vxtest::ExperimentTest {
protected:
    void record(TExpData& d) {
        TCameraCallback sink;
        d.getSink(sink);
        sink.onMeasureStart();
        for (int i = 0; i < 4; ++i) {
            sink.onMeasureEvent(i * 50, i == 1 ? 0x10002 : 0x10000);
            std::unique_ptr<ko::TFrameData> f(flatFrame(512, 256, uint16_t(1000 + i)));
            sink.onMeasureFrame(i * 50, 0x10000, f.get());
        }
        sink.onMeasureCheckpoint(0.1, "mid");
        sink.onMeasureEnd(0);
    }
    void saveTo(TExpData& d, const std::string& path) {
        ko::TTarStorage tar;
        tar.openWrite(path);
        d.save(&tar);
        tar.close();
    }
    void loadFrom(TExpData& d, const std::string& path) {
        ko::TTarStorage tar;
        tar.openRead(path);
        d.load(&tar);
        tar.close();
    }
    vxtest::TempDir dir;
};

TEST_F(DocumentTest, ANewDocumentSavesItsSkeleton) {
    TExpData doc;
    EXPECT_EQ(doc.name(), "Untitled");
    const std::string path = dir / "new.tar";
    saveTo(doc, path);
    EXPECT_FALSE(doc.isModified());
    const std::string list = run("tar -tf '" + path + "' | sort");
    // every save writes the parameter definitions and the numeric exports
    EXPECT_EQ(list,
              "./data.xml\n./description\n./export/numeric_avgframe.txt\n./export/numeric_frame.txt\n./protocol\n"
              "./protocol.dat\n./result/numerix.nmx\n./thermo/data.csv\n");
    const std::string xml = run("tar -xOf '" + path + "' ./data.xml | xmllint --noout - && echo ok");
    EXPECT_EQ(xml, "ok\n");
    const std::string text = run("tar -xOf '" + path + "' ./data.xml");
    ko::TXmlTree tree;
    tree.loadFromString(text);
    ko::TXmlNode* fs = tree["FSDATA"];
    EXPECT_EQ((*fs)[0]->getName(), "CAMERAS");
    EXPECT_EQ((*fs)[1]->getName(), "ANALYSE");
    EXPECT_EQ((*fs)[2]->getName(), "VISUAL");
    EXPECT_EQ((*fs)[3]->getName(), "DESCRIPTION");
    ko::TXmlNode* camera = cameraNode(&tree);
    EXPECT_EQ(camera->attributes()["saturation"]->asString(), "false");
    EXPECT_EQ(camera->attributes()["pixelPS"]->asString(), "-1");
    EXPECT_EQ((*camera)["PROTOCOL"]->attributes()["file"]->asString(), "/protocol");
    EXPECT_EQ((*(*fs)["CAMERAS"])["QUANTO"]->attributes()["a"]->asString(), "1.0");
    EXPECT_EQ((*fs)["SIGNALS"]->count(), 0);
}

TEST_F(DocumentTest, AMeasurementSavedAndReopenedGivesTheSameData) {
    TExpData doc;
    record(doc);
    doc.Description.setText("leaf 3");
    doc.PixelPS.setPixelSize(0.0125);
    ko::CAMERA_RESOLUTION camera;
    camera.yRatio = 2.0;
    doc.setResolution(camera);
    const std::string path = dir / "exp.tar";
    saveTo(doc, path);

    const std::string list = run("tar -tvf '" + path + "'");
    for (const char* m : {"./data.xml", "./camera0/0.dumm", "./camera0/3.dumm", "./description", "./protocol",
                          "./protocol.dat"})
        EXPECT_NE(list.find(m), std::string::npos) << m << "\n" << list;
    // a frame member is the frame's stored form
    const std::string member = run("tar -xOf '" + path + "' ./camera0/2.dumm");
    ASSERT_EQ(member.size(), 16u + 512 * 256 * 2);
    EXPECT_EQ(uint8_t(member[16]), 1002 & 0xff);

    TExpData back;
    loadFrom(back, path);
    EXPECT_FALSE(back.isModified());
    ASSERT_EQ(back.Frames.count(), 4);
    EXPECT_EQ(pixelOf(*back.Frames.rawFrame(3), 100), 1003);
    EXPECT_EQ(back.Frames.getTime(2), ko::TIME(100000));
    EXPECT_EQ(back.Frames.eventValue(1), 0x10002);
    EXPECT_EQ(back.Frames.yratio, 2);
    EXPECT_EQ(back.Events.count(), 4);
    EXPECT_EQ(back.Checkpoints.count(), 1);
    EXPECT_EQ(back.Checkpoints.getTime(0), ko::TIME(100000));
    EXPECT_EQ(back.Description.getText(), "leaf 3");
    EXPECT_DOUBLE_EQ(back.PixelPS.getPixelSize(), 0.0125);
    ASSERT_EQ(back.Signals.count(), doc.Signals.count());
    for (int32_t j = 0; j < doc.Signals.count(); ++j)
        EXPECT_EQ(back.Signals.getSignal(j)->items(), doc.Signals.getSignal(j)->items()) << j;
    EXPECT_EQ(back.Signals.getTimes().items(), doc.Signals.getTimes().items());
    ko::CAMERA_RESOLUTION r;
    back.getResolution(r);
    EXPECT_EQ(r.width, 512);
    EXPECT_EQ(r.height, 256);
    EXPECT_EQ(r.yRatio, 2.0);
    EXPECT_FLOAT_EQ(r.reserved, 0.0125f);
}

TEST_F(DocumentTest, LoadWorkIsReportedToListeners) {
    TExpData doc;
    record(doc);
    const std::string path = dir / "exp.tar";
    saveTo(doc, path);
    TExpData back;
    vxtest::WorkLog log;
    back.addCallback(&log);
    back.addCallback(&log);  // registered twice: called twice
    loadFrom(back, path);
    EXPECT_EQ(log.lines.front(), "start 1 Load");
    EXPECT_EQ(log.lines[1], "start 1 Load");
    EXPECT_EQ(log.lines.back(), "end 1 0");
    // "Load Frames": 0, then one step per entry
    EXPECT_EQ(log.steps, (std::vector<int32_t>{0, 0, 0, 0, 25, 25, 50, 50, 75, 75}));
    EXPECT_EQ(back.removeCallback(&log), 0);
    EXPECT_EQ(back.removeCallback(&log), 0);
    EXPECT_EQ(back.removeCallback(&log), -1);
}

TEST_F(DocumentTest, OlderLayoutIsMigratedUnderFsdata) {
    TExpData doc;
    const std::string path = dir / "old.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        const std::string xml =
            "<FSDATA><CAMERAS><CAMERA saturation=\"Yes\"><FRAMES/><EVENTS/><CHECK_POINTS/>"
            "<PROTOCOL file=\"protocol\"/></CAMERA></CAMERAS><DESCRIPTION file=\"notes\"/></FSDATA>"
            "<ANALYSE><AREAS/></ANALYSE><VISUAL/>";
        writeMember(&tar, "/data.xml", xml);
        writeMember(&tar, "/protocol", "TS=20\n");
        writeMember(&tar, "/notes", "old notes");
        tar.close();
    }
    loadFrom(doc, path);
    ko::TXmlNode* fs = fsdataNode(&doc.tree());
    EXPECT_EQ(doc.tree().count(), 1);
    EXPECT_EQ((*fs)[2]->getName(), "ANALYSE");
    EXPECT_EQ((*(*fs)[2])[0]->getName(), "AREAS");
    EXPECT_EQ((*fs)[3]->getName(), "VISUAL");
    EXPECT_EQ(doc.Description.getText(), "old notes");
    EXPECT_EQ(doc.Protocol.getProtocol(), "TS=20\n");
    EXPECT_TRUE(doc.Frames.saturation);
    EXPECT_FALSE(doc.isModified());
}

TEST_F(DocumentTest, FailuresOfLoadReportTheCause) {
    TExpData doc;
    const std::string path = dir / "none.tar";
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        writeMember(&tar, "/other", "x");
        tar.close();
    }
    EXPECT_EQ(vxtest::errorOf([&] { loadFrom(doc, path); }), "Can not find data.xml");
    {
        ko::TTarStorage tar;
        tar.openWrite(path);
        writeMember(&tar, "/data.xml",
                    "<FSDATA><CAMERAS><CAMERA><FRAMES><FRAME time=\"0\" file=\"camera0/0.dumm\"/></FRAMES>"
                    "<EVENTS/><CHECK_POINTS/><PROTOCOL file=\"/protocol\"/></CAMERA></CAMERAS></FSDATA>");
        writeMember(&tar, "/protocol", "");
        tar.close();
    }
    vxtest::WorkLog work;
    doc.addCallback(&work);
    EXPECT_EQ(vxtest::errorOf([&] { loadFrom(doc, path); }), "File not found:/camera0/0.dumm");
    doc.removeCallback(&work);
    // every work begun also ends: no progress window stays open
    EXPECT_EQ(work.lines, (std::vector<std::string>{"start 1 Load", "start 4 Load Frames", "end 4 0", "end 1 0"}));
}

// Every work begun has ended, inner work before outer.
void expectEveryWorkEnded(const std::vector<std::string>& lines) {
    std::vector<std::string> open;
    for (const std::string& l : lines) {
        if (l.rfind("start ", 0) == 0) {
            open.push_back(l.substr(6, l.find(' ', 6) - 6));
        } else {
            ASSERT_FALSE(open.empty()) << l;
            EXPECT_EQ("end " + open.back() + " 0", l);
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty()) << open.size() << " not ended";
}

struct OpenDialogs : TExperimentDialogs {
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return false; }
    void showError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
};

// Every prefix of a saved archive opens whole or is refused with its
// reason; a refused one leaves an empty "Untitled" document with nothing of
// the archive half-loaded, and every work begun has ended either way.
TEST_F(DocumentTest, TruncatedArchivesFailCleanly) {
    TExpData doc;
    record(doc);
    const std::string path = dir / "exp.tar";
    saveTo(doc, path);
    const std::string bytes = vxtest::readFile(path);
    const std::string cut = dir / "cut.tar";
    int opened = 0, refused = 0;
    for (size_t n = 0; n < bytes.size(); n += (n < 4096 ? 97 : 32749)) {
        SCOPED_TRACE(n);
        {
            FILE* f = std::fopen(cut.c_str(), "wb");
            std::fwrite(bytes.data(), 1, n, f);
            std::fclose(f);
        }
        TExperiment exp;
        OpenDialogs dialogs;
        exp.setDialogs(&dialogs);
        vxtest::WorkLog work;
        exp.addCallback(&work);
        const bool ok = exp.openFile(cut);
        exp.removeCallback(&work);
        exp.setDialogs(nullptr);
        expectEveryWorkEnded(work.lines);
        TExpData& back = exp.document;
        if (ok) {
            // whole: every frame, event and check point
            ++opened;
            EXPECT_TRUE(dialogs.errors.empty());
            ASSERT_EQ(back.Frames.count(), 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(pixelOf(*back.Frames.rawFrame(i), 100), 1000 + i);
            EXPECT_EQ(back.Events.count(), 4);
            EXPECT_EQ(back.Checkpoints.count(), 1);
            continue;
        }
        ++refused;
        ASSERT_EQ(dialogs.errors.size(), 1u);
        const std::string prefix = "Can not open " + cut + ": ";
        EXPECT_EQ(dialogs.errors[0].rfind(prefix, 0), 0u) << dialogs.errors[0];
        EXPECT_GT(dialogs.errors[0].size(), prefix.size()) << "no reason given";
        EXPECT_EQ(exp.getFileName(), "Untitled");
        EXPECT_FALSE(exp.isModified());
        EXPECT_TRUE(back.isEmpty());
        EXPECT_EQ(back.Frames.storedCount(), 0);
        EXPECT_EQ(back.Events.count(), 0);
        EXPECT_EQ(back.Checkpoints.count(), 0);
        EXPECT_EQ(back.Signals.count(), 0);
        EXPECT_EQ((*cameraNode(&back.tree()))["FRAMES"]->count(), 0);
    }
    EXPECT_GT(refused, 0);
    EXPECT_GE(opened, 0);
}

// The correction chain's elements of "/data.xml" in their stored order,
// BADPIXELS, CALIBRATION, CHLOROPHYL, with the plain chain and with the
// program's, for a new document and for an archive without them.
TEST_F(DocumentTest, TheCorrectionChainsElementsAreStoredInTheirOrder) {
    struct PlainChain {
        ~PlainChain() { setFrameChainMaker(nullptr); }
    } plain;
    auto order = [&](const std::string& archive) {
        ko::TXmlTree tree;
        tree.loadFromString(run("tar -xOf '" + archive + "' ./data.xml"));
        std::vector<std::string> names;
        ko::TXmlNode* fs = tree["FSDATA"];
        for (int i = 0; i < fs->count(); ++i) {
            const std::string name = (*fs)[i]->getName();
            if (name == "BADPIXELS" || name == "CALIBRATION" || name == "CHLOROPHYL") names.push_back(name);
        }
        return names;
    };
    const std::vector<std::string> stored{"BADPIXELS", "CALIBRATION", "CHLOROPHYL"};
    for (bool program : {false, true}) {
        SCOPED_TRACE(program);
        if (program) installFrameChain();
        TExpData doc;
        record(doc);
        const std::string path = dir / "order.tar";
        saveTo(doc, path);
        EXPECT_EQ(order(path), stored);
        // an archive without them
        {
            ko::TTarStorage tar;
            tar.openWrite(path);
            writeMember(&tar, "/data.xml",
                        "<FSDATA><CAMERAS><CAMERA><FRAMES/><EVENTS/><CHECK_POINTS/><PROTOCOL file=\"protocol\"/>"
                        "</CAMERA></CAMERAS><ANALYSE/><VISUAL/><DESCRIPTION file=\"notes\"/></FSDATA>");
            writeMember(&tar, "/protocol", "TS=20\n");
            writeMember(&tar, "/notes", "");
            tar.close();
        }
        TExpData back;
        loadFrom(back, path);
        const std::string again = dir / "again.tar";
        saveTo(back, again);
        EXPECT_EQ(order(again), stored);
    }
}

// Every prefix of a real "/data.xml" beside its members loads or fails with
// an error, and a failed load leaves a document that clears cleanly.
TEST_F(DocumentTest, TruncatedDataXmlFailsCleanly) {
    TExpData doc;
    TCameraCallback sink;
    doc.getSink(sink);
    sink.onMeasureStart();
    for (int i = 0; i < 3; ++i) {
        sink.onMeasureEvent(i * 20, 0x10000 | (i == 1 ? 0x20000 : 0));
        std::unique_ptr<ko::TFrameData> f(flatFrame(4, 2, uint16_t(i)));
        sink.onMeasureFrame(i * 20, 0x10000, f.get());
    }
    sink.onMeasureCheckpoint(0.02, "c");
    sink.onMeasureEnd(0);
    doc.IrFrames.addFrame(ko::TIME(5), flatFrame(2, 2, 3, 16), 20.0);
    ko::iptr<ko::TFloatMatrix> m(new ko::TFloatMatrix(4, 2));
    m->fill(1.0f);
    doc.Chlorophyl.setMatrix(m);
    const std::string full = dir / "full.tar";
    saveTo(doc, full);
    ko::TTarStorage source;
    source.openRead(full);
    const std::string xml = readMember(&source, "/data.xml");
    const std::string path = dir / "cut.tar";
    for (size_t n = 0; n <= xml.size(); n += 3) {
        {
            ko::TTarStorage tar;
            tar.openWrite(path);
            for (const auto& member : source.index())
                writeMember(&tar, member.first, member.first == "/data.xml" ? xml.substr(0, n) : readMember(&source, member.first));
            tar.close();
        }
        TExpData back;
        try {
            loadFrom(back, path);
        } catch (const Exception&) {
            back.newExperiment();
            EXPECT_TRUE(back.isEmpty());
        }
    }
}

TEST_F(DocumentTest, ResolutionOfAnEmptyDocumentIsTheDefault) {
    TExpData doc;
    ko::CAMERA_RESOLUTION r;
    doc.getResolution(r);
    EXPECT_EQ(r.width, 512);
    EXPECT_EQ(r.height, 512);
    EXPECT_EQ(r.bitsPerPixel, 12);
    ko::CAMERA_RESOLUTION s;
    s.xRatio = 1.9;
    s.yRatio = 2.0;
    doc.setResolution(s);
    EXPECT_EQ(doc.Frames.xratio, 1);
    EXPECT_EQ(doc.Frames.yratio, 2);
}

// The ratios a camera reports become the frames' integers: past the range
// they are held at its limits, and what the document gives back as the
// camera's resolution goes in again unchanged.
TEST_F(DocumentTest, CameraRatiosBeyondTheIntegersAreHeldAtTheLimits) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float ratio;
        int32_t kept;
    } cases[] = {
        {2147483647.0f, INT32_MAX},  // the description's INT32_MAX as a float: 2^31
        {2147483584.0f, INT32_MAX},  // the first float the text rounds up to 2^31
        {2147483520.0f, 2147483520},  // the last float below 2^31
        {1e30f, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-3e9f, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nanf(""), 0},
        {2.9f, 2},
        {-1.5f, -1},
    };
    for (const auto& c : cases) {
        TExpData doc;
        record(doc);
        ko::CAMERA_RESOLUTION s;
        s.xRatio = c.ratio;
        s.yRatio = c.ratio;
        doc.setResolution(s);
        EXPECT_EQ(doc.Frames.xratio, c.kept) << c.ratio;
        EXPECT_EQ(doc.Frames.yratio, c.kept) << c.ratio;
        // a recorded document reports its ratios; they go back in as they were
        ko::CAMERA_RESOLUTION back;
        doc.getResolution(back);
        EXPECT_EQ(back.yRatio, float(c.kept)) << c.ratio;
        doc.setResolution(back);
        EXPECT_EQ(doc.Frames.xratio, c.kept) << c.ratio;
        EXPECT_EQ(doc.Frames.yratio, c.kept) << c.ratio;
    }
}

}  // namespace

namespace {

// A run of four frames at 0, 50, 100 and 150 ms, the first two averaged
// into one stored frame, with check points at 0.05 s and 0.3 s (beyond its
// last frame): its end
// comes with `status` after the frames, where `before` and `during` act
// before the start is told and once the frames came.
void recordCut(TExpData& d, int status, const std::function<void()>& before, const std::function<void()>& during) {
    TCameraCallback sink;
    d.getSink(sink);
    if (before) before();
    sink.onMeasureStart();
    // as fvfm.p's steps: a group opens with a frame, closes at a step of its own
    constexpr int32_t kFrame = 0x10000, kGroupStart = 0x20000, kGroupEnd = 0x200000;
    const struct {
        int32_t time, flags;
    } steps[] = {{0, kFrame | kGroupStart}, {50, kFrame}, {75, kGroupEnd}, {100, kFrame}, {150, kFrame}};
    uint16_t level = 1000;
    for (const auto& step : steps) {
        sink.onMeasureEvent(step.time, step.flags);
        if (!(step.flags & kFrame)) continue;
        std::unique_ptr<ko::TFrameData> f(flatFrame(64, 32, level++));
        sink.onMeasureFrame(step.time, step.flags, f.get());
    }
    if (during) during();
    // the cameras tell every check point, also of a stopped run
    sink.onMeasureCheckpoint(0.05, "early");
    sink.onMeasureCheckpoint(0.3, "late");
    sink.onMeasureEnd(status);
}

std::vector<std::string> checkpointNames(const TExpData& d) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < d.Checkpoints.count(); ++i) names.push_back(d.Checkpoints.getName(i));
    return names;
}

}  // namespace

// The end of a run an end nobody answers stopped keeps what it recorded and
// the check points its frames reach, counted as the archive stores frames;
// a Stop's end keeps nothing, a whole run keeps every check point; the cut
// asked for just before the start is told holds, and one taken back does
// not.
TEST_F(DocumentTest, ACutRunKeepsItsFramesAndTheCheckPointsTheyReach) {
    const struct {
        const char* what;
        int status;
        bool cutBefore, cutDuring, dropped;
        int32_t frames;  // frame entries kept
        std::vector<std::string> points;
        int32_t cutAt;
    } cases[] = {
        {"whole", 0, false, false, false, 4, {"early", "late"}, -1},
        {"stopped", 1, false, false, false, 0, {}, -1},
        {"cut", 1, false, true, false, 4, {"early"}, 3},
        {"cut asked before the start was told", 1, true, false, false, 4, {"early"}, 3},
        {"cut, then taken back", 1, false, true, true, 0, {}, -1},
        {"failed, cut", -1, false, true, false, 4, {"early"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TExpData doc;
        recordCut(
            doc, c.status, [&] { if (c.cutBefore) doc.keepCutRun(); },
            [&] {
                if (c.cutDuring) doc.keepCutRun();
                if (c.dropped) doc.dropCutRun();
            });
        EXPECT_EQ(doc.Frames.count(), c.frames);
        EXPECT_EQ(checkpointNames(doc), c.points);
        EXPECT_EQ(doc.cutAtFrame(), c.cutAt);
        if (c.frames == 0) continue;
        // saved and re-opened: the same run
        const std::string path = dir / "cut.tar";
        saveTo(doc, path);
        TExpData back;
        loadFrom(back, path);
        EXPECT_EQ(back.Frames.count(), c.frames);
        EXPECT_EQ(back.Frames.storedCount(), 3);
        EXPECT_EQ(checkpointNames(back), c.points);
    }
    // a cut holds for one run's end only
    TExpData doc;
    recordCut(doc, 1, nullptr, [&] { doc.keepCutRun(); });
    recordCut(doc, 1, nullptr, nullptr);
    EXPECT_EQ(doc.Frames.count(), 0);
}

// A step of the end that fails (here the signal definitions file, read at
// the end by a run nobody prepared, holds a mask that is no integer) costs
// what it makes, never what the others keep: the run's frames and events,
// and for a cut run its cut and the check points its frames reach.
TEST_F(DocumentTest, AFailingStepOfTheEndKeepsTheRunAndItsCut) {
    setProgramDir(dir / "program");
    vxtest::AtScopeEnd reset([] { setProgramDir(""); });
    vxtest::writeText(folders().getSignalsFile(),
                      "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/><SIGNAL name=\"Measuring\" mask=\"ten\"/></SIGNALS>");
    const struct {
        const char* what;
        int status;
        bool cut;
        std::vector<std::string> points;
        int32_t cutAt;
    } cases[] = {
        {"whole", 0, false, {"early", "late"}, -1},
        {"cut", 1, true, {"early"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TExpData doc;
        recordCut(doc, c.status, nullptr, [&] { if (c.cut) doc.keepCutRun(); });
        EXPECT_EQ(doc.Frames.count(), 4);
        EXPECT_EQ(doc.Events.count(), 5);
        EXPECT_EQ(checkpointNames(doc), c.points);
        EXPECT_EQ(doc.cutAtFrame(), c.cutAt);
        EXPECT_FALSE(doc.isChanging());
    }
}

// A prepared run is saved with the definitions its preparation read: a
// file that cannot be used refuses the preparation, naming the file and
// the mask, and one spoilt during the run changes nothing of it.
TEST_F(DocumentTest, ARunIsSavedWithTheSignalDefinitionsOfItsPreparation) {
    setProgramDir(dir / "program");
    vxtest::AtScopeEnd reset([] { setProgramDir(""); });
    const std::string file = folders().getSignalsFile();
    const std::string bad = "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/><SIGNAL name=\"Measuring\" mask=\"ten\"/></SIGNALS>";
    TExpData doc;
    vxtest::writeText(file, bad);
    EXPECT_EQ(vxtest::errorOf([&] { doc.prepareRecording(); }),
              "Signal definitions " + file + ": the mask 'ten' of the signal \"Measuring\" is not an integer");
    vxtest::writeText(file, "<SIGNALS><SIGNAL name=\"Flash\" mask=\"1\"/><SIGNAL name=\"Light\" mask=\"2\"/></SIGNALS>");
    doc.prepareRecording();
    recordCut(doc, 0, nullptr, [&] { vxtest::writeText(file, bad); });
    ASSERT_EQ(doc.Signals.count(), 2);
    EXPECT_EQ(doc.Signals.getName(1), "Light");
    EXPECT_EQ(doc.Signals.definitionMask(1), 2);
    EXPECT_EQ(doc.Frames.count(), 4);
}

// The window asks for the cut from its thread while the camera's end comes
// on another (the sanitizer of threads watches the flag).
TEST_F(DocumentTest, TheCutIsAskedForWhileTheRunEndsElsewhere) {
    for (int round = 0; round < 20; ++round) {
        TExpData doc;
        std::atomic<bool> asked{false};
        std::thread window;
        recordCut(doc, 1, nullptr, [&] {
            window = std::thread([&] {
                doc.keepCutRun();
                asked = true;
            });
        });
        window.join();
        ASSERT_TRUE(asked);
        // whether the cut came before the end or after it, the document is
        // one of the two ends, whole
        EXPECT_TRUE(doc.Frames.count() == 0 || doc.Frames.count() == 4) << doc.Frames.count();
        EXPECT_EQ(doc.Frames.count() == 4, doc.cutAtFrame() == 3);
    }
}
