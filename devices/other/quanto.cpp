/*
 * Opens a thermal camera through a replaceable server and video library and passes its frames from
 * a grab thread to listeners on the main thread. GetComm has to succeed before grabbing gives
 * camera frames, since it sets the handle and frame size that grabLoop uses; until then the loop
 * makes noise. Each grab has its own TRun, so a run still ending is not mixed up with its
 * successor. The lock taken for a grab is released before the grab thread waits for the main
 * thread, whose own calls may need it. A snapshot is one more listener, which deletes itself when
 * done.
 */
#include "devices/other/quanto.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "base/error_show.h"
#include "base/logger.h"
#include "base/sync.h"
#include "config/registry.h"
#include "devices/other/quanto_sim.h"

namespace ko {

namespace {

Logger& quantoLog() {
    static Logger l("TQuantoCam");
    return l;
}

std::mutex& hooksLock() {
    static std::mutex m;
    return m;
}

// Read and replaced only under hooksLock(). Being a function-local static, it is built at first
// use, so a maker can be set even during static initialisation.
TQuantoDriverMaker& driverMaker() {
    static TQuantoDriverMaker maker;
    return maker;
}

// The server and video library the setting names: the simulated camera, or
// none (the camera's software is not on this platform).
TQuantoDriver driverOfSetting() {
    try {
        if (verdilux::TRegIniFile().ReadInteger("Quanto", "Simulated", 0) == 1) return TQuantoSim::make();
    } catch (const std::exception& e) {
        quantoLog().error("setting not read: %s", e.what());
    }
    // Both pointers are null here, also after an exception above, and GetComm treats the missing
    // server as a failed open.
    return {};
}

// Video format of the model.
int32_t videoFormat(const std::string& model) { return model == "QUANTO3" ? 19 : 5; }

}  // namespace

// One grab thread with its stop request and frame buffer.
struct TQuantoCam::TRun {
    // Declared first, so destroyed last: the other members go while the thread object still
    // exists. The thread must therefore have ended before its TRun is freed.
    TThread thread;
    std::atomic<bool> stop{false};
    TEvent wake;  // set with the stop request: ends the pause between simulated frames
    TFrameData frame;

