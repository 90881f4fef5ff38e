// The camera base: what every camera of the system has in common. A camera
// is the device "verdilux"; it holds the modes of its description, its
// resolutions, the adaptor of the current mode over its variables, the
// protocol of the next or running measurement, its listeners and its
// measurement and live-preview interfaces, which forward to closures the
// concrete camera binds.
//
// Threads: everything runs on the main thread except the concrete camera's
// worker jobs, which never call listeners themselves. A job fills a
// `TSyncData` and hands one of the `raise` operations to the main thread
// (`raiseOnMain`, i.e. `ko::syncExecute`), waiting until the listeners have
// run, so the notifications of one measurement arrive in order.
//
// A measurement writes into a document derived from `TMeasureDocument` (the
// experiment document); the camera base reaches the document only through
// that interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/matrix.h"
#include "base/sync.h"
#include "base/version.h"
#include "base/xml/xml_tree.h"
#include "devices/adaptor.h"
#include "devices/device.h"
#include "devices/device_info.h"
#include "devices/verdilux_var.h"
#include "protocol/light_inc.h"
#include "protocol/protocol_data.h"

namespace ko {

class TArea;

// One camera resolution.
struct CAMERA_RESOLUTION {
    int32_t width = 512;
    int32_t height = 512;
    int32_t bitsPerPixel = 12;
    float xRatio = 1.0f;
    float yRatio = 1.0f;
    float reserved = -1.0f;
    float framesPerSec = -1.0f;
    int32_t binningX = 1;
    int32_t binningY = 1;
    bool binned = false;
};

}  // namespace ko

namespace verdilux {

// A camera listener: ten closures, each skipped while empty. The first five
// are the measurement sink a document hands out.
struct TCameraCallback {
    std::function<void()> onMeasureStart;
    std::function<void(int time, int code)> onMeasureEvent;
    std::function<void(int time, int code, ko::TFrameData* frame)> onMeasureFrame;
    std::function<void(double time, const std::string& name)> onMeasureCheckpoint;
    std::function<void(int status)> onMeasureEnd;
    std::function<void(int percent, int remaining)> onMeasureProgress;
    std::function<void()> onLock;
    std::function<void()> onUnlock;
    std::function<void()> onChangeResolution;
    std::function<void()> onChangeMode;
};

// What a worker hands to the main thread with one notification. For a check
// point value1 (low half) and value2 (high half) hold the time as a double.
class TCameraSyncData : public virtual ko::TBase {
public:
    int32_t value1 = 0;
    int32_t value2 = 0;
    void* item = nullptr;

    void setCheckpoint(double seconds, const char* name);
    double getCheckpointTime() const;
};

using TSnapshotDone = std::function<void(ko::TBase* frame)>;
class TSnapshot;

class TMeasure : public virtual ko::TBase {
public:
    // What a measurement writes into.
    class TData : public virtual ko::TBase {
    public:
        // Writes the five sink closures into the first five of `out` and
        // leaves the rest alone.
        virtual void getSink(TCameraCallback& out) = 0;
        ~TData() override = default;
    };

    // 0 when started, else the reason (the camera's error text says more).
    virtual int start(TProtocol* protocol, TData* data) = 0;
    // Blocks until the running measurement has ended; a wait result.
    virtual int wait() = 0;
    virtual void stop() = 0;
    ~TMeasure() override = default;
};

class TPreview : public virtual ko::TBase {
public:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void snapshot(const TSnapshotDone& done) = 0;
    virtual void getFrame(ko::TFrameData* target) = 0;
    virtual int setResolution(int index) = 0;
    virtual bool getResolution(int index, ko::CAMERA_RESOLUTION& out) = 0;
    ~TPreview() override = default;
};

// Forward every operation to a closure; an unbound closure must not be
// called (the concrete camera binds all of them before it is offered).
class TMeasureProxi : public TMeasure {
public:
    std::function<int(TProtocol*, TData*)> startFn;
    std::function<int()> waitFn;
    std::function<void()> stopFn;

