// The own USB camera against the controller simulator: whole measurements on
// both firmware paths, the upload checks, stop, a controller killed in the
// middle of a run and brought back, the sensitivity setters and the list of
// controllers with its arrivals and removals.
#include "devices/own/usbcam.h"

#include <gtest/gtest.h>

#include "device_env.h"
#include "devices/own/usb_adaptor.h"
#include "devices/own/usb_devices.h"
#include "usb_sim_fixture.h"

using namespace verdilux;

namespace {

// "TUsbDevices" for the tests: the list each test builds.
ko::TUsbDevices* g_devices = nullptr;

// Records what the measurement hands over.
class Document : public TSinkOnlyDocument {
public:
    void getSink(TCameraCallback& out) override {
        out.onMeasureStart = [this] { ++starts; };
        out.onMeasureEvent = [this](int, int) { ++events; };
        out.onMeasureFrame = [this](int t, int, ko::TFrameData* f) {
            const auto* px = reinterpret_cast<const uint16_t*>(f->pixels());
            // the simulator puts the step number into the first pixel and
            // noise into the four high bits of every pixel
            if (px[0] != uint16_t((t / 20) & 0x0FFF)) ++wrongOrder;
            for (int64_t i = 0; i < f->pixelCount(); ++i)
                if (px[i] > 0x0FFF) {
                    ++unmasked;
                    break;
                }
            ++frames;
        };
        out.onMeasureCheckpoint = [this](double, const std::string& n) { checkpoints.push_back(n); };
        out.onMeasureEnd = [this](int s) { ends.push_back(s); };
    }

    int starts = 0, events = 0, frames = 0, wrongOrder = 0, unmasked = 0;
    std::vector<std::string> checkpoints;
    std::vector<int> ends;
};

class Usbcam : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        static bool registered = [] {
            ko::registerFactory(new ko::TUsbDevicesFactory(g_devices));
            return true;
        }();
        (void)registered;
        simFolder = dir / "usb";
        ko::makeDirs(simFolder, 0700);
    }
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : capture.texts()) std::printf("  log: %s\n", line.c_str());
        if (HasFailure() && sim)
            for (const std::string& line : sim->log()) std::printf("  sim: %s\n", line.c_str());
        if (camera) {
            vxtest::forgetMeasureDocument(camera);
            camera->close();
            hold = nullptr;
        }
        delete g_devices;
        g_devices = nullptr;
        DeviceEnv::TearDown();
    }

    void startSim(std::vector<std::string> options) {
        sim = std::make_unique<vxtest::UsbSim>(simFolder, std::move(options));
    }
    void openCamera() {
        g_devices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
        ASSERT_EQ(g_devices->count(), 1);
        camera = new TUsbcam;
        hold = camera;
        camera->open(root());
    }
    // n steps, every one records a frame; the light bits vary.
    static void frames(TProtocolData& p, int n, int frameEvery = 1) {
        std::vector<uint16_t> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            lo[size_t(i)] = uint16_t(i % 7);
            hi[size_t(i)] = uint16_t(i % frameEvery == 0);
        }
        p.setLowWords(lo.data(), n);
        p.setHighWords(hi.data(), n);
        p.setCompiled(true);
    }
    // A run of n frames that measures every frame and ends well.
    void expectWholeRun(int n) {
        TProtocolData p;
        frames(p, n);
        Document doc;
        ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
        camera->getMeasure().wait();
        camera->waitJobsEnded();
        EXPECT_EQ(doc.frames, n);
        EXPECT_EQ(doc.ends, std::vector<int>{0});
    }
    // Pumps main-thread calls until the condition holds, up to 10 s.
    template <class F>
    bool pumpUntil(F done) {
        for (int i = 0; i < 1000 && !done(); ++i) ko::pumpSyncRequests(10);
        return done();
    }

    std::string simFolder;
    std::unique_ptr<vxtest::UsbSim> sim;
    TUsbcam* camera = nullptr;
    ko::iptr<TUsbcam> hold;
    vxtest::LogCapture capture;
};

