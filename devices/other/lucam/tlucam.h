// The measuring camera on a Lumenera camera of model 650 (the "Lm165M",
// 1392 x 1040): the device "verdilux" when such a camera is attached. The
// camera takes the frames through the LuCam SDK while the own USB controller
// runs the light protocol, sets the shutter register and starts and stops a
// measurement.
//
// Two measuring modes ("cfg.options.measuring-mode"): 0 "Video" streams at
// the resolution's frame rate, one frame per protocol step; 1 "Snapshot"
// takes one hardware-triggered fast frame per measured step (100 ms steps).
// Each mode binds its own measure and preview closures and keeps its own
// resolution list and saved resolution.
//
// Threads: construction, open, close, the closures and the variable
// handlers run on the main thread; the measurement, grabber, time-offset,
// preview hand-off, snapshot-preview and reconnect jobs on the job pool; the
// streaming callbacks on the SDK's thread. `m_sdkLock` keeps the handle
// from being replaced (reconnection) while a job, an I2C transfer or a
// preview start or stop uses it. Every job is waited for (its body, not
// only its queue entry) before what it reads goes away.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "base/sync.h"
#include "base/thread.h"
#include "devices/other/lucam/detect_drop.h"
#include "devices/other/lucam/lucam_adaptor.h"
#include "devices/other/lucam/lucam_allocator.h"
#include "devices/other/lucam/lucam_sdk.h"
#include "devices/other/lucam/shutter_value.h"
#include "devices/own/usb_camera.h"
#include "devices/verdilux.h"
#include "imaging/fish_eye.h"

namespace verdilux {

// An event whose setting runs a closure on the main thread: a job waits for
// it, runs the closure there and resets it. Setting it while the closure
// runs does nothing more.
class TEventCall : public ko::TEvent {
public:
    TEventCall() = default;
    ~TEventCall() override;
    // Binds the closure and starts the job.
    void bind(std::function<void()> closure);
    // Cancels the job, wakes it and waits until its body has ended.
    void stop();
    bool isRunning() const { return bool(job); }

private:
    void run(ko::TJob* job);
    ko::iptr<ko::TJob> job;
    std::function<void()> closure;
    ko::TEvent m_done;
};

// An I2C bus: 8-bit addresses (bit 0 the direction), whole transfers.
class TI2C {
public:
    virtual bool write(uint8_t address, int count, const uint8_t* data) = 0;
    virtual bool read(uint8_t address, int count, uint8_t* buffer) = 0;
    virtual ~TI2C() = default;
};

// Hands transfers to the closures the camera binds (false while unbound).
class TI2CProxi : public TI2C {
public:
    std::function<bool(uint8_t, int, const uint8_t*)> writeFn;
    std::function<bool(uint8_t, int, uint8_t*)> readFn;
    bool write(uint8_t address, int count, const uint8_t* data) override {
        return writeFn ? writeFn(uint8_t(address & 0xFF), count, data) : false;
    }
    bool read(uint8_t address, int count, uint8_t* buffer) override {
        return readFn ? readFn(uint8_t(address & 0xFF), count, buffer) : false;
    }
};

// One snapshot request: delivers the next finished preview frame (a copy)
// to its callback on the main thread, then lets go of itself.
class TLucamSnapshot : public virtual ko::TBase {
public:
    // `forget` is called when the request ends (delivered or cancelled).
    TLucamSnapshot(ko::TFrameVar& frame, TSnapshotDone done, std::function<void(TLucamSnapshot*)> forget);
    ~TLucamSnapshot() override;
    void onFrame(uint8_t code, void* data);
    // Answers the request with null (the camera closes). Main thread.
    void cancel();

private:
    void finish(ko::TFrameData* frame);

    ko::TFrameVar& frame;
    TSnapshotDone done;
    std::function<void(TLucamSnapshot*)> forget;
    bool subscribed = false;
    ko::Logger m_log{"TLucamSnapshot"};
};

class TLucam : public TVerdilux {
public:
    static constexpr uint32_t SENSOR_WIDTH = 1392;
    static constexpr uint32_t SENSOR_HEIGHT = 1040;
    // The controller's upload limit: step words and macro bytes together.
    static constexpr int MAX_UPLOAD = 480000;
    static constexpr int SNAPSHOT_STEP = 100;
    // Streamed frames skipped before the controller starts.
    static constexpr int SKIP_FRAMES = 10;
    // How long the measurement waits for a frame or placeholder.
    static constexpr int FRAME_TIMEOUT = 5000;

    // Opens the first camera of model 650; raises "Can not find Lm165M",
    // "Can not open handle" or "LucamRegisterEventNotification -> failed".
    TLucam();
    // Does not close: the owner closes first.
    ~TLucam() override;

    // The detect function of the LuCam slot: false without an SDK or
    // without a camera of model 650.
    static bool detect(SEARCH_DEVICE& search);
    // 1-based number of the first attached camera of the model; 0 when none.
    static int findCamera(uint32_t model);
    static ko::TUsbCamera* findController();

    void open(ko::TDynVar* parent) override;
    void close() override;
    int setProtocol(TProtocol* protocol) override;
    int getDefaultMode() override;
    void updateResolutionList() override;
    void updateDeviceList() override;
    TVarAdaptor* newAdaptor() override;
    ko::TVersion getVersion() override { return version; }
    std::string getDeviceName() override;
    void applyProtocolConstants() override;
    int getTimeStep() override;
    std::string getSettingsDir() override;

