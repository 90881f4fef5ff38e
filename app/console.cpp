#include "app/console.h"

#include <cstdio>

#include "base/stream.h"
#include "devices/device.h"
#include "devices/verdilux.h"

namespace verdilux {

void TConsoleDialogs::showError(const std::string& text) { std::fprintf(stderr, "%s: %s\n", program, text.c_str()); }

int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive) {
    // the protocol includes the lights of the camera's current mode
    camera->writeLightInc();
    TProtocolData protocol;
    protocol.setSource(ko::fileToString(protocolPath));
    TExperiment* exp = GetExperiment();
    TConsoleDialogs dialogs(program, true);
    TConsoleAsking asking(exp, &dialogs);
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
