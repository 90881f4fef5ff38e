// Surroundings of the device tests: per-test home, settings and data
// folders, the program folder of the build (its "config/verdilux.xml",
// include files, example protocols and compiler), main-thread execution, the
// variable tree and the factories the devices use; and a small camera whose
// worker thread raises a measurement the way the real cameras do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/platform.h"
#include "base/sync.h"
#include "base/tests/test_util.h"
#include "base/thread.h"
#include "config/config_tree.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "devices/verdilux.h"
#include "protocol/protocol_manager.h"

namespace vxtest {

// A compiled protocol: one step per code, with check points and the
// macro bytes when given.
inline verdilux::TProtocolData stepsOf(const std::vector<uint32_t>& codes,
                                       std::vector<verdilux::TVxString> checkPoints = {},
                                       const std::vector<uint8_t>& macro = {}) {
    std::vector<verdilux::TVxString*> checks;
    for (verdilux::TVxString& c : checkPoints) checks.push_back(&c);
    verdilux::TProtocolData p;
    std::vector<uint16_t> low, high;
    for (uint32_t c : codes) {
        low.push_back(uint16_t(c & 0xffff));
        high.push_back(uint16_t(c >> 16));
    }
    p.setLowWords(low.data(), int(low.size()));
    p.setHighWords(high.data(), int(high.size()));
    p.setStrings(checks);
    if (!macro.empty()) p.setMacroBytes(macro.data(), int(macro.size()));
    p.setCompiled(true);
    return p;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The classes the device tests create by name: registered when the factory
// does not hold them (at the first test, and again after a test of the same
// process freed the factories).
inline void registerDeviceFactories() {
    if (ko::TFactories::instance()->find("TConfig")) return;
    ko::registerFrameClasses();
    verdilux::registerConfigClasses();
    verdilux::registerProtocolClasses();
    verdilux::registerDeviceClasses();
}

class DeviceEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ko::setProgramBaseName("Verdilux7");
        verdilux::setProgramDir(VX_BUNDLE_DIR);
        ko::initSync();
        var::createRoot();
        root()->setEnabled(true);
        registerDeviceFactories();
        verdilux::folders().createFolders();
        // The settings object lives with the factories, for the whole
        // process: each test starts from what its own (new) settings give,
        // as a program start reads them, not from the camera mode or
        // resolution an earlier test left in it.
        verdilux::TConfig* config = verdilux::GetConfig();
        config->options = verdilux::TOptionsCfg();
        config->axio = verdilux::TAxioCfg();
        config->zeiss = verdilux::TZeissCfg();
    }
    void TearDown() override {
        var::destroyRoot();
        // after the tree, before main-thread execution ends, as the
        // application's exit frees them
        if (freeFactoriesAtEnd) ko::freeFactories();
        ko::doneSync();
        verdilux::setProgramDir("");
    }
    ko::TDynVar* root() { return dynamic_cast<ko::TDynVar*>(var::root()); }

    TempDir dir;
    // For a test program that also starts the application in its process:
    // the registered classes and the objects made from them (the settings
    // object with what it read from this test's folder among them) go with
    // the test, so such a start makes its own from its own settings.
    bool freeFactoriesAtEnd = false;
};

// DeviceEnv with the job threads and the program's configuration tree, as a
// camera measuring into a document needs them.
class ProgramEnv : public DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        startProgram();
    }
    void TearDown() override {
        if (freeFactoriesAtEnd) ko::shutdownFactories();
        stopProgram();
        DeviceEnv::TearDown();
    }
    static void startProgram() {
        ko::initThreads();
        cfg::init();
        ko::registerMatrixClasses();
    }
    // The classes a program registers at its start, made again when an
    // earlier test of the same process freed the factories.
    static void registerProgramClasses() {
        if (ko::TFactories::instance()->find("TConfig")) return;
        ko::registerFrameClasses();
        verdilux::registerConfigClasses();
        verdilux::registerProtocolClasses();
        verdilux::registerDeviceClasses();
    }
    static void stopProgram() {
        ko::stopThreads();
        ko::freeThreads();
        cfg::done();
        cfg::free();
    }
};

// Two modes: one with lights, an XY stage and extra lights; one with lights only.
inline const char* const TWO_MODES = R"(<?xml version="1.0" encoding="utf-8"?>
<DEVICES>
  <DEVICE name="With stage" id="101">
    <XY minX="0" maxX="50" minY="0" maxY="40"/>
    <Extra lights="UV,Blue,,Red"/>
    <CHECKBOX caption="Flashes" var="event_bit0"/>
    <CHECKBOX caption="Act1" var="event_bit1"/>
    <CHECKBOX caption="Super" var="super_on"/>
    <TRACKBAR caption="Flashes" var="dac_adr_1_reg_0"/>
    <TRACKBAR caption="Act1" var="ad5311_1" min="0" max="1023"/>
    <TRACKBAR caption="Super" var="ad5311_2" min="100" max="1000"/>
  </DEVICE>
  <DEVICE name="Plain" id="102">
    <Axio type="zeiss_imager"/>
    <CHECKBOX caption="Act1" var="event_bit1"/>
    <CHECKBOX caption="Super" var="super_on"/>
    <TRACKBAR caption="Act1" var="ad5311_1"/>
  </DEVICE>
</DEVICES>
)";

