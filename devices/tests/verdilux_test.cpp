/*
 * Drives a test camera through its base-class work: handing measurement events to listeners,
 * compiling protocols, switching modes and resolutions, turning protocol constants into device
 * settings, and running a chlorophyll calibration ahead of a measurement. A test fills a
 * TProtocolData, passes it to start() with a FakeDocument, waits, and then compares what the
 * document and any extra listeners recorded. The Calibration fixture adds a config tree, a device
 * file naming a calibration protocol, and a maker that supplies the calibration's document.
 * Listeners, config variables and the maker are registered by address or captured pointer, so they
 * are taken out before they go out of scope.
 */
#include "devices/verdilux.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

#include "imaging/area.h"
#include "device_env.h"

using namespace verdilux;

namespace {

// The experiment document as far as the camera uses it: records every call.
class FakeDocument : public TMeasureDocument {
public:
    // Fills in no progress handler, so progress steps never appear in the log and the counts
    // expected from it leave them out.
    void getSink(TCameraCallback& out) override {
        out.onMeasureStart = [this] { log.push_back("start"); };
        out.onMeasureEvent = [this](int t, int c) { log.push_back("event " + std::to_string(t) + " " + std::to_string(c)); };
        out.onMeasureFrame = [this](int t, int, ko::TFrameData* f) {
            log.push_back("frame " + std::to_string(t) + " " + std::to_string(f->width()));
        };
        out.onMeasureCheckpoint = [this](double t, const std::string& n) { log.push_back("check " + n + " " + std::to_string(t)); };
        out.onMeasureEnd = [this](int s) { log.push_back("end " + std::to_string(s)); };
    }
    void watchSettings() override { calls.push_back("watchSettings"); }
    void followMainProgress(bool f) override { calls.push_back(f ? "follow" : "unfollow"); }
    void setNumerixDefinitions(ko::TStream&) override { calls.push_back("numerix"); }
    // Takes ownership of the area, and a second call would free the first one.
    void addArea(ko::TArea* area) override {
        areas.reset(area);
        calls.push_back("area");
    }
    void analyse() override { calls.push_back("analyse"); }
    // Knows one picture, "a", at index 3. With hasPicture cleared it answers -1 for every name,
    // which is how a test plays a run without a usable picture.
    int indexOfPicture(const std::string& name) override { return name == "a" && hasPicture ? 3 : -1; }
    // With copyWorks cleared the picture is still found by indexOfPicture() but its values cannot
    // be had, which makes a second, separate way for a calibration to fail.
    bool getPictureMatrix(int, ko::TFloatMatrix& m) override {
        if (!copyWorks) return false;
        m.resize(2, 2);
        m.fill(0.5f);
        return true;
    }
    // The document's own protocol, a different object from the one given to start(). The tests put
    // differing constants into the two to see which one is read.
    TProtocol* getProtocolData() override { return &protocol; }
    void addDoubleConstant(const std::string& n, double v) override { constants.push_back(n + "=" + std::to_string(v)); }
    void addArrayConstant(const std::string& n, const std::vector<double>& v) override {
        constants.push_back(n + "[" + std::to_string(v.size()) + "]");
    }
    void addLightTransform(const ko::TFrameData&, int32_t mask) override { lightMasks.push_back(mask); }
    void setPixelSize(double s) override { pixelSize = s; }
    // Owns the matrix from here on, so a null pointer in chlorophyl afterwards means that no
    // matrix was handed over.
    void setChlorophyl(ko::TFloatMatrix* m, const std::string& light, double, double) override {
        chlorophyl.reset(m);
        chlorophylLight = light;
    }
    void buildBadPixelMask(const ko::TFrameData&) override { calls.push_back("badpixels"); }
    void setObjectiveHeight(int32_t h) override { height = h; }

