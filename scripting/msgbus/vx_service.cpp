/*
 * Serves the camera program to remote clients: measurements, scripts, frames, analysis values,
 * tables and files. RemoteCall picks a handler by command number and leaves the rest to
 * TMsgService. Handlers that touch the window, the protocol or the experiment run their work on
 * the main thread through onMain, while frames, files and disk sizes are handled on the calling
 * thread. A refusal is mostly an exception thrown before the OK is sent, so that it can become the
 * answer. initVxFunctions must be called once to supply the program's functions and to bind the
 * switches, tracks and Height; work that goes on after its answer is counted in m_jobs, which the
 * destructor waits for.
 */
#include "scripting/msgbus/vx_service.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>

#include "base/file_failure.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/visible_text.h"
#include "config/folders.h"
#include "config/registry.h"
#include "devices/verdilux.h"
#include "experiment/experiment.h"
#include "protocol/protocol_manager.h"
#include "scripting/msgbus/server.h"
#include "scripting/script_manager.h"

namespace msgbus {

// The position is the number clients see: entry 1, "verdilux.actinic_on", becomes the property
// Switch1. Reordering the list would silently change what a client switches.
const char* const TVxService::kSwitchVars[kSwitchCount] = {
    "verdilux.flash_on",         "verdilux.actinic_on",       "verdilux.super_on",
    "verdilux.unknown.switch0",  "verdilux.unknown.switch1",  "verdilux.unknown.switch2",
    "verdilux.unknown.switch3",  "verdilux.unknown.switch4",  "verdilux.unknown.switch5",
};

// Numbered by position in the same way: "verdilux.actinic" is Track0 and "verdilux.super" is
// Track1.
const char* const TVxService::kTrackVars[kTrackCount] = {
    "verdilux.actinic",         "verdilux.super",           "verdilux.unknown.track0", "verdilux.unknown.track1",
    "verdilux.unknown.track2",  "verdilux.unknown.track3",  "verdilux.unknown.track4", "verdilux.unknown.track5",
};

namespace {

// The variable of that name when it is still the one bound.
template <class V>
bool stillInTree(const char* name, V* variable) {
    // Only the pointer values are compared; the variable itself is not touched, so the test also
    // holds for one that has been deleted or replaced under the same name.
    ko::TNamed* root = var::root();
    return variable && ko::hasVar(root, name) && root->find(name) == variable;
}

// Builds the property for an existing variable, takes its value and enabled
// flag and binds it.
template <class P, class V>
std::unique_ptr<P> makeBound(TMsgService& service, const char* var, const std::string& name) {
    ko::TNamed* root = var::root();
    // A variable that does not exist gives no property and no error. Its slot stays null, and the
    // destructor passes over it.
    if (!ko::hasVar(root, var)) return nullptr;
    auto* variable = ko::checkedCast<V>(static_cast<ko::TBase*>(ko::getVar(root, var)));
    auto property = std::make_unique<P>(service, name, variable->getCaption());
    // Value and enabled flag are taken over before bind ties the two together.
    property->set(variable->getValue());
    property->Enabled->set(variable->isEnabled());
    property->bind(variable);
    return property;
}

}  // namespace

TVxService::TVxService(TMsgServer& server) : TMsgService(server, kVxServiceId, "VerdiLux") {
    for (TMsgProperty* p : std::initializer_list<TMsgProperty*>{&Ready, &Protocol, &Script, &Status, &Percent,
                                                                 &DeviceName, &Version, &PlantID, &DiscSize,
                                                                 &DiscFree, &TarName, &CloudPath, &Mask})
        properties().add(p);
    // The event stands for m_jobs being 0, so it starts set.
    m_jobsIdle.set();
    initDirectories();
}

TVxService::~TVxService() {
    // the jobs of 101 and 106 use this service; one may be waiting for the
    // main thread, which this wait keeps serving
    for (;;) {
        {
            // The count ends the wait, not the event. finish sets the event while it still holds
            // m_jobLock, so leaving on the event alone could destroy the mutex under it.
            std::lock_guard<std::mutex> hold(m_jobLock);
            if (m_jobs == 0) break;
        }
        ko::waitFor(m_jobsIdle.handle(), 50);
    }
    for (int i = 0; i < kSwitchCount; ++i)
        if (auto& p = m_switches[size_t(i)]) {
            // bind(nullptr) works on the old variable, so it is called only while that same object
            // is still in the tree.
            if (stillInTree(kSwitchVars[i], p->bound())) p->bind(nullptr);
            p.reset();
        }
    for (int i = 0; i < kTrackCount; ++i)
        if (auto& p = m_tracks[size_t(i)]) {
            if (stillInTree(kTrackVars[i], p->bound())) p->bind(nullptr);
            p.reset();
        }
    // the variable outlives the service: it must not call a service that is gone
    if (stillInTree(kHeightVar, m_height)) bindHeight(nullptr);
}

void TVxService::initVxFunctions(const TVxFunctions& functions) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The flag is set before the bindings are built, so a second call throws even when the
        // first one failed in buildBindings.
        if (m_functionsGiven) throw Exception("Multiple call function initVxFunctions");
        m_functionsGiven = true;
        m_functions = functions;
    }
    // Runs with m_lock released, because setting the properties publishes messages and runs change
    // closures.
    buildBindings();
}

