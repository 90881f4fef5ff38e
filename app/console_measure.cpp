#include "app/console_measure.h"

#include <cstdio>

#include "base/stream.h"
#include "devices/device.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"

namespace verdilux {

namespace {

// No one to ask on a console: errors go to the error output.
struct TConsoleDialogs : TExperimentDialogs {
    explicit TConsoleDialogs(const char* program) : program(program) {}
    bool chooseOpenFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool chooseSaveFile(const std::string&, const std::string&, std::string&) override { return false; }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& text) override { std::fprintf(stderr, "%s: %s\n", program, text.c_str()); }
    const char* program;
};

// The experiment asks the console while the run lasts, and no one after it.
struct TDialogsFor {
    TDialogsFor(TExperiment* exp, TExperimentDialogs* dialogs) : exp(exp) { exp->setDialogs(dialogs); }
    ~TDialogsFor() { exp->setDialogs(nullptr); }
    TExperiment* exp;
};

}  // namespace

int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive) {
    // the protocol includes the lights of the camera's current mode
    camera->writeLightInc();
    TProtocolData protocol;
    protocol.setSource(ko::fileToString(protocolPath));
    TExperiment* exp = GetExperiment();
    TConsoleDialogs dialogs(program);
    TDialogsFor asking(exp, &dialogs);
    // the frames' pixel aspect comes from the camera's resolution
    ko::CAMERA_RESOLUTION resolution;
    if (camera->getResolution(-1, resolution)) exp->document.setResolution(resolution);
    // The experiment keeps the protocol it is measured with, stored when the
    // measurement starts (as the protocol page does), so the camera finds
    // the protocol's hidden variables there and records them as constants.
    TCameraCallback protocolPage;
    protocolPage.onMeasureStart = [&] { exp->document.Protocol.setProtocol(protocol); };
    camera->addCallback(&protocolPage);
    const int started = camera->getMeasure().start(&protocol, &exp->document);
    if (started == 0) camera->getMeasure().wait();
    camera->removeCallback(&protocolPage);
    if (started != 0) {
        std::fprintf(stderr, "%s: the measurement did not start (%d): %s\n", program, started,
                     camera->getErrorText().c_str());
        return 1;
    }
    if (exp->isEmpty()) {
        std::fprintf(stderr, "%s: the measurement recorded nothing: %s\n", program, camera->getErrorText().c_str());
        return 1;
    }
    exp->setFileName(archive);
    if (!exp->save()) return 1;
    std::printf("%s: %d frames, %d events\n", archive.c_str(), exp->document.Frames.count(),
                exp->document.Events.count());
    return 0;
}

}  // namespace verdilux
