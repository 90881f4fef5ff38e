// The thermal (infrared) camera beside the measuring camera. Two outside
// components reach its hardware: the camera's server (device query, port,
// focal-plane temperature, flat-field correction) and its video library
// (open, set up, frame size, grab, close). `ko::TQuantoServer` and
// `ko::TQuantoVideo` are the two as this program calls them; their only
// implementations here are the in-process simulated camera of
// devices/other/quanto_sim.h, taken when the setting "Quanto" "Simulated"
// is 1. Without it no server can be made and `GetComm` fails at its first
// step, as on a station without the camera's software.
//
// `ko::TQuantoCam` opens the camera, runs a grab thread that reads frames
// one after another and hands each to its frame listeners on the main
// thread, reads the focal-plane temperature, triggers and configures the
// flat-field correction (FFC) and takes averaged snapshots of ten frames.
// Failures are shown in the program's error box (base/error_show.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/object.h"
#include "base/thread.h"
#include "devices/other/closure_list.h"

namespace ko {

// The camera server's calls; a negative status is a failure. Calls come
// from one thread at a time (the camera holds its lock around each).
class TQuantoServer {
public:
    virtual ~TQuantoServer() = default;
    // Index -1 initialises the device query; index 0 gives the first
    // camera's connection text "<left>:<right>".
    virtual int32_t queryDevice(int32_t index, std::string& connection) = 0;
    virtual int32_t openComm(const std::string& connection) = 0;
    virtual int32_t getFPATemp(int16_t& tenths) = 0;
    virtual int32_t triggerFFC() = 0;
    virtual int32_t setFFCMode(int32_t mode) = 0;
};

// The video library's calls; a non-zero status is a failure.
class TQuantoVideo {
public:
    virtual ~TQuantoVideo() = default;
    virtual int32_t openVideo(const std::string& left, const std::string& right, int32_t& handle) = 0;
    virtual int32_t initVideo(int32_t handle, int32_t channel, int32_t format) = 0;
    virtual int32_t getFrameSize(int32_t handle, int32_t channel, int32_t& rows, int32_t& columns) = 0;
    // Waits for the next frame and writes rows x columns pixels.
    virtual int32_t grabFrame(int32_t handle, int32_t channel, uint16_t* pixels) = 0;
    virtual int32_t closeVideo(int32_t handle) = 0;
};

// The server and video library a camera opens; no server: none to be had.
struct TQuantoDriver {
    std::unique_ptr<TQuantoServer> server;
    std::unique_ptr<TQuantoVideo> video;
};
using TQuantoDriverMaker = std::function<TQuantoDriver()>;

class TQuantoSnapshot;

class TQuantoCam : public virtual TBase {
public:
    using TFrameListener = std::function<void(const TFrameData& frame)>;
    // The snapshot's result, valid during the call.
    using TSnapshotDone = std::function<void(TBase* frame)>;

    // The grab control (main thread): start does nothing while grabbing;
    // stop ends the grab thread and waits for it, serving the thread's
    // pending frame pass (from inside a frame listener it only asks the
    // thread to end); snapshot averages the next ten frames.
    struct TGrabControl {
        std::function<void()> start;
        std::function<void()> stop;
        std::function<void(const TSnapshotDone& done)> snapshot;
    };

    TQuantoCam();
    // Stops grabbing and frees snapshots that never completed.
    ~TQuantoCam() override;
    TQuantoCam(const TQuantoCam&) = delete;
    TQuantoCam& operator=(const TQuantoCam&) = delete;

    // Opens the server and the video of the model ("QUANTO3" takes video
    // format 19, any other name 5); false, with the failing step logged.
    bool GetComm(const std::string& model);
    // Stops grabbing (joining the grab thread), closes the video; the
    // camera is no longer open.
    void close();
    bool isOpen() const { return m_open; }
    bool isGrabbing() const { return m_grabbing; }
    bool isSimulated() const { return m_simulated; }

    // Degrees; 10.0 while the camera is not open.
    double GetFPATemp();
    // Triggers one flat-field correction, then sets the FFC mode again.
    void doFFC();
    // 1 automatic, 0 manual.
    void setFFCmode(int32_t mode);

    TGrabControl& grabber() { return m_grabControl; }

    // Frame listeners (main thread), called in order with every frame.
    void addFrameListener(const void* owner, TFrameListener listener);
    void removeFrameListener(const void* owner);
    size_t frameListenerCount() const { return m_listeners.size(); }

    int32_t frameWidth() const { return m_width; }
    int32_t frameHeight() const { return m_height; }
    int32_t significantBits() const { return m_bits; }
    std::string getErrorText() const;

    // Process-wide: what `GetComm` opens. An empty maker (the default)
    // takes the setting: the simulated camera when "Quanto" "Simulated" is
    // 1, else no server.
    static void setDriverMaker(TQuantoDriverMaker maker);

    static std::string cameraErrorText(int32_t status);
    static std::string frameErrorText(int32_t status);

private:
    friend class TQuantoSnapshot;
    struct TRun;

    void startGrab();
    void stopGrab();
    void takeSnapshot(const TSnapshotDone& done);
    void grabLoop(TRun& run);
    void deliver(TRun& run);
    void reapRuns();
    TClosureList<const TFrameData&> m_listeners;
    int32_t m_videoHandle = -1;
    std::unique_ptr<TQuantoServer> m_server;
    std::unique_ptr<TQuantoVideo> m_video;
    TGrabControl m_grabControl;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_grabbing{false};
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bits = 14;
    std::atomic<bool> m_simulated{true};
    int32_t m_ffcMode = 0;
    std::string m_errorText;

    std::unique_ptr<TRun> m_run;
    // Runs asked to end from inside their own frame pass; joined later.
    std::vector<std::unique_ptr<TRun>> m_ending;
    std::atomic<int> m_delivering{0};
    std::vector<TQuantoSnapshot*> m_snapshots;
};

// Averages the next ten frames of a camera (sum in single precision, times
// 0.1, truncated) and calls its done closure with the result at the frame
// after them; a snapshot whose grabbing stops earlier waits on.
class TQuantoSnapshot : public virtual TBase {
public:
    TQuantoSnapshot(TQuantoCam& camera, TQuantoCam::TSnapshotDone done);
    ~TQuantoSnapshot() override;

private:
    void onFrame(const TFrameData& frame);

    TQuantoCam& m_camera;
    TQuantoCam::TSnapshotDone m_done;
    std::vector<float> m_sum;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bits = 0;
    int32_t m_count = 0;
};

}  // namespace ko