void TVxService::buildBindings() {
    char name[32];
    for (int i = 0; i < kSwitchCount; ++i) {
        std::snprintf(name, sizeof name, "Switch%d", i);
        m_switches[size_t(i)] = makeBound<TSwitchProp, ko::TDVar<bool>>(*this, kSwitchVars[i], name);
    }
    for (int i = 0; i < kTrackCount; ++i) {
        std::snprintf(name, sizeof name, "Track%d", i);
        m_tracks[size_t(i)] = makeBound<TTrackProp, ko::TDVar<int>>(*this, kTrackVars[i], name);
    }
    ko::TDVar<int>* height = ko::getIntVar(kHeightVar);
    // Bound first and set afterwards, so the set below already runs the closure and writes the
    // variable's own value back to it.
    bindHeight(height);
    Height.set(height->getValue());
}

// Ties Height and the variable together in both directions, or with null takes the tie apart. The
// echo ends by itself: a client sets 40, store keeps 40 and then the closure sets the variable,
// and a change event coming back finds 40 already stored, so Height.set returns false.
void TVxService::bindHeight(ko::TDVar<int>* variable) {
    const ko::TVarChange handler(this, &TVxService::onHeightChange);
    if (variable) {
        variable->subscribe(handler);
        Height.setChange([variable](const int32_t& value) { variable->set(value); });
    } else {
        // m_height still names the old variable here, which is why it is overwritten only at the
        // end.
        if (m_height) m_height->unsubscribe(handler);
        Height.setChange(nullptr);
    }
    m_height = variable;
}

void TVxService::onHeightChange(uint8_t code, void*) {
    // Other event codes are ignored. The value is read from the variable, since the event's
    // pointer argument is not used.
    if (code == ko::VAR_CHANGED && m_height) Height.set(m_height->getValue());
}

// ---- remote calls -------------------------------------------------------------

namespace {

constexpr int32_t kResultBusy = -100;
constexpr int32_t kResultSnapshotBusy = -96;
constexpr int32_t kResultProtocolInvalid = -99;
constexpr int8_t kMeasuring = 2;  // the camera's run state while it measures
// A byte array travels with a 32-bit count inside a frame of a 32-bit length.
constexpr int64_t kMaxFileBytes = INT32_MAX - 4096;

// Called before the parameters are read by index. More than count is accepted and the surplus
// ignored; command 104 with a single parameter gives "Command 104 needs 2 parameters, 1 given".
void needParams(const TChannelData& request, size_t count) {
    if (request.params.size() < count)
        throw MsgbusException(kResultFailed, types::format("Command %d needs %d parameters, %d given",
                                                           request.commandId, static_cast<int>(count),
                                                           static_cast<int>(request.params.size())));
}

// Looks the device up on each call instead of keeping a pointer, and throws when there is none, so
// callers need no null check.
verdilux::TVerdilux& camera() {
    verdilux::TVerdilux* c = verdilux::GetVerdilux("verdilux");
    if (!c) throw Exception("Can not find the verdilux device");
    return *c;
}

// The answer with result 1 and the parameters still to be appended.
std::unique_ptr<TMsgData> dataAnswer(TChannelData& request) { return request.encodeOk(); }

}  // namespace

