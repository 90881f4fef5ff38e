// A test helper: keeps an unsaved experiment of two measured frames in a
// recovery archive, then an unsaved protocol text in a recovery file, in a
// folder, as the program's end by SIGTERM does; it can be killed on the way.
//
//   experiment_recovery_child FOLDER [call=N | error=N]
//
// The work is named "exp.tar" and "fvfm.p" and written at 2023-11-14
// 22:13:20 UTC. With call=N the process ends by SIGKILL just before its N-th
// open, write, fsync, close, rename, link or unlink while the two are
// written; with error=N that call fails with EIO instead. It prints the
// number of those calls and the two files' paths (empty for one not
// kept), one a line, and exits 0, or, when one was not kept, 1 after
// printing why on stderr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/frame_data.h"
#include "base/sync.h"
#include "base/tests/helpers/file_faults.h"
#include "base/thread.h"
#include "experiment/exp_data.h"
#include "experiment/experiment.h"
#include "experiment/recovery.h"

using namespace verdilux;

namespace {

constexpr std::time_t kWhen = 1700000000;

// Records two frames, every pixel of the k-th frame holding 100 + k.
void record(TExperiment& exp) {
    TCameraCallback sink;
    exp.document.getSink(sink);
    sink.onMeasureStart();
    sink.onMeasureEvent(0, 0x10000);
    for (int k = 0; k < 2; ++k) {
        auto frame = std::make_unique<ko::TFrameData>(8, 4, 12, 2);
        uint8_t* p = frame->pixels();
        for (int64_t i = 0; i < frame->pixelCount(); ++i) {
            p[2 * i] = uint8_t(100 + k);
            p[2 * i + 1] = 0;
        }
        sink.onMeasureFrame(k * 1000, 0x10000, frame.get());
    }
    sink.onMeasureEnd(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [call=N | error=N]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    long at = 0;
    int error = 0;
    if (argc == 3) {
        const std::string fault = argv[2];
        if (fault.starts_with("error=")) error = EIO;
        else if (!fault.starts_with("call=")) {
            std::fprintf(stderr, "usage: %s FOLDER [call=N | error=N]\n", argv[0]);
            return 2;
        }
        at = std::strtol(fault.c_str() + fault.find('=') + 1, nullptr, 10);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ko::initSync();
    ko::initThreads();
    registerDocumentClasses();
    int code = 0;
    try {
        TExperiment exp;
        record(exp);
        exp.document.setName("/data/exp.tar");
        exp.document.setModified(true);
        const unsigned every = filefaults::OPEN | filefaults::WRITE | filefaults::SYNC | filefaults::CLOSE |
                               filefaults::RENAME | filefaults::LINK | filefaults::UNLINK;
        filefaults::arm(every, at, error);
        // each kept on its own, as the end by a signal does
        std::string archive, text, failures;
        try {
            archive = exp.keepInRecovery(folder, kWhen);
        } catch (const std::exception& e) {
            failures += std::string(e.what()) + "\n";
        }
        try {
            text = writeRecoveryText(folder, "/data/fvfm.p", "p", "; the protocol\n", kWhen);
        } catch (const std::exception& e) {
            failures += std::string(e.what()) + "\n";
        }
        const long calls = filefaults::disarm();
        std::printf("%ld\n%s\n%s\n", calls, archive.c_str(), text.c_str());
        std::fputs(failures.c_str(), stderr);
        if (!failures.empty()) code = 1;
    } catch (const std::exception& e) {
        filefaults::disarm();
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    ko::stopThreads();
    ko::freeThreads();
    ko::doneSync();
    return code;
}