    // What comes through the sink goes into log, direct calls into calls, and numeric constants
    // into constants, so that each order can be compared by itself.
    std::vector<std::string> log, calls, constants;
    std::vector<int> lightMasks;
    std::unique_ptr<ko::TArea> areas;
    std::unique_ptr<ko::TFloatMatrix> chlorophyl;
    std::string chlorophylLight;
    TProtocolData protocol;
    // Starts at a value no test expects, as height does, so that a call that was never made shows
    // up in the comparison.
    double pixelSize = -7;
    int height = -1;
    bool hasPicture = true;
    bool copyWorks = true;
};

// The protocol copies what it is given.
void setVariables(TProtocolData& p, std::vector<TVxVar> list) {
    // The pointers lead into the by-value list and are good only until this function returns.
    std::vector<TVxVar*> ptrs;
    for (auto& v : list) ptrs.push_back(&v);
    p.setVariables(ptrs);
}

class Camera : public vxtest::OpenCameraEnv<> {
protected:
    // The maker is static and outlives the fixture. The one Calibration installs captures the test
    // object, so it is cleared before anything else is taken down.
    void TearDown() override {
        TVerdilux::setCalibrationDocumentMaker(nullptr);
        OpenCameraEnv::TearDown();
    }

    // A protocol of steps whose high words carry the frame bit.
    static void steps(TProtocolData& p, std::vector<std::pair<uint16_t, uint16_t>> words) {
        // Each pair is low word, then high word. {2, 1} is told to listeners as 65538, that is 1 *
        // 65536 + 2, and its high word 1 asks for a frame.
        std::vector<uint16_t> lo, hi;
        for (auto [l, h] : words) lo.push_back(l), hi.push_back(h);
        p.setLowWords(lo.data(), int(lo.size()));
        p.setHighWords(hi.data(), int(hi.size()));
        p.setCompiled(true);
    }
};

// Three steps of 20 ms, of which the first and third record a frame. The frames are therefore told
// at 0 and 40 ms, and progress is the rounded share of steps begun: 0, 33 (1/3) and 67 (2/3). Both
// checkpoints come after the last frame and before the end, even the one at 1.5 s, far past the
// last step.
TEST_F(Camera, AWorkerRaisesAWholeMeasurementInOrderOnTheMainThread) {
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    TCameraCallback listener;
    listener.onMeasureStart = [&] { seen.push_back("start"), threads.push_back(std::this_thread::get_id()); };
    listener.onMeasureProgress = [&](int p, int) { seen.push_back("progress " + std::to_string(p)); };
    listener.onMeasureFrame = [&](int t, int c, ko::TFrameData* f) {
        seen.push_back("frame " + std::to_string(t) + " " + std::to_string(c) + " " +
                       std::to_string(reinterpret_cast<uint16_t*>(f->pixels())[0]));
        threads.push_back(std::this_thread::get_id());
    };
    listener.onMeasureCheckpoint = [&](double t, const std::string& n) { seen.push_back("check [" + n + "] " + std::to_string(t)); };
    listener.onMeasureEnd = [&](int s) { seen.push_back("end " + std::to_string(s)); };
    // The camera keeps the address of this local object, so it must be removed again before the
    // test returns.
    camera->addCallback(&listener);

    FakeDocument doc;
    TProtocolData p;
    steps(p, {{1, 1}, {0, 0}, {2, 1}});
    TVxString c1("", 0.04), c2("Fm", 1.5);
    p.setStrings({&c1, &c2});
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    EXPECT_EQ(camera->getMeasure().wait(), ko::WAIT_SIGNALED);
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "progress 0", "frame 0 65537 0", "progress 33", "progress 67",
                                              "frame 40 65538 2", "check [] 0.040000", "check [Fm] 1.500000",
                                              "end 0"}));
    // The handlers ran on this very thread, which was inside start() or wait() until then. Waiting
    // here therefore has to let the worker's calls through, or the run would never finish.
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // the document is the first receiver
    EXPECT_EQ(doc.log.front(), "start");
    EXPECT_EQ(doc.log.back(), "end 0");
    // Start and end, three events, two frames and two checkpoints: nine entries.
    EXPECT_EQ(doc.log.size(), 3u + 2u + 2u + 2u);
    camera->removeCallback(&listener);
}