// The root for the file commands, for saved experiments and for the folders made at start.
std::string TVxService::programDocumentsDir() {
    return verdilux::joinPath(verdilux::getDocumentsDir(), ko::programBaseName());
}

void TVxService::initDirectories() {
    // A folder that cannot be made is logged and ends the loop, but the exception stays here so
    // that the service is still built.
    try {
        const std::string base = programDocumentsDir();
        for (const std::string& dir : {base, verdilux::joinPath(base, "protocols"), verdilux::joinPath(base, "masks")})
            if (!ko::dirExists(dir) && !ko::makeDirs(dir)) throw Exception("Cannot create folder " + dir);
    } catch (const std::exception& e) {
        m_log.error("initDirectories -> exception:%s", e.what());
    }
}

bool TVxService::updateDisk(const std::string& path) {
    struct statvfs st {};
    // On failure both properties keep their last values and the caller gets false.
    if (::statvfs(path.c_str(), &st) != 0) return false;
    // Whole mebibytes, rounded down and capped to fit the int32 property: 262144 blocks of 4096
    // bytes are 1073741824 bytes, which gives 1024.
    const auto mebibytes = [](unsigned long long bytes) {
        return static_cast<int32_t>(std::min<unsigned long long>(bytes / 1024 / 1024, INT32_MAX));
    };
    // Widened before the multiplication, so that the product cannot overflow where the block count
    // has only 32 bits. Both counts are in units of f_frsize, not f_bsize.
    DiscSize.set(mebibytes(static_cast<unsigned long long>(st.f_blocks) * st.f_frsize));
    // f_bavail is the space open to ordinary users; blocks reserved for the superuser are not in
    // it.
    DiscFree.set(mebibytes(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize));
    return true;
}

int32_t TVxService::protocolDuration(int64_t steps, int32_t timeStepMs) {
    // One second is added and the fraction cut off: 10 steps of 250 ms are 2.5 s, plus 1 is 3.5,
    // and the result is 3. The floating-point product cannot overflow as an integer one could, and
    // the next line caps it at INT32_MAX.
    const long double seconds = static_cast<long double>(steps) * timeStepMs * static_cast<long double>(0.001) + 1.0L;
    return static_cast<int32_t>(std::min<long double>(seconds, INT32_MAX));
}

void TVxService::sendFrame(int32_t bus, int32_t word1, int32_t word3, int32_t command,
                           const std::shared_ptr<const ko::TFrameData>& frame) {
    // the pixels are megabytes: they go out from the frame itself, after
    // the header and the parameters before them
    const int64_t bytes = frame->byteCount();
    // Checked before the size is narrowed to the 32-bit count written below.
    if (bytes < 0 || bytes > kMaxFileBytes) throw Exception("The frame is too large to send");
    TMsgCreator head;
    // The 25 bytes are four tagged ints of 5 bytes each, tag and value, plus 5 for the array's tag
    // and count.
    head.reserve(4 + kHeaderSize + 25 + 1);
    putInt(head, 0);  // the length, filled in by the server
    for (int32_t w : {word1, id(), word3, command, kResultOk}) putInt(head, w);
    putTaggedInt(head, frame->width());
    putTaggedInt(head, frame->height());
    putTaggedInt(head, frame->bits());
    putTaggedInt(head, frame->bytesPerPixel());
    // The array parameter is written by hand: tag and count end the head, and exactly that many
    // pixel bytes must follow it on the wire.
    head.add(static_cast<unsigned char>(kArrayTag));
    putInt(head, static_cast<int32_t>(bytes));
    // The shared frame goes along with the pointer into it, so the pixels can outlive this call
    // until they are written.
    server().writeFrame(bus, std::move(head), frame, frame->pixels(), size_t(bytes));
}

