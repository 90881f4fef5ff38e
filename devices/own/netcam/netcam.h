// The network camera device: the camera "verdilux" of a camera found on
// the local network. It owns the camera client (`netcam::TCamera`); at
// open it asks the camera for its description ("DI", an XML text) and
// builds from it the resolutions, the mode, the version and name, the
// adaptor and the fast camera object. Measurements upload the compiled
// protocol and ask for one frame per step ("RM"); the preview reads live
// frames ("RF"); the closures bound to the preview and measurement
// interfaces follow the measuring mode ("cfg.options.measuring-mode":
// 0 video, 1 snapshot, 2 trigger).
//
// Threads: construction, open, close and the closures run on the main
// thread; the measuring, preview and snapshot jobs run on the job pool and
// hand every notification to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/frame_data.h"
#include "base/sync.h"
#include "base/thread.h"
#include "devices/own/netcam_camera.h"
#include "devices/own/netcam_discovery.h"
#include "devices/own/netcam_fast.h"
#include "devices/verdilux.h"
#include "imaging/fish_eye.h"

namespace netcam {

class TNetAdaptor;

// A snapshot's frame, with the closure that receives it.
class TSnapData : public ko::TFrameData {
public:
    explicit TSnapData(const verdilux::TSnapshotDone& done) : done(done) {}
    verdilux::TSnapshotDone done;
};

class TNetcam : public verdilux::TVerdilux {
public:
    // Connects the client to the camera at the address (network order);
    // throws when the camera cannot be connected.
    explicit TNetcam(uint32_t address, int port = DEFAULT_PORT);
    ~TNetcam() override;

    // The detect function of the camera slot: broadcasts "PING" on the
    // machine's networks, keeps the camera the setting "NetCam"/"Address"
    // names (when set) and creates the device for the one taken. The port
    // is the setting "NetCam"/"Port" (4000 by default), the answers come
    // back to "NetCam"/"AnswerPort" (the camera port by default; 0 any free
    // port). "NetCam"/"Networks" narrows the search: "none" searches no
    // network, "ADDRESS/MASK" entries only those networks.
    static bool detect(verdilux::SEARCH_DEVICE& search);
    // The same on a given adapter list and options.
    static bool detectOn(verdilux::SEARCH_DEVICE& search, const Adapters& adapters,
                         const TDiscoveryOptions& options);
    // Who picks a camera when several answer; the program's GUI installs the
    // selection form. Without one the first camera is taken.
    static void setChooser(const TChooser& chooser);
    // Installs `detect` in the network camera's detect slot.
    static void install();
    // Tools and tests: `detect` searches this adapter list with these
    // options instead of the machine's adapters and the settings.
    static void setDiscovery(const Adapters& adapters, const TDiscoveryOptions& options);
    // `detect` searches the machine's adapters with the settings again.
    static void clearDiscovery();

    void open(ko::TDynVar* parent) override;
    void close() override;
    int setProtocol(verdilux::TProtocol* protocol) override;
    int getDefaultMode() override;
    void updateResolutionList() override;
    void updateDeviceList() override;
    verdilux::TVarAdaptor* newAdaptor() override;
    ko::TVersion getVersion() override;
    std::string getDeviceName() override;
    void applyProtocolConstants() override;
    void registerObjects() override;
    int getTimeStep() override;
    std::string getSettingsDir() override;

    bool hasTrigger() const { return hasNode("TRIGGER"); }
    bool hasFast() const { return hasNode("FAST"); }
    bool hasLongShutter() const { return hasNode("LONGSHUTTER"); }
    bool hasHdr() const { return hasNode("HDR"); }
    std::string getDeviceId() const;
    void onCameraState(TCamera* camera);

    TCamera* getCamera() { return camera.get(); }
    uint32_t getAddress() const { return address; }
    TNetAdaptor* getNetAdaptor();
    int getBoundMode() const { return boundMode; }

    // Measurement.
    int measureStart(verdilux::TProtocol* protocol, verdilux::TMeasure::TData* data);
    int measureStartTrigger(verdilux::TProtocol* protocol, verdilux::TMeasure::TData* data);
    void measureStop();

    // Preview, snapshot and lens.
    // Binds the closures of the measuring mode when they are not bound yet
    // (`getBoundMode`). A mode the camera has no way for (outside 0-2) is
    // refused: logged with the modes there are, the setting goes back to
    // the mode bound (0 before any), and the closures stay as they are.
    void bindDelegates();
    void onMeasuringModeChange(uint8_t code, void* data);
    void previewStart();
    void previewStop();
    // The activity state back from preview (1) to 0; any other state stays.
    void leavePreviewState();
    void previewStartSnapshotMode();
    void previewStopSnapshotMode();
    void previewGetFrame(ko::TFrameData* frame);
    int previewSetResolution(int index);
    void snapshot(const verdilux::TSnapshotDone& done);
    void updateLensConstants();
    void correctLens(ko::TFrameData& frame);
    void publishLiveFrame(const ko::TFrameData& frame);
    WrapFishEye& getLens() { return lens; }
    bool previewRunning();

protected:
    std::unique_ptr<verdilux::TGenLightInc> newLightIncGenerator(verdilux::TModeNode* mode,
                                                                 ko::TStream* out) override;

private:
    // Every closure of preview and measurement for the mode (0 to 2).
    void bindClosures(int mode);
    // False, with the setting set back, when it holds no mode of the camera.
    bool takeMeasuringMode();
    bool hasNode(const char* name) const;
    ko::TXmlNode* deviceNode() const;
    int startMeasuring(verdilux::TProtocol* protocol, verdilux::TMeasure::TData* data, bool trigger);
    // The time step in milliseconds as the camera and its mode give it, unchecked.
    int readTimeStep();
    void jobMeasuring(ko::TJob* job, bool trigger);
    void jobPreview(ko::TJob* job);
    void jobSnapshot(ko::TJob* job, TSnapData* data);
    void waitForJobs();

    ko::iptr<ko::TJob> measureJob, previewJob;
    uint32_t address = 0;
    ko::iptr<TCamera> camera;
    ko::TXmlTree deviceDescription;
    WrapFishEye lens;
    double yRatio = 1.0;
    int32_t boundMode = -1;
    TFastCamera fastCamera;
    verdilux::TDeviceInfo m_info;
    std::mutex m_jobLock;  // the two job references
    std::mutex m_lensLock; // the lens table and its constants
    // Set by each job's body as its very last step.
    ko::TEvent m_measureDone, m_previewDone;
    std::atomic<int> m_snapshots{0};
    // The checked time step of the protocol set last: the measuring job runs on it.
    int m_runStep = 0;
    bool m_subscribed = false;
    ko::Logger m_log{"TCamera"};
};

}  // namespace netcam

namespace ko {
// Registers the network camera's detect function and its classes.
void registerNetcamClasses();
}  // namespace ko
