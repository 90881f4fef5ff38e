#include "app/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "base/file_failure.h"
#include "base/logger.h"
#include "base/storage/safe_file.h"
#include "base/matrix.h"
#include "base/source_text.h"
#include "base/stream.h"
#include "base/sync.h"
#include "base/visible_text.h"
#include "base/xml/xml_tree.h"
#include "devices/device.h"
#include "devices/verdilux.h"
#include "imaging/area.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("console");
    return log;
}

// A file the user names is read whole; beyond this it is no protocol, mask
// or definitions file.
constexpr off_t kMaxUserFile = off_t(1) << 30;

// Collects what the protocol compile says.
struct TCompileMessages : TMessageView {
    void clear() override { text.clear(); }
    void append(const std::string& t) override { text += t; }
    void addLine(const std::string& t) override { text += t + "\n"; }
    std::string text;
};

// The compiler's messages as the user reads them: the temporary copy of the
// source is named as the user's file, the compiler's own command line and
// empty lines are left out, line ends are plain.
std::string compileMessages(const std::string& text, const std::string& commandLine, const std::string& tempPath,
                            const std::string& protocolPath) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line == commandLine) continue;
        for (size_t at = line.find(tempPath); !tempPath.empty() && at != std::string::npos;
             at = line.find(tempPath, at + protocolPath.size()))
            line.replace(at, tempPath.size(), protocolPath);
        out += line + "\n";
    }
    return out;
}

}  // namespace

void TConsoleDialogs::showError(const std::string& text) {
    ko::tellConsole("%s: %s\n", program, consoleText(text).c_str());
}

std::string consoleText(const std::string& message) {
    // the file and the reason, as the window's boxes say them
    const std::string text = ko::shownText(message);
    // the XML reader's word for input that ends inside an element
    static const std::regex ended(R"(\bstream is empty\b)");
    // what it quotes from outside as a terminal may show it
    return std::regex_replace(ko::consoleLines(text), ended, "the text ends before the document is complete");
}

std::string consoleReason(const std::string& message, const std::string& otherwise) {
    std::string text = consoleText(message);
    return text.find_first_not_of(" \t\n") == std::string::npos ? otherwise : text;
}

namespace {

bool readFileUpTo(const char* program, const char* what, const std::string& path, std::string& bytes, off_t limit,
                  const std::string& tooLarge) {
    const auto fail = [&](const std::string& reason) {
        ko::tellConsole("%s: cannot read the %s %s: %s\n", program, what, path.c_str(), reason.c_str());
        return false;
    };
    if (path.empty()) return fail("no file name given");
    // a pipe's open would wait for a writer that never comes: it is
    // refused as no regular file
    const std::string why = ko::readRegularFile(path, limit, tooLarge, bytes);
    return why.empty() || fail(why);
}

}  // namespace

bool readUserFile(const char* program, const char* what, const std::string& path, std::string& bytes) {
    return readFileUpTo(program, what, path, bytes, kMaxUserFile, "it is larger than 1 GiB");
}

bool readProtocolFile(const char* program, const std::string& path, std::string& bytes) {
    if (!readFileUpTo(program, "protocol", path, bytes, ko::kMaxSourceSize, ko::sourceTooLarge("it"))) return false;
    // A text of blanks holds no measure event whatever the camera's lights
    // are: refused with the protocol manager's words before the camera is
    // searched for. Any other text needs the found camera's light.inc to be
    // judged.
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        ko::tellConsole("%s: the protocol %s cannot be measured:\n"
                        "Error: Protocol contains no valid measure events - no frames to capture.\n",
                        program, path.c_str());
        return false;
    }
    return true;
}