TVxFunctions TVxService::functionsNow() {
    // The copy lets callers run the functions without holding m_lock, even when one of them takes
    // long or comes back into this service.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_functions;
}

// Handlers capture the request and locals by reference, so this must not return before the handler
// has finished.
void TVxService::onMain(const std::function<void()>& handler) {
    // a refusal comes back to the request as it was thrown, for the
    // request's loop to answer and log once
    ko::syncCall(handler);
}

void TVxService::startTracked(const std::function<void()>& work) {
    {
        std::lock_guard<std::mutex> hold(m_jobLock);
        // Counted before the job starts; otherwise the destructor could see 0 while a job is about
        // to use the service.
        ++m_jobs;
        m_jobsIdle.reset();
    }
    auto finish = [this] {
        std::lock_guard<std::mutex> hold(m_jobLock);
        if (--m_jobs == 0) m_jobsIdle.set();
    };
    try {
        ko::startJob(
            [work, finish](ko::TBase*) {
                // The work has to catch its own exceptions: one that escaped would skip finish,
                // and the destructor would go on waiting for the count to fall.
                work();
                finish();
            },
            nullptr);
    } catch (...) {
        // The job did not start and will not call finish, so the count is taken back here.
        finish();
        throw;
    }
}

void TVxService::checkBusy(int32_t code, const char* text) const {
    if (Busy.get()) throw MsgbusException(code, text);
}

// No function, or an empty text from it, means the work is accepted. The function belongs to the
// window, so callers run this inside onMain.
void TVxService::checkWindowTakesWork() {
    const std::function<std::string()> refused = functionsNow().workRefused;
    if (!refused) return;
    if (const std::string reason = refused(); !reason.empty()) throw MsgbusException(kResultBusy, reason);
}

void TVxService::RemoteCall(TChannelData& request) {
    // Tested here as well as in the base class, because the switch would otherwise act on another
    // service's command of the same number.
    if (request.serviceId != id()) return;
    switch (request.commandId) {
        case 50: protocolStart(request); break;
        case 51:
        case 102: measureStop(request); break;
        case 52: protocolDurationCall(request); break;
        case 53: frameGet(request); break;
        case 54: experimentSave(request); break;
        case 55: programExit(request); break;
        case 100: measureStart(request); break;
        case 101: scriptStart(request); break;
        case 103: systemShutdown(request); break;
        case 104: analyseValue(request); break;
        case 105: analyseArea(request); break;
        case 106: snapshotSend(request); break;
        case 450: fileList(request); break;
        case 451: fileWrite(request); break;
        case 452: fileRead(request); break;
        case 453: tableGet(request); break;
        case 500: diskInfo(request); break;
        default: TMsgService::RemoteCall(request); break;
    }
}

// Needs the main thread; both callers are inside onMain. It throws on failure and sends nothing,
// which leaves the answer to the caller.
void TVxService::startMeasuring() {
    verdilux::TVerdilux& cam = camera();
    cam.writeLightInc();
    verdilux::TProtocolManager* protocols = verdilux::GetProtocols();
    if (!protocols->check(cam.getSettingsDir(), cam.getTimeStep()))
        throw MsgbusException(kResultProtocolInvalid, "Protocol is invalid.");
    // The preview stops only once the protocol has passed its check, so an invalid protocol leaves
    // it running.
    cam.getPreview().stop();
    // the reason the camera leaves is this start's
    cam.setErrorText("");
    if (cam.getMeasure().start(protocols, verdilux::GetExpData()) != 0) {
        // the client hears why after the words it always heard: the file
        // and the reason, as the window's box says them, its control bytes
        // as "\xNN"
        const std::string reason = ko::visibleText(ko::shownText(cam.getErrorText()));
        throw MsgbusException(kResultBusy, reason.empty() ? std::string("Protocol start failed.")
                                                          : "Protocol start failed. " + reason);
    }
}

