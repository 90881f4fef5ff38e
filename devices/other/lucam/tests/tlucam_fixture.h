#pragma once
// The LuCam measuring camera against the simulated SDK and, where a test
// wants the own controller, the controller simulator UsbSim as a process.
#include "devices/other/lucam/tlucam.h"
#include "devices/own/usb_devices.h"
#include "devices/tests/usb_sim_fixture.h"
#include "lucam_fixture.h"

namespace vxtest {

// Records what a measurement hands over: the first pixel of every frame
// (the simulator's frame number) and the end states.
class LucamDocument : public verdilux::TSinkOnlyDocument {
public:
    void getSink(verdilux::TCameraCallback& out) override {
        out.onMeasureStart = [this] { ++starts; };
        out.onMeasureEvent = [this](int t, int code) { events.push_back({t, code}); };
        out.onMeasureFrame = [this](int t, int, ko::TFrameData* f) {
            frameTimes.push_back(t);
            firstPixels.push_back(f->pixels()[0] | (f->pixels()[1] << 8));
            width = f->width();
        };
        out.onMeasureCheckpoint = [this](double, const std::string& n) { checkpoints.push_back(n); };
        out.onMeasureEnd = [this](int s) { ends.push_back(s); };
    }
    int starts = 0, width = 0;
    std::vector<std::pair<int, int>> events;
    std::vector<int> frameTimes, firstPixels, ends;
    std::vector<std::string> checkpoints;
};

inline ko::TUsbDevices*& lucamDevices() {
    static ko::TUsbDevices* list = nullptr;
    return list;
}

class TLucamEnv : public LucamEnv {
protected:
    void SetUp() override {
        LucamEnv::SetUp();
        static bool registered = [] {
            ko::registerFactory(new ko::TUsbDevicesFactory(lucamDevices()));
            return true;
        }();
        (void)registered;
        simFolder = dir / "usb";
        ko::makeDirs(simFolder, 0700);
        setMeasuringMode(0);
    }
    void TearDown() override {
        if (HasFailure() && usb)
            for (const std::string& line : usb->log()) std::printf("  usb: %s\n", line.c_str());
        if (camera) {
            vxtest::forgetMeasureDocument(camera);
            camera->close();
        }
        camera = nullptr;
        usb.reset();
        delete lucamDevices();
        lucamDevices() = nullptr;
        LucamEnv::TearDown();
    }
    void startUsb(std::vector<std::string> options = {}) {
        usb = std::make_unique<UsbSim>(simFolder, std::move(options));
        lucamDevices() = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(simFolder));
    }
    void setMeasuringMode(int mode) {
        ko::getIntVar("cfg.options.measuring-mode")->setEnabled(true);
        ko::getIntVar("cfg.options.measuring-mode")->set(mode);
    }
    void openCamera() {
        camera = new verdilux::TLucam;
        camera->open(root());
    }
    // A protocol of n steps; every `frameEvery`-th step measured.
    static verdilux::TProtocolData steps(int n, int frameEvery = 1) {
        std::vector<uint32_t> codes;
        for (int i = 0; i < n; ++i) codes.push_back(uint32_t(i % 7) | (i % frameEvery == 0 ? 0x10000u : 0u));
        return stepsOf(codes);
    }
    // Whether the controller simulator logs n commands starting with the
    // text within 5 s (it logs a command once it has taken it).
    bool usbLogged(const std::string& text, int n) {
        return pumpUntil([&] { return usb->count(text) >= n; }, 5000) && usb->count(text) == n;
    }
    int run(verdilux::TProtocolData& p, LucamDocument& doc) {
        const int r = camera->getMeasure().start(&p, &doc);
        if (r != 0) return r;
        camera->getMeasure().wait();
        return 0;
    }

    std::string simFolder;
    std::unique_ptr<UsbSim> usb;
    ko::iptr<verdilux::TLucam> camera;
};

}  // namespace vxtest