TEST_F(Usbcam, SixHundredFramesOnTheNewerFirmware) {
    startSim({"--firmware", "1.5.0.52", "--device", "VX-USB Sim", "--step-ms", "10"});
    openCamera();
    EXPECT_EQ(camera->getVersion().toString(), "1.5.0.52");
    EXPECT_EQ(camera->getDeviceName(), "VX-USB Sim      ");
    TProtocolData p;
    frames(p, 600);
    TVxString first("first", 0.5), fm("Fm", 11.0);
    p.setStrings({&first, &fm});
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(camera->getFrameCount(), 600);
    EXPECT_EQ(camera->getBlockCount(), 19);
    EXPECT_EQ(doc.frames, 600);
    EXPECT_EQ(doc.events, 600);
    EXPECT_EQ(doc.wrongOrder, 0);
    EXPECT_EQ(doc.unmasked, 0);
    EXPECT_EQ(doc.checkpoints, (std::vector<std::string>{"first", "Fm"}));
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_EQ(sim->count("SetDMA(21)"), 1);
    EXPECT_EQ(sim->count("SBM(0,600,0)"), 1);
    EXPECT_EQ(sim->count("readDMA(8388608)"), 19);
    EXPECT_EQ(sim->count("LDEM(1200)"), 1);
    EXPECT_EQ(camera->getState(), 0);
    EXPECT_EQ(camera->getLockCount(), 0);
}

// A controller that answers but never switches banks (its status fixed)
// ends a run on the newer firmware once the block is overdue (its steps at
// 25 ms and 4 s more), as a grabber failure.
TEST_F(Usbcam, AControllerThatNeverSwitchesBanksEndsTheRunAsAFailure) {
    startSim({"--firmware", "1.5.0.52", "--status", "0,0x28"});
    openCamera();
    TProtocolData p;
    frames(p, 10);
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ko::pumpSyncRequests(10);
        ended = !doc.ends.empty();
    }
    if (!ended) camera->getMeasure().stop();  // the test goes on either way
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_TRUE(ended) << "the run waited on";
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_EQ(doc.frames, 0);
    EXPECT_EQ(capture.count("TUsbcam", "Error in the jobGrabber"), 1);
    EXPECT_EQ(capture.count("raiseError", "TUsbcam::jobGrabber -> time-out waiting for the frame buffer"), 1);
    EXPECT_EQ(camera->getState(), 0);
}

TEST_F(Usbcam, OlderFirmwareReadsWithEstimatedTimeouts) {
    startSim({"--firmware", "1.5.0.51", "--step-ms", "2"});
    openCamera();
    TProtocolData p;
    frames(p, 80, 2);  // 40 frames: two blocks, the second holds 8
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0) << camera->getErrorText();
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(doc.frames, 40);
    EXPECT_EQ(doc.ends, std::vector<int>{0});
    EXPECT_EQ(sim->count("SetDMA(29)"), 1);
    EXPECT_EQ(sim->count("readDMA(8388608)"), 2);
    EXPECT_EQ(sim->count("getStatus"), 1);  // the upload check only
    // 63 steps hold the first 32 frames; the second block's 17 steps hold 8
    // frames, and each of the 24 missing frames counts one step
    EXPECT_EQ(capture.count("TUsbcam", "countTimeout time:1575"), 1);
    EXPECT_EQ(capture.count("TUsbcam", "countTimeout time:1025"), 1);
    EXPECT_EQ(camera->getController()->frameReadTimeout, 5025);
}

TEST_F(Usbcam, StartRefusals) {
    startSim({"--fault", "usb1"});
    openCamera();
    Document doc;
    TProtocolData p;
    frames(p, 10);
    EXPECT_EQ(camera->getMeasure().start(&p, &doc), 10);
    EXPECT_EQ(camera->getErrorText(), "Can not run measure in the USB 1.0 mode");
    EXPECT_EQ(sim->count("LDEM"), 0);
}

TEST_F(Usbcam, UploadLimitsAndEmptyProtocol) {
    startSim({});
    openCamera();
    Document doc;
    TProtocolData empty;
    empty.setCompiled(true);
    EXPECT_EQ(camera->setProtocol(&empty), 2);
    EXPECT_EQ(camera->getErrorText(), "Protocol contains no valid measure events - no frames to capture");
    TProtocolData p;
    frames(p, 200000);
    std::vector<uint8_t> macro(79999, 1);
    p.setMacroBytes(macro.data(), int(macro.size()));
    EXPECT_EQ(camera->setProtocol(&p), 0);  // 479,999 bytes
    macro.push_back(1);
    p.setMacroBytes(macro.data(), int(macro.size()));
    EXPECT_EQ(camera->setProtocol(&p), 3);
    EXPECT_EQ(camera->getErrorText(), "Protocol is large");
    sim->waitLog(1);
    EXPECT_EQ(sim->count("LDEM(400000)"), 1);
    EXPECT_EQ(sim->count("LDXM(79999)"), 1);
    EXPECT_EQ(sim->count("LDXM(80000)"), 0);
}