void TVxService::protocolStart(TChannelData& request) {
    needParams(request, 1);
    const std::string text = request.param<TStringVar>(0, "protocol").value;
    onMain([&] {
        checkWindowTakesWork();
        checkBusy(kResultBusy, "Verdilux is Busy.");
        // Set after the busy checks, so a refused request leaves Protocol as it was. The true
        // makes the change closure run and the text go out even when it equals the stored one; if
        // the closure throws, nothing is started.
        Protocol.set(text, true);
        startMeasuring();
        // Sent last, so a failure in any step above is answered with its own error and not with
        // OK.
        send(*request.encodeOk());
    });
}

void TVxService::measureStart(TChannelData& request) {
    onMain([&] {
        checkWindowTakesWork();
        checkBusy(kResultBusy, "Verdilux is Busy.");
        startMeasuring();
        send(*request.encodeOk());
    });
}

// Has no busy or window check, since it is meant for the time when something runs. With nothing
// running, or no camera, the answer is still OK.
void TVxService::measureStop(TChannelData& request) {
    // a script may run while the camera is not locked: stop whatever runs
    onMain([&] {
        verdilux::TScriptManager* scripts = verdilux::GetScriptManager();
        if (scripts->isRunning()) scripts->stop();
        if (verdilux::TVerdilux* cam = verdilux::GetVerdilux("verdilux"); cam && cam->getState() == kMeasuring)
            cam->getMeasure().stop();
        send(*request.encodeOk());
    });
}

void TVxService::protocolDurationCall(TChannelData& request) {
    needParams(request, 1);
    const std::string text = request.param<TStringVar>(0, "protocol").value;
    onMain([&] {
        checkWindowTakesWork();
        // The duration is worked out from the program's own protocol, so asking for it replaces
        // and publishes Protocol just as a start does.
        Protocol.set(text, true);
        verdilux::TVerdilux& cam = camera();
        verdilux::TProtocolManager* protocols = verdilux::GetProtocols();
        if (!protocols->check(cam.getSettingsDir(), cam.getTimeStep()))
            throw MsgbusException(kResultProtocolInvalid, "Protocol is invalid.");
        auto answer = dataAnswer(request);
        putTaggedInt(answer->payload, protocolDuration(protocols->getStepCount(), protocols->getTimeStep()));
        send(*answer);
    });
}

void TVxService::frameGet(TChannelData& request) {
    checkBusy(kResultBusy, "Verdilux is Busy.");
    auto frame = std::make_shared<ko::TFrameData>();
    camera().getPreview().getFrame(frame.get());
    // The answer goes to the asker's bus with its word1 and word3, which lets the client match it
    // to the request.
    sendFrame(request.bus, request.word1, request.word3, request.commandId, frame);
    // sendFrame does not work on the request, so the mark is set here, and only after success: an
    // exception before it leaves the request open for an error answer.
    request.answered = true;
}

void TVxService::experimentSave(TChannelData& request) {
    needParams(request, 1);
    const std::string name = request.param<TStringVar>(0, "file name").value;
    onMain([&] {
        checkWindowTakesWork();
        checkBusy(kResultBusy, "Verdilux is Busy.");
        // only below the file area: the name is the client's
        const std::string path = TDocumentsArea(programDocumentsDir()).resolveForSave(name);
        bool saved = false;
        try {
            verdilux::TExperiment* experiment = verdilux::GetExperiment();
            experiment->setFileName(path);
            saved = experiment->save();
        } catch (const std::exception& e) {
            m_log.error("experimentSave -> %s", e.what());
        }
        // A false from save and an exception end in the same answer; the exception's text is only
        // in the log.
        if (!saved) throw MsgbusException(kResultFailed, "Save experiement failed.");
        send(*request.encodeOk());
    });
}