    void configureMeasuring();
    float getFrameTime();
    int setPreviewResolution(int index);
    void onMeasuringModeChanged(uint8_t code, void* data);
    // The current mode's shutter word sent to the controller (0 in Video).
    int getShutterWord() const { return shutterWord; }
    int getSavedResolution(int mode) const { return savedResolution[mode & 1]; }
    lucam::THandle getHandle() const { return handle.load(); }
    TShutterValue& getShutterTable() { return shutterTable; }
    TI2CProxi& getI2C() { return i2c; }
    TLucamAdaptor* getLucamAdaptor();
    ko::TUsbCamera* getController() const { return controller; }
    float getExposureMs() const { return exposureMs; }
    float getSensitivityPercent() const { return sensitivityPercent; }
    // The format record of a resolution, centred on the sensor.
    static lucam::LUCAM_FRAME_FORMAT formatOf(const ko::CAMERA_RESOLUTION& resolution);

    // Measurement.
    int startVideoMeasure(TProtocol* protocol, TMeasure::TData* data);
    int startSnapshotMeasure(TProtocol* protocol, TMeasure::TData* data);
    int waitMeasure();
    void stopVideoMeasure();
    void stopSnapshotMeasure();
    static void streamingCallback(void* context, const uint8_t* pixels, uint32_t byteCount);
    // The streaming callback's part for a frame of a protocol step: the next
    // step's entry into the queue (a frame from the pool with the pixels
    // copied, or the placeholder). `armStream` readies it for the protocol's
    // steps at that resolution (the pool filled).
    void queueStreamed(const uint8_t* pixels, uint32_t byteCount);
    void armStream(const ko::CAMERA_RESOLUTION& resolution);
    // The frame queue's length and the release of its entries.
    bool hasQueued() { return !frameQueue.isEmpty(); }
    void dropQueued() { drainFrames(); }

    // Preview, snapshots and I2C.
    void startPreview();
    void stopPreview();
    void startSnapPreview();
    void stopSnapPreview();
    void requestSnapshot(const TSnapshotDone& done);
    static void previewCallback(void* context, const uint8_t* pixels, uint32_t byteCount);
    void finishPreviewFrame();
    void loadFishEyeConstants();
    bool i2cWrite(uint8_t address, int count, const uint8_t* data);
    bool i2cRead(uint8_t address, int count, uint8_t* buffer);

private:
    void bindVideo();
    void bindSnapshot();
    // The SDK, or a raised error naming the operation when none is installed.
    lucam::ISdk& sdk();
    int measuringMode();
    // The frame rates of the SDK's current format (at most 10).
    std::vector<float> setFormat(const ko::CAMERA_RESOLUTION& resolution);

    void jobInvoking(ko::TJob* job);
    void jobGrabber(ko::TJob* job);
    void jobTimeOffset(ko::TJob* job);
    void jobSnapPreview(ko::TJob* job);
    void jobReconnect(ko::TJob* job);
    void preparePool();
    void pushFrame(ko::TFrameData* frame);
    // Waits up to the time-out (or until the extra handle is signalled).
    ko::TFrameData* popFrame(int timeout, ko::THandle extra = -1);
    void drainFrames();
    // Cancels the measurement jobs and waits for their bodies.
    void endMeasureJobs();
    void correctLens(ko::TFrameData& frame, double yRatio);
    void publishFrame();

    void setScl(bool on);
    void setSda(bool on);
    bool getSda();
    void i2cStart();
    void i2cStop();
    bool i2cWriteByte(uint8_t value);
    uint8_t i2cReadByte(bool last);
    void setLine(uint8_t mask, bool on);

    int32_t previewRegistration = -1;
    TEventCall previewHandOff;
    int32_t measureRegistration = -1;
    ko::iptr<ko::TJob> measureJob, grabberJob, offsetJob;
    ko::TSyncQueue<ko::TFrameData*> frameQueue;
    std::atomic<int32_t> wordsToReceive{0};
    std::atomic<int32_t> nextWord{0};
    std::atomic<int32_t> framesToDrop{0};
    std::atomic<int32_t> framesToSkip{0};
    ko::iptr<ko::TJob> snapPreviewJob;
    TDetectDrop detectDrop;
    ko::TUsbCamera* controller = nullptr;  // one reference, released by close
    std::atomic<lucam::THandle> handle{0};
    ko::TVersion version;
    std::string controllerName;
    std::atomic<bool> firstFrame{false};
    ko::TEvent firstFrameEvent, startedEvent, dropOutEvent, snapshotRequest;
    TI2CProxi i2c;
    uint8_t outputLines = 0;
    int32_t savedResolution[2] = {0, 0};
    TShutterValue shutterTable;
    float sensitivityPercent = 0;
    float exposureMs = 0;
    ko::TLucamAllocator framePool;
    ko::TEvent removalEvent;
    uint32_t removalId = 0;
    ko::iptr<ko::TJob> reconnectJob;
    WrapFishEye fishEye;
    double barrel = 0, k1 = 0, k2 = 0;
    double yRatio = 1.0;

    int shutterWord = 0;
    int boundMode = -1;
    bool m_subscribed = false;
    // the size of the streamed frames of a measurement, for the callback
    std::atomic<int32_t> streamWidth{0}, streamHeight{0};
    // a fast frame that failed, in the queue in place of its frame
    ko::TSyncFrame failedFrame;
    std::atomic<bool> hardwareFailure{false};
    std::recursive_mutex m_sdkLock;
    std::mutex m_lensLock;
    std::mutex m_jobLock;  // the job references
    ko::TEvent measureDone, grabberDone, offsetDone, snapPreviewDone, reconnectDone;
    std::vector<TLucamSnapshot*> m_requests;  // main thread
    void cancelRequests();
    TDeviceInfo m_info;
    ko::Logger m_log{"TLucam"};
};

}  // namespace verdilux

namespace lucam {
// Installs the detect functions of the LuCam measuring camera and the colour
// camera in their slots.
void installDetectFunctions();
}  // namespace lucam