TEST_F(Usbcam, StopWhileWaitingForABlock) {
    startSim({"--step-ms", "20"});
    openCamera();
    TProtocolData p;
    frames(p, 600);
    TVxString end("end", 1.0);
    p.setStrings({&end});
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    pumpUntil([&] { return doc.events > 0; });
    camera->getMeasure().stop();
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    // told also for a stopped run: the document keeps those its frames
    // reach when it keeps the cut run, and drops them with a stopped one
    EXPECT_EQ(doc.checkpoints, std::vector<std::string>{"end"});
    // SPM has no reply: the simulator may log it a moment later
    for (int i = 0; i < 500 && sim->count("SPM()") == 0; ++i) ::usleep(10000);
    EXPECT_GE(sim->count("SPM()"), 1);
    EXPECT_EQ(camera->getLockCount(), 0);
}

// A killed controller: the read fails with the time-out text, the run ends
// with -1 and the list reports a removal; the controller started again is an
// arrival, and the next run works.
TEST_F(Usbcam, KilledControllerAndItsReturn) {
    startSim({"--step-ms", "20"});
    openCamera();
    std::vector<std::pair<int, std::string>> changes;
    struct Listener {
        std::vector<std::pair<int, std::string>>* changes;
        void on(ko::TBase*, int e, const std::string& p) { changes->push_back({e, p}); }
    } listener{&changes};
    ko::subscribe(g_devices->listeners, ko::TDeviceList::TConnectChange(&listener, &Listener::on));
    TProtocolData p;
    frames(p, 600);
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    pumpUntil([&] { return doc.events > 0; });
    sim->kill();
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_EQ(capture.count("TUsbcam", "Error in the jobGrabber"), 1);
    int timeouts = 0;
    for (const auto& line : capture.lines())
        timeouts += line.message.find("This operation canceled") != std::string::npos;
    EXPECT_GE(timeouts, 1);
    ASSERT_TRUE(pumpUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes[0], std::make_pair(2, sim->path()));
    EXPECT_FALSE(camera->getController()->isOpen());

    sim->start();
    ASSERT_TRUE(pumpUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes[1], std::make_pair(1, sim->path()));
    EXPECT_TRUE(camera->getController()->isOpen());
    expectWholeRun(40);
    ko::unsubscribe(g_devices->listeners, ko::TDeviceList::TConnectChange(&listener, &Listener::on));
}

// A block that fails while the controller stays open (the bank flag falls
// back during the read): the grabber stops the controller's protocol with
// SPM, the sender is cancelled and the run ends with -1, the device
// unlocked and idle, the controller still open for the next run.
TEST_F(Usbcam, AFailedBlockStopsTheControllerAndEndsTheRun) {
    startSim({"--fault", "bankflag", "--step-ms", "5"});
    openCamera();
    TProtocolData p;
    frames(p, 100);
    TVxString end("end", 1.0);
    p.setStrings({&end});
    Document doc;
    ASSERT_EQ(camera->getMeasure().start(&p, &doc), 0);
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(doc.ends, std::vector<int>{-1});
    EXPECT_EQ(doc.frames, 0);  // the failed block reached nobody
    EXPECT_EQ(doc.checkpoints, std::vector<std::string>{"end"});
    EXPECT_EQ(capture.count("TUsbcam", "Error in the jobGrabber", ko::LOG_ERROR), 1);
    // SPM has no reply: the simulator may log it a moment later
    for (int i = 0; i < 500 && sim->count("SPM()") == 0; ++i) ::usleep(10000);
    EXPECT_EQ(sim->count("SPM()"), 1);
    EXPECT_TRUE(camera->getController()->isOpen());
    EXPECT_EQ(camera->getLockCount(), 0);
    EXPECT_EQ(camera->getState(), 0);

    // the fault hit the first bank only: the next run is whole
    expectWholeRun(40);
}

