// The own USB camera against the controller simulator: whole measurements on
// both firmware paths, the upload checks, stop, a controller killed in the
// middle of a run and brought back, the sensitivity setters and the list of
// controllers with its arrivals and removals.
#include "devices/own/usbcam.h"

#include <gtest/gtest.h>

#include "device_env.h"
#include "devices/own/usb_devices.h"
#include "usb_sim_fixture.h"

using namespace verdilux;

namespace {

// "TUsbDevices" as the tests' factory: the list each test builds.
ko::TUsbDevices* g_devices = nullptr;
class TestDevicesFactory : public ko::TFactory {
public:
    ko::TBase* create(const std::string&) override { return g_devices; }
    bool matches(const std::string& name) const override { return name == "TUsbDevices"; }
};

// Records what the measurement hands over.
class Document : public TMeasureDocument {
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
    void watchSettings() override {}
    void followMainProgress(bool) override {}
    void setNumerixDefinitions(ko::TStream&) override {}
    void addArea(ko::TArea*) override {}
    void analyse() override {}
    int indexOfPicture(const std::string&) override { return -1; }
    bool getPictureMatrix(int, ko::TFloatMatrix&) override { return false; }
    TProtocol* getProtocolData() override { return &protocol; }
    void addDoubleConstant(const std::string&, double) override {}
    void addArrayConstant(const std::string&, const std::vector<double>&) override {}
    void addLightTransform(const ko::TFrameData&, int32_t) override {}
    void setPixelSize(double) override {}
    void setChlorophyl(ko::TFloatMatrix* m, const std::string&, double, double) override { delete m; }
    void buildBadPixelMask(const ko::TFrameData&) override {}
    void setObjectiveHeight(int32_t) override {}

    int starts = 0, events = 0, frames = 0, wrongOrder = 0, unmasked = 0;
    std::vector<std::string> checkpoints;
    std::vector<int> ends;
    TProtocolData protocol;
};

class Usbcam : public vxtest::DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        static bool registered = [] {
            ko::registerFactory(new TestDevicesFactory);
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
    EXPECT_TRUE(doc.checkpoints.empty());
    EXPECT_EQ(sim->waitLog(1).empty(), false);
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
    TProtocolData q;
    frames(q, 40);
    Document again;
    ASSERT_EQ(camera->getMeasure().start(&q, &again), 0) << camera->getErrorText();
    camera->getMeasure().wait();
    camera->waitJobsEnded();
    EXPECT_EQ(again.frames, 40);
    EXPECT_EQ(again.ends, std::vector<int>{0});
    ko::unsubscribe(g_devices->listeners, ko::TDeviceList::TConnectChange(&listener, &Listener::on));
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