void TVxService::programExit(TChannelData& request) {
    onMain([&] {
        checkWindowTakesWork();
        checkBusy(kResultBusy, "Verdilux is Busy.");
        // the end asks no question: unsaved work stays until it is saved
        if (verdilux::GetExperiment()->isModified())
            throw MsgbusException(kResultFailed, "The experiment has unsaved changes: save it first.");
        // Sent before the program is told to end, while the connection can still carry it.
        send(*request.encodeOk());
        m_log.info("programExit");
        if (!ko::terminateApplication()) m_log.warn("programExit -> this program has no main loop to end");
    });
}

void TVxService::scriptStart(TChannelData& request) {
    m_log.debug("startScript");
    // one script at a time: a running script counts as busy too
    if (Busy.get() || verdilux::GetScriptManager()->isRunning()) {
        send(*request.encodeResult(kResultBusy, "Verdilux is Busy"));
        return;
    }
    onMain([this] { checkWindowTakesWork(); });
    // The client hears only that the start was accepted. What goes wrong in the script later is
    // written to the log.
    send(*request.encodeOk());
    const std::function<void()> handler = functionsNow().runScriptHandler;
    // The script runs on the main thread, and the job only waits for it, so the request's thread
    // is free at once. The handler is captured by value because this call returns before it runs.
    startTracked([this, handler] {
        try {
            ko::syncExecute(
                [this, handler](ko::TBase*) {
                    // Catches what the script raises, on the main thread; the outer catch is for
                    // failures of syncExecute itself.
                    try {
                        if (handler) handler();
                    } catch (const std::exception& e) {
                        m_syncLog.error("Exception: %s", e.what());
                    }
                },
                nullptr);
        } catch (const std::exception& e) {
            m_syncLog.error("%s", e.what());
        }
    });
}

void TVxService::systemShutdown(TChannelData& request) {
    send(*request.encodeOk());
    m_log.debug("InitiateSystemShutdown");
    // the computer is not powered off from here: the request is only logged
    m_log.info("systemShutdown -> a client asked to shut the computer down: not done");
}

void TVxService::analyseValue(TChannelData& request) {
    needParams(request, 2);
    const std::string parameter = request.param<TStringVar>(0, "parameter").value;
    const int32_t area = request.param<TIntVar>(1, "area").value;
    const TVxFunctions f = functionsNow();
    std::string areaName;
    double value = 0;
    bool found = false;
    onMain([&] {
        // Fills value and areaName as well as returning whether the name is known. Without a
        // function found stays false.
        if (f.getValue) found = f.getValue(parameter, area, value, areaName);
    });
    // Parameter "F0" in an area named "A1" is answered under the name "A1:F0", and the same name
    // stands in the error text.
    const std::string name = areaName + ":" + parameter;
    if (!found) throw MsgbusException(kResultInvalidName, "Wrong name:" + name);
    send(*request.encodeValue(name, value));
}

void TVxService::analyseArea(TChannelData& request) {
    needParams(request, 1);
    const int32_t area = request.param<TIntVar>(0, "area").value;
    const TVxFunctions f = functionsNow();
    std::unique_ptr<TMsgData> answer;
    onMain([&] {
        const int32_t n = f.areaCount ? f.areaCount() : 0;
        answer = dataAnswer(request);
        // Areas count from 0. One out of range is no error: the client gets an OK without
        // parameters.
        if (area < 0 || area >= n) return;
        putString(answer->payload, f.areaName ? f.areaName(area) : std::string());
        const int32_t columns = f.paramCount ? f.paramCount() : 0;
        // After the area's name come pairs of parameter name and value, so 2 columns make 5
        // parameters in all.
        for (int32_t i = 0; i < columns; ++i) {
            putString(answer->payload, f.paramName ? f.paramName(i) : std::string());
            putDouble(answer->payload, f.paramValue ? f.paramValue(area, i) : 0.0);
        }
    });
    send(*answer);
}