// A camera for tests: modes from a file, one 4 x 2 resolution, 20 ms steps;
// its measurement walks the protocol on a worker thread and hands every
// notification to the main thread.
class TestCamera : public verdilux::TVerdilux {
public:
    explicit TestCamera(std::string modesFile, std::string settingsDir)
        : m_modesFile(std::move(modesFile)), m_settingsDir(std::move(settingsDir)) {
        measure.startFn = [this](verdilux::TProtocol* p, verdilux::TMeasure::TData* d) { return start(p, d); };
        measure.waitFn = [this] {
            const int r = waitForEnd();
            join();
            return r;
        };
        measure.stopFn = [this] { m_stop = true; };
        preview.startFn = [] {};
        preview.stopFn = [this] { ++previewStops; };
        preview.snapshotFn = [this](const verdilux::TSnapshotDone& done) { startSnapshot(done); };
        preview.getFrameFn = [this](ko::TFrameData* t) { copyFrame(t); };
        preview.setResolutionFn = [this](int i) { return setResolution(i); };
        preview.getResolutionFn = [this](int i, ko::CAMERA_RESOLUTION& r) { return getResolution(i, r); };
    }
    ~TestCamera() override { join(); }

    int getDefaultMode() override { return defaultMode; }
    void updateResolutionList() override {
        resolutions.clear();
        ko::CAMERA_RESOLUTION r;
        r.width = 4;
        r.height = 2;
        r.framesPerSec = 50;
        resolutions.push_back(r);
        resolutions.push_back(r);
    }
    void updateDeviceList() override {
        if (ko::fileExists(m_modesFile)) loadDeviceList(m_modesFile);
    }
    verdilux::TVarAdaptor* newAdaptor() override {
        m_info = verdilux::TDeviceInfo();
        getMode(-2, m_info);
        auto* a = new RecordingAdaptor(vars, m_info);
        a->outputs = &outputs;
        return a;
    }
    ko::TVersion getVersion() override { return ko::TVersion(); }
    std::string getDeviceName() override { return "Test camera"; }
    int getTimeStep() override { return 20; }
    std::string getSettingsDir() override { return m_settingsDir; }

    // Outputs the adaptor sent, as (channel, value).
    struct RecordingAdaptor : verdilux::TDeviceAdaptor {
        using TDeviceAdaptor::TDeviceAdaptor;
        void setOutput(int channel, double value) override {
            if (outputs) outputs->push_back({channel, value});
        }
        std::vector<std::pair<int, double>>* outputs = nullptr;
    };

    int defaultMode = 0;
    int previewStops = 0;
    std::vector<std::pair<int, double>> outputs;
    // frame of each step that takes one: width 4, height 2, every pixel = step
    bool sendFrames = true;

private:
    int start(verdilux::TProtocol* p, verdilux::TMeasure::TData* d) {
        const int r = prepareMeasure(p, d);
        if (r != 0) return r;
        applyProtocolConstants();
        join();
        m_stop = false;
        setState(2);
        m_worker = std::thread([this] { run(); });
        return 0;
    }

    void run() {
        TSyncData sync;
        raiseOnMain(&TVerdilux::raiseMeasureStart, sync);
        const int steps = protocol.getStepCount();
        ko::TFrameData frame(4, 2, 12, 2);
        for (int i = 0; i < steps && !m_stop; ++i) {
            const int code = int(uint32_t(protocol.getHighWords()[i]) << 16 | protocol.getLowWords()[i]);
            sync.value1 = int(i * 100.0 / steps + 0.5);
            sync.value2 = (steps - i) * 20;
            raiseOnMain(&TVerdilux::raiseMeasureProgress, sync);
            sync.value1 = i * 20;
            sync.value2 = code;
            raiseOnMain(&TVerdilux::raiseMeasureEvent, sync);
            if ((code & 0x10000) && sendFrames) {
                auto* px = reinterpret_cast<uint16_t*>(frame.pixels());
                for (int k = 0; k < 8; ++k) px[k] = uint16_t(i);
                sync.item = &frame;
                raiseOnMain(&TVerdilux::raiseMeasureFrame, sync);
            }
        }
        for (int i = 0; i < protocol.getStringCount(); ++i) {
            const verdilux::TVxString* s = protocol.getString(i);
            sync.setCheckpoint(s->value, s->name.c_str());
            raiseOnMain(&TVerdilux::raiseMeasureCheckpoint, sync);
        }
        sync.value1 = m_stop ? 1 : 0;
        setState(0);
        raiseOnMain(&TVerdilux::raiseMeasureEnd, sync);
    }

    void join() {
        if (m_worker.joinable()) m_worker.join();
    }

    std::string m_modesFile;
    std::string m_settingsDir;
    verdilux::TDeviceInfo m_info;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
};

// The cameras' shared data-sink record, every camera's first listener,
// keeps the closures of the last measurement's document for the whole
// process; a test's document goes with the test, so a fixture that measures
// unbinds them at its end (a later test that raises a notification without
// a measurement would call into the freed document).
inline void forgetMeasureDocument(verdilux::TVerdilux* camera) {
    if (camera && !camera->getCallbacks().empty()) *camera->getCallbacks().front() = verdilux::TCameraCallback{};
}

// A test camera (of class `Camera`) over the two modes of TWO_MODES, opened
// below the root for each test and closed after it.
template <class Camera = TestCamera>
class OpenCameraEnv : public DeviceEnv {
protected:
    void SetUp() override {
        DeviceEnv::SetUp();
        writeText(dir / "modes.xml", TWO_MODES);
        camera = new Camera(dir / "modes.xml", dir / "settings");
        hold = camera;
        camera->open(root());
    }
    void TearDown() override {
        forgetMeasureDocument(camera);
        camera->close();
        hold = nullptr;
        DeviceEnv::TearDown();
    }

    Camera* camera = nullptr;
    ko::iptr<Camera> hold;
};

}  // namespace vxtest
