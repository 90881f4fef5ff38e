// The experiment's readers of stored files. The first byte picks one (its
// value modulo 3), the rest is the file:
//   0  an experiment archive: opened as a tar and loaded into a document
//      ("/data.xml" and the members it names);
//   1  a signal definitions file, read by the signals section;
//   2  a frame file of the simulated camera ("testcam/0.dumm").
#include "base/factory.h"
#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/storage/tar_storage.h"
#include "base/sync.h"
#include "base/thread.h"
#include "devices/own/testcam.h"
#include "experiment/exp_data.h"
#include "experiment/sections/exp_signals.h"
#include "fuzz/fuzz_target.h"
#include "imaging/area.h"

namespace {

void setUpExperimentOnce() {
    static const bool done = [] {
        ko::initSync();
        ko::initThreads();
        verdilux::registerDocumentClasses();
        return true;
    }();
    (void)done;
}

void archive(const uint8_t* data, size_t size) {
    const std::string path = vxfuzz::writeScratch("experiment.tar", data, size);
    verdilux::TExpData document;
    try {
        ko::TTarStorage tar;
        tar.openRead(path);
        document.load(&tar);
        tar.close();
    } catch (const Exception&) {
        // a refused archive leaves a document that starts anew
        document.newExperiment();
        throw;
    }
}

void signalDefinitions(const uint8_t* data, size_t size) {
    const std::string path = vxfuzz::writeScratch("signals.xml", data, size);
    verdilux::TExpSignals signals(nullptr, nullptr);
    signals.loadDefinitions(path);
}

void testcamFrame(const uint8_t* data, size_t size) {
    static verdilux::TTestcam* camera = [] {
        verdilux::TTestcam::setFrameFolder(vxfuzz::scratchDir());
        return new verdilux::TTestcam();
    }();
    vxfuzz::writeScratch("0.dumm", data, size);
    verdilux::TTestcam::nextFrameFile(true);
    ko::TFrameData frame;
    camera->loadFrame(frame);
}

}  // namespace

VX_FUZZ_TARGET(experiment) {
    if (size == 0) return;
    setUpExperimentOnce();
    switch (data[0] % 3) {
        case 0: archive(data + 1, size - 1); break;
        case 1: signalDefinitions(data + 1, size - 1); break;
        default: testcamFrame(data + 1, size - 1); break;
    }
}