namespace {

// The areas and definitions read and checked before anything is measured,
// so that a wrong file name never costs a measurement.
struct TPreparedAnalysis {
    std::vector<std::unique_ptr<ko::TArea>> areas;
    std::vector<std::string> maskFiles;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::string definitions;
    bool hasDefinitions = false;
};

bool prepareAnalysis(const char* program, const TConsoleAnalysis& analysis, TPreparedAnalysis& out) {
    for (const std::string& file : analysis.masks) {
        std::string bytes;
        if (!readUserFile(program, "mask", file, bytes)) return false;
        ko::TByteMatrix mask;
        try {
            if (bytes.empty()) ko::raiseError("the file is empty");
            ko::TMStream in(bytes.data(), int32_t(bytes.size()), 0);
            // a file stored as another class (or none) is said to be no
            // matrix: the class it names is the log's
            const std::string stored = ko::TStream::readClassName(in);
            if (stored != ko::TBase::shortClassName(&mask)) {
                channel().error("mask %s: Expect %s receive %s", file.c_str(), ko::TBase::shortClassName(&mask).c_str(),
                                ko::quotedText(stored).c_str());
                ko::tellConsole("%s: the mask %s is no stored byte matrix\n", program, file.c_str());
                return false;
            }
            mask.load(in);
        } catch (const Exception& e) {
            channel().error("mask %s: %s", file.c_str(), e.Message.c_str());
            ko::tellConsole("%s: the mask %s is no stored byte matrix: %s\n", program, file.c_str(),
                            consoleReason(e.Message, "its bytes do not read as one").c_str());
            return false;
        }
        auto area = std::make_unique<ko::TArea>(mask);
        std::string name = std::filesystem::path(file).filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mask") == 0) name.resize(name.size() - 5);
        area->setName(name);
        out.areas.push_back(std::move(area));
        out.maskFiles.push_back(file);
        out.sizes.emplace_back(mask.width(), mask.height());
    }
    if (!analysis.definitions.empty()) {
        if (!readUserFile(program, "definitions file", analysis.definitions, out.definitions)) return false;
        try {
            ko::TXmlTree check;
            check.loadFromString(out.definitions);
            if (check.indexOf("NUMERIX") < 0) ko::raiseError("it has no NUMERIX element");
        } catch (const Exception& e) {
            channel().error("definitions %s: %s", analysis.definitions.c_str(), e.Message.c_str());
            ko::tellConsole("%s: the definitions file %s is no Numerix definitions document: %s\n", program,
                            analysis.definitions.c_str(),
                            consoleReason(e.Message, "its text does not read as one").c_str());
            return false;
        }
        out.hasDefinitions = true;
    }
    return true;
}

// Adds the areas that fit the frames and the definitions, then runs the
// analysis and waits for it; false when an area was refused.
bool addAnalysis(const char* program, TExperiment* exp, TPreparedAnalysis& prepared) {
    TExpData& doc = exp->document;
    bool whole = true;
    for (size_t i = 0; i < prepared.areas.size(); ++i) {
        if (prepared.sizes[i].first != doc.Frames.width || prepared.sizes[i].second != doc.Frames.height) {
            ko::tellConsole("%s: the mask %s is %dx%d, the frames are %dx%d: the area is left out\n", program,
                            prepared.maskFiles[i].c_str(), prepared.sizes[i].first, prepared.sizes[i].second,
                            doc.Frames.width, doc.Frames.height);
            whole = false;
            continue;
        }
        doc.addArea(prepared.areas[i].release());
    }
    if (prepared.hasDefinitions) {
        ko::TMStream text(prepared.definitions.data(), int32_t(prepared.definitions.size()), 0);
        doc.setNumerixDefinitions(text);
    }
    if (!prepared.areas.empty() || prepared.hasDefinitions) {
        if (exp->analyse(nullptr, nullptr)) exp->waitAnalysis();
        // the job's end reaches the main thread as a queued call
        ko::pumpSyncRequests(0);
    }
    return whole;
}

}  // namespace