    int start(TProtocol* protocol, TData* data) override { return startFn(protocol, data); }
    int wait() override { return waitFn(); }
    void stop() override { stopFn(); }
};

class TPreviewProxi : public TPreview {
public:
    std::function<void()> startFn;
    std::function<void()> stopFn;
    std::function<void(const TSnapshotDone&)> snapshotFn;
    std::function<void(ko::TFrameData*)> getFrameFn;
    std::function<int(int)> setResolutionFn;
    std::function<bool(int, ko::CAMERA_RESOLUTION&)> getResolutionFn;

    void start() override { startFn(); }
    void stop() override { stopFn(); }
    void snapshot(const TSnapshotDone& done) override { snapshotFn(done); }
    void getFrame(ko::TFrameData* target) override { getFrameFn(target); }
    int setResolution(int index) override { return setResolutionFn(index); }
    bool getResolution(int index, ko::CAMERA_RESOLUTION& out) override { return getResolutionFn(index, out); }
};

// The experiment document as the camera base uses it: the calibration run
// and the settings recorded when a measurement starts.
class TMeasureDocument : public TMeasure::TData {
public:
    ~TMeasureDocument() override = default;

    // Calibration run.
    virtual void watchSettings() = 0;
    // true: progress "begin" and "end" do nothing, "step" follows the
    // program's experiment document; false: "step" does nothing either.
    virtual void followMainProgress(bool follow) = 0;
    virtual void setNumerixDefinitions(ko::TStream& stream) = 0;
    // Takes the area over.
    virtual void addArea(ko::TArea* area) = 0;
    // Areas, chlorophyll, averaged kinetics and numeric results, at once.
    virtual void analyse() = 0;
    // Index of the result picture of that name, -1 when none.
    virtual int indexOfPicture(const std::string& name) = 0;
    virtual bool getPictureMatrix(int index, ko::TFloatMatrix& matrix) = 0;

    // Settings recorded at measurement start.
    virtual TProtocol* getProtocolData() = 0;
    virtual void addDoubleConstant(const std::string& name, double value) = 0;
    virtual void addArrayConstant(const std::string& name, const std::vector<double>& values) = 0;
    virtual void addLightTransform(const ko::TFrameData& frame, int32_t mask) = 0;
    virtual void setPixelSize(double size) = 0;
    // Takes the matrix over: the chlorophyll section keeps it with the light
    // name and coefficients, and the chlorophyll correction gets it and is
    // switched on.
    virtual void setChlorophyl(ko::TFloatMatrix* matrix, const std::string& lightName, double koefA, double koefB) = 0;
    virtual void buildBadPixelMask(const ko::TFrameData& frame) = 0;
    virtual void setObjectiveHeight(int32_t height) = 0;
    // True while the document is being read from or written to a file: a
    // measurement must not start into it then (see prepareMeasure).
    virtual bool isLoadingOrSaving() const { return false; }
    // The start of a measurement into the document clears it: what it holds
    // unsaved is kept (or let go where a person agreed) first, once the
    // protocol compiled. Raises when that cannot be done; the measurement
    // then does not start (see prepareMeasure).
    virtual void keepUnsaved() {}
    // What a run into the document is saved with besides what it records
    // (the signal definitions), read before the start so that a file that
    // cannot be used is named then rather than costing the run at its end.
    // Raises with the file and the reason; the measurement then does not
    // start (see prepareMeasure).
    virtual void prepareRecording() {}
};

// A document that keeps nothing: every call but the sink does nothing and the
// protocol is its own. For users that only watch a measurement (the console
// demo, tests), which fill in the sink.
class TSinkOnlyDocument : public TMeasureDocument {
public:
    void watchSettings() override {}
    void followMainProgress(bool) override {}
    void setNumerixDefinitions(ko::TStream&) override {}
    void addArea(ko::TArea*) override {}
    void analyse() override {}
    int indexOfPicture(const std::string&) override { return -1; }
    bool getPictureMatrix(int, ko::TFloatMatrix&) override { return false; }
    TProtocol* getProtocolData() override { return &protocol; }
    void addDoubleConstant(const std::string&, double) override {}
    void addArrayConstant(const std::string&, const std::vector<double>&) override {}
    void addLightTransform(const ko::TFrameData&, int32_t) override {}
    void setPixelSize(double) override {}
    void setChlorophyl(ko::TFloatMatrix* m, const std::string&, double, double) override { delete m; }
    void buildBadPixelMask(const ko::TFrameData&) override {}
    void setObjectiveHeight(int32_t) override {}