    void requestStop() {
        stop = true;
        wake.set();
    }
};

// Takes effect at the next GetComm; a camera already opened keeps the server and video it has.
void TQuantoCam::setDriverMaker(TQuantoDriverMaker maker) {
    std::lock_guard<std::mutex> hold(hooksLock());
    driverMaker() = std::move(maker);
}

// Codes without a case, such as -7 or -266, come out with their number: "Unknown error:-7".
std::string TQuantoCam::cameraErrorText(int32_t status) {
    switch (status) {
        case -1: return "Camera busy";
        case -2: return "Camera not ready";
        case -3: return "Camera range error";
        case -4: return "Camera checksum eror";
        case -5: return "Camera undefined process error";
        case -6: return "Camera undefined function error";
        case -9: return "Camera byte count error ";
        case -10: return "Camera feature not enabled";
        case -256: return "Comm port not open";
        case -257: return "Comm port range error";
        case -258: return "Error creating comm";
        case -259: return "Error starting comm";
        case -260: return "Error closing comm";
        case -261: return "Comm checksum error";
        case -262: return "No comm device";
        case -263: return "Comm timeout error";
        case -264: return "Error writing comm";
        case -265: return "Error reading comm";
        case -267: return "Comm echo error";
        case -268: return "Comm byte count error";
        case -512: return "Bad bitmap file error";
        case -513: return "Bad configuration file error";
        case -514: return "Error loading file";
        case -515: return "Camera operation canceled";
        case -516: return "Undefined error";
        default: return "Unknown error:" + std::to_string(status);
    }
}

// The status is the index into the table, so the order of the names matters: 4 gives "eNotOpen",
// 27 gives "eInvalidName" and 28 already falls through to "Unknown error:28".
std::string TQuantoCam::frameErrorText(int32_t status) {
    static const char* const names[] = {"eOK",
                                        "eNoDev",
                                        "eNoMem",
                                        "eOutOfRange",
                                        "eNotOpen",
                                        "eNotCam",
                                        "eOperationNotSupported",
                                        "eWrongType",
                                        "eAlreadyOpen",
                                        "eWrongSize",
                                        "eIncompatibleVersion",
                                        "eNotConnected",
                                        "eCannotConfigure",
                                        "eUnableToGetInfo",
                                        "eCantReInvalidPointeread",
                                        "eCantRead",
                                        "eCantWrite",
                                        "ePartialConfig",
                                        "eNotImplemented",
                                        "eCantConfigComPort",
                                        "eCantOpenUart",
                                        "eCantOpenDev",
                                        "eBufferTooBig",
                                        "eTimeOut",
                                        "ePartialSuccess",
                                        "eResourceLockTimeout",
                                        "eInvalidState",
                                        "eInvalidName"};
    if (status >= 0 && status < int32_t(std::size(names))) return names[status];
    if (status == 1000) return "eDeviceSpecificCodes";
    if (status == 9999) return "eUndefined";
    return "Unknown error:" + std::to_string(status);
}

// The closures hold this object's address, which stays valid because the camera cannot be copied.
TQuantoCam::TQuantoCam() {
    m_grabControl.start = [this] { startGrab(); };
    m_grabControl.stop = [this] { stopGrab(); };
    m_grabControl.snapshot = [this](const TSnapshotDone& done) { takeSnapshot(done); };
}

TQuantoCam::~TQuantoCam() {
    // the grab threads read this camera: they end before it goes
    try {
        stopGrab();
        reapRuns();
    } catch (const std::exception& e) {
        quantoLog().error("~TQuantoCam -> %s", e.what());
    }
    // Each snapshot's destructor erases itself from m_snapshots. Swapping the list out first keeps
    // that erase away from the vector being walked here.
    std::vector<TQuantoSnapshot*> pending;
    pending.swap(m_snapshots);
    for (TQuantoSnapshot* s : pending) delete s;
}

bool TQuantoCam::GetComm(const std::string& model) {
    try {
        m_videoHandle = -1;
        m_open = false;
        TQuantoDriverMaker maker;
        {
            // The maker is copied under the lock and called after it is released, so a maker that
            // itself calls setDriverMaker does not deadlock.
            std::lock_guard<std::mutex> hold(hooksLock());
            maker = driverMaker();
        }
        TQuantoDriver driver = maker ? maker() : driverOfSetting();
        if (!driver.server) {
            quantoLog().error("init -> CoQuantoCam::Create .. Failed");
            return false;
        }
        {
            types::locker hold(this);
            m_server = std::move(driver.server);
            m_video = std::move(driver.video);
        }
        std::string connection;
        // Index -1 has to come first, as it initialises the query that index 0 then answers with
        // the connection text.
        if (m_server->queryDevice(-1, connection) < 0) {
            quantoLog().error("GetComm -> Can not found interface .. initialization");
            return false;
        }
        const int32_t found = m_server->queryDevice(0, connection);
        quantoLog().debug("error:%x", unsigned(found));
        if (found < 0) {
            quantoLog().error("TQuantoCam::GetComm -> Can not found interface .. find");
            return false;
        }
        // Splits at the first colon: "sim:thermal" gives "sim" and "thermal", while "a:b:c" gives
        // "a" and "b:c". Without a colon both parts stay empty, and the test of the left part
        // below fails the open.
        const size_t colon = connection.find(':');
        const std::string left = colon == std::string::npos ? std::string() : connection.substr(0, colon);
        const std::string right = colon == std::string::npos ? std::string() : connection.substr(colon + 1);
        quantoLog().debug("device:%s", connection.c_str());
        if (m_server->openComm(connection) < 0 || left.empty()) {
            quantoLog().error("init -> CoQuantoCam::OpenComm .. Failed");
            return false;
        }
        int32_t handle = -1;
        if (!m_video || m_video->openVideo(left, right, handle) != 0) {
            quantoLog().error("init -> OpenVideo .. Failed");
            return false;
        }
        // Stored before the remaining steps, so that close() can still close the video when one of
        // them fails; close() goes by the handle, not by m_open.
        m_videoHandle = handle;
        if (m_video->initVideo(m_videoHandle, 0, videoFormat(model)) != 0) {
            quantoLog().error("init -> InitVideo .. Failed");
            return false;
        }
        int32_t rows = 0, columns = 0;
        const int32_t sized = m_video->getFrameSize(m_videoHandle, 0, rows, columns);
        m_height = rows;
        m_width = columns;
        m_bits = 14;
        if (sized != 0) {
            quantoLog().error("init -> GetFrameSize .. Failed");
            return false;
        }
        // a size no frame can have is a failed set-up, not a buffer to overrun
        if (rows <= 0 || columns <= 0 || int64_t(rows) * columns > (int64_t(1) << 26)) {
            // The product is taken in 64 bits, since 65536 x 65536 would overflow 32. The limit is
            // 67,108,864 pixels; a frame of 240 x 320 has 76,800.
            quantoLog().error("init -> GetFrameSize .. Failed");
            return false;
        }
        m_open = true;
        // Set only once every step has succeeded. From here grabLoop reads the video instead of
        // making noise, and GetFPATemp asks the server.
        m_simulated = false;
        return true;
    } catch (const std::exception& e) {
        quantoLog().error("GetComm -> %s", e.what());
        return false;
    }
}

// Stopping comes first because the grab thread uses the handle. The handle is dropped even when
// closeVideo fails, so a second close() does not touch the video; the server and video objects are
// kept.
void TQuantoCam::close() {
    // the grab thread ends before its video does
    if (m_grabbing) stopGrab();
    if (m_videoHandle >= 0 && m_video) {
        types::locker hold(this);
        if (m_video->closeVideo(m_videoHandle) != 0) quantoLog().error("CloseVideo .. Failed\n");
    }
    // a closed video grabs nothing: the camera is no source any more
    m_videoHandle = -1;
    m_open = false;
}

// Gives a fixed 10.0 until a GetComm has succeeded. After that the server's tenths are scaled, so
// 253 becomes 25.3. After a failure the box is shown and the value is still returned, 0.0 if the
// server wrote none.
double TQuantoCam::GetFPATemp() {
    if (m_simulated) return 10.0;
    int16_t tenths = 0;
    int32_t status = 0;
    {
        types::locker hold(this);
        status = m_server->getFPATemp(tenths);
    }
    // Shown after the lock is released, so an open error box does not hold up the grab thread.
    if (status < 0) verdilux::ErrorShow("Hardware failure - function \"GetFPATemp\" \nError:: " + cameraErrorText(status));
    return tenths * 0.1;
}

// Does nothing before there is a server. The status logged is that of the mode call, not of the
// trigger.
void TQuantoCam::doFFC() {
    if (!m_server) return;
    types::locker hold(this);
    m_server->triggerFFC();
    const int32_t status = m_server->setFFCMode(m_ffcMode);
    quantoLog().debug("doFFC .. %d", status);
}

void TQuantoCam::setFFCmode(int32_t mode) {
    types::locker hold(this);
    // Kept even without a server: GetComm does not send the mode, but the next doFFC does.
    m_ffcMode = mode;
    if (!m_server) return;
    const int32_t status = m_server->setFFCMode(mode);
    quantoLog().debug("setFFCmode .. %d", status);
}

// The grab thread writes this text, so it is copied out under the lock. It holds the latest grab
// failure reported and is not cleared when grabbing recovers.
std::string TQuantoCam::getErrorText() const {
    types::locker hold(const_cast<TQuantoCam*>(this));
    return m_errorText;
}

void TQuantoCam::addFrameListener(const void* owner, TFrameListener listener) {
    m_listeners.add(owner, std::move(listener));
}

void TQuantoCam::removeFrameListener(const void* owner) { m_listeners.remove(owner); }

// ---- grabbing ------------------------------------------------------------------

void TQuantoCam::reapRuns() {
    // only outside a frame pass: a run's end may wait for its pass
    if (m_delivering > 0) return;
    std::vector<std::unique_ptr<TRun>> ending;
    // Emptied before the joins, so the loop walks a local list that nothing else can change while
    // a join serves main-thread calls.
    ending.swap(m_ending);
    for (auto& run : ending) run->thread.stop();
}

// Old runs are joined first if possible. When a listener stops and restarts within one pass, the
// old run stays in m_ending and ends by its own stop flag while the new one starts.
void TQuantoCam::startGrab() {
    if (m_grabbing) return;
    reapRuns();
    auto run = std::make_unique<TRun>();
    // The thread's closures use this raw pointer. It stays valid when the owning pointer moves to
    // m_run and later to m_ending, as the TRun itself does not move.
    TRun* r = run.get();
    r->thread.execute = [this, r](TBase*) { grabLoop(*r); };
    r->thread.OnStop = [r](TBase*) { r->requestStop(); };
    m_run = std::move(run);
    m_grabbing = true;
    // Last, because the thread may run at once and needs its handlers in place.
    r->thread.resume();
}

void TQuantoCam::stopGrab() {
    if (!m_grabbing || !m_run) return;
    std::unique_ptr<TRun> run = std::move(m_run);
    m_grabbing = false;
    run->requestStop();
    TSyncExecute* sync = TSyncExecute::instance();
    // Here the main thread is inside the pass the grab thread is waiting for, so a join would
    // leave each waiting for the other. Parking the run keeps its buffer and flags alive until a
    // later reapRuns joins it.
    if (m_delivering > 0 && sync && sync->isMainThread()) {
        // asked from a frame pass: the thread waits for that pass to return
        m_ending.push_back(std::move(run));
        return;
    }
    // A pass served during this wait finds run.stop set, and deliver returns without calling a
    // listener.
    run->thread.stop();  // serves the thread's pending pass while it waits
    reapRuns();
}

void TQuantoCam::grabLoop(TRun& run) {
    // Sized once per run. The video writes rows x columns pixels into this buffer, so another
    // frame size needs a new run.
    run.frame.setSize(m_width, m_height, 14, 2);
    std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> noise(0, (1 << 14) - 1);
    // a failure is reported once, until a grab succeeds again
    bool failing = false;
    while (!run.stop && !run.thread.isTerminated()) {
        if (m_simulated) {
            waitFor(run.wake.handle(), 100);
            auto* px = reinterpret_cast<uint16_t*>(run.frame.pixels());
            for (int64_t i = 0; i < run.frame.pixelCount(); ++i) px[i] = uint16_t(noise(random));
        } else {
            int32_t status = 0;
            {
                // Held for the whole grab, which may wait for the next frame, so GetFPATemp, doFFC
                // and setFFCmode on the main thread wait that long too. Without a video the status
                // is 4, "eNotOpen".
                types::locker hold(this);
                status = m_video ? m_video->grabFrame(m_videoHandle, 0, reinterpret_cast<uint16_t*>(run.frame.pixels()))
                                 : 4;
            }
            if (status != 0) {
                if (!failing) {
                    failing = true;
                    quantoLog().error("QuantoCam - Error in function GrabFrame");
                    const std::string text =
                        "Hardware failure - function \"GrabFrame\" \nError:: " + frameErrorText(status);
                    {
                        types::locker hold(this);
                        m_errorText = text;
                    }
                    try {
                        // The stop flag is tested again on the main thread, since a stop may come
                        // between queuing and running; the box is then skipped.
                        syncExecute(this, [&run, text](TBase*) {
                            if (!run.stop) verdilux::ErrorShow(text);
                        });
                    } catch (const ESyncCancelled&) {
                        break;
                    } catch (const std::exception& e) {
                        quantoLog().error("%s", e.what());
                    }
                }
                // no frame to deliver; a failing camera is asked again after a pause
                waitFor(run.wake.handle(), 100);
                continue;
            }
            failing = false;
        }
        // A stop may have arrived during the pause or the grab, and that frame is dropped.
        if (run.stop) break;
        try {
            // The lock must not be held here: a listener may call GetFPATemp or doFFC, which take
            // it on the main thread while this thread waits. The waiting also keeps run.frame
            // unchanged until the listeners have returned.
            syncExecute(this, [this, &run](TBase*) { deliver(run); });
        } catch (const ESyncCancelled&) {
            break;  // the main thread no longer serves calls
        } catch (const std::exception& e) {
            quantoLog().error("%s", e.what());
        }
    }
}

void TQuantoCam::deliver(TRun& run) {
    if (run.stop) return;
    ++m_delivering;
    // Lowers the count on every way out, exceptions included. A count left above zero would stop
    // reapRuns from ever joining a run.
    struct Done {
        std::atomic<int>& count;
        ~Done() { --count; }
    } done{m_delivering};
    // The first closure runs when a listener throws; it rethrows the current exception to find its
    // type, then logs it.
    m_listeners.each(
        [] {
            try {
                throw;
            } catch (const std::exception& e) {
                quantoLog().error("%s", e.what());
            } catch (...) {
                quantoLog().error("frame listener -> exception");
            }
        },
        run.frame);
}

// The pointer is not kept here because the snapshot enters itself in m_snapshots and deletes
// itself when complete; the camera's destructor frees the rest.
void TQuantoCam::takeSnapshot(const TSnapshotDone& done) { new TQuantoSnapshot(*this, done); }

// ---- snapshot ------------------------------------------------------------------

TQuantoSnapshot::TQuantoSnapshot(TQuantoCam& camera, TQuantoCam::TSnapshotDone done)
    : m_camera(camera), m_done(std::move(done)) {
    m_camera.m_snapshots.push_back(this);
    m_camera.addFrameListener(this, [this](const TFrameData& frame) { onFrame(frame); });
}

TQuantoSnapshot::~TQuantoSnapshot() {
    m_camera.removeFrameListener(this);
    std::erase(m_camera.m_snapshots, this);
}

void TQuantoSnapshot::onFrame(const TFrameData& frame) {
    if (m_count < 10) {
        if (frame.bytesPerPixel() != 2) return;
        // A new frame size restarts the average: after six frames of 320 x 240, a frame of another
        // size counts as the first. This also keeps the index below within both buffers.
        if (m_count > 0 && (frame.width() != m_width || frame.height() != m_height)) m_count = 0;
        const auto* px = reinterpret_cast<const uint16_t*>(frame.pixels());
        if (m_count == 0) {
            m_width = frame.width();
            m_height = frame.height();
            m_bits = frame.bits();
            m_sum.assign(px, px + frame.pixelCount());
        } else {
            // Ten 16-bit values add up to at most 655,350, which a float holds exactly, so no
            // precision is lost in the sum.
            for (size_t i = 0; i < m_sum.size(); ++i) m_sum[i] += float(px[i]);
        }
        ++m_count;
        return;
    }
    // Reached at the eleventh frame, which only triggers the result; its pixels are not used.
    m_camera.removeFrameListener(this);
    TFrameData result(m_width, m_height, m_bits, 2);
    auto* out = reinterpret_cast<uint16_t*>(result.pixels());
    // Truncates: five pixels of 6000 and five of 6001 sum to 60005, and 6000.5 becomes 6000.
    for (size_t i = 0; i < m_sum.size(); ++i) out[i] = uint16_t(m_sum[i] * 0.1f);
    // The closure is moved out before the object is deleted, and no member may be used after that.
    // The snapshot is thus already unregistered when done runs, and the result lives only until
    // this function returns.
    TQuantoCam::TSnapshotDone done = std::move(m_done);
    delete this;
    if (done) done(&result);
}

}  // namespace ko