void TVxService::snapshotSend(TChannelData& request) {
    if (Busy.get()) {
        send(*request.encodeResult(kResultSnapshotBusy, "verdilux is busy"));
        return;
    }
    send(*request.encodeOk());
    // Copied because the job runs on after this call and must not refer to the request.
    const int32_t bus = request.bus;
    const int32_t word3 = request.word3;
    startTracked([this, bus, word3] {
        try {
            auto frame = std::make_shared<ko::TFrameData>();
            camera().getPreview().getFrame(frame.get());
            // A message of its own after the OK: word1 is 0, as in published values, and word3 is
            // the request's.
            sendFrame(bus, 0, word3, 106, frame);
        } catch (const std::exception& e) {
            m_previewLog.error("Exception: %s", e.what());
            // Without a frame the preview is not started either.
            return;
        }
        try {
            ko::syncExecute([](ko::TBase*) { camera().getPreview().start(); }, nullptr);
        } catch (const std::exception& e) {
            m_previewLog.error("%s", e.what());
        }
    });
}

void TVxService::fileList(TChannelData& request) {
    needParams(request, 2);
    const std::string folder = request.param<TStringVar>(0, "folder").value;
    const std::string pattern = request.param<TStringVar>(1, "pattern").value;
    const std::vector<std::string> files = TDocumentsArea(programDocumentsDir()).list(folder, pattern);
    auto answer = dataAnswer(request);
    // One text parameter for each file, so an empty folder gives an OK without parameters.
    for (const std::string& f : files) putString(answer->payload, f);
    send(*answer);
}

void TVxService::fileWrite(TChannelData& request) {
    needParams(request, 2);
    const std::string name = request.param<TStringVar>(0, "file name").value;
    // A reference into the request, which lives until this call ends, so the file's bytes are not
    // copied here.
    const auto& bytes = request.param<TArrayVar>(1, "bytes").value;
    TDocumentsArea(programDocumentsDir()).write(name, bytes.data(), bytes.count());
    send(*request.encodeOk());
}

void TVxService::fileRead(TChannelData& request) {
    needParams(request, 1);
    const std::string name = request.param<TStringVar>(0, "file name").value;
    // the file's bytes are held once: they go out from their buffer after
    // the header and the name, as a camera frame's pixels do
    auto bytes = std::make_shared<const std::vector<unsigned char>>(
        TDocumentsArea(programDocumentsDir()).read(name, kMaxFileBytes - static_cast<int64_t>(name.size())));
    TMsgCreator head;
    // 5 bytes for the tag and length of the name, its characters, then 5 for the tag and count of
    // the array.
    head.reserve(4 + kHeaderSize + 5 + static_cast<int32_t>(name.size()) + 5 + 1);
    putInt(head, 0);  // the length, filled in by the server
    for (int32_t w : {request.word1, id(), request.word3, request.commandId, kResultOk}) putInt(head, w);
    putString(head, name);
    head.add(static_cast<unsigned char>(kArrayTag));
    putInt(head, static_cast<int32_t>(bytes->size()));
    // Pointer and size are taken before bytes is moved into the call. The buffer itself stays
    // where it is, as only the shared pointer moves.
    const unsigned char* data = bytes->data();
    const size_t size = bytes->size();
    server().writeFrame(request.bus, std::move(head), std::move(bytes), data, size);
    request.answered = true;
}

void TVxService::tableGet(TChannelData& request) {
    needParams(request, 1);
    const std::string name = request.param<TStringVar>(0, "table name").value;
    const TVxFunctions f = functionsNow();
    std::unique_ptr<TTable> table;
    onMain([&] {
        if (f.getTable) table = f.getTable(name);
    });
    // An unknown name is answered like an empty table: the column count 0 is then the only
    // parameter.
    if (!table) table = std::make_unique<TTable>();
    auto answer = dataAnswer(request);
    putTable(answer->payload, *table);
    send(*answer);
}

void TVxService::diskInfo(TChannelData& request) {
    const std::string disk =
        verdilux::TRegIniFile().ReadString("History", "DiskName", verdilux::getDocumentsDir());
    // The sizes reach the clients as the properties DiscSize and DiscFree, published when they
    // changed, and not in the answer. The OK follows even when the sizes could not be read.
    if (!updateDisk(disk)) m_log.warn("diskInfo -> no sizes for '%s'", disk.c_str());
    send(*request.encodeOk());
}

}  // namespace msgbus
