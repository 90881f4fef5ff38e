// Opens an experiment archive as the program does and runs its analysis as
// the Analyse command does (areas, chlorophyll, the averaged kinetics over
// every frame, the Numerix pictures), then prints the number of frames and
// the peak of frame bytes the document held: the program's side of the
// archive rows of bench/memory_bench.cpp.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/console.h"
#include "app/startup.h"
#include "base/sync.h"
#include "experiment/experiment.h"

using namespace verdilux;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    int status = 1;
    try {
        initApplication();
        TExperiment* exp = GetExperiment();
        TConsoleDialogs dialogs("archive_analyse", false);
        TConsoleAsking asking(exp, &dialogs);
        if (exp->openFile(std::filesystem::absolute(argv[1]).string())) {
            if (exp->analyse(nullptr, nullptr)) exp->waitAnalysis();
            ko::pumpSyncRequests(0);
            const TFrameStore::TStats st = exp->document.Frames.store().stats();
            std::printf("%d frames, %d kinetics, %d pictures, peak of frames held %lld bytes\n",
                        exp->document.Frames.count(), exp->document.AvgKinetics.count(),
                        exp->document.Pictures.count(), (long long)st.peakHeldBytes);
            status = exp->document.AvgKinetics.count() > 0 ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive_analyse: %s\n", e.what());
    }
    exitApplication();
    return status;
}