TEST_F(Camera, AThrowingListenerIsLoggedAndTheOthersStillHearTheFrame) {
    vxtest::LogCapture log;
    int frames = 0;
    // Leaves its frame handler unset and has to be passed over without an error. The log count
    // below allows for that: two errors, one for each frame the bad listener throws on.
    TCameraCallback bad, good, endOnly;
    bad.onMeasureFrame = [](int, int, ko::TFrameData*) { throw std::runtime_error("broken view"); };
    good.onMeasureFrame = [&](int, int, ko::TFrameData*) { ++frames; };
    int ends = 0;
    endOnly.onMeasureEnd = [&](int) { ++ends; };
    // The throwing listener is added ahead of the good one, so the good one hears its frames only
    // if the pass goes on after an exception.
    camera->addCallback(&bad);
    camera->addCallback(&good);
    camera->addCallback(&good);  // once only
    camera->addCallback(&endOnly);
    // Three different listeners plus one entry that was there before them. The same single entry
    // is left at the end.
    EXPECT_EQ(camera->getCallbacks().size(), 4u);
    FakeDocument doc;
    TProtocolData p;
    steps(p, {{1, 1}, {1, 1}});
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    camera->getMeasure().wait();
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(log.count("TVerdilux", "raiseMeasureFrame() -> exception", ko::LOG_ERROR), 2);
    camera->removeCallback(&bad);
    camera->removeCallback(&bad);  // not there: nothing happens
    camera->removeCallback(&good);
    camera->removeCallback(&endOnly);
    EXPECT_EQ(camera->getCallbacks().size(), 1u);
}

// Calls OnChangeMode() directly, with no mode switched, to see how a pass copes with a list that
// its own listeners change.
TEST_F(Camera, ARemovalDuringAPassSkipsNone) {
    std::vector<std::string> heard;
    TCameraCallback a, b, c;
    a.onChangeMode = [&] {
        heard.push_back("a");
        camera->removeCallback(&a);  // itself
    };
    // By now a has already removed itself, so this second removal finds nothing and must do no
    // harm.
    b.onChangeMode = [&] {
        heard.push_back("b");
        camera->removeCallback(&a);
    };
    c.onChangeMode = [&] { heard.push_back("c"); };
    camera->addCallback(&a);
    camera->addCallback(&b);
    camera->addCallback(&c);
    camera->OnChangeMode();
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "c"}));
    heard.clear();
    // a listener that removes an earlier one
    camera->addCallback(&a);
    // The list is now b, c, a. While b is being called it becomes b, a, c, so a must not be
    // skipped although it moved forward, and c is heard once, at its new place.
    b.onChangeMode = [&] {
        heard.push_back("b");
        camera->removeCallback(&c);
        camera->addCallback(&c);  // moves to the end: heard again in this pass
    };
    camera->OnChangeMode();
    EXPECT_EQ(heard, (std::vector<std::string>{"b", "a", "c"}));
    camera->removeCallback(&a);
    camera->removeCallback(&b);
    camera->removeCallback(&c);
}

// Somebody woken by the end event need not wait for the listeners. The zero wait inside the
// handler only polls, so it shows the state at that moment.
TEST_F(Camera, EndSignalsTheEndEventBeforeTheListenersRun) {
    TCameraCallback l;
    bool signalled = false;
    l.onMeasureEnd = [&](int) { signalled = camera->getEndEvent().wait(0) == ko::WAIT_SIGNALED; };
    camera->addCallback(&l);
    TCameraSyncData d;
    camera->raiseMeasureEnd(&d);
    EXPECT_TRUE(signalled);
    // another record than the hand-over record is refused before any listener
    ko::TFrameData wrong;
    // A position of 0 from rfind(text, 0) means the message begins with that text; what follows it
    // is left open.
    EXPECT_EQ(vxtest::errorOf([&] { camera->raiseMeasureEnd(&wrong); }).rfind("Can not cast from:", 0), 0u);
    camera->removeCallback(&l);
}

// The source is not marked as compiled, so start() has to compile it and fails there with 6,
// before any run.
TEST_F(Camera, ABadProtocolGivesSixAndItsText) {
    FakeDocument doc;
    TProtocolData p;
    p.setSource("this is no protocol\n");
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 6);
    EXPECT_EQ(camera->getErrorText(), "Protocol is Wrong");
    // another data object than a document is refused by the checked cast
    struct OtherData : TMeasure::TData {
        void getSink(TCameraCallback&) override {}
    } other;
    // Swaps the bad source for ready compiled steps, so that the cast and not the compiler is what
    // refuses this call.
    steps(p, {{1, 1}});
    EXPECT_EQ(vxtest::errorOf([&] { camera->prepareMeasure(&p, &other); }).rfind("Can not cast from:", 0), 0u);
}