TEST_F(Usbcam, SensitivitySetters) {
    for (const char* firmware : {"1.5.0.51", "1.5.0.52"}) {
        SCOPED_TRACE(firmware);
        startSim({"--firmware", firmware});
        openCamera();
        const size_t before = sim->log().size();
        camera->getVars().sensitivity.set(0x123);
        camera->applyProtocolConstants();
        const bool newer = std::string(firmware) == "1.5.0.52";
        const std::string expected = newer ? "11 02 03 20 23 01\t" : "02 02 02 23 01\t";
        bool found = false;
        for (int i = 0; i < 500 && !found; ++i) {
            auto log = sim->log();
            for (size_t k = before; k < log.size(); ++k) found = found || log[k].rfind(expected, 0) == 0;
            if (!found) ::usleep(10000);
        }
        EXPECT_TRUE(found) << expected;
        camera->close();
        hold = nullptr;
        camera = nullptr;
        delete g_devices;
        g_devices = nullptr;
        sim.reset();
    }
}

TEST_F(Usbcam, NoControllerGivesNoCamera) {
    g_devices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
    SEARCH_DEVICE search;
    EXPECT_FALSE(TUsbcam::detect(search));
    startSim({});
    ASSERT_TRUE(pumpUntil([&] { return g_devices->count() == 1; }));
    EXPECT_TRUE(TUsbcam::detect(search));
    EXPECT_EQ(search.name, "verdilux");
    ko::iptr<ko::TBase> made(search.device);
}

}  // namespace

namespace {

// The adaptor of the first mode of the shipped device file (an XY table with
// the door bit in its mask, the own filter wheel, ten extra lights).
class UsbAdaptor : public Usbcam {
protected:
    void SetUp() override {
        Usbcam::SetUp();
        startSim(simArgs());
        openCamera();
        adaptor = dynamic_cast<TUsbAdaptor*>(camera->getAdaptor());
        ASSERT_NE(adaptor, nullptr);
        // the tests tick the table themselves, on their own clock
        adaptor->getXYTimer()->setEnabled(false);
        adaptor->clock = [this] { return now; };
    }
    virtual std::vector<std::string> simArgs() const { return {"--stage", "0,0,1"}; }
    // Everything sent so far has reached the log: the index of the next line.
    size_t mark() {
        const std::string probe = "setCXD(" + std::to_string(++probes) + ")";
        camera->getController()->setCXD(probes);
        for (int i = 0; i < 500; ++i) {
            auto log = sim->log();
            for (size_t k = log.size(); k-- > 0;)
                if (log[k].find(probe) != std::string::npos) return k + 1;
            ::usleep(10000);
        }
        ADD_FAILURE() << "the simulator did not log " << probe;
        return 0;
    }
    // The decoded lines from the mark up to the next mark.
    std::vector<std::string> since(size_t from) {
        const size_t to = mark() - 1;
        auto log = sim->log();
        std::vector<std::string> out;
        for (size_t i = from; i < to && i < log.size(); ++i) out.push_back(log[i].substr(log[i].find('\t') + 1));
        return out;
    }
    int probes = 1000;
    int64_t now = 100000;
    TUsbAdaptor* adaptor = nullptr;
};

TEST_F(UsbAdaptor, OutputChannels) {
    struct Case {
        int channel;
        double value;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {27, 1.0, {"setEvent(3,1)", "setEvent(8,1)"}},
        {7, 1.0, {"setEvent(8,1)"}},
        {2, 0.0, {"setEvent(2,0)"}},
        {15, 300.7, {"set5311(0,300)"}},
        {26, 1023, {"X211(06 53 04 9C 16 FF C0)"}},
        {19, 4, {"X211(06 53 04 9A 10 01 00)"}},
        {28, 300, {"SEND(5)", "45 4C 0B 2C 01"}},
        {29, 1, {"SEND(2)", "45 4F"}},
        {30, 2, {"SEND(5)", "45 4C 0C 02 00"}},
        {31, 7, {"X211(05 53 03 2F 00 07)"}},
        {32, 9, {"X211(05 53 03 2F 80 09)"}},
        {40, 1, {"X211(06 53 04 9E 16 00 40)"}},
        {41, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const size_t from = mark();
        adaptor->setOutput(c.channel, c.value);
        auto lines = since(from);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
    }
}

TEST_F(UsbAdaptor, GainClampAndExtraLights) {
    const std::vector<std::pair<int, int>> gains = {{0, 32}, {31, 63}, {32, 0}, {63, 31}};
    auto& vars = camera->getVars();
    for (auto [v, sent] : gains) {
        vars.cds_gain.set((v + 1) % 64);
        const size_t from = mark();
        vars.cds_gain.set(v);
        EXPECT_EQ(since(from), std::vector<std::string>{"setAD84x(8," + std::to_string(sent) + ")"});
    }
    size_t from = mark();
    vars.clamp.set(vars.clamp.getValue() == 7 ? 8 : 7);
    auto lines = since(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("setAD84x(4,", 0), 0u);

    for (int i = 0; i < 10; ++i) vars.extra.lightOn[i].set(false);
    vars.extra.lightOn[0].set(true);
    from = mark();
    vars.extra.lightOn[9].set(true);
    lines = since(from);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "43 45 10 01");  // 'C' 'E', lights 5-9, lights 0-4

    from = mark();
    vars.extra.light[2].set(vars.extra.light[2].getValue() == 300 ? 301 : 300);
    lines = since(from);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 9), "45 4C 03 ");
}