    TProtocolData protocol;
};

using TDocumentMaker = std::function<TMeasureDocument*()>;

// A protocol's percentage of an integer variable's range: min + 0.5 +
// (max - min) * percent / 100, truncated and held within the integer's range.
int percentOfRange(const ko::TIntVar& v, double percent);

class TVerdilux : public TDevice {
public:
    using TCallback = TCameraCallback;
    using TSyncData = TCameraSyncData;

    // The error text of a start refused for a protocol that does not
    // compile (result 6), as the camera has always said it.
    static constexpr const char* PROTOCOL_WRONG = "Protocol is Wrong";

    TVerdilux();
    // Does not close: the owner closes first. An adaptor still there (an
    // open that failed, a close that raised) is released (`releaseAdaptor`).
    ~TVerdilux() override;

    void open(ko::TDynVar* parent) override;
    void close() override;
    void onLock() override;
    void onUnlock() override;

    // Returns the mode index current on entry; -2 the current, -1 the default.
    virtual int setMode(int index);
    virtual bool compileProtocol(TProtocol* protocol);
    virtual void* lookupNamed(const std::string& name);
    // Writes "light.inc" of the current mode into the settings folder, whole
    // or not at all; raises without a current mode.
    virtual void writeLightInc();
    virtual void updateTimeStep();
    virtual int setProtocol(TProtocol* protocol);
    virtual void rebuildAdaptor();
    virtual int getDefaultMode() = 0;
    virtual void updateResolutionList() = 0;
    virtual void updateDeviceList() = 0;
    virtual TVarAdaptor* newAdaptor() = 0;
    virtual ko::TVersion getVersion() = 0;
    virtual std::string getDeviceName() = 0;
    virtual void applyProtocolConstants();
    virtual void registerObjects() {}
    virtual int getTimeStep() = 0;
    virtual std::string getSettingsDir() = 0;

    TPreview& getPreview() { return preview; }
    TMeasure& getMeasure() { return measure; }
    bool getMode(int index, TDeviceInfo& out);
    bool getResolution(int index, ko::CAMERA_RESOLUTION& out);
    int setResolution(int index);
    void copyFrame(ko::TFrameData* target);
    // Averages the next frames the camera publishes (`verdilux::TSnapshot`);
    // ends, answering null without two frames, at the measurement end, after
    // `snapshotTimeout()` and at close. Main thread.
    void startSnapshot(const TSnapshotDone& done);
    // 10 s plus twice the time of the frames a snapshot averages.
    int snapshotTimeout();
    // The snapshots in progress (their own bookkeeping).
    void addSnapshot(TSnapshot* snapshot);
    void forgetSnapshot(TSnapshot* snapshot);
    int waitForEnd();
    ko::TWebCam* getWebCam();
    ko::TQuantoCam* getQuantoCam();
    ko::TLaserSort* getLaserSort();
    plc::TPlcDevice* getPlc();
    rfid::TCobaltHF* getRfid();
    void registerObject(const std::string& name, void* object);

    // Listeners (main thread). A listener removed during a pass does not
    // make the pass skip the one after it.
    void addCallback(TCallback* listener);
    void removeCallback(TCallback* listener);
    void raiseMeasureStart(ko::TBase* data);
    void raiseMeasureProgress(ko::TBase* data);
    void raiseMeasureEvent(ko::TBase* data);
    void raiseMeasureFrame(ko::TBase* data);
    void raiseMeasureCheckpoint(ko::TBase* data);
    void raiseMeasureEnd(ko::TBase* data);
    void OnChangeResolution();
    void OnChangeMode();
    // Worker side: runs the raise operation on the main thread with the
    // record and waits for it.
    void raiseOnMain(void (TVerdilux::*raise)(ko::TBase*), TSyncData& data);
    // The same from a measuring job: a listener's library error is logged
    // on `log` and the run goes on; any other error ends the job body (the
    // job's own catch-all unlocks the device and ends the wait).
    void raiseFromJob(void (TVerdilux::*raise)(ko::TBase*), TSyncData& data, ko::Logger& log);