namespace {

// Where the program is, as the signal thread judges an end signal.
enum class TEndPhase { beforeRun, measuring, keeping };

struct TEndSignals {
    std::mutex mutex;
    TEndPhase phase = TEndPhase::beforeRun;
    // the signal that asked for the run's stop, 0 while none did
    std::atomic<int> cut{0};
    // the run's end kept a cut run (a stop asked for by a signal ended it)
    bool cutKept = false;
    const char* program = "";
    // the main thread's Stop of the run (used on the main thread only)
    std::function<void()> stop;
    // the end signals taken, read from `signals` (a signalfd) by `thread`
    // until the last look writes to `wake`
    sigset_t set;
    int signals = -1;
    int wake = -1;
    std::thread thread;
    bool looked = false;
};

TEndSignals& endSignals() {
    // outlives the program's end: the signal thread may still look at it
    static TEndSignals* state = new TEndSignals;
    return *state;
}

// As the window program's log names a signal ("signal SIGTERM").
std::string consoleSignalName(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return name ? std::string("signal SIG") + name : "signal " + std::to_string(signal);
}

void setEndPhase(TEndPhase phase, bool cutKept = false) {
    std::lock_guard<std::mutex> hold(endSignals().mutex);
    endSignals().phase = phase;
    endSignals().cutKept = cutKept;
}

void serveEndSignal(int signal) {
    TEndSignals& state = endSignals();
    const std::string name = consoleSignalName(signal);
    std::unique_lock<std::mutex> hold(state.mutex);
    if (state.phase == TEndPhase::beforeRun) {
        // nothing is measured yet: the program ends here, the lock held so
        // that no measurement starts meanwhile
        channel().warn("terminated by %s before the measurement", name.c_str());
        ko::tellConsole("%s: ended by %s before the measurement started\n", state.program, name.c_str());
        ::_exit(128 + signal);
    }
    if (state.phase == TEndPhase::keeping || state.cut.load() != 0) {
        // a stop under way, or the end of a run that a stop cut
        const bool cut = state.phase == TEndPhase::measuring || state.cutKept;
        channel().warn("%s -> changes nothing: the %s", name.c_str(),
                          cut ? "cut run is being kept" : "measurement has ended");
        ko::tellConsole("%s: %s came while the %s; it changes nothing\n", state.program, name.c_str(),
                        cut ? "cut run is being kept" : "measured run is being saved");
        return;
    }
    state.cut = signal;
    hold.unlock();
    channel().warn("terminated by %s: the measurement is stopped and its frames are kept", name.c_str());
    try {
        // the camera is stopped where it is driven, on the main thread,
        // which serves queued calls while it waits for the run's end
        ko::syncCall([] {
            if (endSignals().stop) endSignals().stop();
        });
    } catch (const std::exception& e) {
        channel().error("the Stop for %s failed: %s", name.c_str(), e.what());
    }
}

// What the protocol promises a run (its steps, and a frame for each step
// whose output word holds the frame bit, as the compiler counts them) and
// how much of it the camera has told. Once its last step and each frame it
// promises have come, nothing is left to cut: a stop would only take the
// rest of its last step, while the frames and events are those of a whole
// run. The cameras tell each step as an event, in time order; a step told
// again (one that waited for its trigger) comes with the same time.
class TProtocolCourse {
public:
    void begin(const TProtocol& protocol) {
        *this = TProtocolCourse();
        m_steps = protocol.getStepCount();
        const uint16_t* high = protocol.getHighWords();
        for (int i = 0; high && i < m_steps; ++i) m_frames += high[i] & 1;
    }
    // Each says whether it is the one that makes the course over.
    bool step(int32_t time) {
        const bool was = over();
        if (m_stepsCame == 0 || time != m_lastTime) ++m_stepsCame;
        m_lastTime = time;
        return !was && over();
    }
    bool frame() {
        const bool was = over();
        ++m_framesCame;
        return !was && over();
    }
    bool over() const { return m_steps > 0 && m_stepsCame >= m_steps && m_framesCame >= m_frames; }
    int frames() const { return m_frames; }
    int steps() const { return m_steps; }

private:
    int m_steps = 0;
    int m_frames = 0;
    int m_stepsCame = 0;
    int m_framesCame = 0;
    int32_t m_lastTime = 0;
};

// Serves the end signals taken until the last look asks it to end.
void serveEndSignals() {
    TEndSignals& state = endSignals();
    for (;;) {
        pollfd ready[2] = {{state.signals, POLLIN, 0}, {state.wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // what came meanwhile is the last look's
        if (ready[1].revents != 0) return;
        signalfd_siginfo info = {};
        if (::read(state.signals, &info, sizeof info) == ssize_t(sizeof info)) serveEndSignal(int(info.ssi_signo));
    }
}

}  // namespace

void catchConsoleEndSignals(const char* program) {
    TEndSignals& state = endSignals();
    state.program = program;
    sigemptyset(&state.set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // a start that was told to outlive its terminal (nohup) keeps to that
        struct sigaction was = {};
        if (signal == SIGHUP && (sigaction(SIGHUP, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)) continue;
        sigaddset(&state.set, signal);
    }
    if (pthread_sigmask(SIG_BLOCK, &state.set, nullptr) != 0) return;
    state.signals = ::signalfd(-1, &state.set, SFD_CLOEXEC | SFD_NONBLOCK);
    state.wake = ::eventfd(0, EFD_CLOEXEC);
    if (state.signals < 0 || state.wake < 0) {
        // no one would take them: they end the program as they would have
        pthread_sigmask(SIG_UNBLOCK, &state.set, nullptr);
        return;
    }
    // what the signal thread and the last look use is made before the end
    // is registered, so the program's end destroys it only after the look
    channel();
    state.thread = std::thread(serveEndSignals);
    // an end before the tool's own last look (an early return of main)
    std::atexit(lastConsoleLook);
}

void lastConsoleLook() {
    TEndSignals& state = endSignals();
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        if (state.looked || !state.thread.joinable()) return;
        state.looked = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state.wake, &one, sizeof one);
    state.thread.join();
    // each signal that came and was not served yet is said
    for (signalfd_siginfo info = {}; ::read(state.signals, &info, sizeof info) == ssize_t(sizeof info);)
        serveEndSignal(int(info.ssi_signo));
    // One that comes later finds the program in its last steps and changes
    // nothing: ignored, it is served by no one and by nothing destroyed.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&state.set, signal) == 1) sigaction(signal, &ignore, nullptr);
}

int runConsoleMeasurement(const char* program, TVerdilux* camera, const std::string& protocolPath,
                          const std::string& archive, const TConsoleAnalysis& analysis) {
    std::string source;
    if (!readProtocolFile(program, protocolPath, source)) return 1;
    TPreparedAnalysis prepared;
    if (!prepareAnalysis(program, analysis, prepared)) return 1;
    // the protocol includes the lights of the camera's current mode
    camera->writeLightInc();
    TProtocolData protocol;
    protocol.setSource(source);
    {
        // compiled here, so that the compiler's own message (file and line)
        // reaches the console; the camera then takes the compiled protocol
        TProtocolManager* manager = GetProtocols();
        TCompileMessages messages;
        manager->setEditor(nullptr, &messages);
        struct TUninstall {
            TProtocolManager* manager;
            ~TUninstall() { manager->setEditor(nullptr, nullptr); }
        } uninstall{manager};
        if (!camera->compileProtocol(&protocol)) {
            const TOpcode& opcode = manager->getOpcode();
            std::string text = compileMessages(messages.text, opcode.commandLine, opcode.getTempPath(), protocolPath);
            if (text.empty()) text = "the protocol does not compile\n";
            ko::tellConsole("%s: the protocol %s cannot be measured:\n%s", program, protocolPath.c_str(),
                            text.c_str());
            return 1;
        }
    }
    TExperiment* exp = GetExperiment();
    TConsoleDialogs dialogs(program, true);
    TConsoleAsking asking(exp, &dialogs);
    // the frames' pixel aspect comes from the camera's resolution
    ko::CAMERA_RESOLUTION resolution;
    if (camera->getResolution(-1, resolution)) exp->document.setResolution(resolution);
    // The experiment keeps the protocol it is measured with, stored when the
    // measurement starts (as the protocol page does), so the camera finds
    // the protocol's hidden variables there and records them as constants.
    // frames beyond the frame budget wait beside the archive for the save
    exp->document.Frames.store().setScratchFolder(ko::folderOf(archive));
    TCameraCallback protocolPage;
    // the run's start was told: the camera measures, and its Stop takes
    bool told = false;
    // an end signal came before that: the run is stopped once it is told
    bool stopAsked = false;
    // a signal's stop reached the run before its end
    bool stopped = false;
    // a signal's stop found the protocol ended, and said so
    bool lateSaid = false;
    const auto stopRun = [&] {
        exp->document.keepCutRun();
        camera->getMeasure().stop();
        stopped = true;
    };
    TProtocolCourse course;
    protocolPage.onMeasureStart = [&] {
        exp->document.Protocol.setProtocol(protocol);
        channel().info("MEASURING START");
        told = true;
        course.begin(protocol);
        if (stopAsked) stopRun();
    };
    // the log tells when the run has something to keep, and when it has
    // all the protocol promises
    const auto sayOver = [&] {
        channel().info("MEASURING last step -> the protocol's %d steps and %d frames came", course.steps(),
                       course.frames());
    };
    protocolPage.onMeasureEvent = [&](int time, int) {
        if (course.step(time)) sayOver();
    };
    bool framed = false;
    protocolPage.onMeasureFrame = [&](int, int, ko::TFrameData* frame) {
        if (!frame) return;
        if (!framed) channel().info("MEASURING first frame");
        framed = true;
        if (course.frame()) sayOver();
    };
    // how the run ended, the reason where the camera gives none
    int ended = 0;
    bool endCame = false;
    protocolPage.onMeasureEnd = [&](int status) {
        ended = status;
        endCame = true;
        // what the run's end keeps decides, not whether a signal came: a
        // stop that came too late for a run that ended well leaves it whole
        const bool cut = stopped && status != 0;
        setEndPhase(TEndPhase::keeping, cut);
        if (status == 0)
            channel().info("MEASURING END -> OK");
        else if (cut)
            channel().info("MEASURING END -> terminated by %s", consoleSignalName(endSignals().cut.load()).c_str());
        else
            channel().error("MEASURING END -> status = %d", status);
    };
    camera->addCallback(&protocolPage);
    // what the camera says after this is this run's reason
    camera->setErrorText(std::string());
    // An end signal from here on stops the run as the camera's Stop does,
    // and the run's end keeps what it recorded (as the window program's
    // end by signal does). One that comes before the run's start is told
    // (the camera's start still under way) stops the run once it is told,
    // as a Stop before then would find nothing to stop; one whose stop
    // finds the protocol's last step and every frame it promises come, or
    // comes after the run's end, changes nothing.
    endSignals().stop = [&] {
        if (endCame) return;
        if (course.over()) {
            // the protocol has ended with every frame it promised: the run
            // is whole, and its end comes on its own
            setEndPhase(TEndPhase::keeping);
            lateSaid = true;
            channel().warn("%s -> changes nothing: the protocol's last step and every frame came",
                           consoleSignalName(endSignals().cut.load()).c_str());
            return;
        }
        if (told)
            stopRun();
        else
            stopAsked = true;
    };
    // the signals find the run's end, the stop and the listener gone
    // however the run ends, by a start that throws too
    struct TRunOver {
        TVerdilux* camera;
        TCameraCallback* listener;
        bool over = false;
        void now() {
            if (over) return;
            over = true;
            {
                std::lock_guard<std::mutex> hold(endSignals().mutex);
                if (endSignals().phase == TEndPhase::measuring) endSignals().phase = TEndPhase::keeping;
            }
            endSignals().stop = nullptr;
            camera->removeCallback(listener);
        }
        ~TRunOver() { now(); }
    } runOver{camera, &protocolPage};
    setEndPhase(TEndPhase::measuring);
    const int started = camera->getMeasure().start(&protocol, &exp->document);
    if (started == 0) camera->getMeasure().wait();
    runOver.now();
    const int signalled = endSignals().cut.load();
    const int cutBy = stopped && ended != 0 ? signalled : 0;
    if (signalled != 0 && cutBy == 0) {
        // it came as the run ended on its own: said, and the run is told as
        // its end was
        const std::string name = consoleSignalName(signalled);
        const bool saved = started == 0 && ended == 0;
        if (!lateSaid) channel().warn("%s -> changes nothing: the measurement has ended", name.c_str());
        ko::tellConsole("%s: %s came %s; it changes nothing\n", program, name.c_str(),
                        saved ? "while the measured run is being saved" : "as the measurement ended");
    }
    if (started != 0) {
        ko::tellConsole("%s: the measurement did not start (%d): %s\n", program, started,
                        consoleReason(camera->getErrorText(), "the camera gave no reason").c_str());
        return 1;
    }
    if (exp->isEmpty()) {
        const std::string otherwise =
            ended == 1   ? std::string("the measurement was stopped before its first frame")
            : ended != 0 ? "the measurement ended by an error that gave no reason (status " + std::to_string(ended) + ")"
                         : std::string("the camera ended the measurement without sending a frame");
        ko::tellConsole("%s: the measurement recorded nothing: %s\n", program,
                        consoleReason(camera->getErrorText(), otherwise).c_str());
        return 1;
    }
    // frames that could not be stored fail the run; the ones stored are saved
    const std::string lost = exp->document.lostFramesText();
    if (!lost.empty()) ko::tellConsole("%s: %s\n", program, consoleText(lost).c_str());
    const bool whole = addAnalysis(program, exp, prepared);
    exp->setFileName(archive);
    if (!exp->save()) return 1;
    // the archive's name is the user's, a path of any bytes
    std::printf("%s: %d frames, %d events\n", ko::consoleLines(archive).c_str(), exp->document.Frames.count(),
                exp->document.Events.count());
    if (cutBy != 0) {
        // a cut run is no whole run, though its frames are kept
        ko::tellConsole("%s: the measurement was cut by %s at frame %d; the frames up to there are kept in %s\n",
                        program, consoleSignalName(cutBy).c_str(), exp->document.Frames.count(),
                        ko::consoleLines(archive).c_str());
        return 1;
    }
    return whole && lost.empty() ? 0 : 1;
}

}  // namespace verdilux