TEST_F(UsbAdaptor, XYTableTick) {
    auto& xy = camera->getVars().xy;
    // dragged through 10, 20, 30 and left at 30: one move, with 30
    xy.x.set(10);
    const size_t from = mark();
    adaptor->onXYTimer();
    now += 50;
    xy.x.set(20);
    adaptor->onXYTimer();  // too early: ignored
    now += 50;
    xy.x.set(30);
    now += 100;
    adaptor->onXYTimer();
    now += 200;
    adaptor->onXYTimer();
    now += 200;
    adaptor->onXYTimer();
    auto lines = since(from);
    int moves = 0;
    for (const auto& l : lines) moves += l.rfind("I2CW(80 58", 0) == 0;
    EXPECT_EQ(moves, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I2CW(80 58 1E 00)"), lines.end());

    // the door bit (mask 1) must be seen on two polls in a row
    bool afterFirst = true;
    for (int poll = 0; poll < 40 && !xy.door.getValue(); ++poll) {
        now += 200;
        adaptor->onXYTimer();
        if (capture.count("TUsbAdaptor", "door 1") == 1 && afterFirst) {
            EXPECT_FALSE(xy.door.getValue());
            afterFirst = false;
        }
    }
    EXPECT_TRUE(xy.door.getValue());
    EXPECT_GE(capture.count("TUsbAdaptor", "door 1"), 2);
}

// The table at 40,60 with no state bits; `shortstage` cuts its answer after X.
class UsbAdaptorStage : public UsbAdaptor {
protected:
    std::vector<std::string> simArgs() const override {
        std::vector<std::string> args = {"--stage", "40,60,0"};
        if (shortAnswer) args.insert(args.end(), {"--fault", "shortstage"});
        return args;
    }
    bool shortAnswer = false;
    // Ticks until the position has been read (the first read comes soon).
    void poll() {
        for (int i = 0; i < 12; ++i) {
            now += 200;
            adaptor->onXYTimer();
        }
    }
};

TEST_F(UsbAdaptorStage, ThePositionReadIsTaken) {
    poll();
    EXPECT_EQ(camera->getVars().xy.x.getValue(), 40);
    EXPECT_EQ(camera->getVars().xy.y.getValue(), 60);
}

class UsbAdaptorShortStage : public UsbAdaptorStage {
protected:
    void SetUp() override {
        shortAnswer = true;
        UsbAdaptorStage::SetUp();
    }
};

TEST_F(UsbAdaptorShortStage, AShortPositionAnswerLeavesThePositionAsItWas) {
    auto& xy = camera->getVars().xy;
    xy.x.set(7);
    xy.y.set(9);
    poll();
    // the bytes of a cut answer are no position
    EXPECT_EQ(xy.x.getValue(), 7);
    EXPECT_EQ(xy.y.getValue(), 9);
}

}  // namespace