    // Measurement set-up.
    int prepareMeasure(TProtocol* protocol, TMeasure::TData* data);
    bool wantsChlorophylCalibration(TProtocol* protocol);
    int runChlorophylCalibration();
    ko::TArea* fullFrameArea();
    ko::TFloatMatrix* takeChlorophylMatrix();
    void applyProtocolLights();
    void applyProtocolFlashes();
    void setFlashLight(const std::string& colour, double value);
    void setActinicLight(const std::string& colour, double value);
    void storeMeasureSettings();

    // The document the chlorophyll calibration measures into (the
    // experiment module installs it).
    static void setCalibrationDocumentMaker(TDocumentMaker maker);

    int8_t getState() const { return state.load(); }
    void setState(int8_t value) { state.store(value); }
    TVerdiluxVar& getVars() { return vars; }
    TVarAdaptor* getAdaptor() { return adaptor; }
    TProtocolData& getProtocol() { return protocol; }
    TMeasureDocument* getData() { return data; }
    const std::vector<TDeviceInfo>& getModes() const { return modes; }
    const std::vector<ko::CAMERA_RESOLUTION>& getResolutions() const { return resolutions; }
    int getModeIndex() const { return mode; }
    int getResolutionIndex() const { return resolution; }
    const std::vector<TCallback*>& getCallbacks() const { return callbacks; }
    ko::TEvent& getEndEvent() { return endEvent; }

protected:
    // Drops the adaptor of a camera that was not closed: it is disconnected
    // from the variables (their handlers bound to it removed) and deleted.
    // A concrete camera whose adaptor uses its members calls it in its own
    // destructor, before they go; the base's destructor calls it for the rest.
    void releaseAdaptor();

    // The generator of "light.inc" for a mode (the plain one unless the
    // camera's family has its own).
    virtual std::unique_ptr<TGenLightInc> newLightIncGenerator(TModeNode* mode, ko::TStream* out);

    // For `updateDeviceList`: loads the definitions file into `description`
    // and makes one mode per child element of "DEVICES".
    void loadDeviceList(const std::string& path);

    // Why a run of `steps` protocol steps cannot go by the camera's `step`
    // (none within 1 ms to the "time-step" variable's maximum, or a last
    // step that starts later than an event's 32-bit millisecond time can
    // hold); empty when it can.
    std::string refusedRunStep(int step, int steps) const;
    // The step a run of `steps` protocol steps goes by, as `read` gives it;
    // 0 with the reason in `errorText` when it cannot be read or no such run
    // can go by it (refusedRunStep).
    int runStep(const std::function<int()>& read, int steps, std::string& errorText) const;
    // Whether a run can go by the camera's `step` (1 ms to the "time-step"
    // variable's maximum).
    bool usableTimeStep(int step) const;

    ko::TXmlTree description;
    std::vector<ko::CAMERA_RESOLUTION> resolutions;
    std::vector<TDeviceInfo> modes;
    int32_t mode = 0;
    TVarAdaptor* adaptor = nullptr;
    std::atomic<int8_t> state{0};
    TPreviewProxi preview;
    TMeasureProxi measure;
    TProtocolData protocol;
    ko::TEvent endEvent;
    ko::TFloatMatrix* chlorophylMatrix = nullptr;
    int32_t resolution = 0;
    std::vector<TCallback*> callbacks;
    std::map<std::string, void*> objects;
    TMeasureDocument* data = nullptr;
    TVerdiluxVar vars;

private:
    template <class F>
    void eachListener(const char* failure, F call);
    std::vector<long*> m_passes;
    bool m_calibrating = false;
    // the last write of light.inc failed: compiles and starts write it first
    std::atomic<bool> m_lightIncStale{false};
    std::vector<TSnapshot*> m_snapshots;
    // Ends the snapshots in progress: answered (close) or dropped (destructor).
    void endSnapshots(bool answer);
};

// A resolution's name: "%d x %d - %.2f - %d x %d" of width, height, frames
// per second, binning x and binning y.
std::string formatResolution(const ko::CAMERA_RESOLUTION& resolution);

// The camera registered under the name (a checked cast), null when none.
TVerdilux* GetVerdilux(const std::string& name = "verdilux");
// The colour snapshot camera "rgbcam", null when none.
TDevice* GetRgbCam();

}  // namespace verdilux
