/*
 * Runs a camera: it holds the modes, resolutions and the adaptor to the hardware, passes events to
 * listeners and makes a measurement ready to start. A start goes through prepareMeasure, which
 * compiles the protocol, readies the document, runs a chlorophyll calibration if the protocol asks
 * for one, and connects the document to a listener record shared by all cameras. Events raised in
 * a job reach the raise methods through ko::syncExecute, and the start event also writes the
 * camera's settings into the document. A mode change replaces the adaptor before the listeners
 * hear of it.
 */
#include "devices/verdilux.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/int_cast.h"
#include "base/logger.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/storage/safe_file.h"
#include "config/folders.h"
#include "config/tconfig.h"
#include "config/typed_vars.h"
#include "devices/snapshot.h"
#include "imaging/area.h"
#include "protocol/light_inc.h"
#include "protocol/protocol_manager.h"

namespace verdilux {

namespace {

ko::Logger& log() {
    static ko::Logger l("TVerdilux");
    return l;
}

// One record for the whole process: every camera's first listener, whose
// sink closures each measurement overwrites with its document's.
TCameraCallback* sharedSink() {
    // Allocated and not deleted, because listener lists hold the bare pointer; a static object
    // could be destroyed at exit while a camera still lists it.
    static TCameraCallback* sink = new TCameraCallback;
    return sink;
}

// Empty until setCalibrationDocumentMaker fills it; runChlorophylCalibration then refuses with 7.
TDocumentMaker& documentMaker() {
    static TDocumentMaker maker;
    return maker;
}

// The shipped "default.inc" in a camera's settings folder, which the start
// only seeds into the include folder itself.
void seedSettingsDir(const std::string& folder) {
    // Outside the try block: a folder that cannot be made is the caller's error, whereas a failed
    // copy below is merely logged.
    ko::makeDirs(folder);
    const std::string shipped = joinPath3(getProgramDir(), "include", "default.inc");
    const std::string target = joinPath(folder, "default.inc");
    if (!ko::fileExists(shipped)) return;
    try {
        ko::TFStream in(shipped, "r");
        std::string bytes(size_t(in.size()), '\0');
        // After a short read the existing target stays as it is, instead of being replaced by a
        // truncated file.
        if (in.read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) return;
        std::string old;
        if (ko::fileExists(target)) {
            ko::TFStream cur(target, "r");
            old.resize(size_t(cur.size()));
            cur.read(old.data(), int32_t(old.size()));
        }
        // A target with the same bytes is not written again. One that differs is replaced, so
        // edits made to the copy in the settings folder do not last.
        if (old != bytes) ko::writeFileSafely(target, bytes, 0644);
    } catch (const std::exception& e) {
        log().error("default.inc not copied to %s: %s", folder.c_str(), e.what());
    }
}

}  // namespace

// Maps a percentage onto the variable's range; the 0.5 makes the truncation round to the nearest
// for results that are not negative. For a range of 0 to 255, 50 percent gives 0.5 + 127.5 = 128.
// The percentage is not limited here, so 120 gives a number above the maximum.
int percentOfRange(const ko::TIntVar& v, double percent) {
    const double lo = v.getMinimum(), hi = v.getMaximum();
    return ko::truncToInt32(lo + 0.5 + (hi - lo) * percent * 0.01);
}

// ---------------------------------------------------------------- TCameraSyncData

void TCameraSyncData::setCheckpoint(double seconds, const char* name) {
    // The record has two 32-bit fields and no double, so the time travels as its bit pattern: 1.0
    // is 0x3FF0000000000000, which puts 0 in value1 and 0x3FF00000 in value2. The copy is exact,
    // with no rounding.
    uint64_t bits;
    std::memcpy(&bits, &seconds, 8);
    value1 = int32_t(uint32_t(bits & 0xFFFFFFFFu));
    value2 = int32_t(uint32_t(bits >> 32));
    // The pointer is kept, not the text, so the name must outlive the raise that hands the record
    // on.
    item = const_cast<char*>(name);
}

double TCameraSyncData::getCheckpointTime() const {
    // Each half goes through uint32_t first: a negative value1 widened directly would be
    // sign-extended and overwrite the upper half with ones.
    const uint64_t bits = uint64_t(uint32_t(value1)) | (uint64_t(uint32_t(value2)) << 32);
    double seconds;
    std::memcpy(&seconds, &bits, 8);
    return seconds;
}

// ---------------------------------------------------------------- TVerdilux

TVerdilux::TVerdilux() : TDevice("verdilux"), vars(&node) { addCallback(sharedSink()); }

// The adaptor is released in the body because its handlers sit on the vars member, which is
// destroyed after the body has ended.
TVerdilux::~TVerdilux() {
    // a snapshot still open watches this camera's frame and listeners
    endSnapshots(false);
    delete chlorophylMatrix;
    chlorophylMatrix = nullptr;
    releaseAdaptor();  // normally closed and gone already
}

void TVerdilux::releaseAdaptor() {
    TVarAdaptor* gone = adaptor;
    // Cleared before the disconnect, so code reached from there finds no adaptor instead of one
    // about to be deleted.
    adaptor = nullptr;
    if (!gone) return;
    // Its handlers are bound to it on this camera's variables, which tell
    // them when they leave the tree as the camera goes: it leaves them
    // first. A disconnect only: the hardware behind it may be gone.
    try {
        // The destructor calls this method, and an exception leaving a destructor would end the
        // process, so an error is logged and the deletion still follows.
        gone->connect(false);
    } catch (const std::exception& e) {
        log().error("releaseAdaptor -> %s", e.what());
    }
    delete gone;
}

void TVerdilux::open(ko::TDynVar* parent) {
    updateResolutionList();
    updateDeviceList();
    TDevice::open(parent);
    rebuildAdaptor();
    registerObjects();
    // The stored index may come from a camera with more resolutions: 5 in a list of three falls
    // back to 0. The list must therefore be filled before this check.
    int index = GetConfig()->options.resolution.value;
    if (index < 0 || index >= int(resolutions.size())) index = 0;
    preview.setResolution(index);
}

// Dropping the calibration is repeated on each call, but the rest is skipped once the device is
// closed. Open snapshots are answered while the adaptor still exists, and the adaptor is closed
// before it is deleted.
void TVerdilux::close() {
    log().debug("close");
    delete chlorophylMatrix;
    chlorophylMatrix = nullptr;
    if (closed) return;
    endSnapshots(true);
    if (adaptor) {
        adaptor->close();
        delete adaptor;
        adaptor = nullptr;
    }
    TDevice::close();
}

void TVerdilux::onLock() {
    eachListener("lock() -> exception", [](TCallback& c) {
        if (c.onLock) c.onLock();
    });
}

void TVerdilux::onUnlock() {
    eachListener("unlock() -> exception", [](TCallback& c) {
        if (c.onUnlock) c.onUnlock();
    });
}

// Index -2 stands for the current mode and -1 for the default; one from 0 up is also stored in the
// configuration. In mode 2, setMode(-2) changes nothing and returns 2, while setMode(0) stores 0,
// rebuilds the adaptor, tells the listeners and returns 2. The index is not checked against the
// list here; getMode does that.
int TVerdilux::setMode(int index) {
    if (index >= 0) GetConfig()->options.mode.set(index);
    const int previous = mode;
    if (index == -2) index = mode;
    else if (index == -1) index = getDefaultMode();
    if (index != mode) {
        mode = index;
        rebuildAdaptor();
        OnChangeMode();
    }
    return previous;
}

bool TVerdilux::compileProtocol(TProtocol* p) {
    // a protocol compiled against a stale light.inc would fire the wrong
    // lights: after a failed write the file is written again first
    if (m_lightIncStale) {
        try {
            writeLightInc();
        } catch (const std::exception& e) {
            log().error("compileProtocol -> %s", e.what());
            GetProtocols()->refuseCompile("Error in generate light.inc");
            return false;
        }
    }
    // Done on each compile, because writeLightInc, which seeds the folder as well, runs above just
    // when light.inc is stale.
    seedSettingsDir(getSettingsDir());
    return GetProtocols()->compile(p, getSettingsDir(), getTimeStep());
}

// An unknown name gives null. The pointer is untyped, so the caller must cast it to the type that
// was registered under that name.
void* TVerdilux::lookupNamed(const std::string& name) {
    auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second;
}

void TVerdilux::writeLightInc() {
    // Set first and cleared on the last line, so an exception anywhere between leaves the mark.
    // compileProtocol then tries the write again, and prepareMeasure uses the mark to tell this
    // failure from an error in the protocol.
    m_lightIncStale = true;
    TDeviceInfo info;
    // without a mode the generator would write a file without lights
    if (!getMode(-2, info)) ko::raiseError("TVerdilux::writeLightInc no current mode");
    const std::string folder = getSettingsDir();
    seedSettingsDir(folder);
    // The text is generated into memory, so a generator that throws halfway has not touched the
    // file.
    ko::TMStream bytes;
    TDeviceModeNode modeNode(info.getNode());
    newLightIncGenerator(&modeNode, &bytes)->generate();
    // a failure leaves the last light.inc whole; the new one is not read-only
    ko::writeFileIfChanged(joinPath(folder, "light.inc"), bytes.toBytes(), 0644);
    m_lightIncStale = false;
}

std::unique_ptr<TGenLightInc> TVerdilux::newLightIncGenerator(TModeNode* mode, ko::TStream* out) {
    return std::make_unique<TGenLightInc>(mode, out);
}

// For example, 1024 by 768 at 20 frames without binning reads "1024 x 768 - 20.00 - 1 x 1".
std::string formatResolution(const ko::CAMERA_RESOLUTION& r) {
    return types::format("%d x %d - %.2f - %d x %d", r.width, r.height, double(r.framesPerSec), r.binningX,
                         r.binningY);
}

void TVerdilux::updateTimeStep() { vars.timeStep.set(getTimeStep()); }

// The camera's own protocol object takes over the contents, and applyProtocolConstants reads that
// one. prepareMeasure treats a result other than 0 as a refusal.
int TVerdilux::setProtocol(TProtocol* p) {
    protocol.assign(*p);
    return 0;
}

// The old adaptor is closed before the new one opens, so the two are not open together. The
// pointer is cleared in between: if newAdaptor throws, the destructor must not find the deleted
// object.
void TVerdilux::rebuildAdaptor() {
    if (adaptor) {
        adaptor->close();
        delete adaptor;
        adaptor = nullptr;
    }
    adaptor = newAdaptor();
    adaptor->open();
    updateTimeStep();
}

// Takes -2 as the current mode and -1 as the default, like setMode. When it returns false, as for
// index 3 in a list of three, the caller's object is left as it was.
bool TVerdilux::getMode(int index, TDeviceInfo& out) {
    if (index == -2) index = mode;
    else if (index == -1) index = getDefaultMode();
    if (index < 0 || index >= int(modes.size())) return false;
    out = modes[size_t(index)];
    return true;
}

// Here -1 means the current resolution, unlike getMode, where it means the default and -2 is the
// current one.
bool TVerdilux::getResolution(int index, ko::CAMERA_RESOLUTION& out) {
    if (index == -1) index = resolution;
    if (index < 0 || index >= int(resolutions.size())) return false;
    out = resolutions[size_t(index)];
    return true;
}

// An index outside the list keeps the resolution and the stored setting, yet the listeners are
// told in either case. The result is the index before the call.
int TVerdilux::setResolution(int index) {
    const int previous = resolution;
    if (index >= 0 && index < int(resolutions.size())) {
        resolution = index;
        GetConfig()->options.resolution.set(index);
    }
    OnChangeResolution();
    return previous;
}

void TVerdilux::copyFrame(ko::TFrameData* target) {
    // The frame stays locked for the length of the copy, so code that takes the same lock cannot
    // change it halfway.
    types::locker hold(&vars.frame);
    target->assign(vars.frame.frame);
}

// The pointer is not kept here because a snapshot deletes itself when it ends; the list of open
// ones serves endSnapshots.
void TVerdilux::startSnapshot(const TSnapshotDone& done) { new TSnapshot(this, done, snapshotTimeout()); }

// Allows twice the time of the averaged frames on top of ten seconds: a step of 50 ms gives 10000
// + 20 * 50 = 11000. The step is held between 1 and 60000, so the result stays within 10020 to
// 1210000 and the product cannot overflow.
int TVerdilux::snapshotTimeout() {
    constexpr int kFrames = 10;  // what a snapshot averages
    const int step = std::max(getTimeStep(), 1);
    return 10000 + 2 * kFrames * std::min(step, 60000);
}

void TVerdilux::addSnapshot(TSnapshot* snapshot) { m_snapshots.push_back(snapshot); }

void TVerdilux::forgetSnapshot(TSnapshot* snapshot) { std::erase(m_snapshots, snapshot); }

void TVerdilux::endSnapshots(bool answer) {
    // With an answer, the loop depends on end() taking the snapshot out of the list, or it would
    // not finish. Without one, the entry is popped before the deletion, so a forgetSnapshot from
    // the destructor finds nothing to erase.
    while (!m_snapshots.empty()) {
        TSnapshot* s = m_snapshots.back();
        if (answer) {
            s->end("camera's close");  // deletes it, and it forgets itself
        } else {
            m_snapshots.pop_back();
            delete s;
        }
    }
}

// Waits on the event that prepareMeasure resets and raiseMeasureEnd sets.
int TVerdilux::waitForEnd() { return endEvent.wait(-1); }

// The dynamic cast gives null both for a missing adaptor and for one of another type, so the
// getters below return null in either case.
#define ADAPTOR_PART(getter)                                                      \
    if (auto* a = dynamic_cast<TDeviceAdaptor*>(adaptor)) return a->getter(); \
    return nullptr;

ko::TWebCam* TVerdilux::getWebCam() { ADAPTOR_PART(getWebCam) }
ko::TQuantoCam* TVerdilux::getQuantoCam() { ADAPTOR_PART(getQuantoCam) }
ko::TLaserSort* TVerdilux::getLaserSort() { ADAPTOR_PART(getLaserSort) }
plc::TPlcDevice* TVerdilux::getPlc() { ADAPTOR_PART(getPlc) }
rfid::TCobaltHF* TVerdilux::getRfid() { ADAPTOR_PART(getRfid) }

#undef ADAPTOR_PART

// The map holds a bare pointer and does not delete it; registering the same name again replaces
// the earlier one.
void TVerdilux::registerObject(const std::string& name, void* object) { objects[name] = object; }

// Zero must stay unusable, as runStep returns it for a failure.
bool TVerdilux::usableTimeStep(int step) const { return step >= 1 && step <= vars.timeStep.getMaximum(); }

// An empty text means that the run may start.
std::string TVerdilux::refusedRunStep(int step, int steps) const {
    const int maximum = vars.timeStep.getMaximum();
    if (!usableTimeStep(step))
        return types::format("The camera's time step of %d ms is not within 1 to %d ms: the measurement is not started",
                             step, maximum);
    // The last of the steps begins after steps - 1 intervals. At 1000 ms, 2147484 steps end at
    // 2147483000 and pass, while one more reaches 2147484000 and is refused. The product is taken
    // in 64 bits, since it could overflow in 32.
    if (int64_t(step) * (steps - 1) > INT32_MAX)
        return types::format("The protocol's %d steps of %d ms last longer than the %d ms an event's time can "
                             "hold: the measurement is not started",
                             steps, step, INT32_MAX);
    return {};
}

// The step is read through a callback so that an exception from the reading becomes an error text.
// A result of 0 means that errorText holds the reason; on success the text is empty.
int TVerdilux::runStep(const std::function<int()>& read, int steps, std::string& errorText) const {
    int step = 0;
    try {
        step = read();
    } catch (const std::exception& e) {
        errorText = std::string("The camera's time step was not read: ") + e.what();
        return 0;
    }
    errorText = refusedRunStep(step, steps);
    return errorText.empty() ? step : 0;
}

void TVerdilux::loadDeviceList(const std::string& path) {
    // The modes are built from nodes of the description, so they go before it is loaded again.
    // Without a DEVICES node the list stays empty and getMode fails for each index.
    modes.clear();
    description.loadFromFile(path);
    const int devices = description.indexOf("DEVICES");
    if (devices < 0) return;
    ko::TXmlNode* list = description[devices];
    for (int i = 0; i < list->count(); ++i) {
        ko::TXmlNode* n = (*list)[i];
        // the declaration and comments are no modes
        if (dynamic_cast<ko::TXmlComment*>(n) || dynamic_cast<ko::TXmlProlog*>(n)) continue;
        modes.emplace_back(n);
    }
}

// ---------------------------------------------------------------- listeners

void TVerdilux::addCallback(TCallback* listener) {
    // A listener registered twice is called once, and removeCallback can stop at its first match.
    // The list does not own its listeners.
    for (TCallback* c : callbacks)
        if (c == listener) return;
    callbacks.push_back(listener);
}

// A listener may be removed while a pass is running, even by itself. If the pass is at entry 2 and
// entry 1 or 2 goes, its position drops to 1, and the loop's increment brings it to 2, where the
// next listener now stands. Removing entry 3 leaves the position alone.
void TVerdilux::removeCallback(TCallback* listener) {
    for (size_t i = 0; i < callbacks.size(); ++i)
        if (callbacks[i] == listener) {
            callbacks.erase(callbacks.begin() + long(i));
            // a pass at or behind the removed entry steps back with the list
            for (long* position : m_passes)
                if (long(i) <= *position) --*position;
            return;
        }
}

template <class F>
void TVerdilux::eachListener(const char* failure, F call) {
    long position = 0;
    // The position is published so that removeCallback can correct it. A listener may raise
    // another event, so passes nest; each ends before the one around it, and popping the last
    // entry removes its own.
    m_passes.push_back(&position);
    struct Done {
        std::vector<long*>& passes;
        ~Done() { passes.pop_back(); }
    } done{m_passes};
    // The size is read anew in each round, so a listener added during the pass is still called. An
    // exception from one listener is logged and does not keep the event from the others.
    for (; position < long(callbacks.size()); ++position) {
        try {
            call(*callbacks[size_t(position)]);
        } catch (...) {
            log().error("%s", failure);
        }
    }
}

void TVerdilux::raiseMeasureStart(ko::TBase*) {
    eachListener("raiseMeasureStart() -> exception", [](TCallback& c) {
        if (c.onMeasureStart) c.onMeasureStart();
    });
    // Comes after the pass, so the document's own start handler has already run when the settings
    // are added.
    storeMeasureSettings();
}

void TVerdilux::raiseMeasureProgress(ko::TBase* sender) {
    auto* d = ko::checkedCast<TSyncData>(sender);
    eachListener("raiseMeasureProgress() -> exception", [d](TCallback& c) {
        if (c.onMeasureProgress) c.onMeasureProgress(d->value1, d->value2);
    });
}

void TVerdilux::raiseMeasureEvent(ko::TBase* sender) {
    auto* d = ko::checkedCast<TSyncData>(sender);
    eachListener("raiseMeasureEvent() -> exception", [d](TCallback& c) {
        if (c.onMeasureEvent) c.onMeasureEvent(d->value1, d->value2);
    });
}

void TVerdilux::raiseMeasureFrame(ko::TBase* sender) {
    auto* d = ko::checkedCast<TSyncData>(sender);
    // The cast is unchecked, so whoever fills the record must have put a TFrameData there. All
    // listeners get the same frame object, not a copy.
    auto* frame = static_cast<ko::TFrameData*>(d->item);
    eachListener("raiseMeasureFrame() -> exception", [d, frame](TCallback& c) {
        if (c.onMeasureFrame) c.onMeasureFrame(d->value1, d->value2, frame);
    });
}

void TVerdilux::raiseMeasureCheckpoint(ko::TBase* sender) {
    auto* d = ko::checkedCast<TSyncData>(sender);
    const double time = d->getCheckpointTime();
    // Copies the name that setCheckpoint left as a bare pointer; a null one becomes an empty name.
    const std::string name = d->item ? static_cast<const char*>(d->item) : "";
    eachListener("raiseMeasureCheckpoint() -> exception", [time, &name](TCallback& c) {
        if (c.onMeasureCheckpoint) c.onMeasureCheckpoint(time, name);
    });
}

void TVerdilux::raiseMeasureEnd(ko::TBase* sender) {
    auto* d = ko::checkedCast<TSyncData>(sender);
    // Set before the listeners are called, so a thread in waitForEnd can go on before their end
    // handlers have finished.
    endEvent.set();
    eachListener("raiseMeasureEnd() -> exception", [d](TCallback& c) {
        if (c.onMeasureEnd) c.onMeasureEnd(d->value1);
    });
}

void TVerdilux::OnChangeResolution() {
    eachListener("OnChangeResolution() -> exception", [](TCallback& c) {
        if (c.onChangeResolution) c.onChangeResolution();
    });
}

void TVerdilux::OnChangeMode() {
    eachListener("OnChangeMode() -> exception", [](TCallback& c) {
        if (c.onChangeMode) c.onChangeMode();
    });
}

void TVerdilux::raiseOnMain(void (TVerdilux::*raise)(ko::TBase*), TSyncData& record) {
    // one pointer captured: the call fits the closure without an allocation
    struct Call {
        TVerdilux* camera;
        void (TVerdilux::*raise)(ko::TBase*);
    } call{this, raise};
    // The closure refers to a local of this method, so it must have run by the time syncExecute
    // returns.
    ko::syncExecute(&record, [&call](ko::TBase* sender) { (call.camera->*call.raise)(sender); });
}

// An Exception is logged and goes no further, so the job carries on. Another standard exception is
// logged and replaced by EJobFailed, a local type without a base, which a caller can catch just
// with a catch-all.
void TVerdilux::raiseFromJob(void (TVerdilux::*raise)(ko::TBase*), TSyncData& record, ko::Logger& log) {
    // a job body that ended by an error other than the library's Exception
    struct EJobFailed {};
    try {
        raiseOnMain(raise, record);
    } catch (const Exception& e) {
        log.error("%s", e.Message.c_str());
    } catch (const std::exception& e) {
        log.error("%s", e.what());
        throw EJobFailed();
    }
}

// ---------------------------------------------------------------- measurement set-up

void TVerdilux::setCalibrationDocumentMaker(TDocumentMaker maker) { documentMaker() = std::move(maker); }

// Returns 0 when the measurement can start, otherwise a code with the reason in errorText: 20
// while the document is being loaded or saved, 6 for the compile, 22 and 21 for the document's
// preparation, and 7 for a refusal by the calibration.
int TVerdilux::prepareMeasure(TProtocol* p, TMeasure::TData* d) {
    TMeasureDocument* document = ko::checkedCast<TMeasureDocument>(static_cast<ko::TBase*>(d));
    // A start begins a new experiment in the document: never under its
    // open or save (a start reached from inside them, or queued meanwhile)
    if (document->isLoadingOrSaving()) {
        errorText = "The experiment is being opened or saved";
        log().warn("prepareMeasure -> %s: the measurement is not started", errorText.c_str());
        return 20;
    }
    data = document;
    // A protocol that is already compiled is compiled again when light.inc is stale, as its lights
    // may no longer be right.
    if ((!p->isCompiled() || m_lightIncStale) && !compileProtocol(p)) {
        errorText = m_lightIncStale ? "Error in generate light.inc" : PROTOCOL_WRONG;
        return 6;
    }
    try {
        document->prepareRecording();
    } catch (const std::exception& e) {
        errorText = e.what();
        log().error("prepareMeasure -> %s: the measurement is not started", errorText.c_str());
        return 22;
    }
    try {
        document->keepUnsaved();
    } catch (const std::exception& e) {
        errorText = e.what();
        log().error("prepareMeasure -> %s", errorText.c_str());
        return 21;
    }
    if (wantsChlorophylCalibration(p)) {
        // a chlorophyll protocol that asks for a calibration itself would
        // start calibrations without end
        if (m_calibrating) {
            errorText = "The chlorophyll calibration's protocol asks for a calibration itself";
            log().error("prepareMeasure -> the chlorophyl protocol asks for a calibration");
            return 7;
        }
        const int r = runChlorophylCalibration();
        // The calibration measures into a document of its own, which is gone when it returns. The
        // pointer is set back before the result is looked at, so a failed calibration does not
        // leave it dangling either.
        data = document;
        if (r != 0) return r;
    }
    // The protocol, the end event and the shared record are set after the calibration, because
    // that is a measurement too and uses the same ones; set earlier, they would be left in its
    // state.
    const int r = setProtocol(p);
    if (r != 0) return r;
    endEvent.reset();
    TCallback sink;
    document->getSink(sink);
    TCallback* shared = sharedSink();
    // The record is overwritten in place because the listener lists point to it. The document of
    // the measurement before is thereby disconnected.
    shared->onMeasureStart = sink.onMeasureStart;
    shared->onMeasureEvent = sink.onMeasureEvent;
    shared->onMeasureFrame = sink.onMeasureFrame;
    shared->onMeasureCheckpoint = sink.onMeasureCheckpoint;
    shared->onMeasureEnd = sink.onMeasureEnd;
    return 0;
}

// The first spelling found decides: with chlorophyl_calibration at 0 and ChlorophylCalibration at
// 1 the answer is no. A value other than exactly 1 counts as no.
bool TVerdilux::wantsChlorophylCalibration(TProtocol* p) {
    double value = 0;
    if (p->getVariable("chlorophyl_calibration", value)) return value == 1.0;
    if (p->getVariable("ChlorophylCalibration", value)) return value == 1.0;
    return false;
}

// Measures the mode's chlorophyll protocol into a temporary document, analyses the full frame and
// keeps picture "a" as the matrix for the measurement that follows.
int TVerdilux::runChlorophylCalibration() {
    if (!documentMaker()) {
        errorText = "The chlorophyll calibration has no document to measure into";
        log().error("runChlorophylCalibration -> no document for the calibration");
        return 7;
    }
    ko::iptr<TMeasureDocument> document(documentMaker()());
    document->watchSettings();
    document->followMainProgress(true);
    {
        ko::TFStream numerix(defaultNumerixFile(), "r");
        document->setNumerixDefinitions(numerix);
    }
    TProtocolData calibration;
    TDeviceInfo info;
    if (getMode(-2, info)) calibration.setSource(info.chlorophylProtocol());
    // The source is also empty when there is no current mode.
    if (calibration.getSource().empty()) {
        errorText = "Chlorophyl protocol not exist for this device";
        return 7;
    }
    int r;
    {
        // Clears the flag on an exception too; if it stayed set, later protocols that want a
        // calibration would be refused.
        struct Flag {
            bool& flag;
            ~Flag() { flag = false; }
        } calibrating{m_calibrating};
        m_calibrating = true;
        r = measure.start(&calibration, document.get());
        if (r == 0) {
            measure.wait();
            preview.stop();
        }
    }
    if (r != 0) return r;
    document->followMainProgress(false);
    document->addArea(fullFrameArea());
    document->analyse();
    // the start's reason names what the calibration lacks
    const int index = document->indexOfPicture("a");
    if (index < 0) {
        errorText = "The chlorophyll calibration's analysis gave no picture \"a\"";
        return 7;
    }
    // The old matrix goes before the new one is fetched, so a picture without values cannot leave
    // an earlier calibration in use.
    delete chlorophylMatrix;
    chlorophylMatrix = nullptr;
    auto* matrix = new ko::TFloatMatrix;
    if (!document->getPictureMatrix(index, *matrix)) {
        // an empty matrix would reach the next measurement as its calibration
        delete matrix;
        errorText = "The chlorophyll calibration's picture \"a\" holds no values";
        return 7;
    }
    chlorophylMatrix = matrix;
    return 0;
}

// Selects each pixel with a mask of ones. The area is new on each call and belongs to whoever
// receives it.
ko::TArea* TVerdilux::fullFrameArea() {
    ko::CAMERA_RESOLUTION r;
    preview.getResolution(-1, r);
    ko::TByteMatrix mask(r.width, r.height);
    mask.fill(1);
    return new ko::TArea(mask);
}

// Hands the matrix and its ownership to the caller. A second call gives null, so one calibration
// serves one measurement.
ko::TFloatMatrix* TVerdilux::takeChlorophylMatrix() {
    ko::TFloatMatrix* m = chlorophylMatrix;
    chlorophylMatrix = nullptr;
    return m;
}

void TVerdilux::applyProtocolConstants() {
    double value = 0;
    if (protocol.getVariable("ElectronicShutter", value)) vars.shutter.set(ko::truncToInt32(value));
    // Read after ElectronicShutter, so Shutter wins when a protocol has both. These two are direct
    // values, whereas the sensitivity is a percentage of its range.
    if (protocol.getVariable("Shutter", value)) vars.shutter.set(ko::truncToInt32(value));
    if (protocol.getVariable("Sensitivity", value)) vars.sensitivity.set(percentOfRange(vars.sensitivity, value));
    applyProtocolLights();
    applyProtocolFlashes();
}

void TVerdilux::applyProtocolLights() {
    // Each row pairs a protocol constant with the adaptor's name for the light. Several constants
    // can lead to one light, and the later row wins: with Irradiance at 20 and Actinic at 50, the
    // adaptor is set to 20 and then to 50.
    static const char* const LIGHTS[][2] = {
        {"Irradiance", "Actinic"}, {"Actinic", "Actinic"}, {"Act1", "Act1"},   {"Actinic2", "Act2"},
        {"Act2", "Act2"},          {"Act3", "Act3"},       {"Act4", "Act4"},   {"SuperIrradiance", "Super"},
        {"Super", "Super"},        {"FAR", "FAR"},         {"UV", "UV"},       {"Trans", "Trans"},
        {"ADD1", "ADD1"},          {"ADD2", "ADD2"},       {"ADD3", "ADD3"},   {"ADD4", "ADD4"},
        {"Flashes", "Flashes"},
    };
    if (!adaptor) return;
    for (const auto& row : LIGHTS) {
        double value = 0;
        if (protocol.getVariable(row[0], value)) adaptor->setValue(row[1], value);
    }
}

void TVerdilux::applyProtocolFlashes() {
    // The constant's name is the kind and the colour joined, such as FlashBlue or ActinicRed. The
    // colour must match the light's caption letter for letter.
    for (const char* colour : {"UV", "Blue", "Green", "WH", "Far", "Red"}) {
        double value = 0;
        if (protocol.getVariable(std::string("Flash") + colour, value)) setFlashLight(colour, value);
        if (protocol.getVariable(std::string("Actinic") + colour, value)) setActinicLight(colour, value);
    }
}

namespace {

// The value is a percentage of the light's own range. A colour that the camera lacks changes
// nothing, and the search ends at the first match.
void setExtraLight(ExtraVar& extra, const char* kind, const std::string& colour, double value) {
    for (auto& light : extra.light)
        if (light.kind == kind && light.getCaption() == colour) {
            light.set(percentOfRange(light, value));
            return;
        }
}

}  // namespace

void TVerdilux::setFlashLight(const std::string& colour, double value) {
    setExtraLight(vars.extra, "Flash", colour, value);
}

void TVerdilux::setActinicLight(const std::string& colour, double value) {
    setExtraLight(vars.extra, "Actinic", colour, value);
}

void TVerdilux::storeMeasureSettings() {
    if (!data) return;
    try {
        if (TProtocol* p = data->getProtocolData()) {
            for (int i = 0; i < p->getVariableCount(); ++i) {
                const TVxVar* v = p->getVariableAt(i);
                // Two leading underscores mark a value meant for the document, which gets it
                // without them: "__gain" is stored as "gain". A name of just the underscores is
                // skipped, as nothing would remain of it.
                if (v->name.size() > 2 && v->name.compare(0, 2, "__") == 0)
                    data->addDoubleConstant(v->name.substr(2), v->value);
            }
            for (int i = 0; i < p->getSequenceCount(); ++i) {
                const TVxSeq* s = p->getSequenceAt(i);
                if (s->name.size() > 2 && s->name.compare(0, 2, "__") == 0)
                    data->addArrayConstant(s->name.substr(2), s->values);
            }
        }
        // The configured constants follow those of the protocol. Integer and floating-point
        // variables are taken, and other types are passed over.
        ko::TNamed* root = var::root();
        if (root && ko::hasVar(root, "cfg.numerix.constant")) {
            ko::TDynVar* constants = ko::getVar(root, "cfg.numerix.constant");
            for (int i = 0; i < constants->count(); ++i) {
                ko::TDynVar* c = ko::getVarAt(constants, i);
                if (auto* iv = dynamic_cast<ko::TIntVar*>(c))
                    data->addDoubleConstant(c->getName(), double(iv->getValue()));
                else if (auto* fv = dynamic_cast<ko::TFloatVar*>(c))
                    data->addDoubleConstant(c->getName(), fv->getValue());
            }
        }
        TDeviceInfo info;
        getMode(-2, info);
        for (int i = 0; i < info.getLightCalibrationCount(); ++i) {
            TDeviceInfo::PARAM param;
            info.getLightCalibration(i, param);
            ko::TFrameData frame;
            // A calibration without a frame adds no transform, and the loop goes on with the next
            // light.
            if (info.calibration(frame, param.type)) data->addLightTransform(frame, param.mask);
        }
        const double ps = vars.ps.getValue();
        if (ps > 0) data->setPixelSize(ps);
        // Taking the matrix passes it to the document, so the next measurement does not find it
        // here again.
        if (ko::TFloatMatrix* matrix = takeChlorophylMatrix())
            data->setChlorophyl(matrix, info.getChlorophylLight(), info.getKoefA(), info.getKoefB());
        ko::TFrameData bad;
        if (info.getBadPixels(bad)) data->buildBadPixelMask(bad);
        data->setObjectiveHeight(ko::getIntValue("cfg.experiment.objective-height"));
    } catch (...) {
        // A failure does not stop the measurement. The settings added before it stay in the
        // document, and those after it are left out.
        log().error("raiseMeasureStart() -> Experiment setting exception");
    }
}

}  // namespace verdilux