// light.inc is written first because the protocols are compiled against it. prepareMeasure()
// compiles without running anything; the result is looked up in the camera's own protocol and not
// in p.
TEST_F(Camera, ShippedExampleProtocolsCompileAgainstTheLightIncJustWritten) {
    camera->writeLightInc();
    const std::string light = vxtest::readFile(dir / "settings/light.inc");
    EXPECT_NE(light.find("flash"), std::string::npos);
    // the settings folder got the shipped definitions too
    EXPECT_EQ(vxtest::readFile(dir / "settings/default.inc"),
              vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/include/default.inc"));
    for (const char* name : {"fvfm.p", "quenching.p", "light_curve.p"}) {
        FakeDocument doc;
        TProtocolData p;
        p.setSource(vxtest::readFile(std::string(VX_BUNDLE_DIR) + "/protocols/" + name));
        ASSERT_EQ(camera->prepareMeasure(&p, &doc), 0) << name;
        EXPECT_TRUE(camera->getProtocol().isCompiled()) << name;
        EXPECT_GT(camera->getProtocol().getStepCount(), 0) << name;
        EXPECT_EQ(camera->getData(), &doc);
    }
}

TEST_F(Camera, LightIncIsReplacedWholeAlsoWhenReadOnlyAndRefusedWithoutAMode) {
    vxtest::writeText(dir / "settings/light.inc", "old");
    ::chmod((dir / "settings/light.inc").c_str(), 0444);
    camera->writeLightInc();
    EXPECT_NE(vxtest::readFile(dir / "settings/light.inc"), "old");
    struct stat st;
    ASSERT_EQ(::stat((dir / "settings/light.inc").c_str(), &st), 0);
    // Writing into the old file would have kept its 0444, so 0644 shows that a new file took its
    // place. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string before = vxtest::readFile(dir / "settings/light.inc");
    // With no valid mode the writer has to give up before it touches the file, so the earlier text
    // must still be there in full.
    camera->setMode(7);  // no such mode
    EXPECT_EQ(vxtest::errorOf([&] { camera->writeLightInc(); }), "TVerdilux::writeLightInc no current mode");
    EXPECT_EQ(vxtest::readFile(dir / "settings/light.inc"), before);
    camera->setMode(0);
}

// Begins in mode 0, whose variables include xy; mode 1 has zeiss instead. A real switch takes the
// old mode's variables out of the tree and puts the new ones in, while -2 and the mode already set
// leave the tree alone and tell nobody.
TEST_F(Camera, ModesAndResolutions) {
    TDeviceInfo info;
    EXPECT_TRUE(camera->getMode(-2, info));
    EXPECT_EQ(info.getID(), 101);
    int changes = 0, resolutionChanges = 0;
    TCameraCallback l;
    l.onChangeMode = [&] { ++changes; };
    l.onChangeResolution = [&] { ++resolutionChanges; };
    camera->addCallback(&l);
    EXPECT_EQ(camera->setMode(-2), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(camera->setMode(0), 0);  // the current one: stored, nothing rebuilt
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.xy"));
    EXPECT_EQ(camera->setMode(1), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ko::hasVar(var::root(), "verdilux.xy"));
    EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.zeiss"));
    EXPECT_EQ(GetConfig()->options.mode.value, 1);
    // The return value 1 does not mean that nothing happened: the switch to mode 0 is made, as the
    // two variable checks show, but the stored option keeps its 1.
    EXPECT_EQ(camera->setMode(-1), 1);  // the default mode 0
    EXPECT_TRUE(ko::hasVar(var::root(), "verdilux.xy"));
    EXPECT_FALSE(ko::hasVar(var::root(), "verdilux.zeiss"));
    EXPECT_EQ(GetConfig()->options.mode.value, 1);  // -1 stores nothing

    EXPECT_EQ(camera->setResolution(1), 0);
    EXPECT_EQ(camera->setResolution(2), 1);  // out of range: kept, still heard
    EXPECT_EQ(camera->getResolutionIndex(), 1);
    EXPECT_EQ(GetConfig()->options.resolution.value, 1);
    EXPECT_GE(resolutionChanges, 2);
    ko::CAMERA_RESOLUTION r;
    EXPECT_FALSE(camera->getResolution(2, r));
    EXPECT_TRUE(camera->getResolution(-1, r));
    EXPECT_EQ(r.width, 4);
    camera->removeCallback(&l);
    // the time step reached its variable
    EXPECT_EQ(camera->getVars().timeStep.getValue(), 20);
}

// Percentages become levels as lowest + 0.5 + span * share, cut to an integer. Sensitivity 50
// gives 0.5 + 1023 * 0.5 = 512, and FlashBlue 100 gives 1023.5, cut to 1023. The shutter takes a
// plain number: of the two constants given, Shutter's 1.9 decides and is cut to 1.
TEST_F(Camera, ProtocolConstantsBecomeDeviceSettings) {
    TProtocolData p;
    steps(p, {{1, 1}});
    setVariables(p, {TVxVar("ElectronicShutter", 5), TVxVar("Shutter", 1.9), TVxVar("Sensitivity", 50),
                    TVxVar("Irradiance", 30), TVxVar("Act1", 40), TVxVar("Super", 50),
                    TVxVar("FlashBlue", 100), TVxVar("ActinicRed", 50), TVxVar("FlashGreen", 10)});
    // The constants are taken from the protocol the camera holds, so it must be set before they
    // are applied.
    camera->setProtocol(&p);
    camera->applyProtocolConstants();
    TVerdiluxVar& v = camera->getVars();
    EXPECT_EQ(v.shutter.getValue(), 1);
    EXPECT_EQ(v.sensitivity.getValue(), 512);
    EXPECT_EQ(v.findLight("Act1")->getValue(), 409);    // 0.5 + 1023 * 0.4
    EXPECT_EQ(v.findLight("Super")->getValue(), 600);   // 100 + 0.5 + 1000 * 0.5
    EXPECT_EQ(v.extra.light[1].getValue(), 1023);       // "Blue", a flash
    EXPECT_EQ(v.extra.light[8].getValue(), 0);          // the second "Blue" is no flash light
    EXPECT_EQ(v.extra.light[3].getValue(), 0);          // "Red" at 3 is a flash, not an actinic light
    EXPECT_EQ(v.extra.light[2].getValue(), 0);          // no "Green" captioned light
}

// A protocol's light percentages are any doubles: one that gives no level
// within the integers leaves the light as it was (NaN counts as level 0,
// which the super light's range refuses).
TEST_F(Camera, LightPercentagesBeyondTheIntegersLeaveTheLights) {
    // A percentage may fit an integer while its level does not: 2147483647 percent of 1023 is
    // about 2.2e10. The last case, 10, is an ordinary one that shows the lights still move: 102.8
    // is cut to 102, and 200.5 to 200.
    const double huge = 1e308, inf = std::numeric_limits<double>::infinity();
    const struct {
        double percent;
        int act1, super;  // the levels after, from 409 and 600
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0, 600}, {inf, 409, 600},  {-inf, 409, 600},
        {huge, 409, 600},                                   {-huge, 409, 600}, {2147483647.0, 409, 600},
        {-2147483648.0, 409, 600},                          {10, 102, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        TVerdiluxVar& v = camera->getVars();
        // Each case begins from the same two levels, as the case before may have changed them.
        v.findLight("Act1")->set(409);
        v.findLight("Super")->set(600);
        TProtocolData p;
        steps(p, {{1, 1}});
        setVariables(p, {TVxVar("Act1", c.percent), TVxVar("Super", c.percent)});
        camera->setProtocol(&p);
        camera->applyProtocolConstants();
        EXPECT_EQ(v.findLight("Act1")->getValue(), c.act1);
        EXPECT_EQ(v.findLight("Super")->getValue(), c.super);
    }
}

// Two sources give constants, in this order: the document's protocol, then the config folder
// cfg/numerix/constant. Of the protocol's names only those with two leading underscores and
// something after them count, and they lose the underscores: "__k" arrives as "k", while "__",
// "_x" and "s" are left out. Of the config values the integer and the float are told and the
// boolean is not. A name in both places is told twice, here k as 3 and then 7.
TEST_F(Camera, SettingsAreRecordedIntoTheDocumentAtStart) {
    // configuration constants and the objective height
    ko::TDynVar cfg("cfg"), numerix("numerix"), constant("constant"), experiment("experiment");
    ko::TIntVar k("k", 0, 100), height("objective-height", 0, 1000);
    ko::TFloatVar f("f");
    ko::TBoolVar b("b");
    cfg.setParent(root());
    numerix.setParent(&cfg);
    constant.setParent(&numerix);
    experiment.setParent(&cfg);
    k.setParent(&constant);
    f.setParent(&constant);
    b.setParent(&constant);
    height.setParent(&experiment);
    k.set(7);
    f.set(0.25);
    height.set(42);

    FakeDocument doc;
    setVariables(doc.protocol, {TVxVar("__", 1), TVxVar("_x", 2), TVxVar("__k", 3)});
    TVxSeq s1("__s", {1, 2, 3}), s2("s", {1});
    doc.protocol.setSequences({&s1, &s2});
    TProtocolData p;
    steps(p, {{1, 1}});
    // Set before start(), since the settings are recorded at that point; it comes back as the
    // document's pixel size.
    camera->getVars().ps.set(6.5);
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    camera->getMeasure().wait();
    EXPECT_EQ(doc.constants, (std::vector<std::string>{"k=3.000000", "s[3]", "k=7.000000", "f=0.250000"}));
    EXPECT_EQ(doc.pixelSize, 6.5);
    EXPECT_EQ(doc.height, 42);
    EXPECT_EQ(doc.chlorophyl, nullptr);  // no calibration pending
    // These variables are locals hanging in a tree that outlives them, so they are detached before
    // they are destroyed, children before parents. The casts give the list one common pointer
    // type.
    for (ko::TDynVar* v : {(ko::TDynVar*)&k, (ko::TDynVar*)&f, (ko::TDynVar*)&b, (ko::TDynVar*)&height,
                           (ko::TDynVar*)&constant, (ko::TDynVar*)&numerix, (ko::TDynVar*)&experiment,
                           (ko::TDynVar*)&cfg})
        v->setParent(nullptr);
}

// The config variables are members and not locals, because the camera may look them up at any time
// during a test.
class Calibration : public Camera {
protected:
    void SetUp() override {
        Camera::SetUp();
        // a mode with a chlorophyll protocol, and the numeric definitions file
        vxtest::writeText(dir / "numerix.def", "");
        numerixFile = std::make_unique<ko::TStringVar>("default-numerix-file");
        cfg = std::make_unique<ko::TDynVar>("cfg");
        experiment = std::make_unique<ko::TDynVar>("experiment");
        cfg->setParent(root());
        experiment->setParent(cfg.get());
        numerixFile->setParent(experiment.get());
        numerixFile->set(dir / "numerix.def");
        // picture and copy are read when a document is made and not here, so a test can change
        // them between two starts. Every calibration gets a new document; made and madeHold then
        // point to the latest, and the hold on the one before is dropped.
        TVerdilux::setCalibrationDocumentMaker([this] {
            made = new FakeDocument;
            madeHold = made;  // the test looks at it after the camera let it go
            made->hasPicture = picture;
            made->copyWorks = copy;
            return made;
        });
    }
    // Detaches the variables while the root still stands, and before the unique_ptr members delete
    // them.
    void TearDown() override {
        numerixFile->setParent(nullptr);
        experiment->setParent(nullptr);
        cfg->setParent(nullptr);
        Camera::TearDown();
    }
    // A program folder of its own for the protocol file: the compiler and
    // include files of the build beside it.
    void useChlorophylProtocol(const std::string& text) {
        // The protocol is written before the links because a link needs its parent folder to
        // exist. create_symlink throws when the link is already there, so this helper can run only
        // once in a given folder.
        const std::string program = dir / "program";
        vxtest::writeText(program + "/protocols/vxtest-chl.p", text);
        for (const char* name : {"compiler", "include"})
            std::filesystem::create_symlink(std::string(VX_BUNDLE_DIR) + "/" + name, program + "/" + name);
        setProgramDir(program);
        vxtest::writeText(dir / "chl.xml", R"(<DEVICES><DEVICE name="c" id="5">
            <Chlorophyl protocol="vxtest-chl.p" lightName="Act2"/>
            <CHECKBOX caption="Flashes" var="event_bit0"/></DEVICE></DEVICES>)");
        // The old camera is closed before the new one opens under the same root. hold keeps the
        // old object alive until it is given the new one.
        camera->close();
        camera = new vxtest::TestCamera(dir / "chl.xml", dir / "settings");
        hold = camera;
        camera->open(root());
        // The calibration protocol includes light.inc, so the file has to be written again for the
        // new device's mode before anything is compiled.
        camera->writeLightInc();
    }

    std::unique_ptr<ko::TDynVar> cfg, experiment;
    std::unique_ptr<ko::TStringVar> numerixFile;
    FakeDocument* made = nullptr;
    ko::iptr<FakeDocument> madeHold;
    bool picture = true, copy = true;
};

// Two flashes, at 0 and at 40 ms, with a time step of 20 ms.
const char* const CHL = "include default.inc\ninclude light.inc\nTS=20ms\n<0>=>mflash\n<40ms>=>mflash\n";

TEST_F(Calibration, ACalibrationRunsFirstAndItsMatrixGoesToTheNextDocumentOnly) {
    useChlorophylProtocol(CHL);
    TProtocolData p;
    steps(p, {{1, 1}});
    setVariables(p, {TVxVar("chlorophyl_calibration", 1)});
    FakeDocument doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
    camera->getMeasure().wait();
    ASSERT_NE(made, nullptr);
    // Following the main progress is switched off again before the area is added and the analysis
    // runs, and the area has to be there for the analysis.
    EXPECT_EQ(made->calls, (std::vector<std::string>{"watchSettings", "follow", "numerix", "unfollow", "area",
                                                     "analyse"}));
    EXPECT_EQ(made->areas->lineCount(), 2);
    EXPECT_EQ(camera->previewStops, 1);
    ASSERT_NE(doc.chlorophyl, nullptr);
    EXPECT_EQ(doc.chlorophylLight, "Act2");
    // the next measurement finds none
    FakeDocument second;
    // Without the constant no new calibration is run, so a matrix could only be one left over from
    // before. There is none, because the first document took it.
    p.setVariables({});
    ASSERT_EQ(camera->getMeasure().start(&p, &second), 0);
    camera->getMeasure().wait();
    EXPECT_EQ(second.chlorophyl, nullptr);
}

// start() itself returns 7, so the calibration runs to its end inside that call and the real
// measurement is never begun. First the picture is found but cannot be copied, then it is not
// found at all.
TEST_F(Calibration, FailuresGiveSevenAndLeaveNoMatrix) {
    useChlorophylProtocol(CHL);
    TProtocolData p;
    steps(p, {{1, 1}});
    setVariables(p, {TVxVar("ChlorophylCalibration", 1)});
    FakeDocument doc;
    copy = false;
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 7);
    // A failed calibration must leave nothing behind that the next document could be given as its
    // matrix.
    EXPECT_EQ(camera->takeChlorophylMatrix(), nullptr);
    // Copying works again, so the 7 that follows can come only from the missing picture.
    copy = true;
    picture = false;
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 7);
    // a present "chlorophyl_calibration" decides, whatever its value
    setVariables(p, {TVxVar("chlorophyl_calibration", 0.5), TVxVar("ChlorophylCalibration", 1)});
    // 0.5 is no request, and the ChlorophylCalibration=1 beside it is not consulted, although the
    // same constant alone asked for a calibration above.
    EXPECT_FALSE(camera->wantsChlorophylCalibration(&p));
}

// If such a protocol were obeyed, every calibration would begin another one before it. It is
// refused with 7, and the camera is back in state 0 afterwards.
TEST_F(Calibration, AChlorophylProtocolAskingForACalibrationGivesSeven) {
    useChlorophylProtocol(std::string(CHL) + "chlorophyl_calibration=1\n");
    TProtocolData p;
    steps(p, {{1, 1}});
    setVariables(p, {TVxVar("chlorophyl_calibration", 1)});
    FakeDocument doc;
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 7);
    EXPECT_EQ(camera->getState(), 0);
}

// Keeps the camera of the base fixture, as useChlorophylProtocol() is not called, and its mode
// names no calibration protocol. The constant alone is enough to make start() refuse.
TEST_F(Calibration, AModeWithoutChlorophylProtocolGivesSevenAndItsText) {
    TProtocolData p;
    steps(p, {{1, 1}});
    setVariables(p, {TVxVar("chlorophyl_calibration", 1)});
    FakeDocument doc;
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 7);
    EXPECT_EQ(camera->getErrorText(), "Chlorophyl protocol not exist for this device");
}

}  // namespace
