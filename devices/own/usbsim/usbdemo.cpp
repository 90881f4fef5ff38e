// UsbDemo: the own USB camera on the first controller simulator found in the
// simulator folder (start "UsbSim" first). Prints the controller's name,
// firmware and link speed, then runs a protocol of 600 frame steps (or the
// count given) and reports what arrived.
//
//   UsbDemo [frames]
#include <cstdio>
#include <cstdlib>

#include "base/factory.h"
#include "base/frame_data.h"
#include "base/sync.h"
#include "config/dynvar.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "devices/own/usb_devices.h"
#include "devices/own/usbcam.h"
#include "protocol/protocol_manager.h"

using namespace verdilux;

namespace {

// Created in main once a simulator may be looked for, and deleted after the camera that uses it is
// gone.
ko::TUsbDevices* g_devices = nullptr;

// Counts what the measurement hands over (no experiment archive here).
class Counter : public TSinkOnlyDocument {
public:
    // The callbacks capture this object, so it must outlive the measurement.
    void getSink(TCameraCallback& out) override {
        out.onMeasureStart = [] { std::printf("measurement started\n"); };
        out.onMeasureFrame = [this](int, int, ko::TFrameData*) {
            if (++frames % 100 == 0) std::printf("  %d frames\n", frames);
        };
        out.onMeasureEnd = [this](int s) { status = s; };
    }
    // A status of -99 means that no end was reported; the camera's sender job reports 0 or -1.
    int frames = 0, status = -99;
};

}  // namespace

// Exits with 0 when each frame arrived and the run ended well, 1 when there is no simulator, the
// start is refused or frames are missing, and 2 for a bad count.
int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 600;
    // atoi gives 0 for text that is no number, so that ends here too.
    if (count <= 0) {
        std::fprintf(stderr, "usage: UsbDemo [frames]\n");
        return 2;
    }
    ko::initSync();
    var::createRoot();
    dynamic_cast<ko::TDynVar*>(var::root())->setEnabled(true);
    ko::TFactories::instance();
    ko::registerFrameClasses();
    registerConfigClasses();
    registerProtocolClasses();
    registerDeviceClasses();
    ko::registerFactory(new ko::TUsbDevicesFactory(g_devices));
    folders().createFolders();

    g_devices = new ko::TUsbDevices(std::make_unique<ko::TUsbSimEnumerator>(ko::usbSimFolder()));
    if (g_devices->count() == 0) {
        std::fprintf(stderr, "no controller simulator in %s (start UsbSim)\n", ko::usbSimFolder().c_str());
        return 1;
    }
    int result = 0;
    {
        ko::iptr<TUsbcam> camera(new TUsbcam);
        camera->open(dynamic_cast<ko::TDynVar*>(var::root()));
        ko::TUsbCamera* c = camera->getController();
        uint8_t status[8] = {};
        // The flags in status count only if this read succeeded, so the link line below tests
        // both.
        const bool link = c && c->isOpen() && c->getStatus(status);
        std::printf("controller: %s\n", g_devices->getPath(0).c_str());
        std::printf("name: %s\n", camera->getDeviceName().c_str());
        std::printf("firmware: %s\n", camera->getVersion().toString().c_str());
        std::printf("link: %s\n", link && (status[1] & ko::USB_FLAG_HIGH_SPEED) ? "USB High Speed" : "USB 1.0");

        // High word 1 marks each step as a frame, so as many frames as steps must arrive. The low
        // words cycle through 0, 1, 2, 3 and give the simulator changing light patterns.
        std::vector<uint16_t> lo(static_cast<size_t>(count)), hi(static_cast<size_t>(count), 1);
        for (int i = 0; i < count; ++i) lo[size_t(i)] = uint16_t(i % 4);
        TProtocolData p;
        p.setLowWords(lo.data(), count);
        p.setHighWords(hi.data(), count);
        p.setCompiled(true);
        Counter doc;
        const int r = camera->getMeasure().start(&p, &doc);
        if (r != 0) {
            std::printf("start refused (%d): %s\n", r, camera->getErrorText().c_str());
            result = 1;
        } else {
            camera->getMeasure().wait();
            // The end may be reported while the jobs are still finishing, so both must be over
            // before the camera is closed.
            camera->waitJobsEnded();
            std::printf("frames: %d of %d, blocks: %d, end status: %d\n", doc.frames, camera->getFrameCount(),
                        camera->getBlockCount(), doc.status);
            // A clean end status alone is not enough: a lost frame also fails the run.
            result = doc.status == 0 && doc.frames == count ? 0 : 1;
        }
        camera->close();
    }
    delete g_devices;
    var::destroyRoot();
    ko::doneSync();
    return result;
}
